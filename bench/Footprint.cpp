// Resident memory and threads of N devices of the plug-in in one process, each
// set up and given its settings as the host does. The devices have an empty
// address, so their sampling threads poll nothing.
//
//   bench_footprint PLUGIN N  ->  one line on standard error:
//   footprint devices=N rss_before_kb=.. rss_after_kb=.. threads_before=.. threads_after=..

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <json/value.h>

#include "devhost/PluginLoader.h"
#include "host/KVXSocketDevice.h"

namespace {

long statusField(const std::string& name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, name.size() + 1, name + ":") == 0)
            return std::strtol(line.c_str() + name.size() + 1, nullptr, 10);
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: bench_footprint PLUGIN N" << std::endl;
        return 2;
    }
    const int count = std::atoi(argv[2]);
    devhost::LoadedPlugin plugin(argv[1]);
    auto provider = plugin.socketDeviceProvider();
    {
        // The first device pays for what every device shares (statics, locale).
        std::unique_ptr<KVXSocketDevice> warmup(provider->create());
    }

    const long rssBefore = statusField("VmRSS");
    const long threadsBefore = statusField("Threads");

    Json::Value config(Json::objectValue);
    config["address"] = "";
    const Json::Value settings(Json::objectValue);
    std::vector<std::unique_ptr<KVXSocketDevice>> devices;
    devices.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        std::unique_ptr<KVXSocketDevice> device(provider->create());
        if (!device->Init(std::weak_ptr<KVXController>{}, 1000u + static_cast<unsigned>(i), config)) {
            std::cerr << "bench_footprint: device " << i << " refused its set-up" << std::endl;
            return 1;
        }
        device->InitSetting(settings);
        devices.push_back(std::move(device));
    }
    // Every sampling thread has made its first pass by then.
    std::this_thread::sleep_for(std::chrono::milliseconds(500 + count));

    const long rssAfter = statusField("VmRSS");
    const long threadsAfter = statusField("Threads");
    devices.clear();
    provider.reset();
    std::cerr << "footprint devices=" << count << " rss_before_kb=" << rssBefore
              << " rss_after_kb=" << rssAfter << " threads_before=" << threadsBefore
              << " threads_after=" << threadsAfter << std::endl;
    return 0;
}
