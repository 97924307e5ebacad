morvak7_test(bacnet_codec_test SOURCES bacnet/codec_test.cpp LIBS bacnetcodec)
