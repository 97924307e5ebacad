/*
 * Gives each test its own device and the helpers to build, load and read back its record as plain
 * bytes. A test can make bytes with recordBytes, load them through restore and compare them with
 * what recordNow copies out of the device. What reached the host is read through host(), which
 * returns a snapshot, so a test takes a new one after each step it wants to see.
 */
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "devhost/HostAccess.h"
#include "devhost/app/RecordCodec.h"
#include "testing/FloatBits.h"
#include "testing/LayerDriver.h"

using Bytes = std::vector<std::uint8_t>;

// A record as the host keeps it, the analog values given by their bits.
inline Bytes recordBytes(std::uint32_t dataId, std::array<std::uint8_t, 4> states,
                         std::array<std::uint32_t, 3> analogBits,
                         std::array<std::uint8_t, 7> time = {0xE8, 0x07, 1, 2, 3, 4, 5}) {
    devhost::RecordFields fields;
    fields.dataId = dataId;
    // The lengths are those of the destination fields, so the arrays in the signature must not be
    // shorter than these.
    std::memcpy(fields.states, states.data(), sizeof(fields.states));
    std::memcpy(fields.values, analogBits.data(), sizeof(fields.values));
    std::memcpy(fields.time, time.data(), sizeof(fields.time));
    return devhost::encodeRecord(fields);
}

inline std::uint32_t bitsOf(float value) { return floatBits(value); }

inline Bytes bytesOfRecord(const morvak7_Data_t& record) {
    Bytes bytes(sizeof(record));
    std::memcpy(bytes.data(), &record, sizeof(record));
    return bytes;
}

inline rule_value ruleFor(const std::string& alarmId, bool active) {
    rule_value rule;
    rule.alarmId = alarmId;
    rule.active = active;
    return rule;
}

class RoundFixture : public ::testing::Test {
protected:
    devhost::HostLog host() { return devhost::stateOf(*device).snapshot(); }
    // The record's bytes as they are between rounds.
    Bytes recordNow() {
        // Held until the copy is complete: the return value is built before the locals are
        // destroyed.
        LayerDriver::Hold hold(*device);
        return bytesOfRecord(device->data_);
    }
    bool restore(const Bytes& bytes) {
        return device->LoadFromCache(bytes.data(), static_cast<int>(bytes.size()));
    }
    const Bytes someRecord = recordBytes(7, {1, 0, 1, 0}, {bitsOf(1.5f), bitsOf(-2.0f), 0});

    std::unique_ptr<LayerDriver> device = std::make_unique<LayerDriver>();
};
