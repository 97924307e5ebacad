morvak7_test(poller_pass_test SOURCES poll/poller_pass_test.cpp PLUGIN_CODE)
morvak7_test(sampling_thread_test SOURCES poll/sampling_thread_test.cpp PLUGIN_CODE)
morvak7_test(poll_over_loopback_test SOURCES poll/poll_over_loopback_test.cpp LIBS bacnetsim PLUGIN_CODE)
morvak7_test(sampler_test SOURCES poll/sampler_test.cpp PLUGIN_CODE)
morvak7_test(stack_use_test SOURCES poll/stack_use_test.cpp LIBS bacnetsim ${CMAKE_DL_LIBS} PLUGIN_CODE)
morvak7_test(destroy_anywhere_test SOURCES poll/destroy_anywhere_test.cpp PLUGIN_CODE)
morvak7_test(pause_clock_test SOURCES poll/pause_clock_test.cpp PLUGIN_CODE)
# The same measurements in a process that loads a host library with a large
# static TLS block, which the C library takes out of every thread's stack.
add_library(big_tls_host_library SHARED poll/BigTlsHostLibrary.cpp)
morvak7_test(stack_use_big_tls_test
  SOURCES poll/stack_use_test.cpp LIBS bacnetsim big_tls_host_library ${CMAKE_DL_LIBS} PLUGIN_CODE)
target_compile_definitions(stack_use_big_tls_test PRIVATE MORVAK7_BIG_TLS_HOST=1)
