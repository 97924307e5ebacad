#pragma once
// Clang's thread-safety attributes: what a lock guards and which lock a
// function needs, checked at compile time by -Wthread-safety. Other compilers
// see nothing.

#if defined(__clang__)
#define MK7_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define MK7_THREAD_ANNOTATION(x)
#endif

#define MK7_CAPABILITY(name) MK7_THREAD_ANNOTATION(capability(name))
#define MK7_SCOPED_CAPABILITY MK7_THREAD_ANNOTATION(scoped_lockable)
#define MK7_GUARDED_BY(lock) MK7_THREAD_ANNOTATION(guarded_by(lock))
#define MK7_ACQUIRED_BEFORE(...) MK7_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define MK7_ACQUIRED_AFTER(...) MK7_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define MK7_ASSERT_CAPABILITY(lock) MK7_THREAD_ANNOTATION(assert_capability(lock))
#define MK7_REQUIRES(...) MK7_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define MK7_EXCLUDES(...) MK7_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define MK7_ACQUIRE(...) MK7_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define MK7_RELEASE(...) MK7_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define MK7_TRY_ACQUIRE(...) MK7_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define MK7_RETURN_CAPABILITY(lock) MK7_THREAD_ANNOTATION(lock_returned(lock))
