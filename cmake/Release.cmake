# The release files of morvak7.so, beside every build in release/: the
# stripped plug-in, its debug file (found through .gnu_debuglink), and the
# MANIFEST stating what the plug-in needs from a unit. ./dev dist packs them.
foreach(_tool CMAKE_OBJCOPY CMAKE_STRIP CMAKE_READELF CMAKE_OBJDUMP CMAKE_NM)
  if(NOT ${_tool})
    message(FATAL_ERROR "${_tool} not found: the release files need the toolchain's binutils")
  endif()
endforeach()

execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine
  OUTPUT_VARIABLE MORVAK7_TARGET_TRIPLE OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} --version
  OUTPUT_VARIABLE _morvak7_compiler_banner OUTPUT_STRIP_TRAILING_WHITESPACE)
# "arm-linux-gnueabihf-g++ (Debian 10.2.1-6) 10.2.1 20210110": what follows the
# program's name is what GCC also writes into each object's .comment.
string(REGEX REPLACE "\n.*" "" _morvak7_compiler_banner "${_morvak7_compiler_banner}")
string(FIND "${_morvak7_compiler_banner}" " " _morvak7_name_end)
math(EXPR _morvak7_name_end "${_morvak7_name_end} + 1")
string(SUBSTRING "${_morvak7_compiler_banner}" ${_morvak7_name_end} -1 MORVAK7_COMPILER_BUILD)

# The versions of the jsoncpp and Boost headers the plug-in is compiled
# against; the host process brings both libraries.
file(STRINGS "${JSONCPP_INCLUDE_DIR}/json/version.h" _morvak7_jsoncpp_line
  REGEX "^#define JSONCPP_VERSION_STRING \"[^\"]*\"")
string(REGEX REPLACE ".*\"([^\"]*)\".*" "\\1" MORVAK7_JSONCPP_VERSION "${_morvak7_jsoncpp_line}")
if(NOT MORVAK7_JSONCPP_VERSION MATCHES "^[0-9]+\\.[0-9]+")
  message(FATAL_ERROR "no jsoncpp version in ${JSONCPP_INCLUDE_DIR}/json/version.h")
endif()
set(MORVAK7_BOOST_VERSION "${Boost_MAJOR_VERSION}.${Boost_MINOR_VERSION}.${Boost_SUBMINOR_VERSION}")

set(MORVAK7_RELEASE_DIR ${PROJECT_BINARY_DIR}/release)
set(_morvak7_release_files
  ${MORVAK7_RELEASE_DIR}/morvak7.so ${MORVAK7_RELEASE_DIR}/morvak7.so.debug
  ${MORVAK7_RELEASE_DIR}/MANIFEST)
file(MAKE_DIRECTORY ${MORVAK7_RELEASE_DIR})
add_custom_command(OUTPUT ${_morvak7_release_files}
  COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:morvak7> morvak7.so.debug
  COMMAND ${CMAKE_STRIP} --strip-unneeded -o morvak7.so $<TARGET_FILE:morvak7>
  # Run in the release directory: the link names the debug file without a path.
  COMMAND ${CMAKE_OBJCOPY} --add-gnu-debuglink=morvak7.so.debug morvak7.so
  COMMAND ${CMAKE_COMMAND} -E env
    READELF=${CMAKE_READELF} OBJDUMP=${CMAKE_OBJDUMP} NM=${CMAKE_NM} OBJCOPY=${CMAKE_OBJCOPY}
    ${PROJECT_SOURCE_DIR}/cmake/write-manifest.sh morvak7.so MANIFEST
      "${MORVAK7_VERSION}"
      "${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}"
      "${MORVAK7_COMPILER_BUILD}"
      "${MORVAK7_TARGET_TRIPLE}"
      "$<TARGET_PROPERTY:morvak7,CXX_STANDARD>"
      "${MORVAK7_STRING_ABI_NAME}"
      "${MORVAK7_JSONCPP_VERSION}"
      "${MORVAK7_BOOST_VERSION}"
  WORKING_DIRECTORY ${MORVAK7_RELEASE_DIR}
  DEPENDS morvak7 ${PROJECT_SOURCE_DIR}/cmake/write-manifest.sh
  VERBATIM)
add_custom_target(morvak7_release ALL DEPENDS ${_morvak7_release_files})
