# Over the wire against simulated devices: concurrency (the ThreadSanitizer
# build's race check), the fault catalogue, and many devices at once.
morvak7_test(stress_concurrency_test SOURCES stress/concurrency_stress_test.cpp PLUGIN_CODE LIBS bacnetsim)
morvak7_test(stress_wire_faults_test SOURCES stress/wire_faults_test.cpp PLUGIN_CODE LIBS bacnetsim)

# The load test holds 200 polling devices for a little over one 5 s pause:
# labelled, so a quick local run can leave it out (ctest -LE slow).
add_executable(stress_load_test stress/load_test.cpp $<TARGET_OBJECTS:morvak7_objects>)
target_include_directories(stress_load_test PRIVATE ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(stress_load_test PRIVATE kvxhost GTest::gtest_main morvak7_objects bacnetsim)
gtest_discover_tests(stress_load_test
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
  DISCOVERY_TIMEOUT 60
  PROPERTIES LABELS slow)
