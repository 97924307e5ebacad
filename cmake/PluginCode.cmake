# morvak7_plugin_code(TARGET): the plug-in's own code (host/, plugin/, unidata/,
# driver/) is C++11 with no extension, whatever the rest of the build uses:
# the unit's toolchain may be older than this machine's. Hidden visibility but
# for the host's classes and get_providers.
function(morvak7_plugin_code target)
  set_target_properties(${target} PROPERTIES
    CXX_STANDARD 11
    CXX_STANDARD_REQUIRED ON
    CXX_EXTENSIONS OFF
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_compile_options(${target} PRIVATE -pedantic-errors)
endfunction()
