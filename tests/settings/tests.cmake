# Tests of this area are added here.
morvak7_test(settings_mode_selection_test SOURCES settings/mode_selection_test.cpp)
