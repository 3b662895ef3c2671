// The desktop mode of the real velk_node: the tray module's fallbacks (absent, not loadable, indicator
// library missing), the console wallet menu through a pseudo-terminal when there is no display, and, under
// a private Xvfb server, the first-run dialogs driven with xdotool.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "common/fs.h"
#include "common/json.h"
#include "common/process.h"
#include "common/test_support.h"
#include "common/text.h"
#include "tests/e2e/desktop_session.h"
#include "tests/e2e/node_process.h"
#include "velk/api/server.h"
#include "common/launch_test_support.h"

extern char** environ;

namespace tests::e2e {
namespace {

using common::Json;
using Clock = std::chrono::steady_clock;

void write_config(const std::filesystem::path& home, const std::string& wallet, uint16_t port) {
    common::write_json_atomic(home / ".velk" / "config.json", Json{{"wallet", wallet}, {"port", port}});
}

TEST(TrayTest, ModuleAbsentOrNotLoadableRunsHeadless) {
    common::testing::TempRoot scratch;
    const auto not_elf = scratch.path() / "velk_tray.so";
    std::ofstream(not_elf) << "not a shared object";
    struct Case {
        const char* name;
        std::string module;
    };
    const Case cases[] = {{"absent", (scratch.path() / "missing.so").string()}, {"not loadable", not_elf.string()}};
    for (const auto& c : cases) {
        NodeOptions o;
        o.env = desktop_env({{"VELK_TRAY_MODULE", c.module}});
        o.ready_timeout_s = 60.0;
        NodeProcess node(o);
        EXPECT_TRUE(eventually([&] { return node.get("/health").status == 200; }, 60.0)) << c.name;
        EXPECT_NE(node.stdout_text().find("[VELK] Tray not available — running in console mode"), std::string::npos)
            << c.name << ": " << node.stdout_text();
        EXPECT_NE(node.stdout_text().find("Headless node"), std::string::npos) << c.name;
    }
}

TEST(TrayTest, MissingIndicatorLibraryEndsWithTheInstallationHint) {
    if (!std::filesystem::exists(tray_module())) GTEST_SKIP() << "the tray module was not built (no GTK headers)";
    common::testing::TempRoot root;
    std::string out;
    const int status =
        run_node_to_exit(desktop_env({{"VELK_TRAY_INDICATOR_LIB", "libvelk-no-such-indicator.so.1"}}), root.path(), 60.0, &out);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("GTK 3"), std::string::npos) << out;
    EXPECT_NE(out.find("ayatana-appindicator"), std::string::npos) << out;
    EXPECT_EQ(out.find("Tray not available"), std::string::npos) << out;
}

// velk_node on a pseudo-terminal, as a user at a console runs it.
class PtyNode {
  public:
    PtyNode(const std::filesystem::path& root, uint16_t port, std::map<std::string, std::string> extra) : port_(port) {
        std::map<std::string, std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string kv(*e);
            auto eq = kv.find('=');
            if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
        for (const char* drop : {"APPDATA", "WALLET", "VELK_NODE_ID", "VELK_BOOTSTRAP_URL", "container", "DISPLAY",
                                 "WAYLAND_DISPLAY"})
            env.erase(drop);
        env["VELK_ROOT"] = root.string();
        env["VELK_HOME"] = (root / "velk").string();
        env["HOME"] = (root / "home").string();
        env["VELK_HOST"] = "127.0.0.1";
        env["VELK_PORT"] = std::to_string(port);
        env["VELK_NODE_DELAY_SCALE"] = "0.01";
        env["VELK_DEFAULT_BOOTSTRAP_URL"] = "";
        env["VELK_IP_ECHO_URL"] = "http://127.0.0.1:1/ip";
        env["VELK_CONTAINER_MARKER"] = "/nonexistent/.dockerenv";
        for (const auto& [k, v] : extra) env[k] = v;
        std::vector<std::string> flat;
        for (const auto& [k, v] : env) flat.push_back(k + "=" + v);
        std::vector<char*> envp;
        for (auto& e : flat) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string binary = velk_node_binary().string();
        pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            char* argv[] = {binary.data(), nullptr};
            ::execve(binary.c_str(), argv, envp.data());
            ::_exit(127);
        }
        if (pid_ < 0) throw std::runtime_error("forkpty failed");
    }
    ~PtyNode() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) ::close(master_);
    }
    // Reads until `text` appeared in the output; false after the time-out.
    bool expect(const std::string& text, double timeout_s) {
        const auto deadline = Clock::now() + std::chrono::duration<double>(timeout_s);
        while (out_.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return false;
            if (!read_some(static_cast<int>(std::min<long long>(left, 500)))) return out_.find(text) != std::string::npos;
        }
        return true;
    }
    void type(const std::string& line) {
        std::string s = line + "\r";
        (void)!::write(master_, s.data(), s.size());
    }
    const std::string& output() const { return out_; }
    // The exit status once the program ended, or nothing after the time-out.
    std::optional<int> wait_exit(double timeout_s) {
        std::optional<int> status;
        eventually(
            [&] {
                int st = 0;
                if (::waitpid(pid_, &st, WNOHANG) == pid_) {
                    status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                    pid_ = -1;
                }
                return status.has_value();
            },
            timeout_s);
        return status;
    }
    // Nothing until this node holds the port: another test's node may answer on it first. The output
    // written so far is read first: a terminal nobody reads fills up, and the node, blocked on writing
    // its log, would never answer.
    HttpReply get(const std::string& path) {
        for (int i = 0; i < 1024 && read_some(0); ++i) {
        }
        if (pid_ <= 0 || !process_listens_on(pid_, port_)) return {};
        return http_exchange(port_, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", 10.0);
    }

    // Whether the node could not listen on its port (another process took it after the test chose it):
    // the node says so and ends, and the attempt is made again on a fresh port.
    bool lost_port() {
        for (int i = 0; i < 1024 && read_some(0); ++i) {
        }
        return out_.find("cannot listen on") != std::string::npos;
    }

  private:
    // One read of what the node wrote, waiting up to `wait_ms` for it; false when nothing came (or the
    // terminal closed).
    bool read_some(int wait_ms) {
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, wait_ms) <= 0) return wait_ms > 0;
        char buf[4096];
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) return false;
        out_.append(buf, static_cast<std::size_t>(n));
        return true;
    }

    uint16_t port_;
    pid_t pid_ = -1;
    int master_ = -1;
    std::string out_;
};

// Runs `attempt` on a free loopback port until its node kept the port: `attempt` sets its flag when the
// node lost the port to another process, and then runs again on a fresh port (at most five times). A
// fatal failure inside an attempt ends the loop.
template <class Attempt>
void on_own_port(Attempt attempt) {
    for (int i = 0; i < 5; ++i) {
        bool lost = false;
        attempt(free_loopback_port(), lost);
        if (!lost || ::testing::Test::HasFatalFailure()) return;
    }
    FAIL() << "five free ports in a row were taken by other processes";
}

// A bootstrap node whose wallet generation answers or fails.
struct FakeWalletBootstrap {
    explicit FakeWalletBootstrap(int status) {
        velk::api::ServerOptions o;
        o.host = "127.0.0.1";
        o.port = 0;
        o.workers = 2;
        server = std::make_unique<velk::api::Server>(o, [status](velk::api::Request& r) {
            velk::api::Response res;
            if (r.path == "/node/wallet" && status == 200) {
                res.body = R"({"status": "created", "wallet_address": "velk_0123456789abcdef0123456789abcdef01234567",
                              "private_key": "c2VlZA==", "bonus": 100})";
            } else {
                res.status = status == 200 ? 404 : status;
                res.body = R"({"detail": "refused"})";
            }
            return res;
        });
        server->start();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(server->port()); }
    std::unique_ptr<velk::api::Server> server;
};

TEST(TrayTest, ConsoleWalletMenuWithoutADisplayThenHeadless) {
    if (!std::filesystem::exists(tray_module())) GTEST_SKIP() << "the tray module was not built (no GTK headers)";
    const std::string created = "velk_0123456789abcdef0123456789abcdef01234567";
    struct Case {
        const char* name;
        int bootstrap_status;  // 0: no bootstrap node
        std::vector<std::pair<std::string, std::string>> dialogue;  // prompt awaited, answer typed
        std::string wallet;
        bool wallet_file;
    };
    const std::vector<Case> cases = {
        {"existing address", 0, {{"  [1/2]: ", "2"}, {"  Address: ", "velk_typed_address_0001"}}, "velk_typed_address_0001",
         false},
        {"created through the bootstrap node", 200, {{"  [1/2]: ", "1"}, {"  Created: " + created + " (+100 Kerit)", ""}},
         created, true},
        {"creation fails, address pasted", 500, {{"  [1/2]: ", "1"}, {"  Paste address: ", "velk_pasted_address_01"}},
         "velk_pasted_address_01", false},
    };
    for (const auto& c : cases) on_own_port([&](uint16_t port, bool& lost) {
        common::testing::TempRoot root;
        std::optional<FakeWalletBootstrap> bootstrap;
        if (c.bootstrap_status) bootstrap.emplace(c.bootstrap_status);
        PtyNode node(root.path(), port,
                     {{"VELK_DEFAULT_BOOTSTRAP_URL", bootstrap ? bootstrap->url() : ""}, {"VELK_WALLET_SALT", "velk-wallet1"}});
        for (const auto& [prompt, answer] : c.dialogue) {
            ASSERT_TRUE(node.expect(prompt, 60.0)) << c.name << ": " << node.output();
            if (!answer.empty()) node.type(answer);
        }
        eventually([&] { return node.get("/health").status == 200 || node.lost_port(); }, 90.0);
        if ((lost = node.lost_port())) return;
        ASSERT_EQ(node.get("/health").status, 200) << c.name << ": " << node.output();
        EXPECT_EQ(common::parse_json(node.get("/health").body).value("wallet", ""), c.wallet) << c.name;
        EXPECT_EQ(common::parse_json(node.get("/node/my-wallet").body)["wallet"], c.wallet) << c.name;
        const auto conf = root.path() / "home" / ".velk";
        EXPECT_EQ(common::parse_json(*common::read_text(conf / "config.json"))["wallet"], c.wallet) << c.name;
        EXPECT_EQ(std::filesystem::exists(conf / "wallet.enc"), c.wallet_file) << c.name;
        if (c.wallet_file) {
            struct stat st {};
            ASSERT_EQ(::stat((conf / "wallet.enc").c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u) << c.name;
            EXPECT_EQ(common::parse_json(*common::read_text(conf / "wallet.enc"))["data"], "kkGkwFbjFqY=") << c.name;
        }
    });
}

TEST(TrayTest, SavedWalletWithoutADisplaySkipsTheMenu) {
    if (!std::filesystem::exists(tray_module())) GTEST_SKIP() << "the tray module was not built (no GTK headers)";
    on_own_port([&](uint16_t port, bool& lost) {
        common::testing::TempRoot root;
        write_config(root.path() / "home", "velk_saved_wallet_0001", 8090);
        PtyNode node(root.path(), port, {});
        eventually([&] { return node.get("/health").status == 200 || node.lost_port(); }, 90.0);
        if ((lost = node.lost_port())) return;
        ASSERT_EQ(node.get("/health").status, 200) << node.output();
        EXPECT_EQ(common::parse_json(node.get("/health").body).value("wallet", ""), "velk_saved_wallet_0001");
        EXPECT_TRUE(node.expect("Wallet: velk_saved_wallet_0001", 30.0)) << node.output();
        EXPECT_EQ(node.output().find("VELK Node Setup"), std::string::npos) << node.output();
    });
}


std::string xdotool(const std::string& display, std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    common::ProcessOptions o;
    o.timeout_s = 10.0;
    o.extra_env["DISPLAY"] = display;
    return common::strip(common::testing::run_from_test(args, o).out);
}

// The newest visible window named "VELK Node" other than `not_this`, or "".
std::string wait_window(const std::string& display, const std::string& not_this, double timeout_s) {
    std::string found;
    eventually(
        [&] {
            for (const std::string& id : common::split(xdotool(display, {"search", "--onlyvisible", "--name", "VELK Node"}))) {
                if (id != not_this) found = id;
            }
            return !found.empty();
        },
        timeout_s);
    return found;
}

TEST(TrayTest, FirstRunDialogsUnderXvfb) {
    if (!std::filesystem::exists(tray_module())) GTEST_SKIP() << "the tray module was not built (no GTK headers)";
    if (!common::on_path("Xvfb") || !common::on_path("xdotool")) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    struct Case {
        const char* name;
        std::string address;  // typed into the address dialog
        bool serves;
    };
    const Case cases[] = {{"yes and an empty address", "", false}, {"yes and an address", "velk_dialog_address_01", true}};
    for (const auto& c : cases) on_own_port([&](uint16_t port, bool& lost) {
        Xvfb x;
        if (x.display().empty()) GTEST_SKIP() << "Xvfb did not start";
        common::testing::TempRoot root;
        // The tray serves on the port of its configuration.
        common::write_json_atomic(root.path() / "home" / ".velk" / "config.json", Json{{"wallet", ""}, {"port", port}});
        PtyNode node(root.path(), port,
                     {{"DISPLAY", x.display()}, {"GDK_BACKEND", "x11"}, {"NO_AT_BRIDGE", "1"}, {"VELK_TRAY_SHOW_MENU", "1"}});
        const std::string question = wait_window(x.display(), "", 60.0);
        ASSERT_FALSE(question.empty()) << c.name << ": " << node.output();
        x.screenshot(std::string("question-") + (c.serves ? "1" : "0"));
        // Without a window manager the keyboard follows the pointer.
        xdotool(x.display(), {"mousemove", "--window", question, "20", "20"});
        xdotool(x.display(), {"key", "alt+y"});
        const std::string entry = wait_window(x.display(), question, 30.0);
        ASSERT_FALSE(entry.empty()) << c.name << ": " << node.output();
        xdotool(x.display(), {"mousemove", "--window", entry, "40", "40"});
        if (!c.address.empty()) xdotool(x.display(), {"type", "--delay", "20", c.address});
        x.screenshot(std::string("address-") + (c.serves ? "1" : "0"));
        xdotool(x.display(), {"key", "Return"});
        if (!c.serves) {
            EXPECT_TRUE(node.expect("No wallet configured. Exiting.", 30.0)) << node.output();
            EXPECT_EQ(node.wait_exit(30.0), std::optional<int>(0));
            EXPECT_FALSE(std::filesystem::exists(root.path() / "home" / ".velk" / "wallet.enc"));
            EXPECT_EQ(common::parse_json(*common::read_text(root.path() / "home" / ".velk" / "config.json"))["wallet"], "")
                << "the configuration stays unsaved";
            return;
        }
        // A tray whose node cannot listen says so and ends non-zero, as the headless node does.
        node.expect("Tray icon active — right-click to control", 60.0);
        if ((lost = node.lost_port())) {
            EXPECT_EQ(node.wait_exit(30.0), std::optional<int>(1)) << node.output();
            return;
        }
        ASSERT_NE(node.output().find("Tray icon active — right-click to control"), std::string::npos) << node.output();
        ASSERT_TRUE(eventually([&] { return node.get("/health").status == 200; }, 90.0)) << node.output();
        EXPECT_EQ(common::parse_json(node.get("/health").body).value("wallet", ""), c.address);
        EXPECT_NE(node.output().find("Node running on port " + std::to_string(port)), std::string::npos);
        x.screenshot("menu");
    });
}

// The port is held by this test's own server for the whole test, so no other process can free or take it.
TEST(TrayTest, DesktopNodeThatCannotListenSaysSoAndEndsNonZero) {
    if (!std::filesystem::exists(tray_module())) GTEST_SKIP() << "the tray module was not built (no GTK headers)";
    if (!common::on_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    Xvfb x;
    if (x.display().empty()) GTEST_SKIP() << "Xvfb did not start";
    FakeWalletBootstrap holder(404);
    const uint16_t port = holder.server->port();
    common::testing::TempRoot root;
    write_config(root.path() / "home", "velk_saved_wallet_0002", port);
    PtyNode node(root.path(), port, {{"DISPLAY", x.display()}, {"GDK_BACKEND", "x11"}, {"NO_AT_BRIDGE", "1"}});
    EXPECT_TRUE(node.expect("cannot listen on 127.0.0.1:" + std::to_string(port), 90.0)) << node.output();
    EXPECT_EQ(node.wait_exit(30.0), std::optional<int>(1)) << node.output();
    EXPECT_EQ(node.output().find("Tray icon active"), std::string::npos) << node.output();
}

// With both ports given, the desktop node reads VELK_PORT by the headless node's rule and says the port it
// serves; no line states config.json's (held here by the test's own server, so a node that took it fails).
TEST(TrayTest, VelkPortWinsOverTheConfigurationsPortAndIsTheOneStated) {
    if (!std::filesystem::exists(tray_module())) GTEST_SKIP() << "the tray module was not built (no GTK headers)";
    if (!common::on_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    Xvfb x;
    if (x.display().empty()) GTEST_SKIP() << "Xvfb did not start";
    FakeWalletBootstrap holder(404);
    const uint16_t config_port = holder.server->port();
    const common::testing::TempRoot home;
    NodeOptions o;
    o.port = free_loopback_port();
    o.ready_timeout_s = 60.0;
    write_config(home.path(), "velk_both_ports_0001", config_port);
    o.env = desktop_env({{"DISPLAY", x.display()}, {"GDK_BACKEND", "x11"}, {"NO_AT_BRIDGE", "1"},
                         {"HOME", home.path().string()}});
    NodeProcess node(o);
    ASSERT_TRUE(eventually([&] { return node.stdout_text().find("Tray icon active") != std::string::npos; }, 60.0))
        << node.stdout_text();
    const std::string out = node.stdout_text();
    EXPECT_NE(out.find("Node running on port " + std::to_string(o.port) + "\n"), std::string::npos) << out;
    EXPECT_EQ(out.find(std::to_string(config_port)), std::string::npos) << "a line states the port not served:\n" << out;
    EXPECT_EQ(node.get("/health").status, 200);
}

// GTK sets the program's locale from the environment as the tray starts. Under a locale that writes a
// decimal comma (German, made here from the machine's locale sources) the node's numbers stay its own: the
// menu's balance is drawn, and a number sent as text is read as written.
TEST(TrayTest, ALocaleWithADecimalCommaChangesNoNumberOfTheNode) {
    if (!std::filesystem::exists(tray_module())) GTEST_SKIP() << "the tray module was not built (no GTK headers)";
    if (!common::on_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    const common::testing::TempRoot locales;
    const auto made =
        common::run(common::Sandbox::own,
                    {"localedef", "-i", "de_DE", "-f", "UTF-8", (locales.path() / "de_DE.UTF-8").string()},
                    {.timeout_s = 300});
    ASSERT_TRUE(made.ok()) << made.err;
    Xvfb x;
    if (x.display().empty()) GTEST_SKIP() << "Xvfb did not start";
    const common::testing::TempRoot home;
    NodeOptions o;
    o.port = free_loopback_port();  // the desktop node serves on its configuration's port
    o.ready_timeout_s = 60.0;
    write_config(home.path(), "velk_comma_locale_01", o.port);
    o.env = desktop_env({{"DISPLAY", x.display()}, {"GDK_BACKEND", "x11"}, {"NO_AT_BRIDGE", "1"},
                         {"HOME", home.path().string()}, {"LOCPATH", locales.path().string()},
                         {"LC_ALL", "de_DE.UTF-8"}});
    NodeProcess node(o);
    const auto menu_drawn = [&] { return node.stdout_text().find("Tray icon active") != std::string::npos; };
    ASSERT_TRUE(eventually(menu_drawn, 60.0)) << node.stdout_text();
    const HttpReply r =
        node.post("/brain/register-node", R"({"node_id": "comma-node", "available_cpu_percent": "30.5"})");
    ASSERT_EQ(r.status, 200) << r.body << node.stdout_text();
    const Json nodes = common::parse_json(node.get("/brain/nodes").body);
    double cpu = 0;
    for (const auto& n : nodes["nodes"])
        if (n["node_id"] == "comma-node") cpu = n["available_cpu_percent"].get<double>();
    EXPECT_EQ(cpu, 30.5) << nodes.dump();
    EXPECT_TRUE(node.running()) << node.stdout_text();
}

}  // namespace
}  // namespace tests::e2e
