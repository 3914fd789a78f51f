# One helper per kind of target, so every library, test, benchmark and fuzz target of the suite is
# declared the same way and picks up the same warnings and sanitizer flags.

set(VANTA_WARNINGS -Wall -Wextra)
# Variables every test runs with besides its own (name=value entries).
set(VANTA_TEST_ENVIRONMENT "")
# A test's time-out only ends a hung test; a sanitizer build runs everything (and every program a
# test starts) several times slower, so its tests get three times as long.
set(VANTA_TEST_TIMEOUT_FACTOR 1)
if(VANTA_SANITIZE)
  set(VANTA_TEST_TIMEOUT_FACTOR 3)
endif()

if(VANTA_SANITIZE STREQUAL "address")
  # Every undefined-behaviour report ends the program, the vptr check's too: it is only compiled
  # as recoverable so that one test can let a process that it starves of descriptors go on (the
  # check cannot read a vtable then, see docs/architecture/rpc.md); UBSAN_OPTIONS makes it fatal
  # for every test and every program a test starts.
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined -fsanitize-recover=vptr)
  add_link_options(-fsanitize=address,undefined)
  set(VANTA_TEST_ENVIRONMENT "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1")
elseif(VANTA_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  # Every test gets the suppressions of the uninstrumented libraries (tsan.supp says which), and
  # so does every program a test starts (snmpgate, gatectl, simagent), since children inherit the
  # environment: a report in a child ends it with a failure status that fails the test. A
  # process with threads may fork (QProcess starting mibc): the child only runs the program.
  set(VANTA_TEST_ENVIRONMENT
      "TSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/tsan.supp die_after_fork=0")
elseif(NOT VANTA_SANITIZE STREQUAL "")
  message(FATAL_ERROR "VANTA_SANITIZE must be empty, 'address' or 'thread'")
endif()

if(VANTA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VANTA_FUZZ needs clang (configure with CXX=clang++ CC=clang)")
  endif()
  # Instrument every library for coverage; only the fuzz targets link the libFuzzer driver.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# vanta_library(NAME SOURCES ... DEPS ...): a static library whose headers are included as
# "<dir>/Header.h" relative to the source root.
function(vanta_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  target_compile_options(${name} PRIVATE ${VANTA_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()

# vanta_program(NAME SOURCES ... DEPS ...): a program placed in bin/.
function(vanta_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${VANTA_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
endfunction()

# vanta_test(NAME SOURCES ... DEPS ... [LABELS ...]): a GoogleTest program registered with CTest.
# Tests run with the source root as VANTA_SOURCE_DIR and the build's bin/ as VANTA_BIN_DIR so that
# they can find fixtures and start the suite's programs as separate processes.
function(vanta_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${VANTA_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest_main GTest::gmock Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_test(NAME ${name} COMMAND ${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * ${VANTA_TEST_TIMEOUT_FACTOR}")
  set(environment "VANTA_SOURCE_DIR=${PROJECT_SOURCE_DIR}" "VANTA_BIN_DIR=${CMAKE_BINARY_DIR}/bin"
                  ${VANTA_TEST_ENVIRONMENT})
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${ARG_TIMEOUT}
    LABELS "${ARG_LABELS}"
    ENVIRONMENT "${environment}")
endfunction()

# vanta_qt_test(NAME SOURCES ... DEPS ... [LABELS ...]): a Qt Test program registered with CTest,
# run on the offscreen platform so it needs no display, with the same environment as vanta_test.
function(vanta_qt_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES AUTOMOC ON RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${VANTA_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} Qt6::Test Qt6::Widgets Threads::Threads)
  add_test(NAME ${name} COMMAND ${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * ${VANTA_TEST_TIMEOUT_FACTOR}")
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${ARG_TIMEOUT}
    LABELS "${ARG_LABELS}"
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;VANTA_SOURCE_DIR=${PROJECT_SOURCE_DIR};VANTA_BIN_DIR=${CMAKE_BINARY_DIR}/bin;${VANTA_TEST_ENVIRONMENT}")
endfunction()

# vanta_bench(NAME SOURCES ... DEPS ...): a Google Benchmark program in bench/.
function(vanta_bench name)
  if(NOT VANTA_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${VANTA_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# vanta_fuzz(NAME SOURCES ... DEPS ...): a libFuzzer target, built only with VANTA_FUZZ=ON.
# The seed corpus lives in fuzz/<NAME>/ next to the source; scripts/fuzz.sh runs every target.
function(vanta_fuzz name)
  if(NOT VANTA_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${VANTA_WARNINGS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endfunction()
