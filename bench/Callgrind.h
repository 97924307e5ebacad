#pragma once
// Instruction counts that do not move with the machine's load: callgrind,
// started with --collect-atstart=no, counts only between Collection::on() and
// Collection::off() of the thread that asks. Outside valgrind each call costs
// a few instructions and does nothing.

#include <valgrind/callgrind.h>

namespace bench {

class Collection {
public:
    static bool isOn() { return state(); }
    static void on() {
        if (state()) return;
        CALLGRIND_TOGGLE_COLLECT;
        state() = true;
    }
    static void off() {
        if (!state()) return;
        CALLGRIND_TOGGLE_COLLECT;
        state() = false;
    }
    // Writes what was counted since the last dump under `name` and starts afresh.
    static void dump(const char* name) { CALLGRIND_DUMP_STATS_AT(name); }
    static void zero() { CALLGRIND_ZERO_STATS; }
    static bool underValgrind() { return RUNNING_ON_VALGRIND != 0; }

private:
    static bool& state() {
        static bool collecting = false;
        return collecting;
    }
};

// The benchmark's own work inside a measured operation (its value source)
// stays out of the count while this lives.
class Uncounted {
public:
    Uncounted() : was_(Collection::isOn()) { Collection::off(); }
    ~Uncounted() {
        if (was_) Collection::on();
    }
    Uncounted(const Uncounted&) = delete;
    Uncounted& operator=(const Uncounted&) = delete;

private:
    bool was_;
};

}  // namespace bench
