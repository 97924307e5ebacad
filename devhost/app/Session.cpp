#include "devhost/app/Session.h"

#include <cxxabi.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include <json/reader.h>
#include <json/value.h>

#include "devhost/HostAccess.h"
#include "devhost/PluginLoader.h"
#include "devhost/app/HistoryStore.h"
#include "devhost/app/RoundReporter.h"
#include "devhost/app/SimulatedPeer.h"
#include "host/KVXBacNetDevice.h"
#include "host/KVXSocketDevice.h"

namespace devhost {
namespace {

class SetupError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string demangledTypeOf(const std::exception& error) {
    const char* mangled = typeid(error).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                std::free);
    return status == 0 && name ? name.get() : mangled;
}

Json::Value readSettings(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw SetupError("cannot read settings file " + path + ": " + std::strerror(errno));
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    Json::Value settings;
    std::string errors;
    if (!Json::parseFromStream(builder, file, &settings, &errors)) {
        while (!errors.empty() && (errors.back() == '\n' || errors.back() == ' ')) errors.pop_back();
        for (char& c : errors)
            if (c == '\n') c = ' ';
        throw SetupError("settings file " + path + " is not valid JSON: " + errors);
    }
    if (!settings.isObject()) throw SetupError("settings file " + path + " must hold a JSON object");
    return settings;
}

// Paths given on the command line are relative to where devhost was started,
// not to --workdir.
std::string absoluteFromStart(const std::string& path) {
    return path.empty() ? path : std::filesystem::absolute(path).string();
}

Json::Value deviceConfig(const std::string& address, unsigned short port,
                         const std::optional<unsigned long>& timeoutMs) {
    Json::Value config(Json::objectValue);
    config["address"] = address;
    config["port"] = port;
    if (timeoutMs) config["apduTimeoutMs"] = static_cast<Json::UInt64>(*timeoutMs);
    return config;
}

}  // namespace

int runSession(const Options& options, std::ostream& err, const std::atomic<bool>& stop) {
    try {
        const std::string pluginPath = absoluteFromStart(options.pluginPath);
        const std::optional<Json::Value> settings =
            options.settingsPath ? std::optional<Json::Value>(readSettings(options.settingsPath.value()))
                                 : std::nullopt;
        std::unique_ptr<HistoryStore> history;
        if (options.historyPath) history = std::make_unique<HistoryStore>(*options.historyPath);

        std::unique_ptr<SimulatedPeer> simulated;
        std::string address = options.address.value_or("");
        unsigned short port = options.port;
        if (options.simulate) {
            simulated = std::make_unique<SimulatedPeer>(
                options.simulatorConfigPath ? absoluteFromStart(*options.simulatorConfigPath) : "");
            address = "127.0.0.1";
            port = simulated->port();
            err << "devhost: simulated device on " << address << ":" << port << std::endl;
        }

        LoadedPlugin plugin(pluginPath);
        auto provider = plugin.socketDeviceProvider();
        auto reporter = std::make_shared<RoundReporter>(options.dataId, err, history.get());
        // The device goes before the provider and the plug-in that made it.
        std::unique_ptr<KVXSocketDevice> device(provider->create());
        if (!device) throw SetupError("the plug-in's provider made no device");
        reporter->say("created device of type " + device->DeviceType() + ", data id " +
                      std::to_string(options.dataId));
        if (!device->Init(std::weak_ptr<KVXController>{}, options.dataId,
                          deviceConfig(address, port, options.timeoutMs)))
            throw SetupError("the device refused its set-up (data id, address, port)");
        stateOf(*device).setObserver(reporter);
        stateOf(*device).setLogKept(false);
        if (auto* bacnet = dynamic_cast<KVXBacNetDevice*>(device.get())) {
            HostAccess::installExchange(
                *bacnet, std::make_unique<TimedExchange>(makeUdpExchange(stateOf(*device).apduTimeout),
                                                         reporter));
        }

        if (options.workdir && chdir(options.workdir->c_str()) != 0)
            throw SetupError("cannot change to --workdir " + *options.workdir + ": " +
                             std::strerror(errno));

        if (options.restore) {
            const auto cached = history->cached(options.dataId);
            if (!cached) {
                reporter->say("no cached record of data id " + std::to_string(options.dataId));
            } else {
                reporter->setRestoring(true);
                const bool restored = device->LoadFromCache(cached->data(), static_cast<int>(cached->size()));
                reporter->setRestoring(false);
                if (!restored)
                    reporter->say("the device refused the cached record (" +
                                  std::to_string(cached->size()) + " bytes)");
            }
        }

        try {
            const bool accepted = device->InitSetting(settings.value_or(Json::Value(Json::objectValue)));
            reporter->say(std::string("InitSetting returned ") + (accepted ? "true" : "false"));
        } catch (const std::exception& error) {
            // As the real host does, a device whose settings failed keeps polling.
            reporter->say("InitSetting threw " + demangledTypeOf(error) + ": " + error.what() +
                          "; the device keeps running");
        } catch (...) {
            reporter->say("InitSetting threw an exception of unknown type; the device keeps running");
        }

        const auto deadline =
            options.seconds
                ? RoundReporter::Clock::now() + std::chrono::duration_cast<RoundReporter::Clock::duration>(
                                                     std::chrono::duration<double>(*options.seconds))
                : RoundReporter::Clock::time_point::max();
        reporter->waitForRounds(options.rounds.value_or(static_cast<unsigned long>(-1)), deadline, stop);
        if (stop.load()) reporter->say("stopping");

        device.reset();  // joins the device's sampling thread
        provider.reset();
        reporter->say(reporter->summary());
        return 0;
    } catch (const std::exception& error) {
        err << "devhost: " << error.what() << std::endl;
        return 1;
    }
}

}  // namespace devhost
