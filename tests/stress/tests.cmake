# Over the wire against simulated devices: concurrency (the ThreadSanitizer
# build's race check), the fault catalogue, and many devices at once.
morvak7_test(stress_concurrency_test SOURCES stress/concurrency_stress_test.cpp PLUGIN_CODE LIBS bacnetsim)
morvak7_test(stress_wire_faults_test SOURCES stress/wire_faults_test.cpp PLUGIN_CODE LIBS bacnetsim)

# The load test holds 200 polling devices for a little over one 5 s pause:
# labelled, so a quick local run can leave it out (ctest -LE slow).
morvak7_test(stress_load_test SOURCES stress/load_test.cpp PLUGIN_CODE LIBS bacnetsim LABELS slow)
# Every host operation from several threads at once, devices dropped from
# inside their own host calls: the sanitizer stages' check of destruction.
morvak7_test(stress_everything_at_once_test SOURCES stress/everything_at_once_test.cpp PLUGIN_CODE)
