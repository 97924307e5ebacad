// Modes 3 and 5: thresholdSetting read into the identification texts and
// into the four threshold tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <json/value.h>

#include "settings/SettingsFixture.h"
#include "support/CapturedLines.h"
#include "unidata/SettingHelpers.h"

namespace {

using TextMap = std::map<std::string, std::string>;
using Table = unidata::ThresholdMap;
using Entry = unidata::ThresholdTuple;

// Runs InitSetting with `thresholdSetting` (JSON text) in the given mode.
Lines loadIn(LayerDriver& device, const char* mode, const std::string& thresholds) {
    // The mode is placed between quotes and arrives as text, while the thresholds are inserted as
    // they are. A caller that wants a JSON text must therefore bring the quotes itself: "null"
    // gives a null, and "x" has to be passed with its quotes inside the argument.
    const Json::Value settings = parseJson(std::string(R"({"appSetting": {"b_mode": ")") + mode +
                                           R"("}, "thresholdSetting": )" + thresholds + "}");
    CapturedStdout out;
    // A call that throws leaves this helper before the lines are returned, so the tests of failing
    // input call InitSetting directly and keep a capture of their own.
    EXPECT_TRUE(device.InitSetting(settings));
    return out.lines();
}

// ---- mode 3 -----------------------------------------------------------------

using SettingsModeThree = SettingsFixture;

TEST_F(SettingsModeThree, AMemberWithSignalNameOnlyLogsThreeMissingPieces) {
    // The identification text is NMAlarmID, ID and SignalNumber in that order, each followed by a
    // semicolon. With all three missing, ";;;" remains. The lines about missing pieces come in the
    // same order and start with the data id.
    EXPECT_EQ(loadIn(*device, "3", R"({"T1": {"SignalName": "Supply air"}})"),
              (Lines{"InitSetting 42 b_mode_:3", "here 1", "here 2", "here T1", "42 NMAlarmID is missing",
                     "42 ID is missing", "42 SignalNumber is missing", "corvin:T1:;;; level:0 value:0"}));
    {
        LayerDriver::Hold hold(*device);
        EXPECT_EQ(device->signalNameMap_, (TextMap{{"T1", "Supply air"}}));
        EXPECT_EQ(device->signalIdentificationMap_, (TextMap{{"T1", ";;;"}}));
    }
    // Both host tables gained a 0 entry under the key.
    EXPECT_EQ(device->m_levelTable, (std::map<std::string, int>{{"T1", 0}}));
    // Neither table was filled by the test, so merely writing the level and value into the log
    // line created these entries.
    EXPECT_EQ(device->m_valueTable, (std::map<std::string, float>{{"T1", 0.0f}}));
}

TEST_F(SettingsModeThree, MembersInMemberOrderWithTheHostTablesInTheSignalLine) {
    // b2 gets both a level and a value, a1 gets a level alone, so the line for a1 has to show the
    // value 0 for the missing one.
    device->m_levelTable["b2"] = 3;
    device->m_valueTable["b2"] = 21.123456f;
    device->m_levelTable["a1"] = -1;
    // Members are visited in key order, so a1 is logged before b2 although it is written after it.
    // An ID that is present but empty counts as present and logs no missing line. The number 7
    // becomes the text "7", and 21.123456 is printed with six significant digits as 21.1235.
    // Members that are not objects log their key and nothing more.
    EXPECT_EQ(loadIn(*device, "3", R"({
                  "b2": {"NMAlarmID": "NM7", "ID": "A-2", "SignalNumber": 7, "SignalName": "two"},
                  "a1": {"ID": "", "SignalNumber": "0x1", "Other": [1]},
                  "c3": 5,
                  "d4": "text",
                  "e5": null
              })"),
              (Lines{"InitSetting 42 b_mode_:3", "here 1", "here 2", "here a1", "42 NMAlarmID is missing",
                     "corvin:a1:;;0x1; level:-1 value:0", "here b2",
                     "corvin:b2:NM7;A-2;7; level:3 value:21.1235", "here c3", "here d4", "here e5"}));
    // a1 has no SignalName: the map gains nothing under it.
    {
        LayerDriver::Hold hold(*device);
        EXPECT_EQ(device->signalNameMap_, (TextMap{{"b2", "two"}}));
        EXPECT_EQ(device->signalIdentificationMap_, (TextMap{{"a1", ";;0x1;"}, {"b2", "NM7;A-2;7;"}}));
    }
    // The host tables are touched for object members alone, so a skipped member leaves no 0 entry
    // behind.
    EXPECT_EQ(device->m_levelTable.count("c3"), 0u);
}

TEST_F(SettingsModeThree, AReloadReplacesByKeyAndKeepsOldKeys) {
    // k1 is dropped from the second document and k2 is changed in it, so one reload covers both
    // keeping and replacing.
    loadIn(*device, "3", R"({"k1": {"SignalName": "one", "ID": "1"}, "k2": {"ID": "2"}})");
    loadIn(*device, "3", R"({"k2": {"SignalName": "two", "ID": "22"}})");
    {
        LayerDriver::Hold hold(*device);
        EXPECT_EQ(device->signalNameMap_, (TextMap{{"k1", "one"}, {"k2", "two"}}));
        // In ";22;;" the first piece, NMAlarmID, is empty, 22 is the ID, and the last piece,
        // SignalNumber, is empty too.
        EXPECT_EQ(device->signalIdentificationMap_, (TextMap{{"k1", ";1;;"}, {"k2", ";22;;"}}));
    }
}

TEST_F(SettingsModeThree, ThresholdSettingThatIsNoObject) {
    struct Case {
        const char* thresholds;
        Lines lines;
    };
    // Only null stops after "here 1". An empty object, an empty array and the plain values go on
    // to "here 2" but have no members to visit, so no key is logged and nothing is thrown.
    const std::vector<Case> cases = {
        {"null", {"InitSetting 42 b_mode_:3", "here 1"}},
        {"{}", {"InitSetting 42 b_mode_:3", "here 1", "here 2"}},
        {R"("text")", {"InitSetting 42 b_mode_:3", "here 1", "here 2"}},
        {"12", {"InitSetting 42 b_mode_:3", "here 1", "here 2"}},
        {"true", {"InitSetting 42 b_mode_:3", "here 1", "here 2"}},
        {"[]", {"InitSetting 42 b_mode_:3", "here 1", "here 2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.thresholds);
        freshStart();
        EXPECT_EQ(loadIn(*device, "3", c.thresholds), c.lines);
        {
            LayerDriver::Hold hold(*device);
            EXPECT_TRUE(device->signalIdentificationMap_.empty());
        }
    }
    // Absent is the same as null.
    freshStart();
    // The helper always writes a thresholdSetting, so the document without one is built by hand.
    CapturedStdout out;
    device->InitSetting(parseJson(R"({"appSetting": {"b_mode": "3"}})"));
    EXPECT_EQ(out.lines(), (Lines{"InitSetting 42 b_mode_:3", "here 1"}));
}

TEST_F(SettingsModeThree, ConversionErrorsLeaveInitSettingWithWhatWasStored) {
    // A non-empty array: its first element is looked up by its index as a name.
    {
        // The block ends this capture before the second part of the test opens its own.
        CapturedStdout out;
        EXPECT_THROW(device->InitSetting(
                         parseJson(R"({"appSetting": {"b_mode": "3"}, "thresholdSetting": [{"ID": "1"}]})")),
                     Json::LogicError);
        // "here 0" is logged and the exception comes after it, so the key in the last line points
        // at the element that failed.
        EXPECT_EQ(out.lines(), (Lines{"InitSetting 42 b_mode_:3", "here 1", "here 2", "here 0"}));
    }
    EXPECT_TRUE(hostSettings().empty());

    // An ID that is no text: the name and the earlier member are kept.
    freshStart();
    // The device and its host log are replaced here, so the checks below see nothing of the array
    // case.
    CapturedStdout out;
    EXPECT_THROW(device->InitSetting(parseJson(R"({"appSetting": {"b_mode": "3"},
                     "thresholdSetting": {"a": {"ID": "1"}, "b": {"SignalName": "bee", "ID": [1]}}})")),
                 Json::LogicError);
    // Member a is finished completely before b starts. For b the NMAlarmID is checked first and
    // logged as missing, then the ID, an array, fails to convert, so no SignalNumber line and no
    // "corvin:b" line follow.
    EXPECT_EQ(out.lines(), (Lines{"InitSetting 42 b_mode_:3", "here 1", "here 2", "here a",
                                  "42 NMAlarmID is missing", "42 SignalNumber is missing",
                                  "corvin:a:;1;; level:0 value:0", "here b", "42 NMAlarmID is missing"}));
    {
        LayerDriver::Hold hold(*device);
        // The name of b is stored before its identification pieces are read, so it stays although
        // b never gets an identification text. What was stored is not rolled back.
        EXPECT_EQ(device->signalNameMap_, (TextMap{{"b", "bee"}}));
        EXPECT_EQ(device->signalIdentificationMap_, (TextMap{{"a", ";1;;"}}));
    }
    {
        LayerDriver::Hold hold(*device);
        EXPECT_EQ(device->b_mode_, 3);
    }
    // The exception leaves before the host's own InitSetting, as it does for the array above.
    EXPECT_TRUE(hostSettings().empty());
}

// ---- mode 5 -----------------------------------------------------------------

class SettingsModeFive : public SettingsFixture {
protected:
    // Whole maps are compared, so a leftover or additional key fails as surely as a wrong value.
    // The floats inside the tuples are compared exactly, which works because the expected numbers
    // are given as the same float values. The arguments run up, up2, low, low2, matching the
    // suffixes 001 to 004.
    void expectTables(const Table& up, const Table& up2, const Table& low, const Table& low2) {
        {
            LayerDriver::Hold hold(*device);
            EXPECT_EQ(device->upThresholdMap_, up);
            EXPECT_EQ(device->up2ThresholdMap_, up2);
            EXPECT_EQ(device->lowThresholdMap_, low);
            EXPECT_EQ(device->low2ThresholdMap_, low2);
        }
    }
};

// A single element without a key, so the tests can put it under a member name of their choice. Its
// twelve threshold numbers make four complete triples, and the four levels 2 to 5 all differ, so a
// triple that lands in the wrong table is noticed.
const char* const kFullElement = R"({
    "ID": "A1", "SignalName": "S1",
    "UpValue": "30", "UpReconverValue": "28", "UpAlarmLevel": "2",
    "Up2Value": "40", "Up2ReconverValue": "38", "Up2AlarmLevel": "3",
    "LowValue": "10", "LowReconverValue": "12", "LowAlarmLevel": "4",
    "Low2Value": "5", "Low2ReconverValue": "7", "Low2AlarmLevel": "5"})";

TEST_F(SettingsModeFive, AFullElementFillsAllFourTablesWithTheirSuffixes) {
    // The member name x appears in no table: entries are filed under SignalName.
    EXPECT_EQ(loadIn(*device, "5", std::string(R"({"x": )") + kFullElement + "}"),
              (Lines{"InitSetting 42 b_mode_:5"}));
    // The stored id is the ID with the table's suffix appended, so A1 becomes A1001 for the first
    // upper threshold and A1004 for the second lower one. The fourth field starts as false.
    expectTables(
        {{"S1", Entry{"A1001", 30.0f, 28.0f, false, 2}}}, {{"S1", Entry{"A1002", 40.0f, 38.0f, false, 3}}},
        {{"S1", Entry{"A1003", 10.0f, 12.0f, false, 4}}}, {{"S1", Entry{"A1004", 5.0f, 7.0f, false, 5}}});
}

// One document and the full contents expected in the four tables. An empty table means that the
// load must leave nothing there, including the entries planted before it.
struct ElementCase {
    const char* name;
    const char* thresholds;
    Table up, up2, low, low2;
};

TEST_F(SettingsModeFive, EachTripleStandsOnItsOwn) {
    // A triple is stored only when its value, reconver value and level are all present, not null
    // and not empty; a skipped triple does not stop the others. Everything is read through its
    // text: false becomes "false" and reads as 0, "2.9" as a level gives 2, and "  -1e2x" gives
    // -100. When e1 and e2 share S1, e2 comes later in key order and replaces the upper entry,
    // while the lower entry A003 from e1 stays because e2 has none.
    const std::vector<ElementCase> cases = {
        {"lower triple only",
         R"({"e": {"ID": "A1", "SignalName": "S1",
                   "LowValue": "10", "LowReconverValue": "12", "LowAlarmLevel": "1"}})",
         {},
         {},
         {{"S1", Entry{"A1003", 10.0f, 12.0f, false, 1}}},
         {}},
        {"empty UpValue, second upper still loaded",
         R"({"e": {"ID": "A1", "SignalName": "S1",
                   "UpValue": "", "UpReconverValue": "28", "UpAlarmLevel": "2",
                   "Up2Value": "40", "Up2ReconverValue": "38", "Up2AlarmLevel": "3"}})",
         {},
         {{"S1", Entry{"A1002", 40.0f, 38.0f, false, 3}}},
         {},
         {}},
        {"incomplete triples",
         R"({"e": {"ID": "A1", "SignalName": "S1",
                   "UpValue": "30", "UpReconverValue": "28",
                   "Up2Value": "40", "Up2ReconverValue": "38", "Up2AlarmLevel": null,
                   "LowValue": "10", "LowReconverValue": "", "LowAlarmLevel": "4",
                   "Low2Value": "5", "Low2ReconverValue": "7", "Low2AlarmLevel": ""}})",
         {},
         {},
         {},
         {}},
        {"numbers instead of texts",
         R"({"e": {"ID": 7, "SignalName": "S1",
                   "UpValue": 30, "UpReconverValue": 28.5, "UpAlarmLevel": 2,
                   "LowValue": -10, "LowReconverValue": false, "LowAlarmLevel": true}})",
         {{"S1", Entry{"7001", 30.0f, 28.5f, false, 2}}},
         {},
         {{"S1", Entry{"7003", -10.0f, 0.0f, false, 0}}},
         {}},
        {"texts read as atof and atoi read them",
         R"({"e": {"ID": "A1", "SignalName": "S1",
                   "UpValue": "30.5abc", "UpReconverValue": "abc", "UpAlarmLevel": "2.9",
                   "LowValue": "  -1e2x", "LowReconverValue": "0.1", "LowAlarmLevel": " 7 "}})",
         {{"S1", Entry{"A1001", 30.5f, 0.0f, false, 2}}},
         {},
         {{"S1", Entry{"A1003", -100.0f, 0.1f, false, 7}}},
         {}},
        {"a float beyond the float range",
         R"({"e": {"ID": "A1", "SignalName": "S1",
                   "UpValue": "1e300", "UpReconverValue": "-1e300", "UpAlarmLevel": "1"}})",
         {{"S1", Entry{"A1001", std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity(), false, 1}}},
         {},
         {},
         {}},
        {"the usual eight-digit spelling of the largest float is that float",
         R"({"e": {"ID": "A1", "SignalName": "S1",
                   "UpValue": "3.4028235e38", "UpReconverValue": "-3.4028235e38", "UpAlarmLevel": "1"}})",
         {{"S1",
           Entry{"A1001", std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(), false, 1}}},
         {},
         {},
         {}},
        {"empty, missing or null ID or SignalName skip the element",
         R"({"a": {"ID": "", "SignalName": "S1", "UpValue": "1", "UpReconverValue": "1", "UpAlarmLevel": "1"},
             "b": {"ID": "B", "SignalName": "", "UpValue": "1", "UpReconverValue": "1", "UpAlarmLevel": "1"},
             "c": {"SignalName": "S3", "UpValue": "1", "UpReconverValue": "1", "UpAlarmLevel": "1"},
             "d": {"ID": "D", "SignalName": null, "UpValue": "1", "UpReconverValue": "1", "UpAlarmLevel": "1"},
             "e": 5, "f": "text", "g": [1, 2], "h": null,
             "i": {"ID": "I", "SignalName": "S9", "UpValue": "1", "UpReconverValue": "2", "UpAlarmLevel": "3"}})",
         {{"S9", Entry{"I001", 1.0f, 2.0f, false, 3}}},
         {},
         {},
         {}},
        {"the later element of a signal name replaces table by table",
         R"({"e2": {"ID": "B", "SignalName": "S1", "UpValue": "31", "UpReconverValue": "29", "UpAlarmLevel": "5"},
             "e1": {"ID": "A", "SignalName": "S1", "UpValue": "30", "UpReconverValue": "28", "UpAlarmLevel": "2",
                    "LowValue": "10", "LowReconverValue": "12", "LowAlarmLevel": "4"}})",
         {{"S1", Entry{"B001", 31.0f, 29.0f, false, 5}}},
         {},
         {{"S1", Entry{"A003", 10.0f, 12.0f, false, 4}}},
         {}},
        {"no object", "[1]", {}, {}, {}, {}},
        {"null", "null", {}, {}, {}, {}},
        {"text", R"("x")", {}, {}, {}, {}},
    };
    for (const ElementCase& c : cases) {
        SCOPED_TRACE(c.name);
        freshStart();
        // Something to empty first.
        {
            LayerDriver::Hold hold(*device);
            // Both planted entries must be gone in every row, also for "null", "[1]" and a plain
            // text, so mode 5 empties the tables before it looks at what thresholdSetting is.
            device->upThresholdMap_["old"] = Entry{"old001", 1.0f, 1.0f, true, 1};
            device->low2ThresholdMap_["old"] = Entry{"old004", 1.0f, 1.0f, true, 1};
        }
        // Mode 5 writes just the mode line. Skipped elements and incomplete triples are passed
        // over without a message.
        EXPECT_EQ(loadIn(*device, "5", c.thresholds), (Lines{"InitSetting 42 b_mode_:5"}));
        expectTables(c.up, c.up2, c.low, c.low2);
    }
}

TEST_F(SettingsModeFive, AReloadHoldsOnlyTheNewSettingsWithAlarmsInactive) {
    // The first load puts S1 in all four tables and S2 in the upper one, so the reload has
    // something to drop everywhere.
    loadIn(*device, "5",
           std::string(R"({"x": )") + kFullElement +
               R"(, "y": {"ID": "B", "SignalName": "S2",
                                 "UpValue": "1", "UpReconverValue": "0", "UpAlarmLevel": "1"}})");
    {
        LayerDriver::Hold hold(*device);
        // Asserted, because at("S2") below would throw if the first load had not stored the entry.
        ASSERT_EQ(device->upThresholdMap_.size(), 2u);
        // Sets the fourth tuple field, which a load writes as false, to stand for an alarm that is
        // active when the reload comes.
        std::get<3>(device->upThresholdMap_.at("S2")) = true;
    }

    // S2 returns with the same ID and numbers, so its fourth field is the one thing that can
    // differ. It has to be false again: the reload builds new entries and carries nothing over
    // from the old ones.
    loadIn(*device, "5", R"({"z": {"ID": "B", "SignalName": "S2",
                                 "UpValue": "1", "UpReconverValue": "0", "UpAlarmLevel": "1"},
                            "w": {"ID": "C", "SignalName": "S3",
                                 "Low2Value": "1", "Low2ReconverValue": "2", "Low2AlarmLevel": "1"}})");
    expectTables({{"S2", Entry{"B001", 1.0f, 0.0f, false, 1}}}, {}, {},
                 {{"S3", Entry{"C004", 1.0f, 2.0f, false, 1}}});

    // Another mode leaves the tables as they are.
    loadIn(*device, "3", "{}");
    // Mode 0 is checked besides mode 3 because it runs no loader at all.
    loadIn(*device, "0", "{}");
    expectTables({{"S2", Entry{"B001", 1.0f, 0.0f, false, 1}}}, {}, {},
                 {{"S3", Entry{"C004", 1.0f, 2.0f, false, 1}}});
}

TEST_F(SettingsModeFive, AConversionErrorKeepsTheTablesEmptiedAndRefilledUpToIt) {
    {
        LayerDriver::Hold hold(*device);
        // This entry is missing from the expected tables below, which shows that emptying comes
        // before the first conversion and is not undone by the exception.
        device->upThresholdMap_["old"] = Entry{"old001", 1.0f, 1.0f, true, 1};
        device->b_mode_ = 1;
    }
    CapturedStdout out;
    // Member order: a, b, c. b fails at its second lower triple.
    EXPECT_THROW(device->InitSetting(parseJson(R"({"appSetting": {"b_mode": "5"},
        "thresholdSetting": {
          "a": {"ID": "A", "SignalName": "SA", "UpValue": "1", "UpReconverValue": "0", "UpAlarmLevel": "1"},
          "b": {"ID": "B", "SignalName": "SB", "UpValue": "2", "UpReconverValue": "1", "UpAlarmLevel": "2",
                "LowValue": "3", "LowReconverValue": "4", "LowAlarmLevel": "3",
                "Low2Value": "5", "Low2ReconverValue": {"v": 1}, "Low2AlarmLevel": "4"},
          "c": {"ID": "C", "SignalName": "SC", "UpValue": "9", "UpReconverValue": "8", "UpAlarmLevel": "9"}}})")),
                 Json::LogicError);
    EXPECT_EQ(out.lines(), (Lines{"InitSetting 42 b_mode_:5"}));
    // Triples are stored one by one as they are converted. SA is complete, SB keeps its upper and
    // first lower entries, its second lower triple fails on the object given as the reconver
    // value, and SC is never reached. A failed load therefore leaves a mixture that contains no
    // old entries.
    expectTables({{"SA", Entry{"A001", 1.0f, 0.0f, false, 1}}, {"SB", Entry{"B001", 2.0f, 1.0f, false, 2}}},
                 {}, {{"SB", Entry{"B003", 3.0f, 4.0f, false, 3}}}, {});
    {
        LayerDriver::Hold hold(*device);
        // The mode was changed from 1 before the loader ran, and the failure does not restore it.
        EXPECT_EQ(device->b_mode_, 5);
    }
    EXPECT_TRUE(hostSettings().empty());
}

// ---- a settings number as a float -------------------------------------------

std::uint32_t floatBits(float value) {
    // Comparing bits is stricter than comparing floats with ==, which would accept 0.0 for -0.0.
    // Copying with memcpy is the permitted way to read the representation of another type.
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

// What this machine's conversion gives; volatile keeps the compiler from
// folding it, so the hardware itself rounds.
float hardwareNarrow(double value) {
    volatile double source = value;
    // The rounding follows the floating-point mode in force, which is to nearest unless a program
    // changes it.
    volatile float narrowed = static_cast<float>(source);
    return narrowed;
}

TEST(SettingsNumberNarrowing, RoundsToNearestAsTheHardwareDoesAtBothEdgesOfTheFloatRange) {
    // Widening a float to double is exact, so this is the same number and the sums below start
    // from the true edge.
    const double largest = std::numeric_limits<float>::max();
    // Floats just below 2^128 lie 2^104 apart, and the largest is 2^128 - 2^104. Adding 2^103
    // gives the midpoint to 2^128, the next step that a float can no longer hold. A double
    // represents this midpoint exactly.
    const double firstInfinite = largest + std::ldexp(1.0, 103);  // half a float step beyond
    const float inf = std::numeric_limits<float>::infinity();
    const float max = std::numeric_limits<float>::max();
    struct Case {
        const char* name;
        double value;
        float expected;
    };
    // 3.4028235e38 lies slightly above the largest float but well within half a step, so it rounds
    // down to it and not to infinity. At the midpoint the largest float has an odd last bit, so
    // the tie goes up to infinity. nextafter gives the closest doubles on either side of that
    // point. The negative rows mirror the positive ones, and 1e-50 is too small even for a
    // subnormal float and becomes 0.
    const std::vector<Case> cases = {
        {"the largest float", largest, max},
        {"its eight-digit spelling", 3.4028235e38, max},
        {"just below half a step beyond", std::nextafter(firstInfinite, 0.0), max},
        {"exactly half a step beyond: the tie goes to the even neighbour", firstInfinite, inf},
        {"just above half a step beyond", std::nextafter(firstInfinite, HUGE_VAL), inf},
        {"far beyond", 1e300, inf},
        {"the largest double", std::numeric_limits<double>::max(), inf},
        {"infinity", HUGE_VAL, inf},
        {"negative: the largest float", -largest, -max},
        {"negative: its eight-digit spelling", -3.4028235e38, -max},
        {"negative: just below half a step beyond", -std::nextafter(firstInfinite, 0.0), -max},
        {"negative: exactly half a step beyond", -firstInfinite, -inf},
        {"negative: just above half a step beyond", -std::nextafter(firstInfinite, HUGE_VAL), -inf},
        {"negative infinity", -HUGE_VAL, -inf},
        {"an ordinary number", 0.1, 0.1f},
        {"below the smallest float", 1e-50, 0.0f},
        {"negative zero", -0.0, -0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The result is checked against the table and then against the hardware. The second check
        // also guards the table itself: a wrong expected value could not satisfy both.
        EXPECT_EQ(floatBits(unidata::narrowToFloat(c.value)), floatBits(c.expected));
        EXPECT_EQ(floatBits(unidata::narrowToFloat(c.value)), floatBits(hardwareNarrow(c.value)))
            << "differs from this machine's own conversion";
    }
    // Not a number stays one, with its sign.
    EXPECT_TRUE(std::isnan(unidata::narrowToFloat(std::nan(""))));
    // A NaN compares unequal to everything and its bits may vary, so it is tested by its
    // properties instead of in the table. Negating a NaN flips its sign bit, which has to survive
    // the narrowing.
    EXPECT_TRUE(std::signbit(unidata::narrowToFloat(-std::nan(""))));
}

}  // namespace
