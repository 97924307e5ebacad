morvak7_test(round_done_test SOURCES round/round_done_test.cpp PLUGIN_CODE)
