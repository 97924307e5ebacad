#include "devhost/HostSide.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

namespace devhost::hostside {
namespace {

// Host operations run on every round of every device, from as many sampling
// threads as there are devices. Spread over shards, two devices seldom wait
// for the same lock, and no lookup waits for one behind a long operation:
// each lock covers one lookup, insertion or removal.
constexpr std::size_t kShardBits = 6;
constexpr std::size_t kShards = std::size_t{1} << kShardBits;

struct Shard {
    std::mutex mutex;
    std::unordered_map<const KVXVDevice*, std::unique_ptr<HostSide>> sides;
};

Shard* shards() {
    // Never destroyed: a device that outlives the static objects (one that the
    // process leaves alive at exit) can still be destroyed.
    static Shard* const all = new Shard[kShards];
    return all;
}

Shard& shardOf(const KVXVDevice* device) {
    // Devices are heap objects of a few hundred bytes: their low bits say
    // little, so the address is mixed before the shard is taken.
    const std::uint64_t mixed =
        static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(device)) * 0x9E3779B97F4A7C15u;
    return shards()[mixed >> (64 - kShardBits)];
}

}  // namespace

void add(const KVXVDevice& device) {
    auto side = std::make_unique<HostSide>();
    Shard& shard = shardOf(&device);
    std::lock_guard<std::mutex> guard(shard.mutex);
    shard.sides[&device] = std::move(side);
}

void remove(const KVXVDevice& device) {
    std::unique_ptr<HostSide> side;
    Shard& shard = shardOf(&device);
    {
        std::lock_guard<std::mutex> guard(shard.mutex);
        const auto found = shard.sides.find(&device);
        if (found == shard.sides.end()) return;
        side = std::move(found->second);
        shard.sides.erase(found);
    }
    // Destroyed outside the lock: an exchange may close its socket.
}

HostSide& of(const KVXVDevice& device) {
    Shard& shard = shardOf(&device);
    std::lock_guard<std::mutex> guard(shard.mutex);
    const auto found = shard.sides.find(&device);
    // Only a device that is not, or no longer, constructed is missing.
    if (found == shard.sides.end())
        throw std::logic_error("devhost: a host operation on a device the host does not know");
    return *found->second;
}

std::size_t count() {
    std::size_t devices = 0;
    for (std::size_t i = 0; i < kShards; ++i) {
        Shard& shard = shards()[i];
        std::lock_guard<std::mutex> guard(shard.mutex);
        devices += shard.sides.size();
    }
    return devices;
}

}  // namespace devhost::hostside
