#include "apps/velk_node/registration.h"

#include <gtest/gtest.h>

#include <thread>

#include "common/json.h"
#include "tests/fakes/fake_bootstrap.h"

namespace apps::velk_node {
namespace {

using tests::fakes::FakeBootstrap;

// Collects console lines from whichever thread prints them. The sink captures `this`, so a Lines
// object has to outlive the contexts that hold its sink.
struct Lines {
    std::mutex mu;  // guards lines
    std::vector<std::string> lines;
    std::function<void(std::string_view)> sink() {
        return [this](std::string_view l) {
            std::lock_guard lock(mu);
            lines.emplace_back(l);
        };
    }
    // Returns a copy taken under the lock, so a test can look at the lines while the node's thread
    // is still adding to them.
    std::vector<std::string> get() {
        std::lock_guard lock(mu);
        return lines;
    }
};

// GoogleTest builds a new fixture object for each test, so the shutdown event starts unset and the
// output empty.
struct RegistrationFixture : ::testing::Test {
    ShutdownEvent shutdown;
    Lines out;

    // The context points into the fixture (shutdown, out) and at the fake's URL, so the fake has
    // to stay alive while the code under test runs.
    BackgroundContext context(const FakeBootstrap& fake) {
        BackgroundContext ctx;
        ctx.settings.port = 8091;
        ctx.settings.version = "1.5.7";
        ctx.settings.bootstrap_url = fake.url();
        ctx.settings.ip_echo_url = fake.url() + "/ip";
        ctx.settings.delay_scale = 0.001;  // 3 s -> 3 ms, 240 s -> 240 ms
        ctx.node_id = "velk-test";
        ctx.public_key_hex = std::string(64, 'a');
        ctx.shutdown = &shutdown;
        ctx.console = out.sink();
        return ctx;
    }
};

TEST_F(RegistrationFixture, RegistersAnnouncesWalletAndSendsHeartbeats) {
    FakeBootstrap fake;
    auto ctx = context(fake);
    std::thread t([&] { run_bootstrap_registration(ctx); });
    // Two heartbeats show that the loop repeats. EXPECT lets the test go on after a timeout, so
    // shutdown and join still happen; destroying a joinable std::thread would end the process.
    EXPECT_TRUE(fake.wait_for("/network/bootstrap/heartbeat/key-1", 2, 5.0));
    shutdown.set();
    t.join();

    auto calls = fake.calls();
    // Stops here when there are fewer calls, since the indexes 0 to 3 below would read past the
    // end.
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(calls[0].path, "/ip");
    EXPECT_EQ(calls[1].path, "/network/bootstrap/register");
    EXPECT_EQ(calls[1].user_agent, "VELK-Node/1.5.7");
    auto body = common::parse_json(calls[1].body);
    EXPECT_EQ(body, common::Json::parse(R"({"node_id": "velk-test", "host": "198.51.100.20", "port": 8091,
        "version": "1.5.7", "chain_height": 0, "wallet": "", "ed25519_pubkey": ")" +
                                        std::string(64, 'a') + R"("})"));
    EXPECT_EQ(calls[2].path, "/node/wallet");
    // The announced wallet address is the node id, although the registration body before it
    // carried an empty "wallet".
    EXPECT_EQ(common::parse_json(calls[2].body)["wallet_address"], "velk-test");
    // The first heartbeat: the key stands in the path, so the body is an empty object.
    EXPECT_EQ(calls[3].body, "{}");
    EXPECT_EQ(out.get().front(), "Registered — peers: 2");
}

// A reply that arrives but has no node key is final: it is not retried, and neither the wallet
// announcement nor the heartbeat follows. The function returns by itself, so no thread or shutdown
// is needed.
TEST_F(RegistrationFixture, ReplyWithoutNodeKeyEndsIsolatedAfterOneCall) {
    FakeBootstrap::Options o;
    o.register_body = R"({"status": "registered"})";
    FakeBootstrap fake(o);
    run_bootstrap_registration(context(fake));
    EXPECT_EQ(fake.count("/network/bootstrap/register"), 1u);
    EXPECT_EQ(fake.count("/node/wallet"), 0u);
    EXPECT_EQ(fake.count("/network/bootstrap/heartbeat"), 0u);
    EXPECT_EQ(out.get(), (std::vector<std::string>{"Registered — peers: 0", "Running as isolated node"}));
}

TEST_F(RegistrationFixture, FailedAttemptsAreNumberedAndTheLastGivesUp) {
    FakeBootstrap::Options o;
    // As many failures as there are attempts, so none succeeds: five numbered lines plus the
    // closing one make the six checked below.
    o.register_failures = 5;
    FakeBootstrap fake(o);
    run_bootstrap_registration(context(fake));
    auto lines = out.get();
    ASSERT_EQ(lines.size(), 6u);
    // rfind(prefix, 0) == 0 is a starts-with test; the error text after the prefix is left open.
    // Attempt 1 is in lines[0].
    for (int n = 1; n <= 5; ++n)
        EXPECT_EQ(lines[n - 1].rfind("Bootstrap attempt " + std::to_string(n) + "/5: ", 0), 0u);
    EXPECT_EQ(lines[5], "Running as isolated node");
    EXPECT_EQ(fake.count("/network/bootstrap/register"), 5u);
}

TEST_F(RegistrationFixture, ShutdownDuringBackoffEndsBeforeTheNextAttempt) {
    FakeBootstrap::Options o;
    o.register_failures = 5;
    FakeBootstrap fake(o);
    auto ctx = context(fake);
    ctx.settings.delay_scale = 0.2;  // the wait after the first failure lasts 1 s
    std::thread t([&] { run_bootstrap_registration(ctx); });
    ASSERT_TRUE(fake.wait_for("/network/bootstrap/register", 1, 5.0));
    // The fake can see the request before the node has printed its failure line, so poll for that
    // line, at most 500 times 2 ms, about 1 s. Setting shutdown earlier could end the run before
    // the line exists.
    for (int i = 0; i < 500 && out.get().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    shutdown.set();
    t.join();
    // One request and one line show that the wait was cut short: no second attempt, and no
    // "Running as isolated node" either.
    EXPECT_EQ(fake.count("/network/bootstrap/register"), 1u);
    ASSERT_EQ(out.get().size(), 1u);
    EXPECT_EQ(out.get()[0].rfind("Bootstrap attempt 1/5: ", 0), 0u);
}

// No fingerprint hook is set here, which gives the "skipped" line, a body without "fingerprint"
// and the "no-fp" attestation.
TEST_F(RegistrationFixture, BrainRegistrationReportsRoleAttestationAndGeo) {
    FakeBootstrap fake;
    auto ctx = context(fake);
    run_brain_registration(ctx);
    ASSERT_EQ(fake.count("/brain/register-node"), 1u);
    auto body = common::parse_json(fake.calls().back().body);
    EXPECT_EQ(body["role"], "thinking");
    EXPECT_EQ(body["capabilities"].size(), 7u);
    EXPECT_EQ(body["max_concurrent"], 3);
    // CPU and RAM are checked against upper bounds only, not exact values.
    EXPECT_LE(body["available_cpu_percent"].get<double>(), 30.0);
    EXPECT_LE(body["available_ram_mb"].get<int64_t>(), 512);
    EXPECT_FALSE(body.contains("fingerprint"));
    EXPECT_TRUE(body.contains("location"));
    auto lines = out.get();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Fingerprint generation skipped: fingerprint module not available");
    // The country is taken from the request that was sent, so the test does not depend on a
    // particular location.
    std::string country = body["location"]["country_code"];
    EXPECT_EQ(lines[1], "Brain registered — role: thinking, attestation: no-fp, geo: " + country);
}

TEST_F(RegistrationFixture, BrainRegistrationGivesUpAfterThreeAttempts) {
    FakeBootstrap fake;
    auto ctx = context(fake);
    ctx.settings.bootstrap_url = "http://127.0.0.1:1";  // nothing listens there
    // With a fingerprint hook in place the "skipped" line is not printed, so the single line left
    // is the final failure; the separate attempts print nothing.
    ctx.hooks.fingerprint = [](const std::string& salt) { return common::Json{{"salt", salt}}; };
    run_brain_registration(ctx);
    auto lines = out.get();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Brain register failed: ", 0), 0u);
}

TEST_F(RegistrationFixture, BrainRegistrationCountsOnlyA2xxReplyWithARole) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        std::string line_start;
    };
    const std::vector<Case> cases = {
        {"404 from a bootstrap without the route", 404, R"({"detail": "Not Found"})",
         "Brain register failed: HTTP 404: Not Found"},
        {"500 with a role in its body", 500, R"({"role": "thinking"})", "Brain register failed: HTTP 500"},
        {"2xx without a role", 200, R"({"status": "ok"})", "Brain register failed: reply without a role"},
        {"2xx with a role", 201, R"({"role": "memory"})", "Brain registered — role: memory"},
    };
    // Each case has its own fake and its own Lines, so call counts and output start from zero.
    for (const auto& c : cases) {
        FakeBootstrap::Options o;
        o.brain_register_status = c.status;
        o.brain_register_body = c.body;
        FakeBootstrap fake(o);
        Lines lines;
        auto ctx = context(fake);
        ctx.console = lines.sink();
        run_brain_registration(ctx);
        auto got = lines.get();
        ASSERT_FALSE(got.empty()) << c.name;
        // Only the last line is the outcome; the skipped fingerprint is reported before it.
        EXPECT_EQ(got.back().rfind(c.line_start, 0), 0u) << c.name << ": " << got.back();
        // One request when the status is 2xx and the body names a role, else all three attempts.
        // So 500 with a role gives 3, 200 without a role gives 3, and 201 with a role gives 1.
        EXPECT_EQ(fake.count("/brain/register-node"), c.status / 100 == 2 && c.body.find("role") != std::string::npos ? 1u : 3u)
            << c.name;
    }
}

TEST_F(RegistrationFixture, BrainHeartbeatPostsNodeIdUntilShutdown) {
    FakeBootstrap fake;
    auto ctx = context(fake);
    std::thread t([&] { run_brain_heartbeat(ctx); });
    EXPECT_TRUE(fake.wait_for("/brain/heartbeat", 2, 5.0));
    shutdown.set();
    t.join();
    EXPECT_EQ(common::parse_json(fake.calls().front().body),
              common::Json::parse(R"({"node_id": "velk-test"})"));
}

// Three hook results in turn: failed tests print a warning with their number, an exception is
// caught and printed, and a full pass prints nothing, which is why only two lines are expected.
TEST_F(RegistrationFixture, SelfTestFailuresAndErrorsArePrinted) {
    FakeBootstrap fake;
    auto ctx = context(fake);
    ctx.hooks.self_test = [] { return common::Json::parse(R"({"all_passed": false, "failed": 2})"); };
    run_self_test(ctx);
    ctx.hooks.self_test = []() -> common::Json { throw std::runtime_error("no brain"); };
    run_self_test(ctx);
    ctx.hooks.self_test = [] { return common::Json::parse(R"({"all_passed": true, "failed": 0})"); };
    run_self_test(ctx);
    EXPECT_EQ(out.get(),
              (std::vector<std::string>{"WARNING: 2 self-test(s) failed", "Self-test error: no brain"}));
}

TEST(LocationTest, ZoneTableAndUnknownZone) {
    auto ict = location_for_zone("ICT");
    EXPECT_EQ(
        ict,
        common::Json::parse(
            R"({"country_code": "TH", "region": "Bangkok", "timezone": "Asia/Bangkok", "latency_ms": 0.0})"));
    EXPECT_EQ(location_for_zone("HKT")["region"], "HongKong");
    // A zone with no known place keeps its name as "timezone" and leaves country and region empty.
    auto utc = location_for_zone("UTC");
    EXPECT_EQ(utc["country_code"], "");
    EXPECT_EQ(utc["region"], "");
    EXPECT_EQ(utc["timezone"], "UTC");
}

}  // namespace
}  // namespace apps::velk_node
