/*
 * Runs the toolkit's file helpers against real files in temporary folders and compares bytes,
 * record counts and error messages with what is expected. Two expectations are computed rather
 * than written out: a Python interpreter gives the one for the line writer, and
 * tail_by_whole_read, a plain reading of the whole text, gives the one for the backward tail
 * reader. The refusal tests share one pattern: put a bad file or lock in place, call a reader or
 * append_jsonl, then check both the error text and what is left on disk. Tests that touch files
 * build their own folder, so none depends on another's leftovers.
 */
#include "pipeline/orchestrator/toolkit_files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "common/fs.h"
#include "common/launch_test_support.h"
#include "common/process.h"
#include "common/test_support.h"
#include "common/text.h"
#include "pipeline/modules/build/python_source.h"

namespace pipeline::orchestrator {
namespace {

using common::Json;

TEST(ToolkitFilesTest, LineWriterMatchesPythonJsonDumpsWithoutAsciiEscapes) {
    const Json record{{"id", "task_1a2b3c4d"},
                      {"title", "สร้าง API \"quoted\" \\ tab\t"},
                      {"created_at", 1700000000.5},
                      {"small", 1.5e-05},
                      {"big", 1e16},
                      {"tenth", 0.1},
                      {"priority", 3},
                      {"started_at", nullptr},
                      {"depends_on", Json::array({"a", "b"})},
                      {"flag", true},
                      {"nested", Json{{"emoji", "😀"}, {"empty", Json::array()}}}};
    const std::string line = jsonl_line(record);
    common::ProcessOptions options;
    // Python parses the line and writes it again, so the expected text is derived from the line
    // itself. Equality therefore checks the form of the text: separators, escapes and numbers,
    // such as 1e16 written as 1e+16.
    options.stdin_data = line;
    const auto r = common::testing::run_from_test({common::python_interpreter(), "-I", "-c",
                                "import json,sys\n"
                                "sys.stdout.write(json.dumps(json.loads(sys.stdin.buffer.read().decode()),"
                                " ensure_ascii=False))"},
                               options);
    ASSERT_TRUE(r.ok()) << r.err;
    EXPECT_EQ(line, r.out);
}

TEST(ToolkitFilesTest, ReadsAndAppendsWithBlankLinesBetweenRecords) {
    common::testing::TempRoot root;
    const auto path = root.path() / "data" / "x.jsonl";
    std::filesystem::create_directories(path.parent_path());
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes it, so
    // the bytes are on disk before load_jsonl opens the file. A named stream would have to be
    // closed first.
    std::ofstream(path) << "{\"a\": 1}\n\n  \n{\"b\": 2}\n";
    EXPECT_EQ(load_jsonl(path).records.size(), 2u);  // blank lines are no records and no fault
    append_jsonl(path, Json{{"c", "ไทย"}});
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "{\"a\": 1}\n\n  \n{\"b\": 2}\n{\"c\": \"ไทย\"}\n");
    EXPECT_TRUE(load_jsonl(root.path() / "absent.jsonl").records.empty());
    EXPECT_FALSE(read_state_json(root.path() / "absent.json").has_value());

    // A last record without its newline: the new one starts a line of its own.
    std::ofstream(path, std::ios::trunc) << "{\"a\": 1}";
    append_jsonl(path, Json{{"b", 2}});
    EXPECT_EQ(common::read_text(path), "{\"a\": 1}\n{\"b\": 2}\n");
    // A damaged line anywhere, not only the last, is a file never written to: the append is refused by the
    // file and the line, and the bytes stay as they were.
    std::ofstream(path, std::ios::trunc) << "{\"a\": 1}\nnot json\n{\"b\": 2}\n";
    try {
        append_jsonl(path, Json{{"c", 3}});
        ADD_FAILURE() << "an append to a file with a damaged line was taken";
    } catch (const StateFileError& e) {
        EXPECT_NE(std::string(e.what()).find("line 2 is not a JSON record"), std::string::npos) << e.what();
    }
    EXPECT_EQ(common::read_text(path), "{\"a\": 1}\nnot json\n{\"b\": 2}\n");
    EXPECT_THROW(load_jsonl(path), StateFileError);
    // The count is of lines from the end, and only those lines are judged. With n = 1 the reader
    // meets just {"b": 2} and succeeds even when strict; with n = 2 it reaches "not json" and
    // throws.
    EXPECT_EQ(read_jsonl_tail(path, 1, true).size(), 1u);
    EXPECT_THROW(read_jsonl_tail(path, 2, true), StateFileError);
    EXPECT_EQ(read_jsonl_tail(path, 3).size(), 2u);  // the dashboard's view passes over it
}

// A lock file replaced by a link is never followed: the toolkit creates nothing where the link points, and
// neither the record nor the file it was added to changes.
TEST(ToolkitFilesTest, ALockReplacedByALinkIsRefusedAndItsTargetNotCreated) {
    common::testing::TempRoot root;
    const auto dir = root.path() / "data";
    std::filesystem::create_directories(dir);
    const auto path = dir / "x.jsonl";
    append_jsonl(path, Json{{"a", 1}});
    const auto lock = dir / ".x.jsonl.lock";
    const auto target = root.path() / "elsewhere" / "planted";
    // The target's folder must exist: otherwise opening through the link could not create the file
    // anyway, and the check that nothing was made there would prove nothing.
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::remove(lock);
    std::filesystem::create_symlink(target, lock);
    try {
        append_jsonl(path, Json{{"b", 2}});
        ADD_FAILURE() << "an append through a linked lock was taken";
    } catch (const StateFileError& e) {
        EXPECT_NE(std::string(e.what()).find("it is a link, not a file"), std::string::npos) << e.what();
    }
    // symlink_status does not follow links, so whatever might stand at the target counts as
    // existing, even a link to nothing.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(target)));
    EXPECT_EQ(common::read_text(path), "{\"a\": 1}\n");
}

// A file that stands at the path but cannot be read whole is an error naming the file (and the line where one
// is at fault); nothing is read in part, and an append leaves the bytes as they were.
TEST(ToolkitFilesTest, AnUnreadableStateFileIsAnErrorAndIsNeverWrittenOver) {
    common::testing::TempRoot root;
    const auto dir = root.path() / "data";
    std::filesystem::create_directories(dir);
    struct Case {
        // Names the case in failure output and also its file in the shared folder, so it must be
        // unique among the cases.
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
        std::string said;  // in the message, after "cannot read <path>: "
    };
    auto write = [](const std::string& bytes) {
        return [bytes](const std::filesystem::path& p) { std::ofstream(p, std::ios::binary) << bytes; };
    };
    const std::vector<Case> cases = {
        {"folder", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); },
         "it is a folder, not a file"},
        {"dangling link",
         [&](const std::filesystem::path& p) { std::filesystem::create_symlink(dir / "gone", p); },
         "it is a link to " + (dir / "gone").string() + " that cannot be reached"},
        {"garbage", write("\x89PNG\r\n\x1a\n\x00\x01"), "line 1 is not a JSON record"},
        {"cut short", write("{\"a\": 1}\n{\"b\": 2}\n{\"c\": \"ha"), "line 3 is not a JSON record"},
        {"not UTF-8", write("{\"a\": 1}\n{\"t\": \"\xff\xfe\"}\n"), "line 2 is not a JSON record"},
        {"a list, not a record", write("{\"a\": 1}\n\n[1, 2]\n"), "line 3 is not a JSON record"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / (std::string(c.name) + ".jsonl");
        c.make(path);
        const auto before = common::read_text(path);
        try {
            load_jsonl(path);
            ADD_FAILURE() << "read without an error";
        } catch (const StateFileError& e) {
            EXPECT_EQ(e.path(), path);
            // rfind with position 0 can match only at the start, so this tests a prefix. Whatever
            // the message says after the reason is left free.
            EXPECT_EQ(std::string(e.what()).rfind("cannot read " + path.string() + ": " + c.said, 0), 0u)
                << e.what();
        }
        EXPECT_THROW(append_jsonl(path, Json{{"new", 1}}), StateFileError);
        EXPECT_EQ(common::read_text(path), before);
        // The same bytes must also fail as one JSON value. Even the last case does, since its text
        // holds two values, an object and then a list.
        EXPECT_THROW(read_state_json(path), StateFileError);
    }
    // Uses the garbage.jsonl left by the loop above. Nothing stands at this path either, but a
    // parent that is a file must be an error, not the empty result a missing file gives.
    EXPECT_THROW(load_jsonl(dir / "garbage.jsonl" / "under"),
                 StateFileError);  // a file where a folder should be
}

TEST(ToolkitFilesTest, IsoTimesCarrySixDigitsAndReadBackWithOrWithoutThem) {
    EXPECT_EQ(iso_utc_micro(1700000000.0, "Z"), "2023-11-14T22:13:20.000000Z");
    EXPECT_EQ(iso_utc_micro(1700000000.25, "+00:00"), "2023-11-14T22:13:20.250000+00:00");
    // Doubles of this size are about 0.24 microseconds apart, and the one nearest to this literal
    // is 1700000001.0, hence the next whole second with six zeros.
    EXPECT_EQ(iso_utc_micro(1700000000.9999999, ""), "2023-11-14T22:13:21.000000");
    struct Case {
        const char* text;
        std::optional<double> epoch;
    };
    // The offset is subtracted to reach UTC: 00:13:20 at +02:00 is 22:13:20 on the day before. A
    // space may stand in place of the T, while a day the month lacks, a point without digits, a
    // seventh digit or trailing text refuses the whole string.
    const Case cases[] = {
        {"2023-11-14T22:13:20", 1700000000.0},
        {"2023-11-14T22:13:20.250000", 1700000000.25},
        {"2023-11-14T22:13:20.5Z", 1700000000.5},
        {"2023-11-14T22:13:20+00:00", 1700000000.0},
        {"2023-11-15T00:13:20+02:00", 1700000000.0},
        {"2023-11-14 22:13:20", 1700000000.0},
        {"2023-02-30T00:00:00", std::nullopt},
        {"2023-11-14T22:13:20.", std::nullopt},
        {"2023-11-14T22:13:20.1234567", std::nullopt},
        {"2023-11-14T22:13:20 extra", std::nullopt},
        {"yesterday", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = parse_iso_time(c.text);
        ASSERT_EQ(got.has_value(), c.epoch.has_value()) << c.text;
        if (got) {
            EXPECT_NEAR(*got, *c.epoch, 1e-6) << c.text;
        }
    }
}

TEST(ToolkitFilesTest, IdsAndCommaLists) {
    const std::string id = short_id("task");
    ASSERT_EQ(id.size(), 13u);
    EXPECT_EQ(id.substr(0, 5), "task_");
    // The search starts at index 5, just after "task_", because the prefix itself holds letters
    // that are not hex digits.
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 5), std::string::npos);
    const std::string hex = hex12_id();
    EXPECT_EQ(hex.size(), 12u);
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(comma_list(" a, ,b ,, c "), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(comma_list("").empty());
}

// What the tail reader must give: the whole text stripped, split into lines, the last n parsed, newest
// first. The reader itself reads backwards in blocks; this reads everything.
std::vector<Json> tail_by_whole_read(const std::string& text, std::size_t n) {
    std::vector<Json> out;
    const std::string t = common::strip(text);
    if (t.empty() || n == 0) return out;
    std::vector<std::string> lines = common::split(t, "\n");
    // Compares before subtracting, since the sizes are unsigned and lines.size() - n would wrap
    // round for a short file. With 4 lines and n = 2 start is 2, and the loop visits lines[3],
    // then lines[2].
    const std::size_t start = lines.size() > n ? lines.size() - n : 0;
    for (std::size_t i = lines.size(); i > start; --i) {
        try {
            Json j = common::parse_json(lines[i - 1]);
            // Blank, damaged and non-object lines give no record but have already used up one of
            // the n places, so the result can hold fewer than n records even in a long file.
            if (j.is_object()) out.push_back(std::move(j));
        } catch (const std::exception&) {
        }
    }
    return out;
}

TEST(ToolkitFilesTest, TailReadBackwardsMatchesAWholeReadAcrossBlockEdges) {
    common::testing::TempRoot root;
    const auto path = root.path() / "log.jsonl";
    auto line = [](int i, std::size_t pad) {
        return Json{{"i", i}, {"pad", std::string(pad, 'x')}, {"th", "งาน"}}.dump() + "\n";
    };
    std::string many;
    for (int i = 0; i < 3000; ++i) many += line(i, 40);
    std::string huge_last = many + line(3000, 200000);  // one line larger than a read block
    std::string long_lines;
    for (int i = 0; i < 30; ++i) long_lines += line(i, 9000);  // block edges fall inside lines
    struct Case {
        const char* name;
        std::string text;
    };
    // In the case with blanks inside the tail, the last five lines are record 10, a blank, record
    // 9 and two blanks, so n = 5 gives two records. The Unicode cases matter to a backward reader
    // because one such space takes several bytes in UTF-8, while stripping must still treat it as
    // a whole.
    const std::vector<Case> cases = {
        {"missing-like empty", ""},
        {"only blanks", " \n\n \t\n"},
        {"few lines, trailing blanks", line(1, 3) + line(2, 3) + "\n\n  \n"},
        {"leading blanks and a bad line", "\n\n" + line(1, 3) + "not json\n" + line(2, 3)},
        {"blank lines inside the tail", many + "\n\n" + line(9, 1) + "\n" + line(10, 1)},
        {"many short lines", many},
        {"trailing white space beyond a block", many + std::string(70000, ' ') + "\n"},
        {"a huge last line", huge_last},
        {"long lines", long_lines},
        {"unicode white space at both ends", "\u3000\n\x1c" + line(1, 3) + line(2, 3) + "\u00a0\u2003\n\x1f"},
        {"a line of only unicode white space", line(1, 3) + "\u3000\n" + line(2, 3)},
    };
    for (const auto& c : cases) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
        // 0 must give nothing, and 5000 is more than the lines of the longest case, so the reader
        // has to stop at the start of the file. Comparing JSON arrays checks the order as well as
        // the records.
        for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{5}, std::size_t{20}, std::size_t{5000}})
            EXPECT_EQ(Json(read_jsonl_tail(path, n)), Json(tail_by_whole_read(c.text, n))) << c.name << " n=" << n;
    }
    EXPECT_TRUE(read_jsonl_tail(root.path() / "absent.jsonl", 20).empty());
}

}  // namespace
}  // namespace pipeline::orchestrator
