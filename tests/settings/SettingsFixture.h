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
#include "testing/LayerDriver.h"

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
    // The data id in the file names and the log lines of these tests.
    static constexpr unsigned int kDataId = 42;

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
        device = std::make_unique<LayerDriver>(kDataId);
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
        LayerDriver::Hold hold(*device);
        const std::uint32_t id = device->data_.data_id;
        return id;
    }
    // How often the host's own InitSetting ran, and with what.
    std::vector<Json::Value> hostSettings() { return devhost::stateOf(*device).snapshot().settings; }

    std::unique_ptr<LayerDriver> device;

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
