/*
 * Exercises the OS adapter against real files, links and processes, with a temporary root as its
 * world. Each test gets a new fixture, which makes a sandbox folder and a stand-alone home folder,
 * and then builds adapters either on that sandbox or on the default roots. The tests pin the order
 * of the adapter's checks as well as its results: which refusal wins when two apply, and which
 * calls reach the audit log. Error texts are compared word for word, so rewording a message in the
 * adapter breaks them.
 */
#include "pipeline/brain/cognition/os_adapter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/json.h"
#include "common/test_support.h"

namespace pipeline::brain::cognition {
namespace {

using common::Json;
namespace fs = std::filesystem;

// Creates the parent folders first, because opening an output stream does not create them. Binary
// mode keeps the bytes exactly as given, which the size checks and the invalid-byte case need.
void write_text_for_os_test(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

class OSAdapterTest : public ::testing::Test {
  protected:
    // The root is made canonical because the adapter compares resolved paths. If the temporary
    // folder were reached through a link, the paths expected below would differ from the ones it
    // reports.
    OSAdapterTest() : sandbox_(fs::canonical(root_.path()) / "sandbox") {
        fs::create_directories(sandbox_);
        fs::create_directories(fs::path(root_.path()) / "home" / "yarlo-data");
    }
    // Must stay declared before `sandbox_`, whose initialiser reads its path; members are built in
    // declaration order.
    common::testing::TempRoot root_;
    fs::path sandbox_;
};

TEST_F(OSAdapterTest, SandboxRefusesClimbingLinksAndSharedPrefixesBeforeAnyAudit) {
    write_text_for_os_test(sandbox_ / "in.txt", "inside\n");
    fs::create_directory_symlink("/etc", sandbox_ / "etc_link");
    // A sibling whose name starts with the sandbox's own name. A plain string-prefix check would
    // let `sandboxfoo` through, while comparing whole components refuses it.
    fs::create_directories(sandbox_.string() + "foo");
    write_text_for_os_test(fs::path(sandbox_.string() + "foo") / "x.txt", "x");
    OSAdapter os(false, {sandbox_});

    const struct {
        std::string path;
        bool allowed;
    } cases[] = {
        {sandbox_.string(), true},
        {(sandbox_ / "in.txt").string(), true},
        {(sandbox_ / "sub" / ".." / "in.txt").string(), true},
        {(sandbox_ / ".." / "sandboxfoo" / "x.txt").string(), false},
        {sandbox_.string() + "foo/x.txt", false},
        {(sandbox_ / ".." / ".." / "etc" / "hosts").string(), false},
        {(sandbox_ / "etc_link" / "hosts").string(), false},
        {"~/notes.txt", false},
    };
    // A path is judged after `..` and links are resolved: `sub/../in.txt` stays inside even though
    // `sub` does not exist, while `etc_link/hosts` lands in /etc and is refused.
    for (const auto& c : cases) EXPECT_EQ(os.sandboxed(c.path).has_value(), c.allowed) << c.path;

    const Json refused = os.read_file((sandbox_ / "etc_link" / "hosts").string());
    EXPECT_EQ(refused["error"], "Path not allowed: " + (sandbox_ / "etc_link" / "hosts").string());
    EXPECT_EQ(refused["allowed"], Json::array({sandbox_.string()}));
    EXPECT_EQ(os.list_dir("/etc")["error"], "Path not allowed: /etc");
    // Neither refused call above left an entry, so the sandbox check comes before the audit.
    EXPECT_TRUE(os.get_audit_log().empty());

    OSAdapter defaults;
    EXPECT_FALSE(defaults.sandboxed("/tmp/../etc/hosts"));
    EXPECT_FALSE(defaults.sandboxed("/tmpfoo/x"));
    EXPECT_TRUE(defaults.sandboxed("~/yarlo-data/logs/api.log"));
}

TEST_F(OSAdapterTest, ReadsListsAndFindsFilesInsideTheSandbox) {
    std::string lines;
    // Exactly the default `max_lines`, so the first read shows that reaching the limit is enough
    // to set `total_truncated`; the second read, with a limit of 1000, leaves it false.
    for (int i = 1; i <= 200; ++i) lines += "line " + std::to_string(i) + "\n";
    write_text_for_os_test(sandbox_ / "b.txt", lines);
    write_text_for_os_test(sandbox_ / "a" / "deep.txt", "deep");
    write_text_for_os_test(sandbox_ / "c.log", "bad \xff byte");
    OSAdapter os(false, {sandbox_});

    const Json full = os.read_file((sandbox_ / "b.txt").string());
    EXPECT_EQ(full["lines"], 200);
    EXPECT_EQ(full["total_truncated"], true);
    // The size is that of the file in bytes: 9 lines of 7, 90 of 8 and 101 of 9 make 1692.
    EXPECT_EQ(full["size"], lines.size());
    const Json short_read = os.read_file((sandbox_ / "b.txt").string(), 1000);
    EXPECT_EQ(short_read["total_truncated"], false);
    // The lone byte FF is not valid UTF-8, so it comes back as the replacement character U+FFFD,
    // whose encoding is EF BF BD.
    EXPECT_EQ(os.read_file((sandbox_ / "c.log").string())["content"], "bad \xEF\xBF\xBD byte");
    EXPECT_EQ(os.read_file((sandbox_ / "none").string())["error"], "File not found: " + (sandbox_ / "none").string());
    EXPECT_EQ(os.read_file(sandbox_.string())["error"], "Path is a directory: " + sandbox_.string());

    const Json listing = os.list_dir(sandbox_.string());
    // Only direct children count, in name order: a, b.txt, c.log. The nested deep.txt is left out
    // here but is found by the recursive search below.
    ASSERT_EQ(listing["count"], 3);
    EXPECT_EQ(listing["entries"][0]["name"], "a");
    EXPECT_EQ(listing["entries"][0]["is_dir"], true);
    EXPECT_EQ(listing["entries"][2]["name"], "c.log");

    const Json found = os.find_files(sandbox_.string(), "*.txt");
    EXPECT_EQ(found["count"], 2);
    EXPECT_EQ(os.find_files(sandbox_.string(), "*.txt", 1)["count"], 1);
    EXPECT_EQ(os.find_files((sandbox_ / "gone").string())["error"],
              "Directory not found: " + (sandbox_ / "gone").string());

    // The newest entry comes last. It is the search of the missing folder, the one call that used
    // the default pattern, so a search that fails after the sandbox check is still audited.
    const Json audit = os.get_audit_log(2);
    ASSERT_EQ(audit.size(), 2u);
    EXPECT_EQ(audit[1]["action"], "find_files");
    EXPECT_EQ(audit[1]["pattern"], "*");
}

TEST_F(OSAdapterTest, WritingAndCommandsNeedWriteMode) {
    OSAdapter fresh;
    const Json refused{{"error", "Write mode not enabled. Set write_enabled=True."}};
    // Both writes get the same refusal, though only one path is outside the sandbox, so write mode
    // is checked before the path.
    EXPECT_EQ(fresh.write_file("/etc/passwd", "x"), refused);
    EXPECT_EQ(fresh.write_file((sandbox_ / "w.txt").string(), "x"), refused);
    EXPECT_EQ(fresh.run_command("echo hi"), refused);
    // The adapter is read-only, yet the blocked message wins, so blocking is checked before write
    // mode. Matching ignores case and finds a fragment anywhere in the line. The plain `sudo ls`
    // matches no entry of the blocked list and is caught by a separate rule.
    for (const char* cmd : {"SUDO REBOOT", "CHMOD -R 777 /", "  sudo ls", "echo x; Shutdown now", "rm -rf ~/x"})
        EXPECT_EQ(fresh.run_command(cmd)["error"], std::string("Command blocked for safety: ") + cmd) << cmd;
    EXPECT_EQ(fresh.get_audit_log().back()["action"], "blocked_command");
    EXPECT_FALSE(fs::exists(sandbox_ / "w.txt"));

    OSAdapter writer(true, {sandbox_});
    const Json written = writer.write_file((sandbox_ / "new" / "w.txt").string(), "สวัสดี");
    // Counts characters, not bytes: the Thai word has 6 code points and takes 18 bytes in UTF-8.
    // The folder `new` is created by the write.
    EXPECT_EQ(written["written"], 6);
    EXPECT_EQ(writer.read_file((sandbox_ / "new" / "w.txt").string())["content"], "สวัสดี");

    // No shell: the pipe and the variable reach echo as plain words.
    const Json ran = writer.run_command("echo 'a b' | $HOME");
    EXPECT_EQ(ran["stdout"], "a b | $HOME\n");
    EXPECT_EQ(ran["returncode"], 0);
    // A nonzero exit is an ordinary result with its code; `error` is kept for commands that time
    // out or cannot be started, as in the next two checks.
    EXPECT_EQ(writer.run_command("sh -c 'exit 3'")["returncode"], 3);
    EXPECT_EQ(writer.run_command("sleep 5", 0.2)["error"], "Command timed out after 0.2s: sleep 5");
    EXPECT_EQ(writer.run_command("echo 'open")["error"], "Command failed: No closing quotation");
}

TEST_F(OSAdapterTest, ServicesLogsProcessesAndSignals) {
    OSAdapter os;
    EXPECT_EQ(os.service_status("database"), (Json{{"error", "Unknown service: database"}}));
    const Json all = os.service_status();
    EXPECT_TRUE(all["services"].contains("tunnel"));
    EXPECT_EQ(all["services"]["api"]["port"], 8080);
    EXPECT_EQ(os.read_logs("debug")["error"], "Unknown log: debug. Available: ['api', 'cloudflared', 'chromadb']");

    const fs::path log = fs::path(root_.path()) / "home" / "yarlo-data" / "logs" / "api.log";
    EXPECT_EQ(os.read_logs("api")["error"], "Log file not found: " + log.string());
    write_text_for_os_test(log, "one\ntwo\nthree\n");
    const Json tail = os.read_logs("api", 2);
    EXPECT_EQ(tail["content"], "two\nthree\n");
    // The size covers the whole file, 4 + 4 + 6 bytes, although only the last two lines are
    // returned.
    EXPECT_EQ(tail["size"], 14);

    // Counts on the `ps aux` process being part of the listing itself, so at least one match
    // exists on any machine.
    const Json mine = os.list_processes("ps aux");
    ASSERT_GE(mine["count"].get<int>(), 1);
    EXPECT_NE(mine["processes"][0]["command"].get<std::string>().find("ps aux"), std::string::npos);

    const Json info = os.system_info();
    EXPECT_EQ(info["platform"], "Linux");
    EXPECT_TRUE(info["disk"].contains("used_percent"));
    EXPECT_FALSE(info.contains("memory"));
    EXPECT_TRUE(info["uptime"].is_string());

    const NeuralSignal s = os.receive(42);
    EXPECT_EQ(s.signal_type, SignalType::need);
    EXPECT_EQ(s.content, "42");
    // The number 42 was turned into text on receipt. The source is `os_layer`, which differs from
    // the adapter's name.
    EXPECT_EQ(os.send(s), (Json{{"content", "42"}, {"metadata", {{"source", "os_layer"}}}}));
}

}  // namespace
}  // namespace pipeline::brain::cognition
