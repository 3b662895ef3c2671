#include "pipeline/modules/deploy/monitor.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "common/fs.h"
#include "common/http_client.h"
#include "common/test_support.h"
#include "tests/fakes/fake_http_server.h"

namespace pipeline::modules::deploy {
namespace {

namespace fs = std::filesystem;

// A one-connection SMTP server on loopback that offers AUTH but no STARTTLS and keeps the whole dialogue.
class TinySmtpServer {
  public:
    // The port is left at zero, so the system picks a free one and getsockname reads it back.
    // Listening begins before the thread starts, so a client can connect as soon as the
    // constructor returns.
    TinySmtpServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        ::listen(fd_, 4);
        thread_ = std::thread([this] { serve(); });
    }
    // Shutting down the listening socket wakes a thread still blocked in accept, for the case
    // where no client ever connected; without it join could wait forever.
    ~TinySmtpServer() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    long port() const { return port_; }
    // Holds what the client sent and not the server's replies. That is why a test can search it
    // for "AUTH" although the server's own greeting offers AUTH.
    std::string dialogue() const {
        std::lock_guard lock(mu_);
        return log_;
    }

  private:
    // Serves a single client and then returns, so each mail needs a fresh server. Input is
    // buffered, because one read may bring half a line or several lines.
    void serve() {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        auto say = [&](const std::string& s) { (void)!::write(c, s.data(), s.size()); };
        say("220 tiny ESMTP\r\n");
        std::string buffer;
        bool in_data = false;
        bool awaiting_credentials = false;
        char chunk[4096];
        while (true) {
            const ssize_t n = ::read(c, chunk, sizeof chunk);
            if (n <= 0) break;
            buffer.append(chunk, static_cast<std::size_t>(n));
            {
                // The test thread may read the log through dialogue while this thread is still
                // appending.
                std::lock_guard lock(mu_);
                log_.append(chunk, static_cast<std::size_t>(n));
            }
            std::size_t eol;
            while ((eol = buffer.find("\r\n")) != std::string::npos) {
                const std::string line = buffer.substr(0, eol);
                buffer.erase(0, eol + 2);
                // After DATA the lines are message text, not commands, and get no reply until the
                // single dot that ends the mail.
                if (in_data) {
                    if (line == ".") {
                        in_data = false;
                        say("250 queued\r\n");
                    }
                    continue;
                }
                const std::string verb = line.substr(0, 4);
                // The line after a 334 reply carries credentials and no verb, so it has to be
                // handled before the verbs are compared. Any credentials are accepted.
                if (awaiting_credentials) {
                    awaiting_credentials = false;
                    say("235 ok\r\n");
                } else if (verb == "AUTH" && line.find(' ', 5) == std::string::npos) {
                    awaiting_credentials = true;
                    say("334 \r\n");
                } else if (verb == "EHLO") say("250-tiny\r\n250 AUTH PLAIN LOGIN\r\n");
                else if (verb == "AUTH") say("235 ok\r\n");
                else if (verb == "DATA") {
                    in_data = true;
                    say("354 go on\r\n");
                } else if (verb == "QUIT") {
                    say("221 bye\r\n");
                    ::close(c);
                    return;
                } else say("250 ok\r\n");
            }
        }
        ::close(c);
    }
    int fd_ = -1;
    long port_ = 0;
    std::thread thread_;
    mutable std::mutex mu_;  // guards log_
    std::string log_;
};

// The monitors made by the helper record into pauses_ through a pointer to this fixture, so they
// must not outlive it, and the list keeps growing if a test starts several of them.
class MonitorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* path = std::getenv("PATH");
        const std::string fakes = std::string(VELK_TEST_SOURCE_DIR) + "/tests/fakes/bin";
        // The fake directories come before the real path, so their programs win while commands
        // without a fake are still found.
        root_.set("PATH", fakes + "/deploy:" + fakes + ":" + (path ? path : "/usr/bin:/bin"));
        root_.set("FAKE_ZUMO_LOG", (root_.path() / "zumo.log").string());
        // Values from the developer's own environment would otherwise change the outcome; a real
        // LINE token, for one, would make the tests send alerts.
        for (const char* v : {"FAKE_DF_OUT", "FAKE_ZUMO_HANG", "FAKE_ZUMO_ADD_EXIT", "LINE_NOTIFY_TOKEN", "SMTP_USER",
                              "SMTP_PASS"}) {
            root_.unset(v);
        }
        // Each request uses up one status until a single one is left, which then repeats: {500,
        // 200} answers 500 once and 200 from then on. An empty list answers 200.
        server_ = std::make_unique<tests::fakes::FakeHttpServer>([this](const tests::fakes::FakeHttpRequest&) {
            tests::fakes::FakeHttpResponse r;
            std::lock_guard lock(mu_);
            r.status = statuses_.empty() ? 200 : statuses_.front();
            if (statuses_.size() > 1) statuses_.erase(statuses_.begin());
            return r;
        });
    }
    // Takes the default checks and moves both endpoints to the given base and the log into the
    // temporary root, so intervals, limits and retries remain those of CHECKS.
    std::map<std::string, CheckConfig> checks_at(const std::string& base) const {
        std::map<std::string, CheckConfig> m;
        for (const auto& [name, cfg] : CHECKS()) m[name] = cfg;
        m["health"].endpoint = base + "/health";
        m["response_time"].endpoint = base + "/api/status";
        m["error_rate"].log_path = (root_.path() / "error.log").string();
        return m;
    }
    // Monitor holds a mutex and cannot be copied or moved; returning the freshly built object
    // works because it is constructed directly in the caller's place.
    Monitor monitor(const std::string& base, const std::map<std::string, AlertChannelConfig>& channels = {}) {
        return Monitor(root_.path(), checks_at(base), channels, [this](double s) { pauses_.push_back(s); });
    }
    std::string zumo_log() const { return common::read_text(root_.path() / "zumo.log").value_or(""); }

    common::testing::TempRoot root_;
    std::mutex mu_;  // guards statuses_
    std::vector<int> statuses_;
    std::unique_ptr<tests::fakes::FakeHttpServer> server_;
    std::vector<double> pauses_;
};

// The health check uses up the 500 and then gets 200, which also answers the timing request. The
// unknown name "resources" is dropped, so two results remain.
TEST_F(MonitorTest, HealthPassesOnTheSecondAttemptAfterOnePause) {
    statuses_ = {500, 200};
    const MonitorReport report =
        monitor(server_->url()).start(std::vector<std::string>{"health", "resources", "response_time"});
    ASSERT_EQ(report.results.size(), 2u);
    const CheckResult& timing = report.results[1];
    EXPECT_TRUE(timing.passed) << timing.message;
    EXPECT_EQ(timing.unit, "ms");
    // Finding the prefix at position 0 is a starts-with test; the measured number varies from run
    // to run and is not compared.
    EXPECT_EQ(timing.message.rfind("Response time: ", 0), 0u);
    EXPECT_NE(timing.message.find("ms (max: 500ms)"), std::string::npos);
    EXPECT_TRUE(report.results[0].passed);
    EXPECT_EQ(report.results[0].message, "Health check passed (HTTP 200)");
    EXPECT_EQ(pauses_, std::vector<double>{2});
    EXPECT_TRUE(report.all_healthy);
    EXPECT_TRUE(report.alerts_sent.empty());
}

// The test counts on nothing listening on port 1 of loopback, so connections are refused quickly.
// LINE is enabled by default but has no token and e-mail is off, which leaves memory, named once
// for each of the two failures.
TEST_F(MonitorTest, DeadServiceFailsAndIsAnnouncedThroughMemoryAlone) {
    const std::string dead = "http://127.0.0.1:1";
    const MonitorReport report = monitor(dead).start(std::vector<std::string>{"response_time", "health"});
    ASSERT_EQ(report.results.size(), 2u);
    // The caller asked for response_time first, yet health comes first, because the fixed order of
    // the monitor applies.
    EXPECT_EQ(report.results[0].check_type, "health");
    EXPECT_EQ(report.results[0].message, "Health check failed after 3 retries");
    EXPECT_EQ(report.results[1].message, "Could not measure response time");
    // Three attempts have two pauses between them; the timing check makes a single attempt and
    // adds none.
    EXPECT_EQ(pauses_, (std::vector<double>{2, 2}));
    EXPECT_EQ(report.alerts_sent, (std::vector<std::string>{"memory", "memory"}));
    // "Time: 20" matches just the start of the year, as the full timestamp differs on each run.
    EXPECT_NE(zumo_log().find("addsrc\nmonitor\n[ALERT] health check failed\nTarget: " + dead +
                              "/health\nMessage: Health check failed after 3 retries\nTime: 20"),
              std::string::npos);
    EXPECT_NE(report.summary().find("  [ALERT] health: Health check failed after 3 retries"), std::string::npos);
    EXPECT_NE(report.summary().find("  Alerts sent: memory, memory\n  Overall: UNHEALTHY"), std::string::npos);
}

// Covers both sides of the limit, the window of 100 lines and the missing log.
TEST_F(MonitorTest, ErrorRateCountsTheLastHundredLinesInAnyCase) {
    struct Case {
        std::string log;  // "" leaves the log missing
        bool passed;
        std::string message;
    };
    std::string twelve, ten;
    // Cycles through three spellings, four lines of each, so the count reaches 12 only if letter
    // case is ignored and both words are recognised.
    for (int i = 0; i < 12; ++i) twelve += i % 3 == 0 ? "Error: x\n" : i % 3 == 1 ? "an ERROR\n" : "exception!\n";
    for (int i = 0; i < 10; ++i) ten += "error\n";
    // One hundred harmless lines push the twelve earlier errors out of the window that tail reads,
    // so that case expects a count of 0.
    const std::string clean_tail = [] {
        std::string s;
        for (int i = 0; i < 100; ++i) s += "ok\n";
        return s;
    }();
    const std::string log_path = (root_.path() / "error.log").string();
    const std::vector<Case> cases = {
        {twelve, false, "Error rate: 12 errors (max: 10/min)"},
        {ten + "fine\n", true, "Error rate: 10 errors (max: 10/min)"},
        {twelve + clean_tail, true, "Error rate: 0 errors (max: 10/min)"},
        {"", true, "Log file not found: " + log_path + " (assuming no errors)"},
    };
    for (const Case& c : cases) {
        fs::remove(log_path);
        if (!c.log.empty()) std::ofstream(log_path) << c.log;
        // The empty channel entry has enabled false and so switches memory off; these cases look
        // at the result alone.
        const MonitorReport report = monitor(server_->url(), {{"memory", {}}}).start(std::vector<std::string>{"error_rate"});
        ASSERT_EQ(report.results.size(), 1u);
        EXPECT_EQ(report.results[0].passed, c.passed) << c.message;
        EXPECT_EQ(report.results[0].message, c.message);
    }
}

// 90 exceeds the limit of 85 and fails, while 85 equals it and passes. The last case has no second
// line to read, so it keeps the passing "could not check" result.
TEST_F(MonitorTest, DiskReadingsAndUnreadableOnesPass) {
    const fs::path df = root_.path() / "df.txt";
    root_.set("FAKE_DF_OUT", df.string());
    struct Case {
        std::string out;
        bool passed;
        std::string message;
    };
    for (const Case& c : std::vector<Case>{{"Filesystem Use%\n/dev/x 9G 1G 90% /\n", false, "Disk usage: 90.0% (max: 85%)"},
                                           {"Filesystem Use%\n/dev/x 9G 1G 85% /\n", true, "Disk usage: 85.0% (max: 85%)"},
                                           {"garbage\n", true, "Could not check disk space"}}) {
        // The temporary stream truncates the file and closes it at the end of this statement, so
        // the text is complete on disk before the check runs.
        std::ofstream(df) << c.out;
        const MonitorReport report = monitor(server_->url(), {{"memory", {}}}).start(std::vector<std::string>{"disk_space"});
        EXPECT_EQ(report.results[0].passed, c.passed);
        EXPECT_EQ(report.results[0].message, c.message);
    }
}

// Health has an interval of 60 and disk_space one of 300, so the pauses are 60. Three cycles make
// two pauses, and health passes at its first attempt, so no retry pause of 2 mixes into the list.
TEST_F(MonitorTest, ContinuousRunPausesByTheSmallestIntervalAndStops) {
    Monitor m = monitor(server_->url());
    const MonitorReport report = m.start(std::vector<std::string>{"disk_space", "health"}, true, 3);
    EXPECT_EQ(report.results.size(), 2u);
    EXPECT_EQ(pauses_, (std::vector<double>{60, 60}));

    // The sleeper has to reach the monitor it is passed to, which does not exist yet, so it goes
    // through a pointer that is filled in afterwards and before start.
    Monitor* stopping = nullptr;
    Monitor s(root_.path(), checks_at(server_->url()), {}, [&](double) { stopping->stop(); });
    stopping = &s;
    // No iteration limit is given, so it is the stop made inside the first pause that ends the
    // loop, and the empty report shows that this path was taken.
    const MonitorReport stopped = s.start(std::vector<std::string>{"health"}, true);
    EXPECT_TRUE(stopped.results.empty());
}

// The health endpoint lies elsewhere, so the one request the server sees is the alert itself.
// Decoding the body must give back the alert text exactly, line breaks included.
TEST_F(MonitorTest, LineAlertArrivesWholeWithTheTokenInTheHeader) {
    root_.set("LINE_NOTIFY_TOKEN", "tok-123");
    AlertChannelConfig line = ALERT_CHANNELS().at("line");
    line.api_url = server_->url() + "/api/notify";
    statuses_ = {200};
    // The endpoint is unreachable, and its query puts "&" and "=" into the alert text.
    const std::string dead = "http://127.0.0.1:1/x?a=1&b=2";
    auto checks = checks_at(server_->url());
    checks["health"].endpoint = dead;
    // One attempt is enough to fail, which keeps the test short.
    checks["health"].retries = 1;
    Monitor m(root_.path(), checks, {{"line", line}, {"memory", {}}}, [](double) {});
    const MonitorReport report = m.start(std::vector<std::string>{"health"});
    EXPECT_EQ(report.alerts_sent, std::vector<std::string>{"line"});
    ASSERT_EQ(server_->request_count(), 1u);
    const auto request = server_->requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/api/notify");
    EXPECT_EQ(request.header("authorization"), "Bearer tok-123");
    ASSERT_EQ(request.body.rfind("message=", 0), 0u);
    // Skips the eight characters of "message=" before decoding.
    EXPECT_EQ(common::url_decode(request.body.substr(8)), Monitor::alert_text(report.results[0]));
    EXPECT_NE(Monitor::alert_text(report.results[0]).find("Target: " + dead + "\n"), std::string::npos);
}

// curl exits successfully for a 401 or 500 answer too, so these cases show that the status
// decides; 204 shows that other 2xx codes count as well as 200.
TEST_F(MonitorTest, OnlyATwoHundredAnswerCountsAsALineAlertSent) {
    root_.set("LINE_NOTIFY_TOKEN", "tok-refused");
    AlertChannelConfig line = ALERT_CHANNELS().at("line");
    line.api_url = server_->url() + "/api/notify";
    auto checks = checks_at("http://127.0.0.1:1");
    checks["health"].retries = 1;
    for (const auto& [status, sent] : std::vector<std::pair<int, std::vector<std::string>>>{
             {401, {}}, {500, {}}, {204, {"line"}}}) {
        {
            // The server outlives the loop, so its handler and this thread share the list of
            // statuses.
            std::lock_guard lock(mu_);
            statuses_ = {status};
        }
        Monitor m(root_.path(), checks, {{"line", line}, {"memory", {}}}, [](double) {});
        EXPECT_EQ(m.start(std::vector<std::string>{"health"}).alerts_sent, sent) << status;
    }
    // One request per monitor: a refused alert is not sent again.
    EXPECT_EQ(server_->request_count(), 3u);
}

// The same mail is tried without and with TLS against a server that does not offer STARTTLS. The
// first must be delivered; the second must fail before any login.
TEST_F(MonitorTest, EmailGoesOutOverSmtpAndTlsIsRequiredWhenAsked) {
    root_.set("SMTP_USER", "ops@example.com");
    root_.set("SMTP_PASS", "pw-secret");
    for (const bool tls : {false, true}) {
        // A new server for each round, since it serves one connection and then ends its thread.
        TinySmtpServer smtp;
        AlertChannelConfig email = ALERT_CHANNELS().at("email");
        email.enabled = true;
        email.smtp_host = "127.0.0.1";
        email.smtp_port = smtp.port();
        email.use_tls = tls;
        email.to = "oncall@example.com";
        auto checks = checks_at("http://127.0.0.1:1");
        checks["health"].retries = 1;
        Monitor m(root_.path(), checks, {{"email", email}, {"line", {}}, {"memory", {}}}, [](double) {});
        const MonitorReport report = m.start(std::vector<std::string>{"health"});
        if (!tls) {
            EXPECT_EQ(report.alerts_sent, std::vector<std::string>{"email"}) << smtp.dialogue();
            const std::string d = smtp.dialogue();
            // No from_addr was set, so the sender is the SMTP user.
            EXPECT_NE(d.find("MAIL FROM:<ops@example.com>"), std::string::npos);
            EXPECT_NE(d.find("RCPT TO:<oncall@example.com>"), std::string::npos);
            EXPECT_NE(d.find("Subject: [PLOVEX Alert] health FAILED\r\n"), std::string::npos);
            EXPECT_NE(d.find("[ALERT] health check failed\r\nTarget: "), std::string::npos);
        } else {
            EXPECT_TRUE(report.alerts_sent.empty());
            // With TLS demanded but not offered, the client must stop before authenticating, so
            // that the password does not cross the connection in plain form.
            EXPECT_EQ(smtp.dialogue().find("AUTH"), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace pipeline::modules::deploy
