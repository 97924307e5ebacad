morvak7_test(poller_pass_test SOURCES poll/poller_pass_test.cpp PLUGIN_CODE)
morvak7_test(sampling_thread_test SOURCES poll/sampling_thread_test.cpp PLUGIN_CODE)
morvak7_test(poll_over_loopback_test SOURCES poll/poll_over_loopback_test.cpp LIBS bacnetsim PLUGIN_CODE)
morvak7_test(stack_use_test SOURCES poll/stack_use_test.cpp LIBS bacnetsim ${CMAKE_DL_LIBS} PLUGIN_CODE)
