#pragma once
// What a device shares with whatever runs on it: the round lock and the word
// that the device is gone. A round and the sampling thread each hold the
// block, so it outlives a device that the host destroys from inside one of
// the device's own host calls, and the round can leave without touching the
// device again.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <boost/thread/mutex.hpp>

#include "unidata/Locks.h"
#include "unidata/ThreadSafety.h"

namespace unidata {

// The round lock. Not recursive: a cache restore installs its record and
// completes its round under one hold, and the round, reached through the
// virtual table, asks heldByThisThread() instead of taking it again. A wait
// for it can be given up when a stop is asked for, so a device destroyed
// inside a round on a host thread can still join its sampling thread.
class MK7_CAPABILITY("mutex") RoundLock {
public:
    void lock() MK7_ACQUIRE() {
        std::unique_lock<std::mutex> state(state_);
        ++waiters_;
        while (held_) free_.wait(state);
        --waiters_;
        take();
    }
    // False, and the lock not taken, once `stop` is set.
    bool lockUnless(const std::atomic<bool>& stop) MK7_TRY_ACQUIRE(true) {
        std::unique_lock<std::mutex> state(state_);
        ++waiters_;
        while (held_ && !stop.load()) free_.wait(state);
        --waiters_;
        if (stop.load()) return false;
        take();
        return true;
    }
    void unlock() MK7_RELEASE() {
        bool waited;
        {
            std::lock_guard<std::mutex> state(state_);
            held_ = false;
            owner_.store(std::thread::id(), std::memory_order_relaxed);
            waited = waiters_ != 0;
        }
        // All of them: one that gives up on a stop must not take the wake-up
        // of one that still wants the lock.
        if (waited) free_.notify_all();
    }
    // Wakes every wait of lockUnless, after its `stop` was set.
    void interrupt() {
        { std::lock_guard<std::mutex> state(state_); }
        free_.notify_all();
    }
    // Only this thread ever stores its own id, so a relaxed load answers
    // for this thread exactly.
    bool heldByThisThread() const {
        return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }
    // Whether any thread holds it now.
    bool held() {
        std::lock_guard<std::mutex> state(state_);
        return held_;
    }

private:
    void take() {
        held_ = true;
        owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }

    std::mutex state_;
    std::condition_variable free_;
    bool held_ = false;
    int waiters_ = 0;
    std::atomic<std::thread::id> owner_{std::thread::id()};
};

// The host's BACnet request lock as the analysis sees it.
class MK7_CAPABILITY("mutex") RequestLock {
public:
    explicit RequestLock(boost::mutex& lock) : lock_(lock) {}
    void lock() MK7_ACQUIRE() { lock_.lock(); }
    void unlock() MK7_RELEASE() { lock_.unlock(); }
    // For the destructor of a device destroyed while this thread holds the
    // lock inside a host call: the hold that took it cannot release it then.
    void releaseForGoneHolder() { lock_.unlock(); }

private:
    boost::mutex& lock_;
};

class Lifeline {
public:
    RoundLock round;

    // Set by the destructor of a device destroyed from inside its own round
    // or pass, on the thread of that round; read after every host call of it.
    // Set and read on one thread, so a relaxed access is exact.
    bool gone() const { return gone_.load(std::memory_order_relaxed); }

    // The thread of the poll pass in progress, if any.
    void enterPass() { passThread_.store(std::this_thread::get_id(), std::memory_order_relaxed); }
    void leavePass() { passThread_.store(std::thread::id(), std::memory_order_relaxed); }
    bool passOnThisThread() const {
        return passThread_.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }

    // The device's locks that the round or pass on this thread holds while
    // it is inside a host call. A device destroyed there releases them before
    // they go with it, and the round, finding it gone, leaves them alone.
    // Each is written only by the thread that holds the lock.
    Mutex* heldLayerLock = nullptr;
    RequestLock* heldRequestLock = nullptr;

    // Whether a device destroyed now is destroyed from inside its own round
    // or pass, whose thread then goes on in it after the destructor.
    bool insideOnThisThread() const { return round.heldByThisThread() || passOnThisThread(); }

    // Called by the device's destructor on the thread of the round or pass it
    // was destroyed in: releases the locks that go with the device.
    void markGone() {
        // std::mutex's own unlock: the analysis cannot see that this thread's hold took it.
        if (round.heldByThisThread() && heldLayerLock != nullptr) heldLayerLock->std::mutex::unlock();
        if (passOnThisThread() && heldRequestLock != nullptr) heldRequestLock->releaseForGoneHolder();
        gone_.store(true, std::memory_order_relaxed);
    }

private:
    std::atomic<bool> gone_{false};
    std::atomic<std::thread::id> passThread_{std::thread::id()};
};

// Holds the round lock for a scope unless this thread holds it already: a
// round reached from inside another on the same thread (a restore's round
// through the virtual table, a host that calls back into the device from a
// round) is part of that one.
class MK7_SCOPED_CAPABILITY RoundHold {
public:
    explicit RoundHold(RoundLock& lock) MK7_ACQUIRE(lock) : lock_(lock), taken_(!lock.heldByThisThread()) {
        if (taken_) lock_.lock();
    }
    ~RoundHold() MK7_RELEASE() {
        if (taken_) lock_.unlock();
    }
    RoundHold(const RoundHold&) = delete;
    RoundHold& operator=(const RoundHold&) = delete;

private:
    RoundLock& lock_;
    const bool taken_;
};

// The poller's hold of the round lock: given up when `stop` is set, so that
// a device destroyed inside a round on a host thread can join its poller.
// The analysis takes the lock as held from here on; a caller that finds
// held() false leaves at once.
class MK7_SCOPED_CAPABILITY RoundHoldUnlessStopped {
public:
    RoundHoldUnlessStopped(RoundLock& lock, const std::atomic<bool>& stop) MK7_ACQUIRE(lock)
        : lock_(lock), held_(lock.lockUnless(stop)) {}
    ~RoundHoldUnlessStopped() MK7_RELEASE() {
        if (held_) lock_.unlock();
    }
    bool held() const { return held_; }
    RoundHoldUnlessStopped(const RoundHoldUnlessStopped&) = delete;
    RoundHoldUnlessStopped& operator=(const RoundHoldUnlessStopped&) = delete;

private:
    RoundLock& lock_;
    const bool held_;
};

// Holds one of the device's own locks, and on the way out releases it unless
// the device went while it was held (its destructor released it then).
template <typename Lock, Lock* Lifeline::*Slot>
class MK7_SCOPED_CAPABILITY OwnLockHold {
public:
    OwnLockHold(Lock& lock, Lifeline& life) MK7_ACQUIRE(lock) : lock_(lock), life_(life) {
        lock_.lock();
        life_.*Slot = &lock_;
    }
    ~OwnLockHold() MK7_RELEASE() {
        if (life_.gone()) return;
        life_.*Slot = nullptr;
        lock_.unlock();
    }
    OwnLockHold(const OwnLockHold&) = delete;
    OwnLockHold& operator=(const OwnLockHold&) = delete;

private:
    Lock& lock_;
    Lifeline& life_;
};

}  // namespace unidata
