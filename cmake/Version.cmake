# The release's version: git describe of the source tree, or MORVAK7_VERSION
# when the build cannot see the repository (a build root, an exported tree).
if(NOT MORVAK7_VERSION)
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} describe --tags --always --dirty
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE MORVAK7_VERSION OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE _morvak7_git_result ERROR_QUIET)
  endif()
  if(NOT GIT_FOUND OR NOT _morvak7_git_result EQUAL 0 OR NOT MORVAK7_VERSION)
    set(MORVAK7_VERSION unknown)
  endif()
endif()
if(NOT MORVAK7_VERSION MATCHES "^[A-Za-z0-9][A-Za-z0-9.+~_-]*$")
  message(FATAL_ERROR "MORVAK7_VERSION '${MORVAK7_VERSION}' is not a plain version text")
endif()
message(STATUS "morvak7 version ${MORVAK7_VERSION}")
