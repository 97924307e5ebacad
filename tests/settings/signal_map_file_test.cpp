// Mode 1: the search for the signal-map file, its AI and ALARM sections, the
// log lines and the dump, and the errors that leave InitSetting.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <json/value.h>
#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/ini_parser.hpp>

#include "settings/SettingsFixture.h"
#include "support/CapturedLines.h"

namespace {

using AiMap = std::map<std::string, std::pair<std::string, std::string>>;
using AlarmMap = std::map<std::string, std::string>;

// Tests use load() when the call should succeed and call InitSetting with modeOne() themselves
// when it should throw, because load() returns its lines only after a normal return.
class SettingsSignalMapFile : public SettingsFixture {
protected:
    // Loads in mode 1 and returns the lines written.
    Lines load() {
        CapturedStdout out;
        EXPECT_TRUE(device->InitSetting(modeOne()));
        return out.lines();
    }
    static Json::Value modeOne() { return parseJson(R"({"appSetting": {"b_mode": "1"}})"); }
    // A file that names itself in its one AI entry and its one ALARM entry.
    static std::string fileNaming(const std::string& tag) {
        // With the tag "ini/42.ini" the AI entry "which" holds the pair "ini/42.ini" and "from
        // ini/42.ini", and the ALARM entry "which" holds "ini/42.ini". The stored maps therefore
        // tell which file was read, apart from what the log says.
        return "[AI]\nwhich = " + tag + ",from " + tag + "\n[ALARM]\nwhich = " + tag + "\n";
    }
};

// The paths in files are created relative to the fresh working directory, while chosen is spelled
// as the log prints it, with a leading "./".
struct SearchCase {
    const char* name;
    std::vector<std::string> files;
    std::string chosen;  // empty: none exists
};

TEST_F(SettingsSignalMapFile, TheFirstExistingCandidateIsChosenAndOnlyAnIniIsRead) {
    // Taken together the rows rank the candidates: ini/ comes before ini/varden/, the data id
    // comes before the model name within a directory, and ".yaml" comes before ".ini" for the same
    // name. A found ".yaml" ends the search even when a readable ".ini" waits further down. The
    // row with "Morvak7.ini" relies on a file system that tells upper from lower case.
    const std::vector<SearchCase> cases = {
        {"only the last", {"ini/varden/morvak7.ini"}, "./ini/varden/morvak7.ini"},
        {"data id before model", {"ini/morvak7.ini", "ini/42.ini"}, "./ini/42.ini"},
        {"yaml shadows ini", {"ini/42.ini", "ini/42.yaml"}, "./ini/42.yaml"},
        {"model yaml before model ini", {"ini/morvak7.ini", "ini/morvak7.yaml"}, "./ini/morvak7.yaml"},
        {"ini/ before ini/varden/", {"ini/varden/42.ini", "ini/morvak7.ini"}, "./ini/morvak7.ini"},
        {"a yaml stops the search", {"ini/morvak7.yaml", "ini/varden/42.ini"}, "./ini/morvak7.yaml"},
        {"varden data id before varden model",
         {"ini/varden/morvak7.ini", "ini/varden/42.ini"},
         "./ini/varden/42.ini"},
        {"varden yaml shadows varden ini",
         {"ini/varden/42.ini", "ini/varden/42.yaml"},
         "./ini/varden/42.yaml"},
        {"varden model yaml",
         {"ini/varden/morvak7.ini", "ini/varden/morvak7.yaml"},
         "./ini/varden/morvak7.yaml"},
        {"other names are no candidates", {"ini/43.ini", "ini/varden/Morvak7.ini", "42.ini"}, ""},
        {"none exists", {}, ""},
    };
    for (const SearchCase& c : cases) {
        SCOPED_TRACE(c.name);
        freshStart();
        // The length test in the loop keeps size() - 5 from wrapping around for a name shorter
        // than the suffix, where substr would throw.
        for (const std::string& file : c.files) {
            // A ".yaml" is no INI text: reading one would throw.
            writeFile(file, file.size() > 5 && file.substr(file.size() - 5) == ".yaml" ? "which: yaml\n"
                                                                                       : fileNaming(file));
        }
        const Lines lines = load();
        // There are three outcomes: no candidate at all, a ".yaml" that is named in the log but
        // not read, and an ".ini" that is read into both maps.
        if (c.chosen.empty()) {
            EXPECT_EQ(lines, (Lines{"InitSetting 42 b_mode_:1", "data_id:42 model:morvak7 b ini not found",
                                    "parse ini/yaml filename:"}));
            {
                LayerDriver::Hold hold(*device);
                EXPECT_TRUE(device->aiSignalMap_.empty());
            }
        } else if (c.chosen.substr(c.chosen.size() - 5) == ".yaml") {
            // "AI 42" is the heading of the dump. It is written here with no entries below it,
            // whereas the case without a file does not reach the dump at all.
            EXPECT_EQ(lines,
                      (Lines{"InitSetting 42 b_mode_:1", "parse ini/yaml filename:" + c.chosen, "AI 42"}));
            {
                LayerDriver::Hold hold(*device);
                EXPECT_TRUE(device->aiSignalMap_.empty());
                EXPECT_TRUE(device->alarmSignalIdMap_.empty());
            }
        } else {
            // Drops the leading "./", so "./ini/42.ini" becomes "ini/42.ini", the tag that
            // fileNaming wrote into that file.
            const std::string tag = c.chosen.substr(2);
            EXPECT_EQ(lines, (Lines{"InitSetting 42 b_mode_:1", "parse ini/yaml filename:" + c.chosen,
                                    "alarmSignalIdMap_ which : " + tag, "AI 42",
                                    "first:which second:" + tag + " name:from " + tag}));
            {
                LayerDriver::Hold hold(*device);
                EXPECT_EQ(device->aiSignalMap_, (AiMap{{"which", {tag, "from " + tag}}}));
                EXPECT_EQ(device->alarmSignalIdMap_, (AlarmMap{{"which", tag}}));
            }
        }
        // The host's InitSetting is reached in all three outcomes, so finding no file is not an
        // error.
        EXPECT_EQ(hostSettings().size(), 1u);
    }
}

TEST_F(SettingsSignalMapFile, ValuesSplitAtTheFirstCommaWithNothingTrimmedAroundIt) {
    // The INI parser trims the blanks at both ends of a key and of a value, so the blanks that
    // survive are the ones next to the comma: "101001003 , spaced name" splits into "101001003 "
    // and " spaced name". An AI value without a comma serves as both id and name. An ALARM value
    // keeps just the part before its first comma, so "901,extra,more" becomes "901".
    writeFile("ini/42.ini",
              "; written by hand\n"
              "[AI]\n"
              "plain = 101001001\n"
              "two = 101001002,name,with comma\n"
              "  blanks =  101001003 , spaced name  \n"
              "empty =\n"
              "Lead = ,only a name\n"
              "[OTHER]\n"
              "ignored = 1,2\n"
              "[ALARM]\n"
              "z9 = 901,extra,more\n"
              "a1 = 902\n"
              "m5 =\n"
              "b2 = 903 ,x\n");
    // The keys of [OTHER] appear nowhere. "Lead" is listed before "blanks" because upper-case
    // letters sort before lower-case ones byte by byte.
    EXPECT_EQ(load(), (Lines{
                          "InitSetting 42 b_mode_:1",
                          "parse ini/yaml filename:./ini/42.ini",
                          // ALARM in file order
                          "alarmSignalIdMap_ z9 : 901",
                          "alarmSignalIdMap_ a1 : 902",
                          "alarmSignalIdMap_ m5 : ",
                          "alarmSignalIdMap_ b2 : 903 ",
                          // the dump in byte-wise key order
                          "AI 42",
                          "first:Lead second: name:only a name",
                          "first:blanks second:101001003  name: spaced name",
                          "first:empty second: name:",
                          "first:plain second:101001001 name:101001001",
                          "first:two second:101001002 name:name,with comma",
                      }));
    {
        LayerDriver::Hold hold(*device);
        EXPECT_EQ(device->aiSignalMap_, (AiMap{{"Lead", {"", "only a name"}},
                                               {"blanks", {"101001003 ", " spaced name"}},
                                               {"empty", {"", ""}},
                                               {"plain", {"101001001", "101001001"}},
                                               {"two", {"101001002", "name,with comma"}}}));
        EXPECT_EQ(device->alarmSignalIdMap_,
                  (AlarmMap{{"a1", "902"}, {"b2", "903 "}, {"m5", ""}, {"z9", "901"}}));
    }
}

TEST_F(SettingsSignalMapFile, AReloadAddsAndReplacesByKeyAndKeepsWhatTheFileLost) {
    // The two files share the key c, while b is in the first alone and a in the second alone, so
    // one reload covers replacing, keeping and adding.
    writeFile("ini/42.ini",
              "[AI]\nb = 1000000b1,old b\nc = 1000000c1,old c\n"
              "[ALARM]\nb = 900b\nc = 900c\n");
    load();
    // writeFile truncates, so b is really gone from the file and can come back only from the maps.
    writeFile("ini/42.ini",
              "[AI]\nc = 1000000c2,new c\na = 1000000a2,new a\n"
              "[ALARM]\nc = 901c\n");
    // The alarm lines follow the file just read, so b is absent there, while the dump walks the
    // whole stored map and still lists b with its old values.
    EXPECT_EQ(load(), (Lines{
                          "InitSetting 42 b_mode_:1",
                          "parse ini/yaml filename:./ini/42.ini",
                          "alarmSignalIdMap_ c : 901c",
                          "AI 42",
                          "first:a second:1000000a2 name:new a",
                          "first:b second:1000000b1 name:old b",
                          "first:c second:1000000c2 name:new c",
                      }));
    {
        LayerDriver::Hold hold(*device);
        EXPECT_EQ(device->alarmSignalIdMap_, (AlarmMap{{"b", "900b"}, {"c", "901c"}}));
    }

    // A found ".yaml" reads nothing, but the dump still lists what is stored.
    writeFile("ini/42.yaml", "a: 1\n");
    // The ".ini" is still present but is now shadowed by the ".yaml". No alarm line appears, since
    // those are written while an ALARM section is read.
    EXPECT_EQ(load(), (Lines{
                          "InitSetting 42 b_mode_:1",
                          "parse ini/yaml filename:./ini/42.yaml",
                          "AI 42",
                          "first:a second:1000000a2 name:new a",
                          "first:b second:1000000b1 name:old b",
                          "first:c second:1000000c2 name:new c",
                      }));

    // Another mode empties neither map.
    {
        CapturedStdout out;
        device->InitSetting(parseJson(R"({"appSetting": {"b_mode": "5"}})"));
    }
    {
        LayerDriver::Hold hold(*device);
        // The AI map holds a, b and c, and the alarm map holds b and c, because the second file
        // brought no ALARM entry for a.
        EXPECT_EQ(device->aiSignalMap_.size(), 3u);
        EXPECT_EQ(device->alarmSignalIdMap_.size(), 2u);
    }
}

TEST_F(SettingsSignalMapFile, InModesThreeAndFiveNoFileIsSearched) {
    // Mode 1 would choose this file, so the missing "parse ini/yaml filename:" line and the empty
    // map show that the search did not run.
    writeFile("ini/42.ini", fileNaming("x"));
    CapturedStdout out;
    device->InitSetting(parseJson(R"({"appSetting": {"b_mode": "3"}})"));
    device->InitSetting(parseJson(R"({"appSetting": {"b_mode": "5"}})"));
    EXPECT_EQ(out.lines(), (Lines{"InitSetting 42 b_mode_:3", "here 1", "InitSetting 42 b_mode_:5"}));
    {
        LayerDriver::Hold hold(*device);
        EXPECT_TRUE(device->aiSignalMap_.empty());
    }
}

// The message is the bare text from Boost's INI parser, without the file name and line that what()
// adds, so these rows depend on Boost's wording.
struct MalformedCase {
    const char* text;
    const char* message;
};

// A file that fails to parse stores nothing; the exception leaves InitSetting
// before the dump and before the host's InitSetting, with the mode changed.
TEST_F(SettingsSignalMapFile, AFileThatFailsToParseThrowsAndStoresNothing) {
    // In every row a valid AI entry k stands before the faulty line. If entries were stored while
    // the text was still being parsed, k would turn up in the map.
    const std::vector<MalformedCase> cases = {
        {"[AI]\nk = 100000001\n[ALARM\nk = 9\n", "unmatched '['"},
        {"[AI]\nk = 100000001\n[ALARM]\nk = 9\n[AI]\nj = 2\n", "duplicate section name"},
        {"[AI]\nk = 100000001\njust text\n[ALARM]\nk = 9\n", "'=' character not found in line"},
        {"[AI]\nk = 100000001\n= 5\n[ALARM]\nk = 9\n", "key expected"},
        {"[AI]\nk = 100000001\n[ALARM]\nk = 9\nk = 10\n", "duplicate key name"},
    };
    for (const MalformedCase& c : cases) {
        SCOPED_TRACE(c.message);
        freshStart();
        {
            LayerDriver::Hold hold(*device);
            // An entry from before the call must survive unchanged, which separates "stores
            // nothing new" from "empties the map".
            device->aiSignalMap_["kept"] = {"100000000", "kept"};
            device->b_mode_ = 5;
        }
        writeFile("ini/42.ini", c.text);
        CapturedStdout out;
        try {
            // A try block is used instead of EXPECT_THROW because the message of the exception is
            // checked as well. The ADD_FAILURE after the call catches a normal return.
            device->InitSetting(modeOne());
            ADD_FAILURE() << "no exception";
        } catch (const boost::property_tree::ini_parser::ini_parser_error& error) {
            EXPECT_EQ(error.message(), c.message);
        }
        // The file name is logged before the file is opened, so the log still tells which file
        // failed.
        EXPECT_EQ(out.lines(), (Lines{"InitSetting 42 b_mode_:1", "parse ini/yaml filename:./ini/42.ini"}));
        {
            LayerDriver::Hold hold(*device);
            EXPECT_EQ(device->aiSignalMap_, (AiMap{{"kept", {"100000000", "kept"}}}));
            EXPECT_TRUE(device->alarmSignalIdMap_.empty());
            EXPECT_EQ(device->b_mode_, 1);
        }
        EXPECT_TRUE(hostSettings().empty());
    }
}

// Root reads any file: under root the load runs as an unprivileged user, for
// whom a file of mode 0 is unreadable.
class UnprivilegedWhileAlive {
public:
    // Changes the effective user id alone. The real id stays 0, which is what allows the
    // destructor to switch back. A process that is not root is left as it is.
    UnprivilegedWhileAlive() {
        if (geteuid() != 0) return;
        if (seteuid(65534) == 0) dropped_ = true;
    }
    // A destructor cannot fail the test by returning a result, and going on would run the later
    // tests as the wrong user, so the process ends if root cannot be regained.
    ~UnprivilegedWhileAlive() {
        if (dropped_ && seteuid(0) != 0) std::abort();
    }
    // False in just one situation: the process started as root and could not drop it, so a file of
    // mode 0 would still be readable.
    bool usable() const { return dropped_ || geteuid() != 0; }

private:
    // Records that this object made the switch. Without it the destructor would call seteuid(0)
    // for an ordinary user too, fail, and abort.
    bool dropped_ = false;
};

TEST_F(SettingsSignalMapFile, AnUnreadableFileIsStillChosenAndCannotBeOpened) {
    // The second file is readable and next in line, so a search that fell back to it would return
    // normally and reach the ADD_FAILURE below.
    writeFile("ini/42.ini", fileNaming("first"));
    writeFile("ini/morvak7.ini", fileNaming("second"));
    ASSERT_EQ(chmod("ini/42.ini", 0), 0);
    // mkdtemp creates the directory with mode 0700, which would keep the unprivileged user from
    // reaching ini/ at all. Both directories are opened so that the file's own mode is what stops
    // the read.
    ASSERT_EQ(chmod(".", 0755), 0);
    ASSERT_EQ(chmod("ini", 0755), 0);
    CapturedStdout out;
    {
        // The block ends the switch before the remaining checks and before TearDown, which has to
        // remove a directory owned by the original user. A failed ASSERT inside also runs the
        // destructor on its way out.
        UnprivilegedWhileAlive user;
        ASSERT_TRUE(user.usable());
        try {
            device->InitSetting(modeOne());
            ADD_FAILURE() << "no exception";
        } catch (const boost::property_tree::ini_parser::ini_parser_error& error) {
            EXPECT_EQ(error.message(), "cannot open file");
        }
    }
    EXPECT_EQ(out.lines(), (Lines{"InitSetting 42 b_mode_:1", "parse ini/yaml filename:./ini/42.ini"}));
    {
        LayerDriver::Hold hold(*device);
        EXPECT_TRUE(device->aiSignalMap_.empty());
    }
    EXPECT_TRUE(hostSettings().empty());
}

// storedAi is what the AI map holds after the exception, which need not be empty.
struct MissingSectionCase {
    const char* name;
    const char* text;
    AiMap storedAi;
};

TEST_F(SettingsSignalMapFile, AMissingOrEmptySectionThrowsNoSuchNode) {
    // The AI section is stored before the ALARM section is looked up. Without AI nothing is
    // stored, but without ALARM the AI entries stay although the call throws. A header with no
    // keys leaves no node in the parsed tree, so it behaves like a section that is absent.
    const std::vector<MissingSectionCase> cases = {
        {"no AI", "[ALARM]\nk = 9\n", {}},
        {"AI header without keys", "[AI]\n; nothing\n[ALARM]\nk = 9\n", {}},
        {"no ALARM", "[AI]\nk = 100000001,name\n", {{"k", {"100000001", "name"}}}},
        {"ALARM header without keys",
         "[AI]\nk = 100000001,name\nj = 100000002\n[ALARM]\n",
         {{"j", {"100000002", "100000002"}}, {"k", {"100000001", "name"}}}},
    };
    for (const MissingSectionCase& c : cases) {
        SCOPED_TRACE(c.name);
        freshStart();
        writeFile("ini/42.ini", c.text);
        CapturedStdout out;
        try {
            device->InitSetting(modeOne());
            ADD_FAILURE() << "no exception";
        } catch (const boost::property_tree::ptree_bad_path& error) {
            // rfind with start position 0 can match only at the very beginning, so this is a
            // prefix test. The rest of the text, which names the path, is left open.
            EXPECT_EQ(std::string(error.what()).rfind("No such node", 0), 0u) << error.what();
        }
        // No alarm line, no dump.
        EXPECT_EQ(out.lines(), (Lines{"InitSetting 42 b_mode_:1", "parse ini/yaml filename:./ini/42.ini"}));
        {
            LayerDriver::Hold hold(*device);
            EXPECT_EQ(device->aiSignalMap_, c.storedAi);
            // Empty even in the first two rows, whose files have a valid ALARM entry: the failed
            // AI lookup comes first and ends the load.
            EXPECT_TRUE(device->alarmSignalIdMap_.empty());
        }
        EXPECT_TRUE(hostSettings().empty());
    }
}

}  // namespace
