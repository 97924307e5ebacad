// A long run in little time: many rounds through the reporter that a device
// of devhost has, with the failures, remarks and records a faulty device
// gives, values changing every pass. What it keeps must stop growing once
// every kind of line was seen: the live heap exactly, the RSS roughly.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <ostream>
#include <streambuf>
#include <string>

#include "devhost/app/RecordCodec.h"
#include "devhost/app/RecordSink.h"
#include "devhost/app/RoundReporter.h"
#include "devhost/app/TimedExchange.h"

// Live heap bytes of the whole program: every operator new and delete of
// this test counted through a header that keeps the size.
namespace {
std::atomic<long long> liveBytes{0};
constexpr std::size_t kHeader = 16;
}  // namespace

void* operator new(std::size_t size) {
    void* block = std::malloc(size + kHeader);
    if (block == nullptr) throw std::bad_alloc();
    std::memcpy(block, &size, sizeof(size));
    liveBytes += static_cast<long long>(size);
    return static_cast<char*>(block) + kHeader;
}
void* operator new[](std::size_t size) { return operator new(size); }
// The library asks for temporary buffers without exceptions (std::stable_sort).
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* pointer) noexcept {
    if (pointer == nullptr) return;
    char* block = static_cast<char*>(pointer) - kHeader;
    std::size_t size;
    std::memcpy(&size, block, sizeof(size));
    liveBytes -= static_cast<long long>(size);
    std::free(block);
}
void operator delete[](void* pointer) noexcept { operator delete(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { operator delete(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { operator delete(pointer); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { operator delete(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { operator delete(pointer); }

namespace {

class Discard : public std::streambuf {
protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// A device that fails every third pass with a value that changes each time,
// answers odd states and narrowed Doubles, and times out among stray datagrams.
class FaultyDevice : public devhost::BacnetExchange {
public:
    int send(const std::string&, unsigned short, const devhost::BacnetRequest&) override { return 1; }
    int receive(std::uint8_t (&slot)[4]) override {
        std::memset(slot, 0, sizeof(slot));
        failure_ = {};
        remark_ = {};
        ++answers_;
        if (failing_ && answers_ % 7 == 3) {
            if (answers_ % 2 == 0) {
                failure_.kind = devhost::ExchangeFailure::Kind::NotWholeNumber;
                failure_.tag = 4;
                failure_.value = static_cast<double>(answers_) + 0.5;
            } else {
                failure_.kind = devhost::ExchangeFailure::Kind::NoAnswer;
                failure_.timeoutMs = 500;
                failure_.ignored = 1;
                failure_.ignoredDetail = "ignored 1 from 127.0.0.1:47808: invoke id " +
                                         std::to_string(answers_ % 256) + ", expected " +
                                         std::to_string((answers_ + 1) % 256);
            }
            return 0;
        }
        if (answers_ % 7 == 1) {
            remark_.kind = devhost::AnswerRemark::Kind::StateNotZeroOrOne;
            remark_.tag = 2;
            remark_.value = std::to_string(answers_);
            remark_.kept = std::to_string(answers_ & 0xFF);
        }
        return 1;
    }
    devhost::ExchangeFailure lastFailure() const override { return failure_; }
    devhost::AnswerRemark lastRemark() const override { return remark_; }
    bool failing_ = false;

private:
    unsigned long answers_ = 0;
    devhost::ExchangeFailure failure_;
    devhost::AnswerRemark remark_;
};

devhost::PublishedRecord recordOf(unsigned long round) {
    devhost::RecordFields fields;
    fields.dataId = 42;
    const float values[3] = {static_cast<float>(round) * 0.25f, 1.0f / static_cast<float>(round + 1), -3.25f};
    std::memcpy(fields.values, values, sizeof(values));
    devhost::PublishedRecord record;
    record.bytes = devhost::encodeRecord(fields);
    return record;
}

long residentKiB() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

TEST(MemorySoak, TheReporterKeepsNoMoreAfterManyRoundsThanAfterItsFirst) {
    Discard discard;
    std::ostream errors(&discard), recordsOut(&discard);
    devhost::RecordSink records(recordsOut);
    auto reporter = std::make_shared<devhost::RoundReporter>(42, errors, nullptr, &records);
    auto faulty = std::make_unique<FaultyDevice>();
    FaultyDevice* device = faulty.get();
    devhost::TimedExchange exchange(std::move(faulty), reporter);
    const devhost::BacnetRequest points[7] = {
        {OBJECT_BINARY_INPUT, 10143, PROP_PRESENT_VALUE, BACNET_ARRAY_ALL},
        {OBJECT_BINARY_INPUT, 10158, PROP_PRESENT_VALUE, BACNET_ARRAY_ALL},
        {OBJECT_BINARY_INPUT, 10152, PROP_PRESENT_VALUE, BACNET_ARRAY_ALL},
        {OBJECT_BINARY_INPUT, 10170, PROP_PRESENT_VALUE, BACNET_ARRAY_ALL},
        {OBJECT_ANALOG_INPUT, 19224, PROP_PRESENT_VALUE, BACNET_ARRAY_ALL},
        {OBJECT_ANALOG_INPUT, 10476, PROP_PRESENT_VALUE, BACNET_ARRAY_ALL},
        {OBJECT_ANALOG_INPUT, 10473, PROP_PRESENT_VALUE, BACNET_ARRAY_ALL},
    };
    unsigned long round = 0;
    const auto rounds = [&](unsigned long count) {
        for (unsigned long end = round + count; round < end; ++round) {
            device->failing_ = round % 3 == 2;
            std::uint8_t slot[4];
            bool complete = true;
            for (const devhost::BacnetRequest& point : points) {
                exchange.send("127.0.0.1", 47808, point);
                if (exchange.receive(slot) == 0) {
                    complete = false;
                    break;
                }
            }
            if (!complete) continue;
            const devhost::PublishedRecord record = recordOf(round);
            reporter->onPublished(record);
            devhost::BatchEvaluation batch;
            batch.rules.resize(round % 4);
            reporter->onBatch(batch);
            reporter->onHistory(record.bytes);
        }
    };
    // Past the exact pass times and every kind of failure and remark.
    rounds(2000);
    const long long heapAfterWarmUp = liveBytes.load();
    const long rssAfterWarmUp = residentKiB();
    rounds(60000);
    const long long heapAtEnd = liveBytes.load();
    const long rssAtEnd = residentKiB();

    EXPECT_GT(reporter->rounds(), 30000u);
    EXPECT_GT(reporter->failedPasses(), 10000u);
    const auto summary = reporter->summary();
    EXPECT_LE(summary.size(), 1u + 7u * 2u + 7u)
        << "at most two kinds of failure and one of remark per point";
    // A few bytes either way: the last value named is a string of its own length.
    EXPECT_LE(heapAtEnd - heapAfterWarmUp, 256) << "live heap bytes after the warm-up: " << heapAfterWarmUp;
    // Under a sanitizer freed blocks wait in quarantine, and under an emulator
    // the RSS is the emulator's own: only the live heap tells there.
    if (!kSanitized && std::string(MORVAK7_EMULATOR).empty()) {
        EXPECT_LT(rssAtEnd - rssAfterWarmUp, 256) << "RSS after the warm-up: " << rssAfterWarmUp << " KiB";
    }
    std::cerr << "live heap " << heapAfterWarmUp << " -> " << heapAtEnd << " bytes, RSS " << rssAfterWarmUp
              << " -> " << rssAtEnd << " KiB over 60000 rounds\n";
}

}  // namespace
