#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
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
    // What the thread shares with its owner. The thread holds it to its end,
    // so it outlives an owner destroyed on the thread itself.
    class Control {
    public:
        Control();
        ~Control();
        Control(const Control&) = delete;
        Control& operator=(const Control&) = delete;

        // Waits out `pause` on the monotonic clock, so a step of the wall
        // clock neither stretches nor shortens it, or less once a stop is
        // asked for; false from then on.
        bool pause(std::chrono::milliseconds pause) MK7_EXCLUDES(mutex_);
        bool stopping() const { return stop_.load(); }
        // The stop word itself, for a wait elsewhere that a stop must end.
        const std::atomic<bool>& stopWord() const { return stop_; }
        void requestStop() MK7_EXCLUDES(mutex_);

    private:
        friend class SamplingThread;
        // Taken alone, never while the device's locks are held nor they while it is.
        unidata::Mutex mutex_;
        pthread_cond_t wake_;
        std::atomic<bool> stop_{false};
    };

    SamplingThread();
    // Stops and joins the thread, if one runs.
    ~SamplingThread();
    SamplingThread(const SamplingThread&) = delete;
    SamplingThread& operator=(const SamplingThread&) = delete;

    // Runs `body` on a new thread with `stackBytes` of stack, named `name`
    // (the kernel keeps 15 bytes of it). False, and nothing started, when a
    // thread was started before or a stop was asked for. The body must not
    // throw: what it lets out is dropped, and the thread ends.
    bool start(std::function<void()> body, std::size_t stackBytes, const std::string& name)
        MK7_EXCLUDES(mutex_);

    bool pause(std::chrono::milliseconds pause) { return control_->pause(pause); }
    bool stopping() const { return control_->stopping(); }
    const std::shared_ptr<Control>& control() const { return control_; }

    // Whether the caller runs on this object's thread.
    bool onThisThread() MK7_EXCLUDES(mutex_);

    // Asks the body to stop, cuts its pause short and joins the thread. Called
    // from the thread itself, it lets the thread go instead, as it cannot
    // join itself.
    void stop() MK7_EXCLUDES(mutex_);

private:
    struct Start;
    static void* run(void* start);

    const std::shared_ptr<Control> control_;
    // Guards the handle. Taken alone, like the control's lock.
    unidata::Mutex mutex_;
    bool started_ MK7_GUARDED_BY(mutex_) = false;
    bool joined_ MK7_GUARDED_BY(mutex_) = false;
    pthread_t thread_ MK7_GUARDED_BY(mutex_);
};
