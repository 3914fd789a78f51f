# What `cmake --install` puts where: the installed tree mirrors the build tree
# (<prefix>/bin, DATA, PROFILES, MIBS, HELP; default prefix /opt/vanta-snmp), and the desktop
# programs' entries and icons go where application menus look for them (VANTA_XDG_DATA_DIR).

foreach(program snmpgate gatectl gateadmin gatetray opcwatch mibc)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION bin COMPONENT programs)
  endif()
endforeach()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/manual/ DESTINATION HELP COMPONENT programs)
# The folders the programs reach beside bin/; the gateway and the front-end fill them.
install(DIRECTORY DESTINATION DATA COMPONENT programs)
install(DIRECTORY DESTINATION PROFILES COMPONENT programs)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/MIBS/ DESTINATION MIBS COMPONENT programs)
# The MIB database a fresh installation starts with; one the operator has edited stays.
# (file(INSTALL) puts DESTDIR in front of the destination itself.)
install(CODE "
  set(target \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/DATA/ServerMib.dat\")
  if(NOT EXISTS \"\${target}\")
    file(INSTALL \"${PROJECT_BINARY_DIR}/DATA/ServerMib.dat\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}/DATA\")
  endif()" COMPONENT programs)

# Application menus read $XDG_DATA_DIRS (by default /usr/local/share and /usr/share), never
# /opt: under a prefix below /usr the entries go to its share/, else to /usr/local/share.
if(CMAKE_INSTALL_PREFIX MATCHES "^/usr(/|$)")
  set(vanta_default_xdg "${CMAKE_INSTALL_PREFIX}/share")
else()
  set(vanta_default_xdg "/usr/local/share")
endif()
set(VANTA_XDG_DATA_DIR "${vanta_default_xdg}" CACHE PATH
    "Where the desktop entries (applications/) and icons (icons/hicolor/) are installed")

# Entries name the programs by their installed path, so they work without bin/ on PATH.
set(VANTA_INSTALL_BINDIR "${CMAKE_INSTALL_PREFIX}/bin")
foreach(entry admin/gateadmin tray/gatetray viewer/opcwatch)
  get_filename_component(name ${entry} NAME)
  configure_file(${PROJECT_SOURCE_DIR}/${entry}.desktop.in ${PROJECT_BINARY_DIR}/desktop/${name}.desktop @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/desktop/${name}.desktop
          DESTINATION ${VANTA_XDG_DATA_DIR}/applications COMPONENT desktop)
  install(FILES ${PROJECT_SOURCE_DIR}/${entry}.svg
          DESTINATION ${VANTA_XDG_DATA_DIR}/icons/hicolor/scalable/apps COMPONENT desktop)
endforeach()

# The installed tree as a menu sees it, staged under DESTDIR (needs the programs built).
add_test(NAME install_tests
  COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR} -DPREFIX=${CMAKE_INSTALL_PREFIX}
          -DXDG_DIR=${VANTA_XDG_DATA_DIR} -DSTAGE=${PROJECT_BINARY_DIR}/Testing/install-stage
          -P ${PROJECT_SOURCE_DIR}/cmake/InstallTest.cmake)
