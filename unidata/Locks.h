#pragma once
// The standard mutexes as Clang's analysis sees them: the same types, with
// their lock operations annotated, and one scoped guard that the analysis
// understands (std::lock_guard carries no annotations in libstdc++).

#include <mutex>

#include "unidata/ThreadSafety.h"

namespace unidata {

class MK7_CAPABILITY("mutex") Mutex : public std::mutex {
public:
    void lock() MK7_ACQUIRE() { std::mutex::lock(); }
    void unlock() MK7_RELEASE() { std::mutex::unlock(); }
    bool try_lock() MK7_TRY_ACQUIRE(true) { return std::mutex::try_lock(); }
};

// Holds `lock` from construction to the end of the scope, on every way out.
template <typename Lock>
class MK7_SCOPED_CAPABILITY LockGuard {
public:
    explicit LockGuard(Lock& lock) MK7_ACQUIRE(lock) : lock_(lock) { lock_.lock(); }
    ~LockGuard() MK7_RELEASE() { lock_.unlock(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    Lock& lock_;
};

}  // namespace unidata
