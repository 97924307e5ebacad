# What the plug-in compiles against: the host framework's headers and the
# std::string ABI of its standard library.

# The plug-in includes the host's headers as "host/<name>". Another directory
# of headers (a unit's SDK) takes that place through a link in the build tree,
# ahead of the source tree on every include path. The stand-in host implements
# the in-tree declarations only, so it is not built against other headers.
get_filename_component(_morvak7_host_dir "${MORVAK7_HOST_DIR}" REALPATH)
get_filename_component(_morvak7_tree_host "${PROJECT_SOURCE_DIR}/host" REALPATH)
set(_morvak7_host_root "${PROJECT_BINARY_DIR}/host-sdk")
set(_morvak7_host_override OFF)
if(NOT _morvak7_host_dir STREQUAL _morvak7_tree_host)
  if(NOT IS_DIRECTORY "${_morvak7_host_dir}")
    message(FATAL_ERROR "MORVAK7_HOST_DIR '${MORVAK7_HOST_DIR}' is not a directory")
  endif()
  if(NOT MORVAK7_PLUGIN_ONLY)
    message(FATAL_ERROR "The stand-in host implements the in-tree host/ only: "
      "with MORVAK7_HOST_DIR, build with -DMORVAK7_PLUGIN_ONLY=ON")
  endif()
  file(MAKE_DIRECTORY "${_morvak7_host_root}")
  file(REMOVE "${_morvak7_host_root}/host")
  file(CREATE_LINK "${_morvak7_host_dir}" "${_morvak7_host_root}/host" SYMBOLIC)
  set(_morvak7_host_override ON)
  message(STATUS "morvak7: host headers from ${_morvak7_host_dir}")
endif()

# The accessor header adapted to those headers takes the place of the in-tree
# unidata/HostMembers.h the same way (every unit includes it as
# "unidata/HostMembers.h"); the checks beside it stay the in-tree ones.
file(REMOVE "${_morvak7_host_root}/unidata/HostMembers.h")
if(MORVAK7_HOST_MEMBERS)
  get_filename_component(_morvak7_host_members "${MORVAK7_HOST_MEMBERS}" REALPATH)
  if(NOT EXISTS "${_morvak7_host_members}" OR IS_DIRECTORY "${_morvak7_host_members}")
    message(FATAL_ERROR "MORVAK7_HOST_MEMBERS '${MORVAK7_HOST_MEMBERS}' is not a file")
  endif()
  file(MAKE_DIRECTORY "${_morvak7_host_root}/unidata")
  file(CREATE_LINK "${_morvak7_host_members}" "${_morvak7_host_root}/unidata/HostMembers.h" SYMBOLIC)
  set(_morvak7_host_override ON)
  message(STATUS "morvak7: host accessors from ${_morvak7_host_members}")
endif()
if(_morvak7_host_override)
  include_directories(BEFORE "${_morvak7_host_root}")
endif()

# The host and the plug-in share one libstdc++, so a std::string crosses the
# library boundary in the host's layout: the plug-in must be built with the
# host's _GLIBCXX_USE_CXX11_ABI. MORVAK7_STRING_ABI_NAME ("cxx11" or "gcc4")
# is what the artifact checks expect to find in morvak7.so.
include(CheckCXXSourceCompiles)
check_cxx_source_compiles([[
#include <string>
#if !_GLIBCXX_USE_CXX11_ABI
#error the toolchain defaults to the GCC 4 string ABI
#endif
int main() { return 0; }
]] MORVAK7_TOOLCHAIN_CXX11_ABI)
if(MORVAK7_TOOLCHAIN_CXX11_ABI)
  set(_morvak7_default_abi 1)
else()
  set(_morvak7_default_abi 0)
endif()

add_library(morvak7_string_abi INTERFACE)
if(MORVAK7_STRING_ABI STREQUAL "")
  set(_morvak7_abi ${_morvak7_default_abi})
elseif(MORVAK7_STRING_ABI MATCHES "^[01]$")
  set(_morvak7_abi ${MORVAK7_STRING_ABI})
  target_compile_definitions(morvak7_string_abi INTERFACE _GLIBCXX_USE_CXX11_ABI=${_morvak7_abi})
else()
  message(FATAL_ERROR "MORVAK7_STRING_ABI is 1 (C++11 std::string), 0 (GCC 4 std::string) or empty")
endif()
# The stand-in host, the tests and their libraries (GoogleTest, jsoncpp) are
# built with the toolchain's ABI; only the plug-in can be built with another.
if(NOT _morvak7_abi EQUAL _morvak7_default_abi AND NOT MORVAK7_PLUGIN_ONLY)
  message(FATAL_ERROR "MORVAK7_STRING_ABI=${_morvak7_abi} differs from the toolchain's "
    "(${_morvak7_default_abi}), which the stand-in host's libraries are built with: "
    "build with -DMORVAK7_PLUGIN_ONLY=ON")
endif()
if(_morvak7_abi EQUAL 1)
  set(MORVAK7_STRING_ABI_NAME cxx11)
else()
  set(MORVAK7_STRING_ABI_NAME gcc4)
endif()
