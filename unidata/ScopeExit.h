#pragma once

#include <utility>

namespace unidata {

// Runs `action` when the scope is left, by return or by exception. Made by
// makeScopeExit, since a lambda's type has no name to write.
template <typename Action>
class ScopeExit {
public:
    explicit ScopeExit(Action action) : action_(std::move(action)) {}
    // Only the guard moved into runs the action.
    ScopeExit(ScopeExit&& other) : action_(std::move(other.action_)), armed_(other.armed_) {
        other.armed_ = false;
    }
    ~ScopeExit() {
        if (armed_) action_();
    }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
    ScopeExit& operator=(ScopeExit&&) = delete;

private:
    Action action_;
    bool armed_ = true;
};

template <typename Action>
ScopeExit<Action> makeScopeExit(Action action) {
    return ScopeExit<Action>(std::move(action));
}

}  // namespace unidata
