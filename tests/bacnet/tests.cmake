morvak7_test(bacnet_codec_test SOURCES bacnet/codec_test.cpp LIBS bacnetcodec)
morvak7_test(bacnet_client_test SOURCES bacnet/client_test.cpp LIBS bacnetcodec bacnetsim)
morvak7_test(bacnet_sim_test SOURCES bacnet/sim_test.cpp LIBS bacnetsim)
add_dependencies(bacnet_sim_test bacnet-sim)
