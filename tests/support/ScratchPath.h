#pragma once

#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

// A path in the temporary directory that no other process uses: suites that
// run side by side (two build trees, say) must not write or remove each
// other's files.
inline std::string scratchPath(const std::string& name) {
    return ::testing::TempDir() + "morvak7-" + std::to_string(::getpid()) + "-" + name;
}
