# Every dependency comes from Debian's packages; ./dev installs them.
find_package(Threads REQUIRED)
find_package(Boost 1.74 REQUIRED)

# jsoncpp: the host process links it; the plug-in only compiles against it.
find_path(JSONCPP_INCLUDE_DIR json/json.h PATH_SUFFIXES jsoncpp REQUIRED)
add_library(jsoncpp_headers INTERFACE)
target_include_directories(jsoncpp_headers SYSTEM INTERFACE ${JSONCPP_INCLUDE_DIR})

if(NOT MORVAK7_PLUGIN_ONLY)
  find_library(JSONCPP_LIBRARY NAMES jsoncpp REQUIRED)
  add_library(jsoncpp_shared INTERFACE)
  target_link_libraries(jsoncpp_shared INTERFACE jsoncpp_headers ${JSONCPP_LIBRARY})

  # The stand-in host's history and cache.
  find_package(SQLite3 REQUIRED)
endif()

if(MORVAK7_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
