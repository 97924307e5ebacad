#pragma once

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "driver/morvak7.h"

// The names of this process's running sampling threads, found by the name
// the driver gives them. Counting by name leaves out the threads of the test
// framework and of the sanitizer runtimes, and a joined poller no longer
// carries the name, so a count is exact at once, even while the kernel still
// lists the finished task.
inline std::vector<std::string> samplingThreadNames() {
    std::vector<std::string> names;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return names;
    const std::string prefix = kSamplingThreadNamePrefix;
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        if (std::getline(comm, name) && name.compare(0, prefix.size(), prefix) == 0) names.push_back(name);
    }
    closedir(tasks);
    return names;
}

inline int samplingThreadCount() { return static_cast<int>(samplingThreadNames().size()); }

inline bool hasSamplingThreadFor(unsigned int dataId) {
    const std::vector<std::string> names = samplingThreadNames();
    return std::find(names.begin(), names.end(), kSamplingThreadNamePrefix + std::to_string(dataId)) !=
           names.end();
}
