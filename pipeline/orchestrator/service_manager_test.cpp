/*
 * Tests the starting, stopping, restarting and probing of services with real processes on loopback
 * ports, inside a temporary installation root. The fixture sets short waits, a fixed memory
 * reading and a log directory under that root; a test writes its definitions with write_config and
 * builds a manager on the resulting file. Outcomes are read back from the returned messages, the
 * event log, the pid files, the log directory and the processes themselves. Several tests go
 * through service_manager_main instead, which covers exit codes and printed text as well.
 */
#include "pipeline/orchestrator/service_manager.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "common/fs.h"
#include "common/process.h"
#include "common/test_support.h"
#include "pipeline/orchestrator/toolkit_files.h"
#include "common/launch_test_support.h"
#include "common/process_record.h"

namespace pipeline::orchestrator {
namespace {

// Binds to port 0 on loopback, lets the kernel choose a port, reads the choice back and closes the
// socket. Afterwards nothing listens there, which suits both uses: a service that has to bind the
// port and a probe that has to find it closed.
int svc_free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so sin_port stays 0, which asks the kernel to choose.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    // The port comes back in network byte order and has to be converted before it goes into a URL
    // or a command.
    return ntohs(a.sin_port);
}

// Binds to the same loopback address the health URLs name. Callers append further arguments, such
// as " --directory ~/site", so the text must stay a plain list of words.
std::string http_server_cmd(int port) {
    return common::python_interpreter() + " -m http.server " + std::to_string(port) + " --bind 127.0.0.1";
}

// A temporary installation root, quick polls, logs in the root, and a services file written by the test.
class ServiceFixture : public ::testing::Test {
  protected:
    // Holds the files of one test and, through set(), the environment variables it changes.
    common::testing::TempRoot root;
    ServiceManagerOptions opts;

    void SetUp() override {
        opts.root = root.path();
        opts.log_dir = root.path() / "logs";
        std::filesystem::create_directories(opts.log_dir);
        // With 50 start polls this gives a service about 10 seconds to come up (50 x 200 ms), and
        // with 10 stop polls about 2 seconds to end before it is killed. Tests that need other
        // limits change the counts before building the manager, which receives the options by
        // value.
        opts.poll_wait = std::chrono::milliseconds(200);
        opts.restart_wait = std::chrono::milliseconds(10);
        opts.start_polls = 50;
        opts.stop_polls = 10;
        // A fixed reading keeps the memory check independent of the machine. It is far above the
        // needs used here; the test of the refusal replaces it.
        opts.available_mb = [] { return 100000LL; };
        // Puts the fake programs first and keeps the existing PATH behind them, so ordinary tools
        // such as sleep and lsof are still found.
        root.set("PATH", std::string(FAKES_BIN_DIR) + ":" + std::getenv("PATH"));
    }

    // Writes through to_json, the form the manager reads back. The path is also the manager's
    // default one, so a second call in a test replaces the first file, or the defaults.
    std::filesystem::path write_config(const std::vector<ServiceDef>& defs) {
        common::Json list = common::Json::array();
        for (const auto& d : defs) list.push_back(d.to_json());
        const auto path = root.path() / "config" / "services.json";
        std::filesystem::create_directories(path.parent_path());
        common::write_atomic(path, common::dumps(list));
        return path;
    }

    // Reads the log afresh on each call, so a test sees the events up to that moment.
    std::vector<common::Json> events() { return read_jsonl(root.path() / "data" / "service_events.jsonl"); }

    // Stops whatever a test left running, by name.
    void stop_quietly(ServiceManager& m, const std::string& name) { m.stop_service(name); }
};

// Covers what a manager does without a services file, then how the order is worked out when
// dependencies form a cycle or name nothing.
TEST_F(ServiceFixture, DefaultsAreWrittenAndOrderedByDependencies) {
    const auto path = root.path() / "config" / "services.json";
    ServiceManager m(std::nullopt, opts);
    ASSERT_TRUE(std::filesystem::exists(path));
    const auto stored = common::parse_json(*common::read_text(path));
    ASSERT_EQ(stored.size(), 5u);
    EXPECT_EQ(stored[4]["check_process"], "cloudflared");
    // An optional value that is not set is stored as null and reads back that way.
    EXPECT_TRUE(stored[3]["health_url"].is_null());
    // The list is compared exactly, so it also pins the order between services that do not depend
    // on each other.
    EXPECT_EQ((std::vector<std::string>{"ChromaDB", "Landing", "API", "VELK", "Cloudflared"}), m.get_start_order());
    // The node's entry starts the built node program, listening on its own default address.
    EXPECT_EQ(m.services()[2].start_cmd, VELK_NODE_BINARY);

    // A cycle keeps its members, after the rest, in definition order.
    ServiceDef a{"A", std::nullopt, std::nullopt, "x", {"B"}, 0, {}};
    // "Nowhere" is no defined service, so it holds nobody back: C, whose only dependency it is,
    // counts as free and comes first. A and B wait for each other and are appended as defined,
    // which gives C, A, B.
    ServiceDef b{"B", std::nullopt, std::nullopt, "x", {"A", "Nowhere"}, 0, {}};
    ServiceDef c{"C", std::nullopt, std::nullopt, "x", {"Nowhere"}, 0, {}};
    // This replaces the default file written above. The first manager has already loaded its
    // definitions and is not affected.
    ServiceManager cyc(write_config({a, b, c}), opts);
    EXPECT_EQ((std::vector<std::string>{"C", "A", "B"}), cyc.get_start_order());
}

// A broken services file must be reported and left as it is, both when the class is used directly
// and through the program.
TEST_F(ServiceFixture, UnparsableServicesFileStopsTheManager) {
    const auto path = root.path() / "config" / "services.json";
    std::filesystem::create_directories(path.parent_path());
    // The text stops in the middle of an object, so it cannot parse.
    common::write_atomic(path, "[{\"name\": ");
    EXPECT_THROW(ServiceManager(path, opts), std::runtime_error);
    std::ostringstream out, err;
    const std::string cfg = path.string();
    const char* argv[] = {"service_manager", "status", "--config", cfg.c_str()};
    // The program turns the exception into exit code 1 and a message that names the file.
    EXPECT_EQ(1, service_manager_main(4, argv, out, err, opts));
    EXPECT_NE(err.str().find("services.json"), std::string::npos);
    EXPECT_EQ(*common::read_text(path), "[{\"name\": ");  // nothing overwritten
}

// Each refusal has to come before the log is opened and before an event is written, so both places
// are checked for being empty at the end.
TEST_F(ServiceFixture, RefusalsLaunchNothing) {
    // Nothing listens on this port, so ChromaDB's health check fails and API's dependency counts
    // as not running.
    const int dead = svc_free_port();
    ServiceDef chroma{"ChromaDB", dead, "http://127.0.0.1:" + std::to_string(dead) + "/health",
                      http_server_cmd(dead), {}, 500, {}};
    ServiceDef api{"API", svc_free_port(), std::nullopt, common::python_interpreter() + " -m http.server", {"ChromaDB"}, 0, {}};
    // 400 MB is below the 500 MB ChromaDB asks for. API asks for 0, so its own refusal can only
    // come from the dependency.
    opts.available_mb = [] { return 400LL; };
    ServiceManager m(write_config({chroma, api}), opts);
    struct Case {
        const char* name;
        const char* message;
    } cases[] = {
        {"api", "Dependency 'ChromaDB' is not running. Start it first."},
        {"ChromaDB", "Not enough RAM: need 500MB, available 400MB"},
        {"Nope", "Service 'Nope' not found"},
    };
    // The first case passes "api" while the definition says "API": the name is found in any case
    // and the message uses the defined spelling of the dependency.
    for (const auto& c : cases) {
        const auto r = m.start_service(c.name);
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_EQ(r.message, c.message);
    }
    EXPECT_TRUE(std::filesystem::is_empty(opts.log_dir));  // no log opened: nothing launched
    EXPECT_TRUE(events().empty());
}

// Checks that a failed start does not end start_all: each of the five services gets its own line,
// in dependency order.
TEST_F(ServiceFixture, StartAllFollowsTheOrderAndReportsEach) {
    // The defaults' names and dependencies, with commands that start nothing and probes of closed ports.
    auto defs = DEFAULT_SERVICES();
    // Each definition keeps the kinds of probe it had, since only values that are set are
    // replaced. The port and the health URL get the same closed port, and the process name becomes
    // one that matches nothing.
    for (auto& d : defs) {
        const int p = svc_free_port();
        // Ends at once with a failure, so the launch itself works but the service never becomes
        // healthy.
        d.start_cmd = "false";
        if (d.health_url) d.health_url = "http://127.0.0.1:" + std::to_string(p) + "/health";
        if (d.port) d.port = p;
        d.check_process = d.check_process ? std::optional<std::string>("no-such-process-xyzzy") : std::nullopt;
    }
    // One short poll is enough, as no service here can come up.
    opts.start_polls = 1;
    opts.poll_wait = std::chrono::milliseconds(10);
    const auto cfg = write_config(defs).string();
    std::ostringstream out, err;
    const char* argv[] = {"service_manager", "start", "ALL", "--config", cfg.c_str()};
    ASSERT_EQ(1, service_manager_main(5, argv, out, err, opts));  // every start fails
    const std::string text = out.str();
    // Each search begins just after the previous match, so finding all five names also proves
    // their order.
    std::size_t at = 0;
    for (const char* name : {"ChromaDB", "Landing", "API", "VELK", "Cloudflared"}) {
        const auto pos = text.find(std::string("  [FAIL] ") + name + ": ", at);
        ASSERT_NE(pos, std::string::npos) << name << " in\n" << text;
        at = pos + 1;
    }
    EXPECT_NE(text.find("  [FAIL] ChromaDB: ChromaDB started but not healthy after 15s (PID "), std::string::npos);
    // ChromaDB was launched and timed out, so API is refused without being launched.
    EXPECT_NE(text.find("  [FAIL] API: Dependency 'ChromaDB' is not running. Start it first."), std::string::npos);
    // ChromaDB is first in the order and was really launched, so its timeout is the first event.
    EXPECT_EQ(events().front()["event"], "start_timeout");
}

// Follows one service through its whole life: start, health text, a second start, status, stop, a
// second stop, then the events and the mode of the log file.
TEST_F(ServiceFixture, HomeIsExpandedInStartWords) {
    const int port = svc_free_port();
    const auto site = root.path() / "home" / "site";
    std::filesystem::create_directories(site);
    common::write_atomic(site / "probe.txt", "served from home");
    // The health URL asks for a file that lies in the home directory's site folder. The start can
    // only succeed if "~" was expanded before the server received the word.
    ServiceDef web{"Zqhomesvc", port, "http://127.0.0.1:" + std::to_string(port) + "/probe.txt",
                   http_server_cmd(port) + " --directory ~/site", {}, 0, {}};
    ServiceManager m(write_config({web}), opts);
    const auto r = m.start_service("zqhomesvc");
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_EQ(m.health_check(m.services()[0]).second, "HTTP OK: served from home");
    // A body's line breaks and tabs never reach the one-line status table.
    common::write_atomic(site / "lines.txt", "\n hi\n\tthere\r\n");
    // health_check takes a definition, so a changed copy is enough to probe another page of the
    // same running server, without a new file or manager.
    ServiceDef lines = web;
    lines.health_url = "http://127.0.0.1:" + std::to_string(port) + "/lines.txt";
    EXPECT_EQ(m.health_check(lines).second, "HTTP OK: hi there");
    EXPECT_EQ(m.start_service("Zqhomesvc").message, "Zqhomesvc is already running");
    const auto status = m.get_status();
    // The id is taken while the service runs, because the message of the stop below has to name
    // the same process.
    ASSERT_TRUE(status[0].pid.has_value());
    const auto s = m.stop_service("Zqhomesvc");
    EXPECT_TRUE(s.ok);
    EXPECT_EQ(s.message, "Zqhomesvc stopped (PID " + std::to_string(*status[0].pid) + ")");
    EXPECT_EQ(m.stop_service("Zqhomesvc").message, "Zqhomesvc is not running");
    const auto ev = events();
    // Four calls but two events: starting what already runs and stopping what does not are
    // answered without an entry.
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0]["event"], "started");
    EXPECT_EQ(ev[1]["event"], "stopped");
    // The log is named after the service in lower case. Masking with all permission bits compares
    // just the mode, which has to be 0600.
    const auto mode = std::filesystem::status(opts.log_dir / "zqhomesvc.log").permissions();
    EXPECT_EQ(mode & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// Covers the second stage of a stop: a process that does not react to the polite signal is killed
// once the polls are used up.
TEST_F(ServiceFixture, TermIgnoringServiceIsForceKilled) {
    // With neither a port nor a URL, health rests on the process check, whose word "sleeper" is
    // part of the start command.
    ServiceDef stubborn{"Stubborn", std::nullopt, std::nullopt, "term_ignoring_sleeper stubborn", {},
                        0,          "sleeper"};
    // Three polls of 200 ms keep the wait for the process that will not end near 0.6 seconds.
    opts.stop_polls = 3;
    ServiceManager m(write_config({stubborn}), opts);
    const auto r = m.start_service("stubborn");
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(m.health_check(m.services()[0]).second, "Process 'sleeper' RUNNING");
    // Read before the stop, because the stop removes the file.
    const auto recorded = common::read_pid_file(common::service_pid_file(root.path(), "Stubborn"));
    ASSERT_TRUE(recorded.has_value());
    const auto s = m.stop_service("Stubborn");
    EXPECT_TRUE(s.ok);
    EXPECT_EQ(s.message, "Stubborn force-killed (PID " + std::to_string(recorded->pid) + ")");
    EXPECT_EQ(events().back()["event"], "killed");
    EXPECT_FALSE(common::read_process(recorded->pid).has_value());
    EXPECT_FALSE(std::filesystem::exists(common::service_pid_file(root.path(), "Stubborn")));
}

// A stop ends what the service started as well: its helpers are in its process group.
TEST_F(ServiceFixture, StopEndsTheServicesHelpersToo) {
    // The service is given this path as its argument and writes its helper's process id there, the
    // only way the test learns it.
    const auto helper_file = root.path() / "helper.pid";
    ServiceDef worker{
        "Worker", std::nullopt,         std::nullopt, "service_with_helper " + helper_file.string(), {},
        0,        "service_with_helper"};
    ServiceManager m(write_config({worker}), opts);
    ASSERT_TRUE(m.start_service("worker").ok);
    std::optional<int> helper;
    // Waits at most about 10 seconds (1000 x 10 ms).
    for (int i = 0; i < 1000 && !helper; ++i) {  // until the service has written it
        // The closing newline shows that the number is complete. Without that check a half-written
        // id could be parsed and the wrong process watched.
        if (const auto text = common::read_text(helper_file); text && text->ends_with("\n"))
            helper = std::stoi(*text);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(helper.has_value());
    // Proves the helper was alive before the stop, so its absence afterwards means something.
    ASSERT_TRUE(common::read_process(*helper).has_value());
    EXPECT_TRUE(m.stop_service("worker").ok);
    // The helper sleeps for minutes unless it was signalled: it ends well within these ten seconds.
    for (int i = 0; i < 1000 && common::read_process(*helper); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(common::read_process(*helper).has_value()) << "the service's helper was left running";
}

// The manager signals only a process its pid file proves it started: a process that merely carries the
// service's name, an id now held by another process, or a file naming another command is left alone.
TEST_F(ServiceFixture, StopSignalsOnlyTheProcessItsPidFileProves) {
    // This command is never launched here. It only gives the manager a definition to compare the
    // planted pid files with.
    ServiceDef api{"API", std::nullopt, std::nullopt, "sleep 300", {}, 0, "sleep"};
    // A process that carries "api" in its command line and runs until it is signalled.
    const std::vector<std::string> api_like = {common::python_interpreter(), "-c",
                                               "import time; time.sleep(120)", "api"};
    ServiceManager m(write_config({api}), opts);
    const auto pid_path = common::service_pid_file(root.path(), "API");
    // Each case gets the bystander's true record and returns what the pid file shall say, so a
    // case differs from a valid proof in one respect only.
    struct Case {
        const char* name;
        // What the pid file says about the bystander (nothing: no file).
        std::function<std::optional<common::ProcessRecord>(common::ProcessRecord)> recorded;
    };
    const Case cases[] = {
        {"a name match: no pid file, a process whose command line holds \"api\"",
         [](common::ProcessRecord) { return std::optional<common::ProcessRecord>(); }},
        {"a reused pid: the id, with the start time of an earlier process",
         [](common::ProcessRecord r) {
             // The id and the command line still match; the start time alone tells this process
             // from an earlier holder of the same id.
             r.start_time -= 1;
             return std::optional(r);
         }},
        {"a pid file of another command",
         [](common::ProcessRecord r) {
             // The id and the start time are right, but the command line belongs to something
             // else.
             r.argv = {"sleep", "300"};
             return std::optional(r);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh process for each case, so that one case cannot affect the next.
        const auto bystander = common::testing::start_from_test(api_like);
        ASSERT_TRUE(bystander.has_value());
        const auto seen = common::read_started_process(*bystander);
        ASSERT_TRUE(seen.has_value());
        // Clears what an earlier case may have left, so the case without a record really runs
        // without a file.
        std::filesystem::remove(pid_path);
        if (const auto r = c.recorded(*seen)) common::write_pid_file(pid_path, *r);
        const auto s = m.stop_service("api");
        EXPECT_TRUE(s.ok);
        EXPECT_EQ(s.message, "API is not running");
        // The bystander's command line holds "sleep" too, in time.sleep(120), yet the check does
        // not find it: a matching word alone is not enough.
        EXPECT_EQ(m.health_check(m.services()[0]).second, "Process 'sleep' NOT FOUND");
        EXPECT_EQ(0, ::kill(*bystander, 0)) << "the bystander was signalled";
        EXPECT_FALSE(std::filesystem::exists(pid_path)) << "a pid file that proves nothing is kept";
        ::kill(*bystander, SIGKILL);
        ::waitpid(*bystander, nullptr, 0);
    }
    // The same file, true to the process, does prove it.
    const auto own = common::testing::start_from_test(api_like);
    ASSERT_TRUE(own.has_value());
    // The record is written unaltered this time. It shows that the refusals above come from the
    // altered fields and not from how the process was started.
    common::write_pid_file(pid_path, *common::read_started_process(*own));
    EXPECT_EQ(m.stop_service("api").message, "API stopped (PID " + std::to_string(*own) + ")");
    EXPECT_FALSE(common::read_process(*own).has_value());
}

// Covers a restart of a service that is not running, then a stop while another process holds a
// connection to the service's port.
TEST_F(ServiceFixture, RestartMatchesAnyCaseAndClientsSurviveAStop) {
    const int port = svc_free_port();
    // The test's process id makes the name unique. It becomes a directory in the server's command
    // line and also the word of the process check, so servers of other runs do not match.
    const std::string token = "svc-restart-" + std::to_string(::getpid());
    std::filesystem::create_directories(root.path() / token);
    ServiceDef velk{"VELK", port, std::nullopt, http_server_cmd(port) + " --directory " + (root.path() / token).string(),
                    {}, 0, token};
    ServiceManager m(write_config({velk}), opts);
    // A client that keeps retrying until it is connected, started before the service so its id is lower.
    const auto client = common::testing::start_from_test(
        {common::python_interpreter(), "-c",
         "import socket,time\n"
         "while True:\n"
         "  try:\n"
         "    s=socket.create_connection(('127.0.0.1'," + std::to_string(port) + "));break\n"
         "  except OSError: time.sleep(0.05)\n"
         "time.sleep(60)\n"});
    ASSERT_TRUE(client.has_value());
    const auto r = m.restart_service("velk");
    EXPECT_TRUE(r.ok) << r.message;
    // A restart reports both halves in one message. That nothing was there to stop does not
    // prevent the start.
    EXPECT_EQ(r.message.rfind("Stop: VELK is not running | Start: VELK started (PID ", 0), 0u) << r.message;
    // Let the client connect, then stop the service: only the listener is signalled.
    for (int i = 0; i < 50; ++i) {
        // lsof lists every process with a socket on the port, clients as well as the listener.
        // Once the client appears there, the stop has two candidates to tell apart.
        const auto lsof = common::testing::run_from_test({"lsof", "-t", "-iTCP:" + std::to_string(port)});
        if (lsof.out.find(std::to_string(*client)) != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const auto s = m.stop_service("VELK");
    EXPECT_TRUE(s.ok) << s.message;
    EXPECT_EQ(0, ::kill(*client, 0));
    ::kill(*client, SIGKILL);
    ::waitpid(*client, nullptr, 0);
}

// The log of a service must not be written through a link, or a start would append to whatever
// file the link points to.
TEST_F(ServiceFixture, PlantedLogLinkIsRefused) {
    const int port = svc_free_port();
    const auto victim = root.path() / "victim.txt";
    common::write_atomic(victim, "keep me");
    // Placed exactly where the manager will open the log: the service name in lower case with
    // ".log".
    std::filesystem::create_symlink(victim, opts.log_dir / "zqlinksvc.log");
    ServiceDef web{"Zqlinksvc", port, std::nullopt, http_server_cmd(port), {}, 0, {}};
    ServiceManager m(write_config({web}), opts);
    const auto r = m.start_service("Zqlinksvc");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message.rfind("Failed to start Zqlinksvc: ", 0), 0u) << r.message;
    EXPECT_EQ(*common::read_text(victim), "keep me");
    // The log is opened before the launch, so the refusal leaves no server behind.
    EXPECT_FALSE(port_open(port));
    // A launch that fails is recorded, unlike the refusals that come before any launch.
    EXPECT_EQ(events().back()["event"], "start_failed");
}

// Starts, shows and stops the built node in three separate runs of the program. Each run builds
// its own manager, so the stop can only know the process from the pid file the start left behind.
TEST_F(ServiceFixture, RunsTheRealNodeAsAService) {
    const int port = svc_free_port();
    // These settings go into the test's environment and have to reach the node through the
    // variables the launcher passes on. VELK_PORT must agree with the port in the definition,
    // which is the one being probed.
    root.set("VELK_PORT", std::to_string(port));
    root.set("VELK_HOST", "127.0.0.1");
    root.set("VELK_NODE_DELAY_SCALE", "0.01");
    root.set("VELK_DEFAULT_BOOTSTRAP_URL", "");
    root.set("VELK_IP_ECHO_URL", "http://127.0.0.1:1/ip");
    ServiceDef node{"VELK", port, "http://127.0.0.1:" + std::to_string(port) + "/health", VELK_NODE_BINARY, {}, 0, {}};
    // Raises the limits to about 20 seconds for the start and 10 for the stop, at 200 ms a poll.
    opts.start_polls = 100;
    opts.stop_polls = 50;
    const auto cfg = write_config({node}).string();
    std::ostringstream out, err;
    const char* start[] = {"service_manager", "start", "VELK", "--config", cfg.c_str()};
    ASSERT_EQ(0, service_manager_main(5, start, out, err, opts));
    EXPECT_EQ(out.str().rfind("  [OK] VELK started (PID ", 0), 0u) << out.str();

    std::ostringstream st, st_err;
    const char* status[] = {"service_manager", "status", "--config", cfg.c_str()};
    ASSERT_EQ(0, service_manager_main(4, status, st, st_err, opts));
    // Follows the table's padding: the name fills 14 columns and the port 7, each with one space
    // after it, so a five-digit port is followed by three spaces.
    EXPECT_NE(st.str().find("  VELK           " + std::to_string(port) + "   "), std::string::npos) << st.str();
    EXPECT_NE(st.str().find(" UP       HTTP OK: "), std::string::npos) << st.str();

    std::ostringstream so, se;
    // The name is given in lower case on purpose of the comparison: the start used "VELK", and
    // both must reach the same service.
    const char* stop[] = {"service_manager", "stop", "velk", "--config", cfg.c_str()};
    ASSERT_EQ(0, service_manager_main(5, stop, so, se, opts));
    EXPECT_EQ(so.str().rfind("  [OK] VELK stopped (PID ", 0), 0u) << so.str();
    EXPECT_FALSE(port_open(port));
}

// Runs the program without --config, so the order case works on the default definitions, written
// under the temporary root.
TEST_F(ServiceFixture, UsageErrorsAndOrderCommand) {
    struct Case {
        std::vector<const char*> args;
        int rc;
        const char* text;
    } cases[] = {
        {{"service_manager", "start"}, 1, "'start' requires a service name or 'all'"},
        {{"service_manager", "stop"}, 1, "'stop' requires a service name or 'all'"},
        {{"service_manager", "restart"}, 1, "'restart' requires a service name"},
        {{"service_manager", "order"}, 0, "\n  Startup order:\n    1. ChromaDB\n    2. Landing\n    3. API\n"},
        {{"service_manager", "start", "Nope"}, 1, "Error: Service 'Nope' not found\n"},
    };
    for (const auto& c : cases) {
        std::ostringstream out, err;
        EXPECT_EQ(c.rc, service_manager_main(static_cast<int>(c.args.size()), c.args.data(), out, err, opts));
        // Usage errors go to the error stream and the order to the normal one, so the two are
        // joined before the search.
        EXPECT_NE((out.str() + err.str()).find(c.text), std::string::npos) << out.str() << err.str();
    }
}

}  // namespace
}  // namespace pipeline::orchestrator
