/*
 * Keeps running figures over a stream of values, exactly at first and by estimate later. add()
 * stores values until there are kExact of them, when startEstimate() seeds five markers from the
 * sorted values; from the next value on, add() moves the markers instead. median() follows the
 * same switch, from the stored values to the middle marker's height.
 */
#include "devhost/app/PassTimes.h"

#include <algorithm>
#include <cmath>

namespace devhost {
namespace {
// The quantiles the five markers follow: the median between its neighbours.
constexpr double kQuantile[5] = {0, 0.25, 0.5, 0.75, 1};
}  // namespace

void PassTimes::add(double ms) {
    if (count_ == 0 || ms < min_) min_ = ms;
    if (count_ == 0 || ms > max_) max_ = ms;
    ++count_;
    if (count_ <= kExact) {
        first_.push_back(ms);
        if (count_ == kExact) startEstimate();
        return;
    }
    // The stored values outlive the seeding by one call, because median() still sorts them while
    // count_ equals kExact.
    if (!first_.empty()) {
        first_.clear();
        first_.shrink_to_fit();
    }
    // P-square: find the cell, move the markers' positions, adjust the heights.
    int cell;
    if (ms < height_[0]) {
        height_[0] = ms;
        cell = 0;
    } else if (ms >= height_[4]) {
        height_[4] = ms;
        cell = 3;
    } else {
        cell = 0;
        while (cell < 3 && ms >= height_[cell + 1]) ++cell;
    }
    // The new value ranks below these markers, so each moves up one place; the last one's position
    // therefore stays equal to count_.
    for (int i = cell + 1; i < 5; ++i) position_[i] += 1;
    for (int i = 0; i < 5; ++i) desired_[i] = 1 + (static_cast<double>(count_) - 1) * kQuantile[i];
    for (int i = 1; i < 4; ++i) {
        const double off = desired_[i] - position_[i];
        if ((off >= 1 && position_[i + 1] - position_[i] > 1) ||
            (off <= -1 && position_[i - 1] - position_[i] < -1)) {
            const int d = off > 0 ? 1 : -1;
            double h = parabolic(i, d);
            // The heights must stay in order for the cell search above. A parabola can overshoot a
            // neighbour; the straight line towards it cannot, as the gap is more than one place.
            if (!(height_[i - 1] < h && h < height_[i + 1])) h = linear(i, d);
            height_[i] = h;
            position_[i] += d;
        }
    }
}

// The markers start where the exact values put them.
void PassTimes::startEstimate() {
    std::vector<double> sorted = first_;
    std::sort(sorted.begin(), sorted.end());
    const double n = static_cast<double>(sorted.size());
    for (int i = 0; i < 5; ++i) {
        // With 101 values the positions are 1, 26, 51, 76 and 101, counted from one, hence the -1
        // in the index.
        position_[i] = std::round(1 + (n - 1) * kQuantile[i]);
        height_[i] = sorted[static_cast<std::size_t>(position_[i]) - 1];
        desired_[i] = 1 + (n - 1) * kQuantile[i];
    }
}

double PassTimes::parabolic(int i, int d) const {
    const double n0 = position_[i - 1], n1 = position_[i], n2 = position_[i + 1];
    return height_[i] + d / (n2 - n0) *
                            ((n1 - n0 + d) * (height_[i + 1] - height_[i]) / (n2 - n1) +
                             (n2 - n1 - d) * (height_[i] - height_[i - 1]) / (n1 - n0));
}

double PassTimes::linear(int i, int d) const {
    return height_[i] + d * (height_[i + d] - height_[i]) / (position_[i + d] - position_[i]);
}

double PassTimes::median() const {
    if (count_ == 0) return 0;
    if (count_ > kExact) return height_[2];
    std::vector<double> sorted = first_;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = sorted.size();
    return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

}  // namespace devhost
