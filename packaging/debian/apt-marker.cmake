# Run by CPack while it stages the .deb (never by `cmake --install`): the marker file that tells
# the program that apt keeps it up to date, as the PKGBUILD's pacman marker does for pacman.
# CPack stages through DESTDIR; without it this would write into the running system.
if("$ENV{DESTDIR}" STREQUAL "" OR "${CPACK_PACKAGING_INSTALL_PREFIX}" STREQUAL "")
  message(FATAL_ERROR "apt-marker.cmake runs only inside CPack's staging")
endif()
file(WRITE "$ENV{DESTDIR}${CPACK_PACKAGING_INSTALL_PREFIX}/share/qen-desktop/apt"
     "The presence of this file tells QEN that apt keeps it up to date.\n")
