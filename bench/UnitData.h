#pragma once
// What a unit's device is set up with: a signal map of 50 analog signals (ten
// zones of five quantities) and 20 alarms, and mode-5 thresholds for the same
// 50 signals, an upper and a lower one each. Names are as long as a unit's.

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

struct AnalogSignal {
    std::string key;   // member of the current-value object
    std::string id;    // nine digits, as the mode-1 pass needs
    std::string name;  // its text name
};

struct AlarmSignal {
    std::string key;
    std::string id;
    std::string text;
};

constexpr int kUnitZones = 10;

inline std::vector<AnalogSignal> unitAnalogSignals() {
    static const char* const kQuantities[] = {"Temperature", "Humidity", "Pressure", "ValvePosition",
                                              "FanSpeed"};
    static const char* const kNames[] = {"temperature", "relative humidity", "duct pressure",
                                         "valve position", "fan speed"};
    std::vector<AnalogSignal> signals;
    for (int zone = 1; zone <= kUnitZones; ++zone) {
        for (int q = 0; q < 5; ++q) {
            char key[40], id[16], name[64];
            std::snprintf(key, sizeof key, "zone%02d%s", zone, kQuantities[q]);
            std::snprintf(id, sizeof id, "1019%03d%02d", zone, q + 1);
            std::snprintf(name, sizeof name, "Zone %02d %s", zone, kNames[q]);
            signals.push_back({key, id, name});
        }
    }
    return signals;
}

inline std::vector<AlarmSignal> unitAlarmSignals() {
    std::vector<AlarmSignal> alarms;
    for (int zone = 1; zone <= kUnitZones; ++zone) {
        char key[40], id[16], text[64];
        std::snprintf(key, sizeof key, "zone%02dFanFault", zone);
        std::snprintf(id, sizeof id, "1010%03d01", zone);
        std::snprintf(text, sizeof text, "Zone %02d fan fault", zone);
        alarms.push_back({key, id, text});
        std::snprintf(key, sizeof key, "zone%02dFilterDirty", zone);
        std::snprintf(id, sizeof id, "1010%03d02", zone);
        alarms.push_back({key, id, ""});  // an alarm line without its text
    }
    return alarms;
}

// Lines of the file: the AI and ALARM keys.
inline int unitSignalMapLines() {
    return static_cast<int>(unitAnalogSignals().size() + unitAlarmSignals().size());
}

inline void writeUnitSignalMap(const std::string& path) {
    std::ofstream out(path);
    out << "; signal map of the field device: member = signal id,signal name\n[AI]\n";
    for (const AnalogSignal& s : unitAnalogSignals()) out << s.key << " = " << s.id << "," << s.name << "\n";
    out << "\n[ALARM]\n";
    for (const AlarmSignal& a : unitAlarmSignals()) {
        out << a.key << " = " << a.id;
        if (!a.text.empty()) out << "," << a.text;
        out << "\n";
    }
    if (!out) throw std::runtime_error("cannot write " + path);
}

// Threshold and recovery values of the upper and the lower threshold of
// signal i: the value 21.5 lies inside both bands.
inline float unitUpperThreshold(int i) { return 28.0f + static_cast<float>(i % 7); }
inline float unitLowerThreshold(int i) { return 12.0f - static_cast<float>(i % 5); }

}  // namespace bench
