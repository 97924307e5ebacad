// The log line writer: pieces as the standard stream formats them, one whole
// line per call however many threads write at once.
#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <limits>
#include <set>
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
                    unidata::logLine("thread ", t, " line ", i, " value:", 0.5f * static_cast<float>(i), " end");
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
