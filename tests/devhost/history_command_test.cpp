// devhost history: the rows decoded as JSON lines or CSV, chosen by device
// and time, and the SVG chart of a day, checked from its XML.
#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <algorithm>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "DevhostFixture.h"
#include "HistoryFixture.h"
#include "testing/Lines.h"

#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>

namespace {

using namespace std::chrono_literals;
namespace pt = boost::property_tree;

class DevhostHistory : public DevhostFixture {
protected:
    // The base SetUp runs before dir is used. TZ is set before a test starts the command, because
    // a child process takes its zone from the environment it inherits.
    void SetUp() override {
        DevhostFixture::SetUp();
        // The fixture's rows are kept by a host in UTC; the command reads TIME in the local zone.
        setenv("TZ", "UTC", 1);
        db = dir + "/history.db";
        writeHistory(db, aDayOfTwoDevices());
    }
    // Puts the day's database first, so args holds just the options. Tests that read another file
    // call runProcess with historyCommand themselves.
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
              "\"restore\":false,\"batchSize\":0,\"batchResult\":false,\"timeUtc\":\"2026-12-21T00:00:00Z\","
              "\"utcOffset\":\"+00:00\"}");

    // The lower bound is inclusive: rounds five seconds apart leave 23:59:50 and 23:59:55, and the
    // header makes three lines.
    const ProcessResult csv = history({"--data-id", "7", "--csv", "--since", "2026-12-21 23:59:50"});
    ASSERT_EQ(csv.exitCode, 0) << csv.err;
    const auto rows = csv.outLines();
    ASSERT_EQ(rows.size(), 3u) << csv.out;
    EXPECT_EQ(rows[0],
              "data_id,time,state_1,state_2,state_3,state_4,value_1,value_2,value_3,restore,batch_size,"
              "batch_result,time_utc,utc_offset");
    EXPECT_EQ(rows[1].rfind("7,2026-12-21 23:59:50,1,1,0,0,", 0), 0u) << rows[1];
    EXPECT_EQ(rows[2].rfind("7,2026-12-21 23:59:55,1,1,0,0,", 0), 0u) << rows[2];
    EXPECT_NE(rows[2].find(",2026-12-21T23:59:55Z,+00:00"), std::string::npos) << rows[2];

    const ProcessResult all = history({});
    // A day of five-second rounds is 17280, less the 720 of one missing hour, plus the ten rows of
    // data id 8: 16570.
    EXPECT_EQ(all.outLines().size(), 86400u / 5 - 720 + 10);
    // Here a T joins date and time instead of a space. From 23:00:00 to 23:59:55 there are 720
    // rounds.
    EXPECT_EQ(history({"--data-id", "7", "--since", "2026-12-21T23:00:00"}).outLines().size(), 720u);
    // --until beside --since, both inclusive; a date alone is the whole day; an offset makes a moment.
    EXPECT_EQ(history({"--data-id", "8", "--since", "2026-12-21 00:00:10", "--until", "2026-12-21 00:00:20"})
                  .outLines()
                  .size(),
              3u);
    // Were the bare date read as midnight, just the row at 00:00:00 would match instead of all
    // ten.
    EXPECT_EQ(history({"--data-id", "8", "--until", "2026-12-21"}).outLines().size(), 10u);
    // 01:00:10+01:00 is 00:00:10 UTC, so the bounds take in the rows at 00:00:10 and 00:00:15.
    // Ignoring the offset would put --since after --until.
    EXPECT_EQ(
        history({"--data-id", "8", "--since", "2026-12-21 01:00:10+01:00", "--until", "2026-12-21T00:00:15Z"})
            .outLines()
            .size(),
        2u);

    // Nothing matches: said, and a status of its own.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--since", "2026-12-22"}, std::vector<std::string>{"--data-id", "9999"}}) {
        const ProcessResult none = history(args);
        // Status 3 keeps an empty result apart from the 2 of wrong arguments and the 1 of a file
        // that cannot be used. Standard output stays empty, so a reader of the rows never meets
        // the message.
        EXPECT_EQ(none.exitCode, 3) << args[1];
        EXPECT_EQ(none.out, "");
        EXPECT_NE(none.err.find("devhost: no history rows"), std::string::npos) << none.err;
    }
    EXPECT_NE(history({"--data-id", "9999"}).err.find("no history rows of data id 9999 match in " + db),
              std::string::npos);
}

TEST_F(DevhostHistory, RefusesWithOneReason) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string reason;
    };
    // Wrong arguments end with 2, a file that cannot be written with 1. 2026-02-31 and 24:00:00
    // have the right shape but name no real moment, so checking the pattern is not enough. The
    // missing --data-id is still an argument error, although the ids 7 and 8 in its message come
    // from the database.
    const std::vector<Case> cases = {
        {{"--since", "yesterday"},
         2,
         "--since needs a real date and time, \"YYYY-MM-DD\" or \"YYYY-MM-DD hh:mm:ss\", not \"yesterday\""},
        {{"--since", "2026-02-31"}, 2, "--since needs a real date and time"},
        {{"--until", "2026-12-21 24:00:00"}, 2, "--until needs a real date and time"},
        {{"--since", "2026-12-21", "--until", "2026-12-20"}, 2, "--until is before --since"},
        {{"--signal-map", "x.ini"}, 2, "--signal-map goes with --svg"},
        {{"--frobnicate"}, 2, "unknown argument \"--frobnicate\" (see devhost history --help)"},
        {{"--data-id", "-1"}, 2, "--data-id needs a whole number from 0 to 4294967295, not \"-1\""},
        {{"--csv", "--svg", "x.svg"}, 2, "--csv and --svg exclude each other"},
        {{"--svg", dir + "/x.svg"}, 2, db + " holds data ids 7, 8: choose one with --data-id"},
        {{"--svg", dir + "/none/x.svg", "--data-id", "8"}, 1, "cannot write " + dir + "/none/x.svg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        const ProcessResult result = history(c.args);
        EXPECT_EQ(result.exitCode, c.exitCode);
        // A search, not an equality, since some reasons in the table are just the start of the
        // full message.
        EXPECT_NE(result.err.find("devhost: " + c.reason), std::string::npos) << result.err;
    }
    const ProcessResult missing = runProcess(historyCommand({dir + "/none.db"}), 10s);
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("cannot open history file " + dir + "/none.db: No such file or directory"),
              std::string::npos)
        << missing.err;
    // A plain sqlite3_open creates a missing database, so a mistyped name could leave a new file
    // behind.
    EXPECT_FALSE(std::filesystem::exists(dir + "/none.db")) << "made by reading it";
    const ProcessResult directory = runProcess(historyCommand({dir}), 10s);
    EXPECT_EQ(directory.exitCode, 1);
    EXPECT_NE(directory.err.find("cannot open history file " + dir + ": it is a directory"),
              std::string::npos)
        << directory.err;

    // --help comes after a file name here and still prints the usage on standard output with
    // status 0.
    const ProcessResult help = history({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out.rfind("usage: devhost history FILE.db", 0), 0u) << help.out;
}

// Reading changes nothing: not the tables of an older file, not its bytes,
// and not a file that cannot be written at all.
TEST_F(DevhostHistory, ReadsWithoutChangingTheFile) {
    // This table has no columns beyond the id, time and record. The row must still be printed,
    // with null for batchSize and batchResult, where the newer file gives 0 and false.
    const std::string older = dir + "/older.db";
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(older.c_str(), &raw), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(raw,
                               "CREATE TABLE history (id INTEGER PRIMARY KEY, data_id INTEGER NOT NULL,"
                               " time TEXT NOT NULL, record BLOB NOT NULL);"
                               "CREATE TABLE cache (data_id INTEGER PRIMARY KEY, record BLOB NOT NULL)",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(raw, "INSERT INTO history (data_id, time, record) VALUES (8, ?, ?)", -1, &insert,
                           nullptr);
        std::string time;
        // historyRecord also fills time, so it has to run before the bind below reads it. The 65
        // is seconds into the day, which comes out as 00:01:05.
        const auto record = historyRecord({8, 65, {1, 0, 0, 1}, {1.5f, 2.5f, 3.5f}}, time);
        // SQLITE_TRANSIENT makes SQLite take its own copy of the text and the blob.
        sqlite3_bind_text(insert, 1, time.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_blob(insert, 2, record.data(), static_cast<int>(record.size()), SQLITE_TRANSIENT);
        ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
        // The statement must be finalized first: sqlite3_close refuses while one is open, and the
        // connection would still hold the file during the comparison.
        sqlite3_finalize(insert);
        sqlite3_close(raw);
    }
    // Both files are read whole after the writer has closed and before the command runs, so a
    // difference later can come just from the command.
    const std::string before = read(older), dayBefore = read(db);
    std::filesystem::permissions(older,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
    const ProcessResult rows = runProcess(historyCommand({older}), 10s);
    EXPECT_EQ(rows.exitCode, 0) << rows.err;
    EXPECT_EQ(
        rows.out,
        "{\"dataId\":8,\"time\":\"2026-12-21 00:01:05\",\"states\":[1,0,0,1],\"values\":[1.5,2.5,3.5],"
        "\"restore\":false,\"batchSize\":null,\"batchResult\":null,\"timeUtc\":\"2026-12-21T00:01:05Z\","
        "\"utcOffset\":\"+00:00\"}\n");
    // No --data-id is needed here, because this file holds a single data id; the day's file with 7
    // and 8 is refused without one.
    EXPECT_EQ(runProcess(historyCommand({older, "--svg", dir + "/older.svg"}), 10s).exitCode, 0);
    EXPECT_EQ(history({"--csv"}).exitCode, 0);
    EXPECT_EQ(read(older), before);
    EXPECT_EQ(read(db), dayBefore);
    // SQLite's rollback journal carries this name beside the database, and it belongs to writing.
    EXPECT_FALSE(std::filesystem::exists(older + "-journal"));
}

// Every element's attribute `name`, depth first, for the elements named `tag`.
void collect(const pt::ptree& tree, const std::string& tag, std::vector<const pt::ptree*>& found) {
    // Matches are appended in document order, a parent before what it contains. The pointers lead
    // into tree, which must outlive them, and found is not cleared, so a caller that reuses a
    // vector empties it first.
    for (const auto& child : tree) {
        if (child.first == tag) found.push_back(&child.second);
        collect(child.second, tag, found);
    }
}

// Returns the first match, or nullptr when no group has the id. The default \"\" lets groups
// without an id be passed over, where get without a default would throw.
const pt::ptree* groupWithId(const pt::ptree& tree, const std::string& id) {
    std::vector<const pt::ptree*> groups;
    collect(tree, "g", groups);
    for (const pt::ptree* g : groups)
        if (g->get<std::string>("<xmlattr>.id", "") == id) return g;
    return nullptr;
}

// Counts words between white space, so \"1,2 3,4\" is two points. This relies on pairs written
// without a space after the comma.
std::size_t pointCount(const std::string& points) {
    std::istringstream in(points);
    std::size_t count = 0;
    for (std::string pair; in >> pair;) ++count;
    return count;
}

// The dots of a markers path ("M x,y h0" each) of a class, under a tree.
std::size_t markerCount(const pt::ptree& tree, const std::string& cls) {
    std::vector<const pt::ptree*> paths;
    collect(tree, "path", paths);
    std::size_t count = 0;
    for (const pt::ptree* path : paths)
        if (path->get<std::string>("<xmlattr>.class", "") == cls) {
            const std::string d = path->get<std::string>("<xmlattr>.d");
            // One M opens each dot, so counting the letter counts the dots: \"M1,2 h0M5,6 h0\"
            // gives 2.
            for (char c : d) count += c == 'M';
        }
    return count;
}

// The x of each dot of a markers path, in the order drawn.
std::vector<double> markerXs(const pt::ptree& tree, const std::string& cls) {
    std::vector<const pt::ptree*> paths;
    collect(tree, "path", paths);
    std::vector<double> xs;
    for (const pt::ptree* path : paths)
        if (path->get<std::string>("<xmlattr>.class", "") == cls) {
            const std::string d = path->get<std::string>("<xmlattr>.d");
            // stod stops at the comma, so \"M12.5,40 h0\" yields 12.5. The next search starts one
            // past the M just found, or it would find the same one again.
            for (std::size_t at = d.find('M'); at != std::string::npos; at = d.find('M', at + 1))
                xs.push_back(std::stod(d.substr(at + 1)));
        }
    return xs;
}

// Values keep the order of the document, and the tests take the front as the low end and the back
// as the high end. A missing axis gives an empty list.
std::vector<double> axisTicks(const pt::ptree& root, const std::string& id) {
    std::vector<double> values;
    const pt::ptree* axis = groupWithId(root, id);
    if (axis == nullptr) return values;
    std::vector<const pt::ptree*> texts;
    collect(*axis, "text", texts);
    for (const pt::ptree* text : texts)
        if (text->get<std::string>("<xmlattr>.class", "") == "tick")
            values.push_back(std::stod(text->data()));
    return values;
}

// Matches a whole class or a whole id, so one helper serves repeated texts such as \"tick\" and
// single ones such as \"title\". Asking for \"title\" does not pick up \"x-title\".
std::vector<std::string> textsOf(const pt::ptree& tree, const std::string& cls) {
    std::vector<const pt::ptree*> texts;
    collect(tree, "text", texts);
    std::vector<std::string> found;
    for (const pt::ptree* text : texts)
        if (text->get<std::string>("<xmlattr>.class", "") == cls ||
            text->get<std::string>("<xmlattr>.id", "") == cls)
            found.push_back(text->data());
    return found;
}

TEST_F(DevhostHistory, DrawsADayAsLinesAndStepsWithAxesAndALegend) {
    const std::string svg = dir + "/day.svg";
    const ProcessResult result = history({"--data-id", "7", "--svg", svg});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.err.find("drew 16560 records of data id 7 into " + svg), std::string::npos)
        << result.err;
    pt::ptree doc;
    // read_xml throws on XML that is not well formed, so parsing is itself a check. root and the
    // pointers collected below lead into doc.
    pt::read_xml(svg, doc);
    const pt::ptree& root = doc.get_child("svg");
    EXPECT_EQ(root.get<std::string>("<xmlattr>.xmlns"), "http://www.w3.org/2000/svg");

    // Each analog value: one line before the missing hour and one after, a point per round.
    for (int k = 1; k <= 3; ++k) {
        const pt::ptree* line = groupWithId(root, "value-" + std::to_string(k));
        ASSERT_NE(line, nullptr) << k;
        std::vector<const pt::ptree*> polylines;
        collect(*line, "polyline", polylines);
        // Two polylines mean that the line breaks at the missing hour instead of bridging it.
        ASSERT_EQ(polylines.size(), 2u) << k;
        // Twelve hours of 720 rounds come before the gap and eleven after it. Together they are
        // the 23 * 720 = 16560 marks, so no point is thinned out.
        EXPECT_EQ(pointCount(polylines[0]->get<std::string>("<xmlattr>.points")), 12u * 720) << k;
        EXPECT_EQ(pointCount(polylines[1]->get<std::string>("<xmlattr>.points")), 11u * 720) << k;
        EXPECT_EQ(markerCount(*line, "markers"), 23u * 720) << k;
    }
    // State 1 turns every hour: a step (two points) per turn, and the ends.
    const pt::ptree* state1 = groupWithId(root, "state-1");
    ASSERT_NE(state1, nullptr);
    std::vector<const pt::ptree*> steps;
    collect(*state1, "polyline", steps);
    ASSERT_EQ(steps.size(), 2u);
    // Twelve hours before the gap hold eleven turns. Two points for each and one at either end
    // make 24, however many rounds lie between.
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
    // Nine ticks cover 0 to 24 hours in steps of three. The last falls on the next midnight, so it
    // shows a date again.
    EXPECT_EQ(ticks, (std::vector<std::string>{"2026-12-21 00:00 +00:00", "03:00", "06:00", "09:00", "12:00",
                                               "15:00", "18:00", "21:00", "2026-12-22 00:00"}));
    EXPECT_NE(title.find("local time of the records (UTC+00:00); ticks every 3 h"), std::string::npos)
        << title;

    // Each value has its own axis, which spans that value alone.
    const double spans[3][2] = {{15, 25}, {-10, 10}, {-3.25, -2.25}};
    // Ticks need not fall on the extremes, so each end may be off by a third of the span. For 15
    // to 25 that is 3.33: the first tick lies between 11.67 and 18.33, the last between 21.67 and
    // 28.33. An axis shared with the other values would miss this.
    for (int k = 0; k < 3; ++k) {
        const std::vector<double> values = axisTicks(root, "y-axis-" + std::to_string(k + 1));
        // Fatal, because front and back of an empty list are undefined.
        ASSERT_GE(values.size(), 3u) << k;
        EXPECT_LE(values.front(), spans[k][0] + (spans[k][1] - spans[k][0]) / 3) << k;
        EXPECT_GE(values.front(), spans[k][0] - (spans[k][1] - spans[k][0]) / 3) << k;
        EXPECT_GE(values.back(), spans[k][1] - (spans[k][1] - spans[k][0]) / 3) << k;
        EXPECT_LE(values.back(), spans[k][1] + (spans[k][1] - spans[k][0]) / 3) << k;
    }

    // The legend names the seven lines.
    const pt::ptree* legend = groupWithId(root, "legend");
    ASSERT_NE(legend, nullptr);
    // texts still holds the labels of the time axis, and collect would add to them.
    texts.clear();
    collect(*legend, "text", texts);
    std::vector<std::string> names;
    for (const pt::ptree* text : texts) names.push_back(text->data());
    // Three analog names come first, then four binary ones, and the mark for restored rounds is
    // the eighth entry.
    EXPECT_EQ(names,
              (std::vector<std::string>{"analog-input 19224", "analog-input 10476", "analog-input 10473",
                                        "binary-input 10143", "binary-input 10158", "binary-input 10152",
                                        "binary-input 10170", "restored round"}));
    const pt::ptree* titleText = nullptr;
    std::vector<const pt::ptree*> all;
    collect(root, "text", all);
    for (const pt::ptree* text : all)
        if (text->get<std::string>("<xmlattr>.id", "") == "title") titleText = text;
    ASSERT_NE(titleText, nullptr);
    EXPECT_EQ(titleText->data(),
              "data id 7: 16560 records, 2026-12-21 00:00:00 +00:00 to 2026-12-21 23:59:55 +00:00");
}

}  // namespace

namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Adds a second database of small, awkward series to the one of the base class. Each data id in it
// is a case of its own, so a chart is drawn from one id at a time.
class DevhostChartCases : public DevhostHistory {
protected:
    void SetUp() override {
        DevhostHistory::SetUp();
        sparse = dir + "/sparse.db";
        // The second field is seconds from 2026-12-21 00:00:00, so 600 is 00:10:00. The true that
        // ends one row marks it as restored, and the tests count on there being just one in data
        // id 20.
        std::vector<FakeHistoryRow> rows = {
            // A lone round, ten minutes before the next ones.
            {20, 0, {1, 0, 0, 0}, {5, kNan, 1}},
            // Value 1 between values that are not numbers; value 2 large enough to flatten any shared axis.
            {20, 600, {1, 1, 0, 0}, {kNan, 4.29e9f, 2}},
            {20, 605, {0, 1, 0, 0}, {6, 4.29e9f, 3}},
            {20, 610, {0, 1, 0, 0}, {kNan, -kInf, 4}},
            {20, 615, {0, 1, 1, 0}, {7, kInf, 5}, true},
            // Value 1 never a number.
            {21, 0, {0, 0, 0, 0}, {kNan, 1, 2}},
            {21, 5, {0, 0, 0, 0}, {kNan, 1, 2}},
            {21, 10, {0, 0, 0, 0}, {kNan, 1, 2}},
            // One record.
            {22, 40, {1, 1, 1, 1}, {1, 2, 3}},
        };
        // A fall-back night at 10-minute rounds: 01:50 to 02:50 in summer time, 02:00 to 03:10 in winter
        // time.
        for (int minute = 110; minute <= 170; minute += 10)
            rows.push_back(
                {30, fakeSeconds("2026-10-25 00:00:00") + minute * 60, {0, 0, 0, 0}, {1, 2, 3}, false, 7200});
        // The loop above adds seven rounds and this one eight, fifteen in all. Local times 02:00
        // to 02:50 occur in both and differ just by their offset of 7200 or 3600 seconds. 02:50 at
        // +02:00 is 00:50 UTC and 02:00 at +01:00 is 01:00 UTC, so the rounds stay ten minutes
        // apart across the change.
        for (int minute = 120; minute <= 190; minute += 10)
            rows.push_back(
                {30, fakeSeconds("2026-10-25 00:00:00") + minute * 60, {0, 0, 0, 0}, {1, 2, 3}, false, 3600});
        writeHistory(sparse, rows);
    }
    // Draws one data id and returns the parsed chart. The file is named after the id, so drawing
    // the same id again replaces it. The run is kept in last for tests that read its messages.
    pt::ptree draw(std::uint32_t dataId, std::vector<std::string> extra = {}) {
        const std::string svg = dir + "/chart-" + std::to_string(dataId) + ".svg";
        std::vector<std::string> args = {sparse, "--data-id", std::to_string(dataId), "--svg", svg};
        args.insert(args.end(), extra.begin(), extra.end());
        last = runProcess(historyCommand(args), 60s);
        // EXPECT is used because ASSERT cannot return from a function that has a result. If no
        // file was written, read_xml throws next and ends the test.
        EXPECT_EQ(last.exitCode, 0) << last.err;
        pt::ptree doc;
        pt::read_xml(svg, doc);
        return doc;
    }
    std::string sparse;
    ProcessResult last;
};

TEST_F(DevhostChartCases, EveryPointIsAMarkAndWhatIsNotANumberIsDrawnApart) {
    const pt::ptree doc = draw(20);
    const pt::ptree& root = doc.get_child("svg");
    const pt::ptree* value1 = groupWithId(root, "value-1");
    const pt::ptree* value2 = groupWithId(root, "value-2");
    ASSERT_NE(value1, nullptr);
    ASSERT_NE(value2, nullptr);
    // The lone round and the value between nans join nothing: their marks are all there is.
    std::vector<const pt::ptree*> lines;
    collect(*value1, "polyline", lines);
    EXPECT_TRUE(lines.empty());
    // Value 1 runs 5, nan, 6, nan, 7: three numbers, none next to another, and two nans.
    EXPECT_EQ(markerCount(*value1, "markers"), 3u);
    EXPECT_EQ(markerCount(*value1, "nan-markers"), 2u);
    // Value 2 runs nan, 4.29e9, 4.29e9, -inf, inf, so nan and infinity are counted under separate
    // marks, and both infinities share one.
    EXPECT_EQ(markerCount(*value2, "markers"), 2u);
    EXPECT_EQ(markerCount(*value2, "nan-markers"), 1u);
    EXPECT_EQ(markerCount(*value2, "inf-markers"), 2u);
    EXPECT_EQ(markerCount(*groupWithId(root, "value-3"), "markers"), 5u);
    for (int k = 1; k <= 4; ++k)
        EXPECT_EQ(markerCount(*groupWithId(root, "state-" + std::to_string(k)), "markers"), 5u) << k;
    // 4.29e9 has an axis of its own; value 1's stays near its values.
    EXPECT_LE(axisTicks(root, "y-axis-1").back(), 10);
    // With a shared scale one of these two limits would fail, since value 1 stays below 10.
    EXPECT_GE(axisTicks(root, "y-axis-2").back(), 4e9);
    // The restored round is marked across the panels.
    std::vector<const pt::ptree*> restored;
    collect(*groupWithId(root, "restored"), "line", restored);
    EXPECT_EQ(restored.size(), 1u);
    // Values 1 and 2 have gaps but some finite numbers, so the notice must not appear.
    EXPECT_TRUE(textsOf(root, "no-values").empty());

    const pt::ptree allNan = draw(21);
    // One notice, not three: values 2 and 3 of this data id are finite. The nan rounds are still
    // marked, as the next check shows.
    EXPECT_EQ(textsOf(allNan.get_child("svg"), "no-values"),
              (std::vector<std::string>{"no finite value: 3 nan, 0 infinite"}));
    EXPECT_EQ(markerCount(*groupWithId(allNan.get_child("svg"), "value-1"), "nan-markers"), 3u);

    // A single record leaves both the time span and the span of each value at zero, which a scale
    // must not divide by. One mark for each value shows that the chart still comes out.
    const pt::ptree one = draw(22);
    for (int k = 1; k <= 3; ++k)
        EXPECT_EQ(markerCount(*groupWithId(one.get_child("svg"), "value-" + std::to_string(k)), "markers"),
                  1u);
    EXPECT_EQ(textsOf(one.get_child("svg"), "title"),
              (std::vector<std::string>{
                  "data id 22: 1 record, 2026-12-21 00:00:40 +00:00 to 2026-12-21 00:00:40 +00:00"}));

    // --until beside --since picks the rows drawn.
    draw(20, {"--since", "2026-12-21 00:10:00", "--until", "2026-12-21 00:10:05"});
    // The bounds take in the rounds at 600 and 605 seconds. The chart itself is dropped, as the
    // count in the message is enough.
    EXPECT_NE(last.err.find("drew 2 records of data id 20"), std::string::npos) << last.err;
}

TEST_F(DevhostChartCases, AFallBackNightIsDrawnInOrderWithItsOffsets) {
    const pt::ptree doc = draw(30);
    const pt::ptree& root = doc.get_child("svg");
    // Fifteen rounds ten minutes apart: evenly spaced marks, left to right.
    const std::vector<double> xs = markerXs(*groupWithId(root, "value-1"), "markers");
    ASSERT_EQ(xs.size(), 15u);
    // Gaps are compared with the first one, hence the start at 2, and 0.25 allows for rounded
    // coordinates. Placed by local time alone, the mark after 02:50 would jump back to 02:00.
    for (std::size_t i = 2; i < xs.size(); ++i) EXPECT_NEAR(xs[i] - xs[i - 1], xs[1] - xs[0], 0.25) << i;
    // Equal gaps could also be zero or run leftwards, so the direction is checked apart.
    EXPECT_GT(xs[1], xs[0]);
    EXPECT_EQ(
        textsOf(root, "title"),
        (std::vector<std::string>{"data id 30: 15 records, 2026-10-25 01:50:00 +02:00 to 2026-10-25 03:10:00 "
                                  "+01:00"}));
    const std::vector<std::string> title = textsOf(root, "x-title");
    ASSERT_EQ(title.size(), 1u);
    // The axis title gives the first offset and then the local time at which the second begins,
    // already written in the new offset.
    EXPECT_NE(title[0].find("UTC+02:00, from 2026-10-25 02:00:00 UTC+01:00"), std::string::npos) << title[0];
    // The ticks read local time, with the offset where it changes.
    const std::vector<std::string> ticks = textsOf(*groupWithId(root, "x-axis"), "tick");
    ASSERT_FALSE(ticks.empty());
    EXPECT_NE(ticks.front().find("+02:00"), std::string::npos) << ticks.front();
    EXPECT_TRUE(std::any_of(ticks.begin(), ticks.end(), [](const std::string& tick) {
        return tick.find("+01:00") != std::string::npos;
    }));
}

TEST_F(DevhostChartCases, SeriesAreNamedByObjectAndBySignalWhereTheMapNamesOne) {
    // Entries are keyed by object number, with the name after the comma. The key supplyFan is no
    // number and must be passed over without spoiling the rest. The two named objects sit in
    // different sections, one an analog input and one a binary input.
    const std::string map =
        write("ini/morvak7.ini",
              "[AI]\n19224 = 101900101,Supply air temperature\nsupplyFan = 1,not a point\n"
              "[ALARM]\n10143 = 101001001,Fan fault\n");
    const pt::ptree doc = draw(20, {"--signal-map", map});
    std::vector<const pt::ptree*> texts;
    collect(*groupWithId(doc.get_child("svg"), "legend"), "text", texts);
    std::vector<std::string> names;
    for (const pt::ptree* text : texts) names.push_back(text->data());
    // Objects that the map does not name keep their plain label, so a partial map is enough.
    EXPECT_EQ(names, (std::vector<std::string>{
                         "analog-input 19224: Supply air temperature", "analog-input 10476",
                         "analog-input 10473", "binary-input 10143: Fan fault", "binary-input 10158",
                         "binary-input 10152", "binary-input 10170", "restored round"}));
    // Run directly, because draw expects success. A signal map that cannot be read stops the
    // command with 1, the status for files, instead of giving a chart without names.
    const ProcessResult broken =
        runProcess(historyCommand({sparse, "--data-id", "20", "--svg", dir + "/x.svg", "--signal-map",
                                   dir + "/none.ini"}),
                   10s);
    EXPECT_EQ(broken.exitCode, 1);
    EXPECT_NE(broken.err.find("cannot read signal map " + dir + "/none.ini"), std::string::npos)
        << broken.err;
}

}  // namespace
