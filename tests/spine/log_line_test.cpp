// The log line writer: pieces as the standard stream formats them, one whole
// line per call however many threads write at once.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <limits>
#include <locale>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/CapturedLines.h"
#include "unidata/Log.h"

namespace {

TEST(LogLine, PiecesAsTheStandardStreamWritesThem) {
    CapturedStdout out;
    unidata::logLine("127.0.0.1", " get 0 ", 10476, " value:", 0.1234567f);
    unidata::logLine("value:", 25.3f, " ", 1e10f, " ", -3.25f, " ", std::numeric_limits<float>::quiet_NaN());
    unidata::logLine("state:", static_cast<unsigned int>(static_cast<unsigned char>(1)), " id:", 4294967295u);
    // A piece that changes the format changes its own line only.
    unidata::logLine("hex:", std::hex, 255, std::setprecision(2), " ", 3.14159f);
    unidata::logLine("after:", 255, " ", 3.14159f);
    unidata::logLine("");
    unidata::logLine("rvSize is ", 0);
    EXPECT_EQ(out.lines(), (std::vector<std::string>{
                               "127.0.0.1 get 0 10476 value:0.123457",
                               "value:25.3 1e+10 -3.25 nan",
                               "state:1 id:4294967295",
                               "hex:ff 3.1",
                               "after:255 3.14159",
                               "",
                               "rvSize is 0",
                           }));
}

// A buffer that keeps what it takes, counts its flushes and can refuse.
class RecordingBuffer : public std::stringbuf {
public:
    bool refuse = false;
    int syncs = 0;

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        return refuse ? 0 : std::stringbuf::xsputn(s, n);
    }
    int sync() override {
        ++syncs;
        return 0;
    }
};

// Lines reach the standard stream's buffer as write and flush would send them,
// and the stream's state counts as it does for them.
TEST(LogLine, GoesThroughTheStandardStreamAndKeepsItsState) {
    RecordingBuffer lines, tiedLines;
    std::ostream tied(&tiedLines);
    std::streambuf* const original = std::cout.rdbuf(&lines);
    std::ostream* const originalTie = std::cout.tie(&tied);

    unidata::logLine("first ", 1);
    const int syncsAfterFirst = lines.syncs;
    const int tiedSyncs = tiedLines.syncs;

    std::cout.setstate(std::ios_base::badbit);
    unidata::logLine("lost");  // a stream in error takes nothing
    std::cout.clear();

    lines.refuse = true;
    unidata::logLine("refused");
    const bool badAfterRefusal = std::cout.bad();
    std::cout.clear();
    lines.refuse = false;
    unidata::logLine("again");

    std::cout.tie(originalTie);
    std::cout.rdbuf(original);
    EXPECT_EQ(lines.str(), "first 1\nagain\n");
    EXPECT_EQ(syncsAfterFirst, 1) << "each line is flushed";
    EXPECT_EQ(tiedSyncs, 1) << "the tied stream is flushed before the line";
    EXPECT_TRUE(badAfterRefusal) << "a buffer that refuses marks the stream bad";
}

// Digit groups of three split by ".", and "," as the decimal point.
class GroupingPunctuation : public std::numpunct<char> {
protected:
    char do_thousands_sep() const override { return '.'; }
    char do_decimal_point() const override { return ','; }
    std::string do_grouping() const override { return "\3"; }
};

// Installs a global locale with digit grouping for one scope.
class GlobalGroupingLocale {
public:
    GlobalGroupingLocale()
        : previous_(std::locale::global(std::locale(std::locale::classic(), new GroupingPunctuation))) {}
    ~GlobalGroupingLocale() { std::locale::global(previous_); }

private:
    std::locale previous_;
};

// The same pieces written to std::cout itself.
template <typename... Pieces>
std::string asStdCoutWrites(const Pieces&... pieces) {
    std::ostringstream line;
    line.imbue(std::cout.getloc());
    (line << ... << pieces);
    return line.str();
}

TEST(LogLine, AGlobalLocaleInstalledBeforeTheFirstLineChangesNothing) {
    const GlobalGroupingLocale grouping;
    // Made after the host installed its locale, as the first line's writer is.
    unidata::LogWriter writer;
    CapturedStdout out;
    writer.write("InitSetting ", 4294967295u, " b_mode_:", 3);
    writer.write("value:", 1234.5f, " ", 1234567.0f, " rvSize is ", 1000);
    unidata::logLine("InitSetting ", 4294967295u, " b_mode_:", 3);
    EXPECT_EQ(out.lines(), (std::vector<std::string>{
                               "InitSetting 4294967295 b_mode_:3",
                               "value:1234.5 1.23457e+06 rvSize is 1000",
                               "InitSetting 4294967295 b_mode_:3",
                           }));
    EXPECT_EQ(asStdCoutWrites("InitSetting ", 4294967295u), "InitSetting 4294967295");
}

TEST(LogLine, ALocaleGivenToStdCoutIsTheLinesLocaleToo) {
    unidata::LogWriter writer;
    const std::locale previous =
        std::cout.imbue(std::locale(std::locale::classic(), new GroupingPunctuation));
    CapturedStdout out;
    writer.write("InitSetting ", 4294967295u, " value:", 1234.5f);
    const std::string expected = asStdCoutWrites("InitSetting ", 4294967295u, " value:", 1234.5f);
    std::cout.imbue(previous);
    writer.write("back:", 4294967295u);
    EXPECT_EQ(expected, "InitSetting 4.294.967.295 value:1.234,5");
    EXPECT_EQ(out.lines(), (std::vector<std::string>{expected, "back:4294967295"}));
}

// Lines of texts, integers and floats are composed without the stream: each
// must read as the stream writes it, at every edge of each type.
TEST(LogLine, NumbersComposedByHandReadAsTheStreamWritesThem) {
    std::vector<std::string> expected;
    CapturedStdout out;
    const auto both = [&expected](const auto&... pieces) {
        unidata::logLine(pieces...);
        expected.push_back(asStdCoutWrites(pieces...));
    };
    both("int ", 0, " ", -1, " ", std::numeric_limits<int>::min(), " ", std::numeric_limits<int>::max());
    both("long long ", std::numeric_limits<long long>::min(), " ", std::numeric_limits<long long>::max());
    both("unsigned ", 0u, " ", std::numeric_limits<unsigned long long>::max(), " ",
         static_cast<unsigned short>(65535), " ", static_cast<short>(-32768));
    both("double ", 0.1, " ", -1e300, " ", 5e-324, " ", 123456.5, " ", 1234565.0);
    // Floats from every part of the range, by their bits: signs, subnormals,
    // NaNs with payloads, infinities, and numbers whose sixth digit rounds.
    std::mt19937 random(20261221u);
    for (int i = 0; i < 2000; ++i) {
        std::uint32_t bits = random();
        if (i < 16)
            bits = (i % 2 ? 0x80000000u : 0u) | (i / 2 < 4 ? 0x7F800000u | (i / 2) : (i / 2) * 0x100u);
        float value;
        std::memcpy(&value, &bits, sizeof value);
        both("value:", value);
    }
    both("a", static_cast<const char*>("b"), std::string("c"));
    EXPECT_EQ(out.lines(), expected);
}

// A null text writes nothing and leaves the rest of the line, and later
// lines, as they are.
TEST(LogLine, ANullTextWritesNothing) {
    CapturedStdout out;
    unidata::logLine("before ", static_cast<const char*>(nullptr), "after");
    unidata::logLine("next");
    EXPECT_EQ(out.lines(), (std::vector<std::string>{"before after", "next"}));
}

TEST(LogLine, LinesFromManyThreadsNeverMix) {
    constexpr int kThreads = 4;
    constexpr int kLines = 400;
    std::vector<std::string> lines;
    {
        CapturedStdout out;
        std::vector<std::thread> writers;
        for (int t = 0; t < kThreads; ++t) {
            writers.emplace_back([t] {
                for (int i = 0; i < kLines; ++i)
                    unidata::logLine("thread ", t, " line ", i, " value:", 0.5f * static_cast<float>(i),
                                     " end");
            });
        }
        for (auto& writer : writers) writer.join();
        lines = out.lines();
    }
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
    std::set<std::string> expected;
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kLines; ++i) {
            std::ostringstream line;
            line << "thread " << t << " line " << i << " value:" << 0.5f * static_cast<float>(i) << " end";
            expected.insert(line.str());
        }
    EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()), expected);
}

}  // namespace
