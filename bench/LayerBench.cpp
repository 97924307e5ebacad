// Rounds of modes 5 and 1 and the signal-map load, each beside its floor: the
// work that the operation cannot avoid, done alone on the same data.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/lexical_cast.hpp>
#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <json/value.h>

#include "bench/BenchDriver.h"

namespace {

using bench::ValueFillingDriver;
using bench::signalKey;

// The stand-in host keeps every call of a device in memory; a fresh device
// every so many rounds bounds that, outside the timed part.
constexpr unsigned kRoundsPerDevice = 64;

// --- mode 5 -----------------------------------------------------------------

struct Mode5Data {
    std::vector<float> thresholds;  // by signal index
    std::vector<double> even, odd;  // the rounds' values, by signal index
};

// Signal i goes to table i % 4 (upper, second upper, lower, second lower).
// Every value lies beyond its threshold on the alarming side, so every check
// raises or holds an alarm and makes both texts.
Mode5Data mode5Data(int n) {
    // For example, signal 0 is upper with threshold 25.3 and values of about 26.6 and 27.4, while
    // signal 2 is lower with threshold 10.5 and values of about 9.18 and 8.38.
    Mode5Data data;
    for (int i = 0; i < n; ++i) {
        const bool upper = (i % 4) < 2;
        // Upper thresholds run from 25.3 to 34.9 and lower ones from 10.7 down to 1.9, so the two
        // groups never overlap.
        const float threshold = upper ? 25.3f + static_cast<float>(i % 97) * 0.1f
                                      : 10.7f - static_cast<float>(i % 89) * 0.1f;
        data.thresholds.push_back(threshold);
        const double beyond = upper ? 1.0 : -1.0;
        // The even offset stays within 1.30 to 1.36 and the odd one within 2.10 to 2.14, so a
        // signal's value differs between the two sets, though both lie on the same side of the
        // threshold.
        data.even.push_back(threshold + beyond * (1.3 + (i % 7) * 0.01));
        data.odd.push_back(threshold + beyond * (2.1 + (i % 5) * 0.01));
    }
    return data;
}

std::unique_ptr<ValueFillingDriver> mode5Device(const Mode5Data& data) {
    auto device = std::make_unique<ValueFillingDriver>();
    device->b_mode_ = 5;
    device->setRoundValues(data.even, data.odd);
    // The order must match the i % 4 rule in mode5Data, with the two upper tables first. Otherwise
    // a signal's values would lie on the wrong side of its threshold.
    unidata::ThresholdMap* tables[] = {&device->upThresholdMap_, &device->up2ThresholdMap_,
                                       &device->lowThresholdMap_, &device->low2ThresholdMap_};
    const int n = static_cast<int>(data.thresholds.size());
    for (int i = 0; i < n; ++i) {
        const bool upper = (i % 4) < 2;
        // The recovery level lies 2 back on the normal side, such as 23.3 for threshold 25.3 or
        // 12.5 for 10.5. The values of both sets lie beyond the threshold, so none of them reaches
        // it.
        const float recovery = data.thresholds[i] + (upper ? -2.0f : 2.0f);
        (*tables[i % 4])[signalKey(i)] =
            unidata::ThresholdTuple("alarm" + std::to_string(i), data.thresholds[i], recovery,
                                    false, 1 + i % 3);
        device->declareSignal(signalKey(i));
    }
    return device;
}

void BM_Round_Mode5(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    // Built once and used again for each replacement device, so a fresh device starts from the
    // same thresholds and values.
    const Mode5Data data = mode5Data(n);
    std::unique_ptr<ValueFillingDriver> device = mode5Device(data);
    unsigned rounds = 0;
    for (auto _ : state) {
        device->RoundDone();
        // True after rounds 64, 128 and so on. Building the new device and destroying the old one,
        // which the assignment does, both fall between the pause and the resume.
        if (++rounds % kRoundsPerDevice == 0) {
            state.PauseTiming();
            device = mode5Device(data);
            state.ResumeTiming();
        }
    }
    // Counts one item per signal and round, as the floor does, so the two rates can be compared at
    // the same n.
    state.SetItemsProcessed(state.iterations() * n);
}

// The same N entries walked, each with the value's text and the threshold's.
void BM_Floor_Mode5(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const Mode5Data data = mode5Data(n);
    unidata::ThresholdMap entries;
    for (int i = 0; i < n; ++i)
        entries[signalKey(i)] = unidata::ThresholdTuple("alarm" + std::to_string(i),
                                                        data.thresholds[i], 0.0f, false, 1);
    // Narrowed to float before the timed loop, so the conversion costs nothing there and
    // lexical_cast formats a float, which takes fewer digits than a double.
    std::vector<float> even(data.even.begin(), data.even.end());
    std::vector<float> odd(data.odd.begin(), data.odd.end());
    unsigned long rounds = 0;
    for (auto _ : state) {
        // The first round takes the even values, the next the odd ones, and so on in turn.
        const std::vector<float>& values = (rounds++ % 2 == 0) ? even : odd;
        std::size_t i = 0;
        for (const auto& entry : entries) {
            // The value is taken by its position in the walk and not looked up by key. The map has
            // at most n entries, so the index stays within the vectors.
            std::string valueText = boost::lexical_cast<std::string>(values[i++]);
            std::string thresholdText = boost::lexical_cast<std::string>(std::get<1>(entry.second));
            // Keeps the compiler from dropping a string that nothing else reads.
            benchmark::DoNotOptimize(valueText.data());
            benchmark::DoNotOptimize(thresholdText.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// --- mode 1 -----------------------------------------------------------------

std::string signalId(int i) {
    // Signal 42 gives "010100042". The prefix, the longest int and the terminator together still
    // fit in 16 characters.
    char text[16];
    std::snprintf(text, sizeof(text), "0101%05d", i);
    return text;
}

// Each value moves by 1 from round to round, beyond the absolute band of 0.5,
// so every signal is reported in every round.
std::unique_ptr<ValueFillingDriver> mode1Device(int n) {
    auto device = std::make_unique<ValueFillingDriver>();
    device->b_mode_ = 1;
    std::vector<double> even, odd;
    for (int i = 0; i < n; ++i) {
        // Signal 3 has 20.75 in the even set and 21.75 in the odd one. The pattern repeats after
        // 100 signals.
        even.push_back(20.0 + (i % 100) * 0.25);
        odd.push_back(21.0 + (i % 100) * 0.25);
    }
    device->setRoundValues(even, odd);
    for (int i = 0; i < n; ++i) {
        // The map is keyed by the signal key, but the report settings below by the signal's id, so
        // both must be made from the same i.
        device->aiSignalMap_[signalKey(i)] = {signalId(i), "signal " + std::to_string(i)};
        KVXVDevice::BAOSetting setting;
        setting.absoluteEnabled = true;
        setting.absoluteDelta = 0.5f;
        setting.percentDelta = 0.0f;
        setting.periodMinutes = 0.0f;
        setting.lastReportTime = 0;
        // The smallest value is 20.0, so the first round is already beyond the band around this
        // starting value.
        setting.lastReportValue = 0.0f;
        device->m_aoReportSettings[signalId(i)] = setting;
        device->declareSignal(signalKey(i));
    }
    return device;
}

void BM_Round_Mode1(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::unique_ptr<ValueFillingDriver> device = mode1Device(n);
    unsigned rounds = 0;
    for (auto _ : state) {
        device->RoundDone();
        if (++rounds % kRoundsPerDevice == 0) {
            state.PauseTiming();
            // The device makes its own value vectors from n, so nothing has to be kept from the
            // old one.
            device = mode1Device(n);
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// The map walked and every value read from the current-value object.
void BM_Floor_Mode1(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::unique_ptr<ValueFillingDriver> device = mode1Device(n);
    // Fills the current values once, before the timed loop. Without it the loop could find no
    // members and would add up zeros from null values.
    device->GenJsonData();
    const auto& map = device->aiSignalMap_;
    // The const reference selects the const operator[], which only looks a key up. The non-const
    // one would insert a missing member.
    const Json::Value& values = device->jsonData_;
    for (auto _ : state) {
        float sum = 0.0f;
        for (const auto& entry : map) sum += values[entry.first].asFloat();
        // Using the sum keeps the compiler from removing the reads that are being timed.
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// --- signal-map load --------------------------------------------------------

constexpr unsigned kLoadDataId = 4711;
// The number of keys in each of the two sections, and also the size that BM_Load_InitSetting
// expects of the loaded AI map.
constexpr int kLoadKeys = 10000;

// A working directory holding ./ini/<data id>.ini with 10 000 AI and
// 10 000 ALARM keys. The process works in it from then on.
const std::string& signalMapFile() {
    // The lambda runs on the first call only, so whichever load benchmark comes first writes the
    // file, and later calls just return the path. If it throws, the next call tries again.
    static const std::string path = [] {
        const char* base = std::getenv("BENCH_WORKDIR");
        const std::filesystem::path dir =
            std::filesystem::path(base ? base : std::filesystem::temp_directory_path().string()) /
            "bench-signal-map";
        std::filesystem::create_directories(dir / "ini");
        const std::filesystem::path file = dir / "ini" / (std::to_string(kLoadDataId) + ".ini");
        std::ofstream out(file);
        out << "[AI]\n";
        for (int i = 0; i < kLoadKeys; ++i)
            out << signalKey(i) << " = " << signalId(i) << ",signal " << i << "\n";
        out << "[ALARM]\n";
        // Key 7 becomes "alarm7 = 010210007,alarm text 7". Adding 10000 keeps the number at five
        // digits for all the keys.
        for (int i = 0; i < kLoadKeys; ++i)
            out << "alarm" << i << " = 0102" << (10000 + i) << ",alarm text " << i << "\n";
        if (!out) throw std::runtime_error("cannot write " + file.string());
        out.close();
        // Comes after the file is written because dir may itself be relative, from BENCH_WORKDIR.
        // The relative path returned below holds only once the process is in dir.
        if (chdir(dir.c_str()) != 0) throw std::runtime_error("cannot change to " + dir.string());
        return "./ini/" + std::to_string(kLoadDataId) + ".ini";
    }();
    return path;
}

void BM_Load_InitSetting(benchmark::State& state) {
    // Called for its effect alone: the file must exist and the working directory be set before the
    // first InitSetting.
    signalMapFile();
    Json::Value settings(Json::objectValue);
    settings["appSetting"]["b_mode"] = "1";
    for (auto _ : state) {
        // Construction, Init, the check and the destruction run with the timer stopped, which
        // leaves InitSetting as the measured work.
        state.PauseTiming();
        auto device = std::make_unique<ValueFillingDriver>();
        device->Init(std::weak_ptr<KVXController>{}, kLoadDataId, Json::Value());
        state.ResumeTiming();
        const bool result = device->InitSetting(settings);
        benchmark::DoNotOptimize(result);
        state.PauseTiming();
        // A load that fails early would look very fast, so a wrong number of entries is reported
        // as an error instead of a time.
        if (device->aiSignalMap_.size() != static_cast<std::size_t>(kLoadKeys))
            state.SkipWithError("the signal map was not loaded");
        device.reset();
        state.ResumeTiming();
    }
}

void BM_Floor_ReadIni(benchmark::State& state) {
    // Fetching the path here also makes this benchmark work when a filter leaves out
    // BM_Load_InitSetting.
    const std::string& path = signalMapFile();
    for (auto _ : state) {
        // A new tree for each pass, so its destruction is timed along with the parsing.
        boost::property_tree::ptree tree;
        boost::property_tree::ini_parser::read_ini(path, tree, std::locale());
        benchmark::DoNotOptimize(tree.size());
    }
}

}  // namespace

// Each Arg is the n read through state.range(0). Round and floor are registered with the same
// sizes so that their results pair up.
BENCHMARK(BM_Round_Mode5)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_Floor_Mode5)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_Round_Mode1)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_Floor_Mode1)->Arg(100)->Arg(1000)->Arg(10000);
// Takes no Arg, because kLoadKeys fixes the size of the file.
BENCHMARK(BM_Load_InitSetting)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floor_ReadIni)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
