// The frame of InitSetting: the record's data id, the mode from
// appSetting / b_mode read as atoi reads its text, the dispatch, and the
// host's own InitSetting at the end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <json/value.h>

#include "settings/SettingsFixture.h"
#include "support/CapturedLines.h"

namespace {

using SettingsModeSelection = SettingsFixture;

// One row of the table: the raw JSON document, the mode held after the call and the complete
// captured output in order. The lines are compared as a whole vector, so an extra, missing or
// reordered line fails the row.
struct ModeCase {
    const char* settings;
    int expectedMode;
    Lines expectedLines;
};

// Every case starts from mode 7, which has no loader, so a case that leaves
// the mode alone writes nothing at all.
TEST_F(SettingsModeSelection, ModeIsTheTextOfBModeAsAtoiReadsIt) {
    // The rows fix how text becomes a number: leading blanks and a sign are accepted and reading
    // stops at the first character that does not fit, so "5x" gives 5 and the number 5.0 gives 5.
    // Text with no leading number, such as "x5" or "", gives 0, which is a real change from 7 and
    // logs its line. A null is not read as text and leaves 7 in place.
    const std::vector<ModeCase> cases = {
        {R"({"appSetting": {"b_mode": "5"}})", 5, {"InitSetting 42 b_mode_:5"}},
        {R"({"appSetting": {"b_mode": "5x"}})", 5, {"InitSetting 42 b_mode_:5"}},
        {R"({"appSetting": {"b_mode": " \t 3"}})", 3, {"InitSetting 42 b_mode_:3", "here 1"}},
        {R"({"appSetting": {"b_mode": "+3 and more"}})", 3, {"InitSetting 42 b_mode_:3", "here 1"}},
        {R"({"appSetting": {"b_mode": "-5"}})", -5, {"InitSetting 42 b_mode_:-5"}},
        {R"({"appSetting": {"b_mode": ""}})", 0, {"InitSetting 42 b_mode_:0"}},
        {R"({"appSetting": {"b_mode": "x5"}})", 0, {"InitSetting 42 b_mode_:0"}},
        {R"({"appSetting": {"b_mode": 3}})", 3, {"InitSetting 42 b_mode_:3", "here 1"}},
        {R"({"appSetting": {"b_mode": 5}})", 5, {"InitSetting 42 b_mode_:5"}},
        {R"({"appSetting": {"b_mode": 5.0}})", 5, {"InitSetting 42 b_mode_:5"}},
        {R"({"appSetting": {"b_mode": "0"}})", 0, {"InitSetting 42 b_mode_:0"}},
        {R"({"appSetting": {"b_mode": "2"}})", 2, {"InitSetting 42 b_mode_:2"}},
        {R"({"appSetting": {"b_mode": 4}})", 4, {"InitSetting 42 b_mode_:4"}},
        {R"({"appSetting": {"b_mode": "1"}})",
         1,
         {"InitSetting 42 b_mode_:1", "data_id:42 model:morvak7 b ini not found",
          "parse ini/yaml filename:"}},
        // No usable b_mode: the mode stays and no line is written.
        {R"({"appSetting": {"b_mode": null}})", 7, {}},
        {R"({"appSetting": {"other": "5"}})", 7, {}},
        {R"({"appSetting": {}})", 7, {}},
        {R"({"appSetting": null})", 7, {}},
        {R"({"appSetting": [{"b_mode": "5"}]})", 7, {}},
        {R"({"appSetting": "{\"b_mode\": \"5\"}"})", 7, {}},
        {R"({"appSetting": 5})", 7, {}},
        {R"({"b_mode": "5"})", 7, {}},
        {R"({})", 7, {}},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.settings);
        freshStart();
        {
            LayerDriver::Hold hold(*device);
            // No row has 7 as its b_mode, so finding 7 afterwards means that the mode was left
            // alone.
            device->b_mode_ = 7;
        }
        const Json::Value settings = parseJson(c.settings);
        CapturedStdout out;
        EXPECT_TRUE(device->InitSetting(settings));
        EXPECT_EQ(out.lines(), c.expectedLines);
        {
            LayerDriver::Hold hold(*device);
            EXPECT_EQ(device->b_mode_, c.expectedMode);
        }
        // The host's InitSetting ran once, with the same document.
        const std::vector<Json::Value> passed = hostSettings();
        // Asserted rather than expected, because passed[0] below would read past the end of an
        // empty vector.
        ASSERT_EQ(passed.size(), 1u);
        EXPECT_EQ(passed[0], settings);
    }
}

TEST_F(SettingsModeSelection, ANewDeviceWithoutAppSettingStampsTheRecordAndSearchesInModeOne) {
    CapturedStdout out;
    EXPECT_TRUE(device->InitSetting(parseJson(R"({"thresholdSetting": {}})")));
    // There is no "InitSetting 42 b_mode_" line, since that line goes with a b_mode that was read
    // and not with the loader that runs. Nothing follows "filename:" because the empty directory
    // offers no candidate.
    EXPECT_EQ(out.lines(), (Lines{"data_id:42 model:morvak7 b ini not found", "parse ini/yaml filename:"}));
    {
        LayerDriver::Hold hold(*device);
        EXPECT_EQ(device->b_mode_, 1);
    }
    EXPECT_EQ(recordDataId(), 42u);
    EXPECT_EQ(hostSettings().size(), 1u);
}

TEST_F(SettingsModeSelection, TheModeLastsAcrossCallsWithoutBMode) {
    {
        // The first call gets a capture of its own, so the lines checked below belong to the
        // second call alone.
        CapturedStdout out;
        device->InitSetting(parseJson(R"({"appSetting": {"b_mode": "3"}})"));
    }
    CapturedStdout out;
    device->InitSetting(parseJson(R"({"appSetting": {"b_mode": null}})"));
    // "here 1" is written by the mode 3 loader, so the stored mode is dispatched again although
    // this document brings none.
    EXPECT_EQ(out.lines(), (Lines{"here 1"}));
    {
        LayerDriver::Hold hold(*device);
        EXPECT_EQ(device->b_mode_, 3);
    }
}

TEST_F(SettingsModeSelection, ABModeThatIsNoTextThrowsBeforeTheModeChanges) {
    for (const char* settings :
         {R"({"appSetting": {"b_mode": ["5"]}})", R"({"appSetting": {"b_mode": {"v": "5"}}})"}) {
        SCOPED_TRACE(settings);
        freshStart();
        {
            LayerDriver::Hold hold(*device);
            // 3 differs both from the 5 inside the documents and from the 1 of a new device, so an
            // overwritten or reset mode would show.
            device->b_mode_ = 3;
        }
        CapturedStdout out;
        EXPECT_THROW(device->InitSetting(parseJson(settings)), Json::LogicError);
        EXPECT_EQ(out.lines(), Lines{});
        {
            LayerDriver::Hold hold(*device);
            EXPECT_EQ(device->b_mode_, 3);
        }
        // The record was stamped before the throw; the host was not reached.
        EXPECT_EQ(recordDataId(), 42u);
        EXPECT_TRUE(hostSettings().empty());
    }
}

TEST_F(SettingsModeSelection, TheRecordCarriesTheDataIdOfEachCall) {
    // Above 2147483647, the largest signed 32-bit number, so a signed conversion on the way to the
    // log would print -294967296 instead.
    device = std::make_unique<LayerDriver>(4000000000u);
    CapturedStdout out;
    device->InitSetting(parseJson(R"({"appSetting": {"b_mode": "0"}})"));
    EXPECT_EQ(out.lines(), (Lines{"InitSetting 4000000000 b_mode_:0"}));
    EXPECT_EQ(recordDataId(), 4000000000u);
}

}  // namespace
