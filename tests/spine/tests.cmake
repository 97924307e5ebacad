morvak7_test(vtable_order_test SOURCES spine/vtable_order_test.cpp PLUGIN_CODE)
morvak7_test(device_chain_test SOURCES spine/device_chain_test.cpp PLUGIN_CODE)
morvak7_test(plugin_loading_test SOURCES spine/plugin_loading_test.cpp)
add_dependencies(plugin_loading_test morvak7)

add_test(NAME plugin_artifact_test
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/spine/check_plugin_artifact.sh $<TARGET_FILE:morvak7>)
morvak7_test(log_line_test SOURCES spine/log_line_test.cpp)
