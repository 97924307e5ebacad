#pragma once
// What the settings fuzz targets share: a working directory of their own with
// an ./ini/ folder, a quiet standard output, and a device whose current-value
// hook gives every configured signal a value, so that the check passes after a
// load have something to check.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <json/value.h>
#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/ini_parser.hpp>

#include "devhost/HostAccess.h"
#include "testing/LayerDriver.h"

namespace fuzzsupport {

constexpr unsigned int kDataId = 4242;

// Once per process: into a fresh temporary directory holding ./ini/, and the
// plug-in's log lines (standard output) into /dev/null unless
// MORVAK7_FUZZ_VERBOSE is set.
inline void enterWorkDirectory() {
    static bool done = false;
    if (done) return;
    done = true;
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/morvak7-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr || chdir(pattern.c_str()) != 0 || mkdir("ini", 0700) != 0) {
        std::perror("fuzz: work directory");
        std::abort();
    }
    if (std::getenv("MORVAK7_FUZZ_VERBOSE") == nullptr) {
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            close(null);
        }
    }
}

inline void writeFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        std::perror("fuzz: write");
        std::abort();
    }
    if (size != 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);
}

// A value of every kind the checks meet: plain, negative, huge, tiny, not a number.
inline double valueFor(const std::string& key) {
    static const double values[] = {0.0, 21.5, -40.0, 1e30, 1e-30, 100.0, 99.99, -1e30};
    std::size_t hash = 0;
    for (unsigned char c : key) hash = hash * 131 + c;
    if (hash % 11 == 0) return std::nan("");
    return values[hash % (sizeof(values) / sizeof(values[0]))];
}

// The layer's test driver on the stand-in host, with nothing to poll, whose
// rounds give every configured signal a value of valueFor.
class FuzzDevice {
public:
    FuzzDevice() {
        Json::Value config;
        config["address"] = "";  // nothing to poll
        if (!driver_.Init(std::weak_ptr<KVXController>{}, kDataId, config)) std::abort();
        // Within the round, before its check pass takes the layer mutex.
        driver_.setValueSource([this](Json::Value& current) {
            for (const std::string& key : driver_.configuredSignals()) current[key] = valueFor(key);
        });
    }

    // The layer's settings handler; no sampling thread starts, which would
    // only wait here.
    bool loadSettings(const Json::Value& settings) { return driver_.InitSetting(settings); }

    // A restored record completes a round with the loaded tables; it must
    // publish and store one whole record.
    void completeRound() {
        unsigned char record[sizeof(morvak7_Data_t)] = {};
        const devhost::HostLog before = devhost::stateOf(driver_).snapshot();
        if (!driver_.LoadFromCache(record, static_cast<int>(sizeof(record)))) std::abort();
        const devhost::HostLog after = devhost::stateOf(driver_).snapshot();
        if (after.published.size() != before.published.size() + 1 ||
            after.published.back().bytes.size() != sizeof(morvak7_Data_t) ||
            after.history.size() != before.history.size() + 1 ||
            after.history.back().size() != sizeof(morvak7_Data_t)) {
            std::fprintf(stderr, "fuzz: a round did not publish and store one whole record\n");
            std::abort();
        }
    }

private:
    LayerDriver driver_;
};

// Runs one settings load. The errors of the INI reader and of the JSON library's
// conversions are the handler's documented way out; anything else escapes
// and is a finding. True when the load returned.
inline bool loadExpectingDocumentedErrors(FuzzDevice& device, const Json::Value& settings) {
    try {
        device.loadSettings(settings);
        return true;
    } catch (const boost::property_tree::ini_parser_error&) {
    } catch (const boost::property_tree::ptree_bad_path&) {
    } catch (const Json::LogicError&) {
    } catch (const Json::RuntimeError&) {
    }
    return false;
}

}  // namespace fuzzsupport
