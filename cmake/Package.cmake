# The .deb of the plug-in (cpack -G DEB in the build directory, ./dev dist):
# the stripped morvak7.so in the host's plug-in directory and its MANIFEST.
set(MORVAK7_PLUGIN_DIR "/usr/lib/morvak7" CACHE PATH
  "Where the package installs morvak7.so: the host framework's plug-in directory")
install(FILES ${MORVAK7_RELEASE_DIR}/morvak7.so DESTINATION ${MORVAK7_PLUGIN_DIR})
install(FILES ${MORVAK7_RELEASE_DIR}/MANIFEST DESTINATION share/doc/morvak7)

# Debian's versions begin with a digit: an untagged "f134071" (a commit, no
# tag) becomes "0~gf134071", below every tagged release.
string(REGEX REPLACE "^v" "" _morvak7_deb_version "${MORVAK7_VERSION}")
if(NOT _morvak7_deb_version MATCHES "^[0-9]" OR MORVAK7_VERSION MATCHES "^[0-9a-f]+(-dirty)?$")
  set(_morvak7_deb_version "0~g${_morvak7_deb_version}")
endif()
string(REPLACE "-" "+" _morvak7_deb_version "${_morvak7_deb_version}")

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
  set(_morvak7_deb_arch armhf)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
  set(_morvak7_deb_arch amd64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(_morvak7_deb_arch arm64)
else()
  set(_morvak7_deb_arch ${CMAKE_SYSTEM_PROCESSOR})
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME morvak7)
set(CPACK_PACKAGE_VERSION ${_morvak7_deb_version})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "morvak7 BACnet/IP device-driver plug-in for the host monitoring framework")
set(CPACK_PACKAGE_CONTACT "morvak7 maintainers")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${_morvak7_deb_arch})
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# No Depends: the C library and libstdc++ on a unit come with its host
# framework, not necessarily from packages; the MANIFEST names what is needed.
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR}/package)
include(CPack)
