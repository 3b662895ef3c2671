// What the programs ask their environment for over whole sessions, recorded at the C library's getenv: the
// node at work (queries, brain questions, the dashboard), the desktop node doing the same under a private
// Xvfb display, the pipeline runner on a brief with the stand-in programs, and the postmortem tool's help.
// Every name asked for must be declared: a setting, or a library read of common/library_reads_table.h.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "common/fs.h"
#include "common/launch_test_support.h"
#include "common/library_reads_table.h"
#include "common/test_support.h"
#include "common/text.h"
#include "tests/e2e/desktop_session.h"
#include "tests/e2e/node_process.h"

namespace tests::e2e {
namespace {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::string>;

// One session's record: the programs run under gdb with tests/e2e/getenv_recorder.py, whose breakpoint on
// the C library's getenv sees the library's own calls too.
class GetenvRecord {
  public:
    Env env(Env more = {}) const {
        more["VELK_GETENV_RECORD"] = record_.string();
        // A sanitized program's leak check cannot run under a debugger and fails the program's exit; the
        // leaks of these programs are the other tests' to find.
        const char* given = std::getenv("ASAN_OPTIONS");
        more["ASAN_OPTIONS"] =
            std::string(given ? given : "") + (given && *given ? ":" : "") + "detect_leaks=0";
        return more;
    }
    // `program` run under the recorder, which ends with the program's exit status.
    std::vector<std::string> under(const std::vector<std::string>& program = {}) const {
        std::vector<std::string> argv = {"gdb", "-q", "-batch", "-nx", "-x",
                                         VELK_TEST_SOURCE_DIR "/tests/e2e/getenv_recorder.py", "--args"};
        argv.insert(argv.end(), program.begin(), program.end());
        return argv;
    }
    // Every name recorded is declared; `own`, a name the session's program surely asks for, shows it
    // recorded.
    void expect_declared(const std::string& own) const {
        const auto lines = common::split(common::read_text(record_).value_or(""), "\n");
        const std::set<std::string> names(lines.begin(), lines.end());
        EXPECT_TRUE(names.count(own)) << "the recorder saw no " << own;
        std::string missing;
        for (const auto& n : names) {
            const bool declared = common::is_declared_setting(n) || common::is_library_read(n);
            // (VELK_GETENV_RECORD is the recorder's own.)
            if (!declared && !n.empty() && n != "VELK_GETENV_RECORD") missing += " " + n;
        }
        EXPECT_EQ(missing, "") << "neither a setting nor a library read (common/library_reads_table.h)";
    }

  private:
    common::testing::ScratchTree dir_{"velk-getenv"};
    fs::path record_ = dir_.path() / "getenv.log";
};

// Real work, not only the start: libraries read their variables when first used (ICU its locale's when
// text is first cased or cut, the C library TZ when a time is first shown).
void work(const NodeProcess& node) {
    const Env json{{"Content-Type", "application/json"}};
    EXPECT_EQ(node.post("/query", R"({"query": "How many shards hold the matrix?"})", json).status, 200);
    for (const char* q :
         {R"({"query": "สวัสดีครับ ช่วยอธิบายเรื่องฝนหน่อย"})", R"({"query": "Explain How Clouds Make Rain"})"})
        EXPECT_EQ(node.post("/brain/query", q, json).status, 200) << q;
    EXPECT_EQ(node.get("/").status, 200);
}

TEST(LibraryReadsTest, EveryNameTheNodeAtWorkAsksForIsDeclared) {
    const GetenvRecord record;
    NodeOptions o;
    o.env = record.env();
    o.under = record.under();
    o.ready_timeout_s = 60.0;  // a sanitized node under the debugger starts in seconds
    NodeProcess node(o);
    ASSERT_TRUE(wait_for_health(node, 60.0)) << node.stderr_text();
    work(node);
    EXPECT_EQ(node.stop(), 0) << node.stderr_text();
    common::ProcessOptions po;
    po.extra_env = record.env({{"VELK_ROOT", fs::temp_directory_path().string()}});
    EXPECT_TRUE(
        common::run(common::Sandbox::own, record.under({VELK_POSTMORTEM_BINARY, "--help"}), po).started);
    record.expect_declared("VELK_PORT");
}

// As the tray tests do, a machine without the tray module or Xvfb skips this case, and ctest says so.
TEST(LibraryReadsTest, EveryNameTheDesktopNodeAtWorkAsksForIsDeclared) {
    if (!fs::exists(tray_module())) GTEST_SKIP() << "the tray module was not built (no GTK headers)";
    if (!common::on_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    Xvfb x;
    if (x.display().empty()) GTEST_SKIP() << "Xvfb did not start";
    const GetenvRecord record;
    const common::testing::TempRoot home;
    NodeOptions o;
    o.port = free_loopback_port();  // the desktop node serves on its configuration's port
    o.ready_timeout_s = 60.0;
    common::write_json_atomic(home.path() / ".velk" / "config.json",
                              {{"wallet", "velk_library_reads_01"}, {"port", o.port}});
    o.env = record.env(desktop_env({{"DISPLAY", x.display()}, {"GDK_BACKEND", "x11"}, {"NO_AT_BRIDGE", "1"},
                                    {"VELK_TRAY_SHOW_MENU", "1"}, {"HOME", home.path().string()}}));
    o.under = record.under();
    NodeProcess node(o);
    const auto tray_up = [&] { return node.stdout_text().find("Tray icon active") != std::string::npos; };
    ASSERT_TRUE(eventually(tray_up, 60.0)) << node.stdout_text();
    work(node);
    record.expect_declared("VELK_TRAY_INDICATOR_LIB");
}

TEST(LibraryReadsTest, EveryNameTheRunnerOnABriefAsksForIsDeclared) {
    const GetenvRecord record;
    const common::testing::TempRoot root;
    const std::string fakes = std::string(VELK_TEST_SOURCE_DIR) + "/tests/fakes/bin";
    common::ProcessOptions po;
    po.timeout_s = 300;
    // The stand-ins of the runner's own tests first on PATH, and no service reachable: nothing leaves the
    // machine. The coding assistant's stand-in answers from the fixture of a small sound service.
    po.extra_env = record.env(
        {{"PATH", fakes + ":" + fakes + "/migrate:" + fakes + "/deploy:" + fakes + "/quality:" +
                      std::getenv("PATH")},
         {"YARLO_DATA_HOME", (root.path() / "yarlo").string()}, {"VELK_DEPLOY_PAUSE_SCALE", "0"},
         {"CHROMADB_URL", "http://127.0.0.1:9"}, {"VELK_CHAT_SERVICE_URL", "http://127.0.0.1:9"},
         {"FAKE_CLAUDE_RULES", std::string(VELK_TEST_SOURCE_DIR) + "/tests/fixtures/anvilrun_service/sound"},
         {"FAKE_CLAUDE_ANSWER", R"({"project_name": "Inventory", "project_slug": "inventory", )"
                                R"("project_type": "api", "core_features": ["items"], )"
                                R"("confidence_score": 0.9})"}});
    const std::string projects = (root.path() / "projects").string();
    const auto r =
        common::testing::run_own_from_test(record.under({VELK_ANVILRUN_BINARY, "--auto-approve",
                                                         "--project-dir", projects, "An inventory service"}),
                                           po);
    EXPECT_EQ(r.exit_code, 0) << r.err.substr(r.err.size() > 3000 ? r.err.size() - 3000 : 0);
    record.expect_declared("YARLO_DATA_HOME");
}

}  // namespace
}  // namespace tests::e2e
