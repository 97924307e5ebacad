#pragma once

// Whether this build runs under ThreadSanitizer, whose runtime gives every
// thread a stack of nearly 1 MiB for its own per-thread state, whatever the
// thread asked for, and refuses a stack of the caller's making that is smaller.
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif
