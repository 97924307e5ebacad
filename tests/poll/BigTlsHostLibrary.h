#pragma once

#include <cstddef>

// A library of a host that carries a large block of thread-local storage. The
// C library sets that block up at the top of every new thread's stack.
constexpr std::size_t kBigTlsBytes = 256 * 1024;

// The calling thread's block; a test calls it so that the library is loaded.
extern "C" unsigned char* bigTlsBlockOfThisThread();
