// The history chart as an engineer sees it: rendered by a real headless
// browser to a PNG, which must show the lines, the steps and the axes.
#include <gtest/gtest.h>

#include <png.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "DevhostFixture.h"
#include "HistoryFixture.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kChromium = "/usr/bin/chromium";

struct Image {
    unsigned width = 0, height = 0;
    std::vector<png_byte> rgba;
};

bool readPng(const std::string& path, Image& image) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) return false;
    png.format = PNG_FORMAT_RGBA;
    image.width = png.width;
    image.height = png.height;
    image.rgba.resize(PNG_IMAGE_SIZE(png));
    return png_image_finish_read(&png, nullptr, image.rgba.data(), 0, nullptr) != 0;
}

// Pixels within a small distance of the colour, for anti-aliased lines.
std::size_t pixelsNear(const Image& image, int r, int g, int b) {
    std::size_t count = 0;
    for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4)
        if (std::abs(image.rgba[i] - r) < 24 && std::abs(image.rgba[i + 1] - g) < 24 &&
            std::abs(image.rgba[i + 2] - b) < 24)
            ++count;
    return count;
}

// The same within a rectangle of the picture.
std::size_t pixelsNearIn(const Image& image, unsigned x0, unsigned y0, unsigned x1, unsigned y1, int r, int g,
                         int b) {
    std::size_t count = 0;
    for (unsigned y = y0; y < y1 && y < image.height; ++y)
        for (unsigned x = x0; x < x1 && x < image.width; ++x) {
            const std::size_t i = (static_cast<std::size_t>(y) * image.width + x) * 4;
            if (std::abs(image.rgba[i] - r) < 24 && std::abs(image.rgba[i + 1] - g) < 24 &&
                std::abs(image.rgba[i + 2] - b) < 24)
                ++count;
        }
    return count;
}

// Dark grey (or black) pixels within a rectangle: a thin grey line comes out lighter where it is smoothed.
std::size_t greyPixelsIn(const Image& image, unsigned x0, unsigned y0, unsigned x1, unsigned y1) {
    std::size_t count = 0;
    for (unsigned y = y0; y < y1 && y < image.height; ++y)
        for (unsigned x = x0; x < x1 && x < image.width; ++x) {
            const std::size_t i = (static_cast<std::size_t>(y) * image.width + x) * 4;
            const int r = image.rgba[i], g = image.rgba[i + 1], b = image.rgba[i + 2];
            if (r < 0xb0 && std::abs(r - g) < 12 && std::abs(g - b) < 12) ++count;
        }
    return count;
}

class ChartInBrowser : public DevhostFixture {
protected:
    void SetUp() override {
        DevhostFixture::SetUp();
        if (access(kChromium, X_OK) != 0)
            GTEST_SKIP() << kChromium
                         << " is not installed (Debian package chromium; ./dev installs it for the "
                            "test stages when run as root)";
    }
    // The chart of one device of `db`, as the browser shows it.
    void render(const std::string& db, const std::string& dataId, Image& image) {
        const std::string svg = dir + "/chart-" + dataId + ".svg";
        const ProcessResult drawn = runProcess(historyCommand({db, "--data-id", dataId, "--svg", svg}), 60s);
        ASSERT_EQ(drawn.exitCode, 0) << drawn.err;
        const std::string png = dir + "/chart-" + dataId + ".png";
        screenshot(svg, png);
        ASSERT_TRUE(readPng(png, image)) << png;
        EXPECT_EQ(image.width, 1200u);
        EXPECT_EQ(image.height, 900u);
    }
    void screenshot(const std::string& svg, const std::string& png);
};

void ChartInBrowser::screenshot(const std::string& svg, const std::string& png) {
    std::vector<std::string> command = {kChromium,
                                        "--headless",
                                        "--disable-gpu",
                                        "--disable-quic",
                                        "--no-first-run",
                                        "--disable-background-networking",
                                        "--disable-component-update",
                                        "--disable-sync",
                                        "--user-data-dir=" + dir + "/profile",
                                        "--hide-scrollbars",
                                        "--window-size=1200,900",
                                        "--screenshot=" + png,
                                        "file://" + svg};
    if (geteuid() == 0) command.insert(command.begin() + 1, "--no-sandbox");
    const ProcessResult browser = runProcess(command, 120s);
    ASSERT_FALSE(browser.timedOut) << browser.err;
    ASSERT_TRUE(std::filesystem::exists(png)) << browser.err;
}

TEST_F(ChartInBrowser, ADayOfADeviceRendersToAPictureWithItsLinesStepsAndAxes) {
    const std::string db = dir + "/history.db";
    writeHistory(db, aDayOfTwoDevices());
    Image image;
    render(db, "7", image);
    if (HasFatalFailure()) return;
    const std::size_t all = static_cast<std::size_t>(image.width) * image.height;
    const std::size_t white = pixelsNear(image, 255, 255, 255);
    EXPECT_LT(white, all * 98 / 100) << "a blank picture";
    EXPECT_GT(white, all / 2) << "a chart on a white ground";
    // Each analog line and each state's steps shows, in its own colour, and the axes in black.
    const int colours[][3] = {{0x1f, 0x77, 0xb4}, {0xd6, 0x27, 0x28}, {0x2c, 0xa0, 0x2c}, {0x94, 0x67, 0xbd},
                              {0xff, 0x7f, 0x0e}, {0x8c, 0x56, 0x4b}, {0x17, 0xbe, 0xcf}};
    for (const auto& c : colours)
        EXPECT_GT(pixelsNear(image, c[0], c[1], c[2]), 500u) << c[0] << " " << c[1] << " " << c[2];
    EXPECT_GT(pixelsNear(image, 0, 0, 0), 1000u) << "axes and text";
}

// A lone round, a value between nans, infinities and a restored round: each
// shows as a mark of its own where it belongs.
TEST_F(ChartInBrowser, LoneRoundsAndValuesThatAreNotNumbersLeaveMarks) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const std::string db = dir + "/sparse.db";
    writeHistory(db, {{20, 0, {1, 0, 0, 0}, {5, nan, 1}},
                      {20, 600, {1, 1, 0, 0}, {nan, 4.29e9f, 2}},
                      {20, 605, {0, 1, 0, 0}, {6, 4.29e9f, 3}},
                      {20, 610, {0, 1, 0, 0}, {nan, -inf, 4}},
                      {20, 615, {0, 1, 1, 0}, {7, inf, 5}, true}});
    Image image;
    render(db, "20", image);
    if (HasFatalFailure()) return;
    // The first panel's plot (y 122 to 248) and its nan band (y 262 to 275), right of the axis.
    EXPECT_GT(pixelsNearIn(image, 112, 122, 1160, 248, 0x1f, 0x77, 0xb4), 30u) << "value 1's three marks";
    EXPECT_GT(pixelsNearIn(image, 112, 262, 1160, 275, 0, 0, 0), 15u) << "value 1's two nans";
    // The second panel's +inf band (y 294 to 306) and -inf band (y 433 to 443).
    EXPECT_GT(pixelsNearIn(image, 112, 294, 1160, 306, 0xd6, 0x27, 0x28), 8u) << "value 2's +inf";
    EXPECT_GT(pixelsNearIn(image, 112, 433, 1160, 443, 0xd6, 0x27, 0x28), 8u) << "value 2's -inf";
    // The lone round at the left edge: a mark in each panel, not nothing.
    EXPECT_GT(pixelsNearIn(image, 112, 122, 130, 248, 0x1f, 0x77, 0xb4), 8u);
    EXPECT_GT(pixelsNearIn(image, 112, 490, 130, 616, 0x2c, 0xa0, 0x2c), 8u);
    // The restored round's dashed line runs down through the states' lanes (y 664 to 848).
    EXPECT_GT(greyPixelsIn(image, 1140, 664, 1160, 848), 60u);
    EXPECT_LT(greyPixelsIn(image, 600, 664, 1100, 848), 10u) << "no restored round there";
}

}  // namespace
