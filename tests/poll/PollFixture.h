/*
 * Builds a device whose BACnet requests are answered from a script instead of a network. A test
 * adds steps to the shared exchange, then starts the device, and reads what the host recorded
 * through host(). The steps go in first, since a running device consumes them.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <json/value.h>

#include "devhost/HostAccess.h"
#include "support/ScriptedExchange.h"
#include "testing/Morvak7Probe.h"

// A device with a scripted BACnet client at 127.0.0.1, data id 42.
class PollFixture : public ::testing::Test {
protected:
    void SetUp() override { device = makeDevice("127.0.0.1"); }

    std::unique_ptr<morvak7> makeDevice(const char* address) {
        auto made = std::make_unique<morvak7>();
        Json::Value config;
        config["address"] = address;
        EXPECT_TRUE(made->Init(std::weak_ptr<KVXController>{}, 42, config));
        // Each call replaces this member, so it scripts the device made last.
        exchange = std::make_shared<ScriptedExchange>();
        devhost::HostAccess::installExchange(*made, std::make_unique<SharedExchange>(exchange));
        return made;
    }

    // Four binary answers and three analog answers.
    static std::vector<ScriptedExchange::Step> fullPass(std::vector<std::int32_t> binary,
                                                        std::vector<float> analog) {
        std::vector<ScriptedExchange::Step> steps;
        for (std::int32_t value : binary) steps.push_back(ScriptedExchange::integer(value));
        for (float value : analog) steps.push_back(ScriptedExchange::real(value));
        return steps;
    }

    // Needs a device that the fixture still owns; after a release or reset there is none to read.
    devhost::HostLog host() { return devhost::stateOf(*device).snapshot(); }

    std::unique_ptr<morvak7> device;
    std::shared_ptr<ScriptedExchange> exchange;
};
