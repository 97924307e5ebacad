#pragma once

#include <atomic>
#include <mutex>
#include <string>

namespace devhost {

// The first error that ends a run while its devices poll (an output that
// cannot be written): the run stops soon after, with its line and a non-zero
// exit status. Set from any device's thread.
class RunFailure {
public:
    void fail(const std::string& line) {
        std::lock_guard<std::mutex> guard(mutex_);
        if (failed_.load()) return;
        line_ = line;
        failed_.store(true);
    }
    bool failed() const { return failed_.load(); }
    std::string line() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return line_;
    }

private:
    mutable std::mutex mutex_;
    std::string line_;
    std::atomic<bool> failed_{false};
};

}  // namespace devhost
