/*
 * Stands in for a BACnet client by playing back queued steps and recording what was asked. A send
 * takes the front step and makes it current; the receive that follows reads that same step, so the
 * calls must come in pairs, send first. One mutex guards the script, the current step and the
 * recorded requests, so a test can add steps or read requests while a poller thread runs. A
 * forwarding wrapper shares ownership of such an exchange.
 */
#pragma once

#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "devhost/BacnetExchange.h"

// A BACnet client that answers from a script, for poller tests without a wire.
// Each request takes the next step; with no step left, it answers 0.
class ScriptedExchange : public devhost::BacnetExchange {
public:
    struct Step {
        bool sent = true;
        bool answered = true;
        std::uint32_t slot = 0;  // the raw four bytes of the decoded value
        std::chrono::milliseconds receiveDelay{0};
        bool throwOnSend = false;
        // Called with the mutex held, so it must not call add() or requests() on the same
        // exchange: the mutex is not recursive.
        std::function<void()> onSend;     // runs on the sending thread
        std::function<void()> onReceive;  // runs on the receiving thread, before the answer
    };

    struct Request {
        std::string address;
        unsigned short port;
        devhost::BacnetRequest request;
    };

    static Step integer(std::int32_t value) {
        Step step;
        std::memcpy(&step.slot, &value, sizeof(value));
        return step;
    }
    // Stores the float's bit pattern, not a converted number: 21.5f becomes slot 0x41AC0000.
    static Step real(float value) {
        Step step;
        std::memcpy(&step.slot, &value, sizeof(value));
        return step;
    }
    static Step notSent() {
        Step step;
        step.sent = false;
        return step;
    }
    static Step unanswered() {
        Step step;
        step.answered = false;
        return step;
    }

    void add(Step step) {
        std::lock_guard<std::mutex> guard(mutex_);
        steps_.push_back(step);
    }
    // Locks once per step, so a send on another thread can fall between two of them.
    void add(const std::vector<Step>& steps) {
        for (const Step& step : steps) add(step);
    }

    std::vector<Request> requests() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return requests_;
    }

    int send(const std::string& address, unsigned short port,
             const devhost::BacnetRequest& request) override {
        std::lock_guard<std::mutex> guard(mutex_);
        requests_.push_back({address, port, request});
        // With the script empty this unsent step stays current, so both send and the following
        // receive return 0.
        current_ = Step{};
        current_.sent = false;
        if (!steps_.empty()) {
            current_ = steps_.front();
            steps_.pop_front();
        }
        if (current_.onSend) current_.onSend();
        // By now the request is recorded and the step used up, so the next send moves on to the
        // following step.
        if (current_.throwOnSend) throw std::runtime_error("scripted send fault");
        return current_.sent ? 1 : 0;
    }

    int receive(std::uint8_t (&slot)[4]) override {
        Step step;
        {
            // Works on a copy so that the delay and onReceive run unlocked; a test can still add
            // steps or read requests meanwhile.
            std::lock_guard<std::mutex> guard(mutex_);
            step = current_;
        }
        if (step.receiveDelay.count() > 0) std::this_thread::sleep_for(step.receiveDelay);
        if (step.onReceive) step.onReceive();
        // On failure the caller's slot is left untouched.
        if (!step.sent || !step.answered) return 0;
        std::memcpy(slot, &step.slot, sizeof(slot));
        return 1;
    }

private:
    mutable std::mutex mutex_;
    std::deque<Step> steps_;
    Step current_;
    std::vector<Request> requests_;
};

// Lets a test keep its script after the device that used it is destroyed.
class SharedExchange : public devhost::BacnetExchange {
public:
    explicit SharedExchange(std::shared_ptr<devhost::BacnetExchange> target) : target_(std::move(target)) {}
    int send(const std::string& address, unsigned short port,
             const devhost::BacnetRequest& request) override {
        return target_->send(address, port, request);
    }
    int receive(std::uint8_t (&slot)[4]) override { return target_->receive(slot); }

private:
    std::shared_ptr<devhost::BacnetExchange> target_;
};
