/*
 * Builds command lines for the devhost program and gives a test its own scratch directory for
 * files. A test derived from the fixture puts input there through write(), starts devhost through
 * run(), and looks at files through read(); the directory is created before each test and deleted
 * with its contents afterwards.
 */
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/Emulator.h"
#include "support/Subprocess.h"

// The devhost program of this build with the plug-in of this build, and a
// scratch directory for its files.
inline std::vector<std::string> devhostCommand(std::vector<std::string> args) {
    std::vector<std::string> command = {std::string(MORVAK7_BUILD_DIR) + "/bin/devhost", "--plugin",
                                        MORVAK7_PLUGIN_PATH};
    // The caller's arguments come after the plug-in option, so they start at the fourth place of
    // the command.
    command.insert(command.end(), args.begin(), args.end());
    return underEmulator(command);
}

// `devhost history ...`: no plug-in there.
inline std::vector<std::string> historyCommand(std::vector<std::string> args) {
    std::vector<std::string> command = {std::string(MORVAK7_BUILD_DIR) + "/bin/devhost", "history"};
    command.insert(command.end(), args.begin(), args.end());
    return underEmulator(command);
}

inline std::vector<std::string> startingWith(const std::vector<std::string>& lines,
                                             const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& line : lines)
        if (line.rfind(prefix, 0) == 0) found.push_back(line);
    return found;
}

class DevhostFixture : public ::testing::Test {
protected:
    using Clock = std::chrono::steady_clock;

    void SetUp() override {
        // mkdtemp replaces the six X in place, so this has to be a writable array, and dir is set
        // only after the call.
        char pattern[] = "/tmp/devhost-run-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string write(const std::string& name, const std::string& text) {
        const std::string path = dir + "/" + name;
        // Lets name hold a subdirectory, as in a/b.json.
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path) << text;
        return path;
    }
    // A file that cannot be opened gives "", the same as an empty one.
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ProcessResult run(std::vector<std::string> args,
                      std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        return runProcess(devhostCommand(std::move(args)), limit);
    }
    std::string dir;
};
