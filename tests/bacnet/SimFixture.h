#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>

#include "devhost/BacnetExchange.h"
#include "sim/SimulatedDevice.h"
#include "testing/FloatBits.h"

// The stand-in's UDP client and a simulated device on a free loopback port.
class SimFixture : public ::testing::Test {
protected:
    using ms = std::chrono::milliseconds;

    std::unique_ptr<devhost::BacnetExchange> client(ms timeout) { return devhost::makeUdpExchange(timeout); }

    // One request and its answer; the slot holds the answer's four bytes when it returns 1.
    int read(devhost::BacnetExchange& exchange, BACnetObjectType type, unsigned int instance,
             std::uint8_t (&slot)[4], unsigned int index = BACNET_ARRAY_ALL) {
        if (exchange.send(device.address(), device.port(), {type, instance, PROP_PRESENT_VALUE, index}) == 0)
            return -1;
        return exchange.receive(slot);
    }

    static std::int32_t asInteger(const std::uint8_t (&slot)[4]) {
        std::int32_t value;
        std::memcpy(&value, slot, sizeof(value));
        return value;
    }
    static std::uint32_t bits(const std::uint8_t (&slot)[4]) {
        std::uint32_t value;
        std::memcpy(&value, slot, sizeof(value));
        return value;
    }
    static std::uint32_t bits(float value) { return floatBits(value); }

    static sim::Fault fault(sim::FaultKind kind, ms delay = ms(0), int times = -1) {
        return {kind, delay, times};
    }

    sim::SimulatedDevice device;
};
