#pragma once

#include <cstddef>

// What a pass needs of the sampling thread's stack, with its margin. The
// process default (often 8 MiB) would let a few hundred devices use up the
// address space of the 32-bit unit. Measured on a painted stack
// (tests/poll/stack_use_test.cpp), the deepest pass, a round of a thousand
// signals and the stand-in host's BACnet client included, uses 7.7 KiB on
// 32-bit ARM, 12.8 KiB on x86-64 and 15.1 KiB with AddressSanitizer; the
// reserve is over four times the largest of these, and that test fails once
// a pass uses more than half of it.
constexpr std::size_t kSamplingThreadStack = 64 * 1024;

// The process's static thread-local storage: the C library places it at the
// top of every thread's stack, out of the size the thread asked for. Summed
// over the TLS segments of every object loaded at the call, each with the
// padding its alignment may need.
std::size_t processStaticTlsBytes();

// The stack size a sampling thread asks for: kSamplingThreadStack left for
// the pass once the process's static TLS is taken out, in whole pages. Worked
// out at the first call, which the first start makes; the static TLS is fixed
// by then, as the objects loaded later get theirs elsewhere.
std::size_t samplingThreadStackBytes();
