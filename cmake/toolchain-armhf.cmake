# Cross build for the monitoring unit: 32-bit ARM Linux, little-endian, hard
# float, with Debian's arm-linux-gnueabihf cross compiler. The armhf Boost,
# jsoncpp, GoogleTest and SQLite come from Debian's multiarch packages
# (libboost-dev:armhf ...), which live under /usr/lib/arm-linux-gnueabihf on the
# build machine itself, so the search root stays "/" and the library
# architecture selects the armhf libraries over the machine's own.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(MORVAK7_CROSS_TRIPLE arm-linux-gnueabihf)
# Another of the triple's compilers (arm-linux-gnueabihf-g++-9) may be named
# with -DCMAKE_CXX_COMPILER.
if(NOT CMAKE_C_COMPILER)
  set(CMAKE_C_COMPILER ${MORVAK7_CROSS_TRIPLE}-gcc)
endif()
if(NOT CMAKE_CXX_COMPILER)
  set(CMAKE_CXX_COMPILER ${MORVAK7_CROSS_TRIPLE}-g++)
endif()
set(CMAKE_LIBRARY_ARCHITECTURE ${MORVAK7_CROSS_TRIPLE})

# Only the armhf trees: never let a package or library search fall back on the
# build machine's own x86-64 libraries.
set(CMAKE_FIND_ROOT_PATH /usr/${MORVAK7_CROSS_TRIPLE} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_IGNORE_PREFIX_PATH /usr/lib/x86_64-linux-gnu)

# Test programs run under user-mode emulation: gtest_discover_tests lists the
# tests through it at build time and ctest runs them through it. The programs
# start with the armhf dynamic loader and libraries of the multiarch packages
# (/lib/ld-linux-armhf.so.3, /usr/lib/arm-linux-gnueabihf), as they would on
# the unit. No -L sysroot: with -L /usr/arm-linux-gnueabihf the cross tree's
# loader (libc6-armhf-cross) runs with the multiarch C library (libc6:armhf)
# that the loader cache names, two builds of glibc that must not be mixed:
# threaded programs crash.
find_program(MORVAK7_QEMU_ARM qemu-arm REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${MORVAK7_QEMU_ARM})

# The ARM binutils, for the tests that inspect the built plug-in.
set(CMAKE_NM ${MORVAK7_CROSS_TRIPLE}-nm)
set(CMAKE_READELF ${MORVAK7_CROSS_TRIPLE}-readelf)

# GCC notes on every vector of structures that the 32-bit ARM calling
# convention changed in GCC 7.1; everything here is built by one compiler.
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")
