morvak7_test(round_done_test SOURCES round/round_done_test.cpp PLUGIN_CODE)
morvak7_test(check_ao_report_test
  SOURCES round/check_ao_report_test.cpp round/FakeClock.cpp PLUGIN_CODE)
morvak7_test(check_threshold_map_test SOURCES round/check_threshold_map_test.cpp PLUGIN_CODE)
morvak7_test(number_text_test SOURCES round/number_text_test.cpp)
morvak7_test(round_concurrency_test SOURCES round/round_concurrency_test.cpp PLUGIN_CODE)
morvak7_test(general_format_test SOURCES round/general_format_test.cpp)
