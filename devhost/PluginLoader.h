#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/Provider.h"

namespace devhost {

class PluginError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A plug-in loaded as the host loads it: dlopen by path, then its entry
// get_providers by its plain name. The library stays loaded as long as this
// object lives; destroy every device and provider first.
class LoadedPlugin {
public:
    explicit LoadedPlugin(const std::string& path);
    ~LoadedPlugin();
    LoadedPlugin(const LoadedPlugin&) = delete;
    LoadedPlugin& operator=(const LoadedPlugin&) = delete;

    std::vector<std::shared_ptr<Provider>> providers() const;
    // The first provider that makes socket devices; throws PluginError if none.
    std::shared_ptr<KVXSocketDeviceProvider> socketDeviceProvider() const;

private:
    void* handle_ = nullptr;
    using Entry = std::vector<std::shared_ptr<Provider>> (*)();
    Entry entry_ = nullptr;
};

}  // namespace devhost
