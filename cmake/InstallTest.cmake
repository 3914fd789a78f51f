# install_tests: `cmake --install` into a staging directory, then every desktop program has its
# program, a valid desktop entry that starts it by its installed path, and its scalable icon; the
# manual and the data folders are beside bin/.
file(REMOVE_RECURSE ${STAGE})
execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${STAGE} ${CMAKE_COMMAND} --install ${BUILD_DIR}
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed:\n${output}")
endif()

function(require path)
  if(NOT EXISTS ${STAGE}${path})
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endfunction()

find_program(VALIDATE desktop-file-validate REQUIRED)
foreach(program gateadmin gatetray opcwatch)
  require(${PREFIX}/bin/${program})
  set(entry ${STAGE}${XDG_DIR}/applications/${program}.desktop)
  require(${XDG_DIR}/applications/${program}.desktop)
  require(${XDG_DIR}/icons/hicolor/scalable/apps/${program}.svg)
  file(READ ${entry} text)
  foreach(line "Exec=${PREFIX}/bin/${program}\n" "Icon=${program}\n" "StartupWMClass=${program}\n")
    string(FIND "${text}" "${line}" at)
    if(at LESS 0)
      message(FATAL_ERROR "${program}.desktop lacks the line ${line}")
    endif()
  endforeach()
  execute_process(COMMAND ${VALIDATE} ${entry} RESULT_VARIABLE status OUTPUT_VARIABLE output
                  ERROR_VARIABLE output)
  if(NOT status EQUAL 0 OR NOT output STREQUAL "")
    message(FATAL_ERROR "${program}.desktop is not valid:\n${output}")
  endif()
endforeach()
foreach(path bin/snmpgate bin/gatectl HELP/index.html HELP/gatetray.html HELP/opcwatch.html DATA PROFILES MIBS)
  require(${PREFIX}/${path})
endforeach()
message(STATUS "installed tree under ${STAGE}${PREFIX} and ${STAGE}${XDG_DIR}")
