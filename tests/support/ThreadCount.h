#pragma once

#include <dirent.h>

#include <thread>

// Threads of this process, as the kernel lists them. Some runtimes
// (ThreadSanitizer's) start a thread of their own with the first thread a
// program creates; the first call lets one come and go, so that thread is
// already there in every count.
inline int threadCount() {
    static const bool warmedUp = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)warmedUp;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return -1;
    int count = 0;
    while (const dirent* entry = readdir(tasks))
        if (entry->d_name[0] != '.') ++count;
    closedir(tasks);
    return count;
}
