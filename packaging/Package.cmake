# What both packages install beside the programs (the open-source list is
# generated and installed with halyard, src/app), and the .deb made from
# the same install rules by CPack (`cpack -G DEB` in the build tree, or
# scripts/package). The per-user tarball is made by scripts/package.
set(_pkg ${CMAKE_CURRENT_LIST_DIR})
install(FILES ${_pkg}/halyard.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_pkg}/halyard.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME halyard)
set(CPACK_PACKAGE_VENDOR "Halyard")
set(CPACK_PACKAGE_CONTACT "Halyard <halyard@cleat.dev>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop companion for people who run many AI coding agents")
set(CPACK_PACKAGE_DESCRIPTION
  "Halyard shows every coding agent of every machine in a slim bar at the screen edge,\
 tells you when one asks or finishes, and lets you answer, message and steer them.\
 Includes cleat, its local connector.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt's X11 platform plugin is loaded at run time, so shlibdeps can't see it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libqt6svg6")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "tmux, mosquitto")
# Only these lose their symbols: cleat's signature covers its bytes.
set(CPACK_STRIP_FILES "bin/halyard;bin/halyard-speech")
include(CPack)
