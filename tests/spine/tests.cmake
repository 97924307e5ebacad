# The plug-in's file and the host's virtual tables: these need no stand-in
# host, and also run in a build against a unit's SDK (MORVAK7_PLUGIN_ONLY).
morvak7_test(vtable_order_test SOURCES spine/vtable_order_test.cpp)
morvak7_test(host_members_test SOURCES spine/host_members_test.cpp)

add_test(NAME plugin_artifact_test
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/spine/check_plugin_artifact.sh $<TARGET_FILE:morvak7>
    ${CMAKE_NM} ${CMAKE_READELF})
add_test(NAME release_manifest_test
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/spine/check_release_manifest.sh ${MORVAK7_RELEASE_DIR}
    ${CMAKE_READELF})
set_tests_properties(plugin_artifact_test release_manifest_test PROPERTIES LABELS spine)

# The runtime the tests run on (the emulated one in a cross build) offers what
# the MANIFEST says the plug-in needs, as check-unit.sh finds it on a unit:
# with the stand-in host as the host program, or, without one, every check
# but the host's, which check-unit.sh then says it skipped (status 3).
if(MORVAK7_PLUGIN_ONLY)
  add_test(NAME release_runtime_test
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/spine/expect_status.sh 3 ${PROJECT_SOURCE_DIR}/cmake/check-unit.sh)
else()
  add_test(NAME release_runtime_test
    COMMAND ${PROJECT_SOURCE_DIR}/cmake/check-unit.sh $<TARGET_FILE:devhost> $<TARGET_FILE_DIR:kvxhost>)
  # check-unit.sh against a made-up unit root, one case per thing that lacks.
  add_test(NAME check_unit_test
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/spine/check_unit_test.sh ${PROJECT_SOURCE_DIR}/cmake/check-unit.sh
      ${MORVAK7_RELEASE_DIR}/MANIFEST $<TARGET_FILE:devhost> $<TARGET_FILE_DIR:kvxhost>
      ${CMAKE_READELF} ${CMAKE_NM} ${CMAKE_CURRENT_BINARY_DIR}/check_unit_root)
  set_tests_properties(check_unit_test PROPERTIES LABELS spine)
endif()
set_tests_properties(release_runtime_test PROPERTIES LABELS spine
  ENVIRONMENT "MORVAK7_MANIFEST=${MORVAK7_RELEASE_DIR}/MANIFEST;NM=${CMAKE_NM};READELF=${CMAKE_READELF}")

if(NOT MORVAK7_PLUGIN_ONLY)
  morvak7_test(vtable_destructor_test SOURCES spine/vtable_destructor_test.cpp PLUGIN_CODE)
  morvak7_test(device_chain_test SOURCES spine/device_chain_test.cpp PLUGIN_CODE)
  morvak7_test(plugin_loading_test SOURCES spine/plugin_loading_test.cpp)
  add_dependencies(plugin_loading_test morvak7)
  morvak7_test(log_line_test SOURCES spine/log_line_test.cpp)

  # The stripped plug-in of the release files, loaded by the stand-in host
  # (under the emulator in a cross build) for one polled round.
  add_test(NAME release_plugin_round_test
    COMMAND devhost --plugin ${MORVAK7_RELEASE_DIR}/morvak7.so --simulate --data-id 1 --rounds 1
      --seconds 30 --settings ${PROJECT_SOURCE_DIR}/examples/settings.json
      --workdir ${PROJECT_SOURCE_DIR}/examples)
  set_tests_properties(release_plugin_round_test PROPERTIES LABELS spine
    PASS_REGULAR_EXPRESSION "devhost: summary[^:]*: 1 round, 0 failed passes")
endif()
