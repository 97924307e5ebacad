#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace devhost {

// Pass times in bounded memory, however long the run: count, minimum and
// maximum exactly, the median exactly over the first kExact passes and from
// then on as the P-square estimate (five markers moved along with the data).
class PassTimes {
public:
    static constexpr std::size_t kExact = 101;

    void add(double milliseconds);
    unsigned long count() const { return count_; }
    double min() const { return min_; }
    double max() const { return max_; }
    double median() const;
    // Whether median() is exact.
    bool medianExact() const { return count_ <= kExact; }

private:
    void startEstimate();
    double parabolic(int i, int d) const;
    double linear(int i, int d) const;

    unsigned long count_ = 0;
    double min_ = 0;
    double max_ = 0;
    std::vector<double> first_;  // up to kExact values, then released
    std::array<double, 5> height_{};
    std::array<double, 5> position_{};
    std::array<double, 5> desired_{};
};

}  // namespace devhost
