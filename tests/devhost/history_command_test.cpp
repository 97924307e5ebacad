// devhost history: the rows decoded as JSON lines or CSV, chosen by device
// and time, and the SVG chart of a day, checked from its XML.
#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <sstream>
#include <string>
#include <vector>

#include "DevhostFixture.h"
#include "HistoryFixture.h"
#include "testing/Lines.h"

namespace {

using namespace std::chrono_literals;
namespace pt = boost::property_tree;

class DevhostHistory : public DevhostFixture {
protected:
    void SetUp() override {
        DevhostFixture::SetUp();
        db = dir + "/history.db";
        writeHistory(db, aDayOfTwoDevices());
    }
    ProcessResult history(std::vector<std::string> args) {
        args.insert(args.begin(), db);
        return runProcess(historyCommand(std::move(args)), 60s);
    }
    std::string db;
};

TEST_F(DevhostHistory, PrintsTheRowsAsJsonLinesOrCsvChosenByDeviceAndTime) {
    const ProcessResult eight = history({"--data-id", "8"});
    ASSERT_EQ(eight.exitCode, 0) << eight.err;
    const auto lines = eight.outLines();
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[0],
              "{\"dataId\":8,\"time\":\"2026-12-21 00:00:00\",\"states\":[1,0,1,0],\"values\":[30,2,4.5],"
              "\"restore\":false,\"batchSize\":0,\"batchResult\":false}");

    const ProcessResult csv = history({"--data-id", "7", "--csv", "--since", "2026-12-21 23:59:50"});
    ASSERT_EQ(csv.exitCode, 0) << csv.err;
    const auto rows = csv.outLines();
    ASSERT_EQ(rows.size(), 3u) << csv.out;
    EXPECT_EQ(rows[0],
              "data_id,time,state_1,state_2,state_3,state_4,value_1,value_2,value_3,restore,batch_size,"
              "batch_result");
    EXPECT_EQ(rows[1].rfind("7,2026-12-21 23:59:50,1,1,0,0,", 0), 0u) << rows[1];
    EXPECT_EQ(rows[2].rfind("7,2026-12-21 23:59:55,1,1,0,0,", 0), 0u) << rows[2];

    const ProcessResult all = history({});
    EXPECT_EQ(all.outLines().size(), 86400u / 5 - 720 + 10);
    EXPECT_EQ(history({"--since", "2026-12-22"}).out, "");
    EXPECT_EQ(history({"--data-id", "7", "--since", "2026-12-21T23:00:00"}).outLines().size(), 720u);
}

TEST_F(DevhostHistory, RefusesWithOneReason) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {{"--since", "yesterday"},
         2,
         "--since needs \"YYYY-MM-DD\" or \"YYYY-MM-DD hh:mm:ss\", not \"yesterday\""},
        {{"--data-id", "-1"}, 2, "--data-id needs a whole number from 0 to 4294967295, not \"-1\""},
        {{"--csv", "--svg", "x.svg"}, 2, "--csv and --svg exclude each other"},
        {{"--svg", dir + "/x.svg"}, 2, db + " holds data ids 7, 8: choose one with --data-id"},
        {{"--svg", dir + "/none/x.svg", "--data-id", "8"}, 1, "cannot write " + dir + "/none/x.svg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        const ProcessResult result = history(c.args);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_NE(result.err.find("devhost: " + c.reason), std::string::npos) << result.err;
    }
    const ProcessResult missing = runProcess(historyCommand({dir + "/none.db"}), 10s);
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("cannot open history file " + dir + "/none.db"), std::string::npos)
        << missing.err;
}

// Every element's attribute `name`, depth first, for the elements named `tag`.
void collect(const pt::ptree& tree, const std::string& tag, std::vector<const pt::ptree*>& found) {
    for (const auto& child : tree) {
        if (child.first == tag) found.push_back(&child.second);
        collect(child.second, tag, found);
    }
}

const pt::ptree* groupWithId(const pt::ptree& tree, const std::string& id) {
    std::vector<const pt::ptree*> groups;
    collect(tree, "g", groups);
    for (const pt::ptree* g : groups)
        if (g->get<std::string>("<xmlattr>.id", "") == id) return g;
    return nullptr;
}

std::size_t pointCount(const std::string& points) {
    std::istringstream in(points);
    std::size_t count = 0;
    for (std::string pair; in >> pair;) ++count;
    return count;
}

TEST_F(DevhostHistory, DrawsADayAsLinesAndStepsWithAxesAndALegend) {
    const std::string svg = dir + "/day.svg";
    const ProcessResult result = history({"--data-id", "7", "--svg", svg});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.err.find("drew 16560 records of data id 7 into " + svg), std::string::npos)
        << result.err;
    pt::ptree doc;
    pt::read_xml(svg, doc);
    const pt::ptree& root = doc.get_child("svg");
    EXPECT_EQ(root.get<std::string>("<xmlattr>.xmlns"), "http://www.w3.org/2000/svg");

    // Each analog value: one line before the missing hour and one after, a point per round.
    for (int k = 1; k <= 3; ++k) {
        const pt::ptree* line = groupWithId(root, "value-" + std::to_string(k));
        ASSERT_NE(line, nullptr) << k;
        std::vector<const pt::ptree*> polylines;
        collect(*line, "polyline", polylines);
        ASSERT_EQ(polylines.size(), 2u) << k;
        EXPECT_EQ(pointCount(polylines[0]->get<std::string>("<xmlattr>.points")), 12u * 720) << k;
        EXPECT_EQ(pointCount(polylines[1]->get<std::string>("<xmlattr>.points")), 11u * 720) << k;
    }
    // State 1 turns every hour: a step (two points) per turn, and the ends.
    const pt::ptree* state1 = groupWithId(root, "state-1");
    ASSERT_NE(state1, nullptr);
    std::vector<const pt::ptree*> steps;
    collect(*state1, "polyline", steps);
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(pointCount(steps[0]->get<std::string>("<xmlattr>.points")), 2u + 2 * 11);
    for (int k = 2; k <= 4; ++k) EXPECT_NE(groupWithId(root, "state-" + std::to_string(k)), nullptr) << k;

    // The time axis: a day in ticks of 3 hours, the first with its date.
    const pt::ptree* xAxis = groupWithId(root, "x-axis");
    ASSERT_NE(xAxis, nullptr);
    std::vector<const pt::ptree*> texts;
    collect(*xAxis, "text", texts);
    std::vector<std::string> ticks;
    std::string title;
    for (const pt::ptree* text : texts) {
        if (text->get<std::string>("<xmlattr>.class", "") == "tick") ticks.push_back(text->data());
        if (text->get<std::string>("<xmlattr>.id", "") == "x-title") title = text->data();
    }
    EXPECT_EQ(ticks, (std::vector<std::string>{"2026-12-21 00:00", "03:00", "06:00", "09:00", "12:00",
                                               "15:00", "18:00", "21:00"}));
    EXPECT_NE(title.find("ticks every 3 h"), std::string::npos) << title;

    // The value axis spans the values: ticks from below -10 to above 25.
    const pt::ptree* yAxis = groupWithId(root, "y-axis");
    ASSERT_NE(yAxis, nullptr);
    texts.clear();
    collect(*yAxis, "text", texts);
    std::vector<double> values;
    for (const pt::ptree* text : texts)
        if (text->get<std::string>("<xmlattr>.class", "") == "tick")
            values.push_back(std::stod(text->data()));
    ASSERT_GE(values.size(), 4u);
    EXPECT_LE(values.front(), -5);
    EXPECT_GE(values.back(), 20);

    // The legend names the seven lines.
    const pt::ptree* legend = groupWithId(root, "legend");
    ASSERT_NE(legend, nullptr);
    texts.clear();
    collect(*legend, "text", texts);
    std::vector<std::string> names;
    for (const pt::ptree* text : texts) names.push_back(text->data());
    EXPECT_EQ(names, (std::vector<std::string>{"value 1", "value 2", "value 3", "state 1", "state 2",
                                               "state 3", "state 4"}));
    const pt::ptree* titleText = nullptr;
    std::vector<const pt::ptree*> all;
    collect(root, "text", all);
    for (const pt::ptree* text : all)
        if (text->get<std::string>("<xmlattr>.id", "") == "title") titleText = text;
    ASSERT_NE(titleText, nullptr);
    EXPECT_EQ(titleText->data(), "data id 7: 16560 records, 2026-12-21 00:00:00 to 2026-12-21 23:59:55");
}

}  // namespace
