#pragma once
// Pieces of the settings loaders that need nothing of the device object.

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>

#include <json/value.h>

#include "unidata/FloatRange.h"

namespace unidata {

// The signal-map file of a device: the data-id files before the model files,
// each ".yaml" before ".ini", first in ./ini/ and then in ./ini/varden/. A
// candidate is built only when every earlier one is missing. Empty when none
// exists. Only existence is asked for, so an unreadable file is still chosen
// and its read fails loudly instead of a later candidate being used quietly.
inline std::string findSignalMapFile(const std::string& dataIdText, const std::string& model) {
    static const char* const kDirectories[] = {"./ini/", "./ini/varden/"};
    static const char* const kEndings[] = {".yaml", ".ini"};
    const std::string* const names[] = {&dataIdText, &model};
    for (const char* directory : kDirectories) {
        for (const std::string* name : names) {
            for (const char* ending : kEndings) {
                std::string candidate = directory + *name + ending;
                if (access(candidate.c_str(), F_OK) == 0) return candidate;
            }
        }
    }
    return std::string();
}

inline bool endsWith(const std::string& text, const std::string& ending) {
    return text.size() >= ending.size() &&
           text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

// Splits at the first ",". Nothing is trimmed: the parser already trimmed the
// ends, and blanks next to the comma belong to the parts. Without a comma the
// whole value is both parts, so a bare id doubles as its own name.
inline std::pair<std::string, std::string> splitAtFirstComma(const std::string& value) {
    const std::string::size_type comma = value.find(',');
    if (comma == std::string::npos) return {value, value};
    return {value.substr(0, comma), value.substr(comma + 1)};
}

inline std::string beforeFirstComma(const std::string& value) { return value.substr(0, value.find(',')); }

// A settings number as atoi reads it. Only the text counts, so the number 5
// and the text "5" choose the same mode.
inline int modeFromText(const std::string& text) { return std::atoi(text.c_str()); }

// One threshold triple of a mode-5 element into its table. The triple counts
// only whole: each member present, not null and with non-empty text, tested
// in that order, so a member after an empty one is never converted. A
// counted triple replaces the signal's entry whole, so a reload also starts
// its alarm state afresh. The layer is a header-only template, so this lives
// in the layer's namespace rather than in an unnamed one: every translation
// unit must see the same function. `Table` is the layer's ThresholdMap.
template <typename Table>
void LoadThresholdEntry(const Json::Value& element, const std::string& signalName, const std::string& id,
                        const char* valueKey, const char* recoveryKey, const char* levelKey,
                        const std::string& suffix, Table& table) {
    const Json::Value& value = element[valueKey];
    const Json::Value& recovery = element[recoveryKey];
    const Json::Value& level = element[levelKey];
    if (value.isNull() || recovery.isNull() || level.isNull()) return;
    const std::string valueText = value.asString();
    if (valueText.empty()) return;
    const std::string recoveryText = recovery.asString();
    if (recoveryText.empty()) return;
    const std::string levelText = level.asString();
    if (levelText.empty()) return;
    table[signalName] = typename Table::mapped_type(id + suffix, narrowToFloat(std::atof(valueText.c_str())),
                                                    narrowToFloat(std::atof(recoveryText.c_str())), false,
                                                    std::atoi(levelText.c_str()));
}

}  // namespace unidata
