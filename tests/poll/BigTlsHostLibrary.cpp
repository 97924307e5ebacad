/*
 * Keeps one block per thread; the returned pointer dies with its thread.
 */
#include "BigTlsHostLibrary.h"

namespace {
thread_local unsigned char block[kBigTlsBytes];
}  // namespace

extern "C" unsigned char* bigTlsBlockOfThisThread() { return block; }
