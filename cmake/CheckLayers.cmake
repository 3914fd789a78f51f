# Checks that dependencies point one way (docs/ARCHITECTURE.md, "Layers"): every #include "..." of
# the suite's own headers in a directory's sources must match that directory's rule. Tests, fuzz
# targets and demos are not checked: they may reach into whatever they exercise.
#
# Run by CTest as layer_include_test: cmake -DSOURCE_DIR=<source root> -P CheckLayers.cmake

# What the OPC interface headers are: what both sides of a call need, without the engine.
set(OPC_INTERFACES "opc/(OpcDa|ClassIds|Persist)\\.h")
# What a client of the gateway may use of the layers below it.
set(CLIENT_SIDE "common/|platform/com/|platform/rpc/Rpc\\.h|${OPC_INTERFACES}|remote/ServerCommand\\.h|client/")

# directory=allowed include paths (a regular expression, anchored at the start of the path)
set(LAYER_RULES
  "common=common/"
  "snmp=common/|snmp/"
  "platform/com=common/|platform/com/"
  "platform/service=common/|platform/service/"
  "platform/rpc=common/|platform/com/|platform/rpc/"
  "opc=common/|platform/com/|opc/"
  "remote=common/|platform/com/|platform/rpc/|${OPC_INTERFACES}|remote/"
  "client=${CLIENT_SIDE}"
  "gateway=common/|snmp/|platform/|opc/|remote/|gateway/"
  "tools/gatectl=${CLIENT_SIDE}|tools/gatectl/"
  "tools/mibc=tools/mibc/"
  "gui=${CLIENT_SIDE}|gui/"
  "admin=common/|snmp/|platform/com/|gui/|admin/"
  "tray=${CLIENT_SIDE}|gui/|tray/"
  "viewer=${CLIENT_SIDE}|gui/|viewer/")
# Paths of the suite's own headers (everything else is a system or library header).
set(OWN "^(common|snmp|platform|opc|remote|client|gateway|tools|gui|admin|tray|viewer)/")

set(violations "")
foreach(rule IN LISTS LAYER_RULES)
  string(FIND "${rule}" "=" split)
  string(SUBSTRING "${rule}" 0 ${split} dir)
  math(EXPR start "${split} + 1")
  string(SUBSTRING "${rule}" ${start} -1 allowed)
  if(NOT IS_DIRECTORY "${SOURCE_DIR}/${dir}")
    continue()
  endif()
  file(GLOB_RECURSE sources "${SOURCE_DIR}/${dir}/*.h" "${SOURCE_DIR}/${dir}/*.cpp")
  foreach(source IN LISTS sources)
    if(source MATCHES "/(tests|fuzz|demo)/")
      continue()
    endif()
    file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"]+)\".*" "\\1" path "${line}")
      if(path MATCHES "${OWN}" AND NOT path MATCHES "^(${allowed})")
        file(RELATIVE_PATH where "${SOURCE_DIR}" "${source}")
        string(APPEND violations "  ${where} includes ${path}\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations)
  message(FATAL_ERROR "Includes against the direction of the layers:\n${violations}")
endif()
