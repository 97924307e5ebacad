#pragma once
// The values of the benchmark's rounds: two values per signal, in the key order
// of the current-value object, taken in turn from round to round. Writing them
// is the driver's work, not the layer's, so it stays out of the count.

#include <cstddef>
#include <vector>

#include <json/value.h>

#include "bench/Callgrind.h"

namespace bench {

class ValueSource {
public:
    ValueSource() = default;
    ValueSource(std::vector<double> even, std::vector<double> odd)
        : even_(std::move(even)), odd_(std::move(odd)) {}

    bool empty() const { return even_.empty(); }

    void fill(Json::Value& object) {
        Uncounted outside;
        const std::vector<double>& values = (rounds_++ % 2 == 0) ? even_ : odd_;
        std::size_t i = 0;
        for (auto it = object.begin(); it != object.end() && i < values.size(); ++it, ++i) *it = values[i];
    }

private:
    std::vector<double> even_;
    std::vector<double> odd_;
    unsigned long rounds_ = 0;
};

}  // namespace bench
