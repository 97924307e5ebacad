#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <json/value.h>

#include "tests/support/LayerDriver.h"

namespace bench {

// The shared test driver of the layer, whose rounds write every signal's
// value into the current-value object, as a driver that has values does.
class ValueFillingDriver : public LayerDriver {
public:
    // Two values per signal, in the key order of the current-value object;
    // rounds take them in turn.
    void setRoundValues(std::vector<double> even, std::vector<double> odd) {
        jsonData_ = Json::Value(Json::objectValue);
        setValueSource([even = std::move(even), odd = std::move(odd),
                        rounds = 0ul](Json::Value& current) mutable {
            const std::vector<double>& values = (rounds++ % 2 == 0) ? even : odd;
            std::size_t i = 0;
            for (auto it = current.begin(); it != current.end() && i < values.size(); ++it, ++i)
                *it = values[i];
        });
    }
    void declareSignal(const std::string& key) { jsonData_[key] = Json::Value(); }
};

// Signal keys that sort as their numbers do, so key order is index order.
inline std::string signalKey(int i) {
    char text[16];
    std::snprintf(text, sizeof(text), "sig%06d", i);
    return text;
}

}  // namespace bench
