morvak7_test(poller_pass_test SOURCES poll/poller_pass_test.cpp PLUGIN_CODE)
morvak7_test(sampling_thread_test SOURCES poll/sampling_thread_test.cpp PLUGIN_CODE)
morvak7_test(poll_over_loopback_test SOURCES poll/poll_over_loopback_test.cpp LIBS bacnetsim PLUGIN_CODE)
morvak7_test(sampler_test SOURCES poll/sampler_test.cpp PLUGIN_CODE)
