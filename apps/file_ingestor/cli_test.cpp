/*
 * Tests the file ingestor's command line in two ways: most cases call run_cli in-process with
 * string streams, and the last starts the built binary. Each test writes its input files into its
 * own temporary root. Together they pin the exit statuses, the JSON output and the folder that
 * training records land in.
 */
#include "apps/file_ingestor/cli.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/json.h"
#include "common/process.h"
#include "common/test_support.h"
#include "common/launch_test_support.h"

namespace apps::file_ingestor {
namespace {

namespace fs = std::filesystem;
using common::Json;

struct Outcome {
    int status;
    std::string out, err;
};

// Puts the program name in front, as argv[0], before taking the c_str pointers: they point into
// args, which must not change until run_cli returns.
Outcome run(std::vector<std::string> args) {
    args.insert(args.begin(), "file_ingestor");
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    const int status = run_cli(static_cast<int>(argv.size()), argv.data(), out, err);
    return {status, out.str(), err.str()};
}

class FileIngestorCliTest : public ::testing::Test {
  protected:
    // The temporary stream closes at the end of its statement, so the file is complete on disk
    // before the path is returned.
    fs::path write(const std::string& name, const std::string& text) {
        const auto p = root_.path() / name;
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    common::testing::TempRoot root_;
};

TEST_F(FileIngestorCliTest, UsageAndUnknownCommands) {
    // In the last case --mode takes "pipeline" as its value, which leaves "ingest" as the only
    // positional argument, one short of the two needed.
    for (const auto& args :
         std::vector<std::vector<std::string>>{{}, {"estimate"}, {"ingest", "--mode", "pipeline"}}) {
        const auto r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find("file_ingestor estimate <file>"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("file_ingestor ingest <file> [--mode training|pipeline]"), std::string::npos);
        EXPECT_NE(r.out.find("วิธีใช้"), std::string::npos);
    }
    const auto help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage"), std::string::npos);

    // A path is given too, because a lone unknown word would get the usage text instead.
    const auto unknown = run({"frobnicate", "x.pdf"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.out, "Unknown command: frobnicate\n");
}

TEST_F(FileIngestorCliTest, EstimatePrintsIndentedJsonWithRawThai) {
    const auto path = write("บันทึก.md", "# หัวข้อ\nเนื้อหา\n");
    const auto r = run({"estimate", path.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\n  \"file\": \"บันทึก.md\""), std::string::npos) << r.out;
    const auto e = Json::parse(r.out);
    EXPECT_EQ(e["format"], "md");
    EXPECT_EQ(e["section_count"], 1);

    // The file exists, so the failure comes from its extension; estimate reports it on the error
    // stream with status 1.
    const auto bad = run({"estimate", write("notes.txt", "x").string()});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("Unsupported format: .txt"), std::string::npos) << bad.err;
}

TEST_F(FileIngestorCliTest, IngestModes) {
    const auto path = write("site.json", R"({"a": [1, 2, 3]})");
    const auto pipeline = run({"ingest", path.string(), "--mode", "pipeline"});
    ASSERT_EQ(pipeline.status, 0) << pipeline.err;
    const auto p = Json::parse(pipeline.out);
    EXPECT_EQ(p["mode"], "pipeline");
    // The input is 16 characters long when dumped with a space after each colon and comma.
    EXPECT_EQ(p["data"], "<16 characters of JSON data; call tools::ingest() from the program to get them>");

    const auto training = run({"ingest", path.string()});
    ASSERT_EQ(training.status, 0) << training.err;
    const auto t = Json::parse(training.out);
    EXPECT_EQ(t["mode"], "training");
    EXPECT_TRUE(fs::exists(t["output_file"].get<std::string>()));

    // A failed ingest is a result like any other: printed, with the command line's usual status.
    const auto missing = run({"ingest", (root_.path() / "gone.pdf").string()});
    EXPECT_EQ(missing.status, 0);
    EXPECT_EQ(Json::parse(missing.out)["status"], "ERROR");
}

TEST_F(FileIngestorCliTest, RealProgramIngestsIntoTheHomeTrainingFolder) {
    const auto path = write("plan notes.yaml", "rooms: 4\n");
    common::ProcessOptions options;
    options.timeout_s = 60;
    // The child process gets a HOME inside the temporary root, so its training records stay out of
    // the real home folder.
    options.extra_env["HOME"] = (root_.path() / "home").string();
    const auto r = common::testing::run_from_test({FILE_INGESTOR_BINARY, "ingest", path.string()}, options);
    ASSERT_TRUE(r.ok()) << r.err;
    const auto result = Json::parse(r.out);
    EXPECT_EQ(result["status"], "OK");

    // A failure is printed once, as the result: no log line of it on the console.
    const auto failed =
        common::testing::run_from_test({FILE_INGESTOR_BINARY, "ingest", write("bad.json", "{not json").string()}, options);
    EXPECT_EQ(failed.exit_code, 0);
    EXPECT_EQ(Json::parse(failed.out)["status"], "ERROR");
    EXPECT_EQ(failed.err, "");
    const fs::path file = result["output_file"].get<std::string>();
    EXPECT_EQ(file.parent_path(), root_.path() / "home" / "ai_brain" / "training_data");
    // rfind with position 0 matches only at the start, so this is a prefix test; the space in
    // "plan notes.yaml" has become an underscore.
    EXPECT_EQ(file.filename().string().rfind("file_ingestion_plan_notes.yaml_", 0), 0u);
}

}  // namespace
}  // namespace apps::file_ingestor
