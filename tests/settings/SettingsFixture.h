#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <json/reader.h>
#include <json/value.h>

#include "devhost/HostAccess.h"
#include "driver/morvak7_Data_t.h"
#include "host/KVXBacNetDevice.h"
#include "unidata/UniDataDevice"

// A driver of the layer alone: no sampling thread runs, so the settings and
// the rounds run only where a test calls them. Its GenJsonData hook writes
// the values a test gave into the current-value object.
class SettingsDriver : public UniDataDevice<morvak7_Data_t, KVXBacNetDevice, 5156> {
public:
    using Layer = UniDataDevice<morvak7_Data_t, KVXBacNetDevice, 5156>;
    using Layer::aiSignalMap_;
    using Layer::alarmSignalIdMap_;
    using Layer::b_mode_;
    using Layer::data_;
    using Layer::low2ThresholdMap_;
    using Layer::lowThresholdMap_;
    using Layer::m_levelTable;
    using Layer::m_valueTable;
    using Layer::signalIdMap_;
    using Layer::signalNameMap_;
    using Layer::up2ThresholdMap_;
    using Layer::upThresholdMap_;

    explicit SettingsDriver(unsigned int dataId) {
        m_deviceType = "morvak7";
        m_dataId = dataId;
    }
    int process_data(int, unsigned char*, int) override { return 0; }
    void GenJsonData() override {
        for (const std::string& key : values.getMemberNames()) jsonData_[key] = values[key];
    }

    // Set before any round runs; read by the rounds only.
    Json::Value values{Json::objectValue};
};

using Lines = std::vector<std::string>;

inline Json::Value parseJson(const std::string& text) {
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream stream(text);
    if (!Json::parseFromStream(builder, stream, &value, &errors)) {
        ADD_FAILURE() << "bad JSON in the test: " << errors << "\n" << text;
    }
    return value;
}

// Each test runs in a working directory of its own, made empty and removed
// afterwards, since the signal-map search is relative to it.
class SettingsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = std::filesystem::current_path();
        freshStart();
    }
    void TearDown() override {
        device.reset();
        leaveDirectory();
    }

    // A new empty working directory and a new device, for one case of a table.
    void freshStart() {
        device.reset();
        leaveDirectory();
        std::string pattern = (std::filesystem::temp_directory_path() / "settings-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        directory_ = pattern;
        std::filesystem::current_path(directory_);
        device = std::make_unique<SettingsDriver>(42);
    }

    // Writes `content` at `path`, relative to the working directory.
    static void writeFile(const std::string& path, const std::string& content) {
        const std::filesystem::path file(path);
        if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << content;
        ASSERT_TRUE(out.good()) << path;
    }

    std::uint32_t recordDataId() const {
        const std::uint32_t id = device->data_.data_id;
        return id;
    }
    // How often the host's own InitSetting ran, and with what.
    std::vector<Json::Value> hostSettings() {
        return devhost::stateOf(*device).snapshot().settings;
    }

    std::unique_ptr<SettingsDriver> device;

private:
    void leaveDirectory() {
        if (directory_.empty()) return;
        std::filesystem::current_path(previous_);
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
        directory_.clear();
    }

    std::filesystem::path previous_;
    std::filesystem::path directory_;
};
