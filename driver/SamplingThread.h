#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "unidata/Locks.h"
#include "unidata/ThreadSafety.h"

// A running sampling thread is named this prefix and its device's data id;
// it drops the name as its last act.
constexpr const char* kSamplingThreadNamePrefix = "mk7:";
constexpr const char* kFinishedThreadName = "mk7-finished";

// One device's poller thread: started once on a stack of a given size, woken
// from its pause and joined when it is stopped. Every failure to start it is
// a std::system_error.
class SamplingThread {
public:
    SamplingThread();
    // Stops and joins the thread, if one runs.
    ~SamplingThread();
    SamplingThread(const SamplingThread&) = delete;
    SamplingThread& operator=(const SamplingThread&) = delete;

    // Runs `body` on a new thread with `stackBytes` of stack, named `name`
    // (the kernel keeps 15 bytes of it). False, and nothing started, when a
    // thread was started before or a stop was asked for.
    bool start(std::function<void()> body, std::size_t stackBytes, const std::string& name)
        MK7_EXCLUDES(mutex_);

    // Waits out `pause`, or less once a stop is asked for; false from then on.
    bool pause(std::chrono::milliseconds pause) MK7_EXCLUDES(mutex_);
    bool stopping() MK7_EXCLUDES(mutex_);

    // Asks the body to stop, cuts its pause short and joins the thread. Called
    // from the thread itself, it lets the thread go instead, as it cannot
    // join itself.
    void stop() MK7_EXCLUDES(mutex_);

private:
    struct Handle;

    static void* run(void* self);

    // Guards the stop flag and the handle. It is taken alone, never while
    // the device's locks are held nor they while it is.
    unidata::Mutex mutex_;
    std::condition_variable_any wake_;
    bool stopping_ MK7_GUARDED_BY(mutex_) = false;
    std::unique_ptr<Handle> handle_ MK7_GUARDED_BY(mutex_);
    // Set before the thread exists and only read by it.
    std::function<void()> body_;
};
