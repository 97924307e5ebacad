/*
 * Guards one device's log, observer and alarm states with a single mutex.
 */
#include "devhost/DeviceState.h"

namespace devhost {

void DeviceState::record(const std::function<void(HostLog&)>& append) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // `append` runs under the mutex, which is not recursive, so it must not call back into
        // this object.
        if (logKept_) append(log_);
    }
    changed_.notify_all();
}

void DeviceState::setLogKept(bool kept) {
    std::lock_guard<std::mutex> guard(mutex_);
    logKept_ = kept;
}

HostLog DeviceState::snapshot() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return log_;
}

bool DeviceState::waitFor(const std::function<bool(const HostLog&)>& done,
                          std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return done(log_); });
}

void DeviceState::setObserver(std::shared_ptr<HostObserver> observer) {
    std::lock_guard<std::mutex> guard(mutex_);
    observer_ = std::move(observer);
}

std::shared_ptr<HostObserver> DeviceState::observer() const {
    std::lock_guard<std::mutex> guard(mutex_);
    // The returned copy keeps the observer alive while the caller uses it outside the lock.
    return observer_;
}

bool DeviceState::exchangeAlarmState(const std::string& alarmId, bool active) {
    std::lock_guard<std::mutex> guard(mutex_);
    // An id not seen before is inserted as false, so its first active report counts as a change.
    bool& state = alarmStates_[alarmId];
    const bool previous = state;
    state = active;
    return previous;
}

}  // namespace devhost
