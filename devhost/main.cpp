#include <iostream>
#include <memory>
#include <string>

#include "devhost/PluginLoader.h"
#include "host/KVXSocketDevice.h"

int main(int argc, char** argv) {
    std::string pluginPath = "build/morvak7.so";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--plugin" && i + 1 < argc) {
            pluginPath = argv[++i];
        } else {
            std::cerr << "devhost: unknown argument " << arg << std::endl;
            return 2;
        }
    }
    try {
        devhost::LoadedPlugin plugin(pluginPath);
        const auto providers = plugin.providers();
        std::cerr << "devhost: " << pluginPath << ": " << providers.size() << " provider(s)"
                  << std::endl;
        auto provider = plugin.socketDeviceProvider();
        std::unique_ptr<KVXSocketDevice> device(provider->create());
        std::cerr << "devhost: created device of type " << device->DeviceType() << std::endl;
    } catch (const std::exception& error) {
        std::cerr << "devhost: " << error.what() << std::endl;
        return 1;
    }
    return 0;
}
