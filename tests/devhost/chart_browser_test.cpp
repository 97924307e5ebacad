// The history chart as an engineer sees it: rendered by a real headless
// browser to a PNG, which must show the lines, the steps and the axes.
#include <gtest/gtest.h>

#include <png.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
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

using ChartInBrowser = DevhostFixture;

TEST_F(ChartInBrowser, ADayOfADeviceRendersToAPictureWithItsLinesStepsAndAxes) {
    if (access(kChromium, X_OK) != 0)
        GTEST_SKIP() << kChromium
                     << " is not installed (Debian package chromium; ./dev installs it for the "
                        "test stages when run as root)";
    const std::string db = dir + "/history.db";
    writeHistory(db, aDayOfTwoDevices());
    const std::string svg = dir + "/day.svg";
    const ProcessResult drawn = runProcess(historyCommand({db, "--data-id", "7", "--svg", svg}), 60s);
    ASSERT_EQ(drawn.exitCode, 0) << drawn.err;

    const std::string png = dir + "/day.png";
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

    Image image;
    ASSERT_TRUE(readPng(png, image)) << png;
    EXPECT_EQ(image.width, 1200u);
    EXPECT_EQ(image.height, 900u);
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

}  // namespace
