#pragma once

#include <atomic>

namespace devhost {

// The end of a run, seen by every wait for an answer at once: an eventfd
// that turns readable for good when triggered, to be polled beside a socket.
// Triggering is async-signal-safe.
class StopWake {
public:
    StopWake();
    ~StopWake();
    StopWake(const StopWake&) = delete;
    StopWake& operator=(const StopWake&) = delete;

    void trigger() const;
    bool triggered() const { return triggered_.load(); }
    // Readable once triggered; -1 when no eventfd could be made (then only
    // `triggered()` tells, and a wait ends at its timeout).
    int fd() const { return fd_; }

private:
    int fd_;
    mutable std::atomic<bool> triggered_{false};
};

}  // namespace devhost
