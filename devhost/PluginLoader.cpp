/*
 * Opens a plug-in library, finds its entry and asks it for providers; failures become PluginError.
 */
#include "devhost/PluginLoader.h"

#include <dlfcn.h>

namespace devhost {

LoadedPlugin::LoadedPlugin(const std::string& path) {
    // A path without a slash would make dlopen search the library path.
    const std::string target = path.find('/') == std::string::npos ? "./" + path : path;
    // RTLD_NOW makes an unresolved symbol fail here rather than at a later call; RTLD_LOCAL keeps
    // the plug-in's symbols from libraries loaded afterwards.
    handle_ = dlopen(target.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* reason = dlerror();
        throw PluginError("cannot load plug-in " + path + ": " + (reason ? reason : "unknown error"));
    }
    dlerror();
    void* symbol = dlsym(handle_, "get_providers");
    if (symbol == nullptr) {
        // A constructor that throws gets no destructor call, so the handle has to be closed here.
        dlclose(handle_);
        throw PluginError("plug-in " + path + " has no entry get_providers");
    }
    entry_ = reinterpret_cast<Entry>(symbol);
}

LoadedPlugin::~LoadedPlugin() {
    if (handle_ != nullptr) dlclose(handle_);
}

// Nothing is cached: each call runs the plug-in's entry again.
std::vector<std::shared_ptr<Provider>> LoadedPlugin::providers() const { return entry_(); }

std::shared_ptr<KVXSocketDeviceProvider> LoadedPlugin::socketDeviceProvider() const {
    auto all = providers();
    if (all.empty()) throw PluginError("plug-in returned no providers");
    for (auto& provider : all) {
        if (auto socketProvider = std::dynamic_pointer_cast<KVXSocketDeviceProvider>(provider))
            return socketProvider;
    }
    throw PluginError("plug-in has no socket-device provider");
}

}  // namespace devhost
