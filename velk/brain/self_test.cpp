/*
 * Runs a fixed list of checks on the node's building blocks, from encryption to a whole
 * distributed query, and reports them as JSON or text. Each check is a function returning an
 * Outcome; run_once calls them in order, times them and turns exceptions into failed entries.
 * run_self_test puts a lock around that so that callers arriving during a run share its report.
 * format_self_test renders a report, and print_self_test runs, prints and returns one. The local
 * checks make their own keys and objects, and only the bootstrap check calls another server.
 */
#include "velk/brain/self_test.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <utility>

#include "common/clock.h"
#include "common/hash.h"
#include "common/http_client.h"
#include "common/num.h"
#include "common/random.h"
#include "common/settings.h"
#include "velk/brain/attestation.h"
#include "velk/brain/brain_orchestrator.h"
#include "velk/brain/erasure_coding.h"
#include "velk/brain/fragment.h"
#include "velk/brain/geo_shard.h"
#include "velk/brain/system_reader.h"
#include "velk/brain/tee_interface.h"
#include "velk/brain/verifiable_compute.h"
#include "velk/brain/verifier.h"
#include "velk/crypto/bls_aggregate.h"
#include "velk/crypto/encryption.h"
#include "velk/crypto/keys.h"
#include "velk/crypto/shamir.h"
#include "velk/network/net_settings.h"
#include "velk/version.h"

namespace velk::brain {

namespace {

using Clock = std::chrono::steady_clock;
// A test's outcome: passed, and the detail after the status word (or the whole detail when `raw`).
struct Outcome {
    // The checks fill this struct by position, so the order of the fields is part of how they are
    // written.
    bool passed = false;
    std::string rest;
    // Replaces the word "OK" when the check did not pass; not used when `raw` is set.
    std::string fail_word = "FAIL";
    bool raw = false;
    // Nothing to check on this node (a test of something it is not configured to use): neither passed
    // nor failed.
    bool skipped = false;
};

// Round trip with a key made for this run. If decrypt throws instead of returning other text,
// run_once records the failure.
Outcome aes_test() {
    const std::string plain = "VELK self-test plaintext 27";  // 27 bytes
    const std::string key = crypto::generate_key();
    const std::string blob = crypto::encrypt(plain, key);
    const bool ok = crypto::decrypt(blob, key) == plain;
    return {ok, " — " + std::to_string(blob.size()) + " bytes ciphertext", "MISMATCH"};
}

// Signs and verifies with a key pair made on the spot, so the node's own keys play no part.
Outcome ed25519_test() {
    const auto keys = crypto::generate_signing_keypair();
    const std::string msg = "VELK self-test message";
    const std::string sig = crypto::sign(msg, keys.private_key);
    return {crypto::verify(msg, sig, keys.public_key), " — sig " + std::to_string(sig.size()) + " bytes"};
}

Outcome shamir_test() {
    const std::string secret = common::random_bytes(32);
    auto shares = crypto::split_secret(secret, 3, 5);
    // Keeps exactly the threshold of 3 shares out of 5, so the secret has to come back without the
    // other two.
    shares.resize(3);
    return {crypto::reconstruct_secret(shares) == secret, " — 5 shares, threshold 3", "MISMATCH"};
}

Outcome fragment_test() {
    FragmentationEngine engine;
    const auto fragments = engine.fragment_query("explain how rain forms", "explain", 2);
    // Passes with three or more fragments whose encrypted data is not empty; nothing is decrypted
    // here.
    bool sealed = fragments.size() >= 3;
    for (const auto& f : fragments) sealed = sealed && !f.encrypted_data.empty();
    // The query id is taken from the first fragment. The empty check is needed because front() on
    // an empty vector is undefined behaviour.
    engine.cleanup_query(fragments.empty() ? "" : fragments.front().query_id);
    return {sealed, " — " + std::to_string(fragments.size()) + " encrypted fragments"};
}

Outcome verifier_test() {
    RedundantVerifier v;
    const common::Json r = {{"verification_hash", "selftest"}, {"value", 1}};
    v.submit_result("selftest", 0, "n0", r, 3);
    v.submit_result("selftest", 0, "n1", r, 3);
    // Only the third submission's vote is judged, since by then all three nodes have handed in the
    // same result. An empty vote counts as no consensus.
    const auto vote = v.submit_result("selftest", 0, "n2", r, 3);
    const bool ok = vote && vote->consensus_reached;
    return {ok, std::string(" — 3/3 agree, consensus=") + (ok ? "reached" : "failed")};
}

Outcome commit_reveal_test() {
    CommitRevealManager m;
    const common::Json result = {{"answer", "42"}};
    // The nonce must be kept until the reveal: verify_reveal is given the same result and nonce,
    // under the same ids the commitment was stored with.
    const auto [hash, nonce] = create_commitment(result);
    m.submit_commitment("selftest", "q", 0, hash);
    return {m.verify_reveal("selftest", "q", 0, result, nonce), " — commit matches reveal"};
}

Outcome erasure_test() {
    ErasureCoder coder(2);
    const std::vector<std::string> blocks = {"abc", "def", "ghi"};
    const auto out = coder.encode(blocks);
    // Three data blocks became five. Decoding gets the first data block and the two added ones, so
    // "def" and "ghi" have to be rebuilt.
    const auto back = coder.decode({out[0], out[3], out[4]});
    const bool ok = back.size() == 3 && back[0] == blocks[0] && back[2] == blocks[2];
    return {ok, " — 3→5, lost 2, recovered"};
}

Outcome fingerprint_test() {
    const auto f = generate_fingerprint("selftest-salt");
    // The class is a tier at or above the machine's memory (it enters the fingerprint's hash, so it stays);
    // the total beside it is the figure the resource limiter reads, so the two never seem to disagree.
    std::string ram = f.memory_class;
    // Without a memory reading the detail shows the class alone, and the check can still pass.
    if (const auto total = SystemReader().total_memory_bytes(); total && *total > 0) {
        ram += " class (" + std::to_string(*total / 1048576) + "MB total)";
    }
    // Tests the length of the hash, 64 characters; the platform and memory figures are for the
    // reader only.
    return {f.fingerprint_hash.size() == 64, " — platform=" + f.platform_family + ", ram=" + ram};
}

Outcome geo_test() {
    GeoShardManager geo;
    GeoLocation loc;
    loc.country_code = "TH";
    loc.region = "Bangkok";
    geo.register_node("selftest_a", loc);
    geo.register_node("selftest_b", loc);
    // Both nodes share one region, so a route from the first is expected to find at least one
    // target.
    const auto d = geo.route("selftest_a", "", 1);
    return {!d.target_node_ids.empty(),
            " — 2 nodes, 1 region, route=" + std::to_string(d.target_node_ids.size()) + " targets"};
}

Outcome bls_test() {
    crypto::SignatureAggregator agg;
    const std::string hash = common::sha256_hex("VELK self-test aggregate");
    for (int i = 0; i < 3; ++i) {
        const auto keys = crypto::generate_signing_keypair();
        // Each signer has its own key but signs the same hash, the one aggregate() is asked for
        // below.
        agg.add_signature("selftest_" + std::to_string(i), crypto::sign(hash, keys.private_key), keys.public_key, hash);
    }
    const auto proof = agg.aggregate(hash);
    const bool ok = proof && proof->signer_count == 3;
    // The ratio is shown and never decides the result. The size check avoids a division by zero,
    // and the cast keeps the division from being cut to a whole number.
    const double ratio = proof && proof->compact_size_bytes() > 0
                             ? static_cast<double>(proof->raw_size_bytes()) / proof->compact_size_bytes()
                             : 0.0;
    return {ok, " — 3 sigs aggregated, " + common::fixed_text(ratio, 1) + "x reduction"};
}

Outcome tee_test() {
    TEEManager tee;
    const std::string data = "VELK test data16";  // 16 bytes
    // The label "test" is given to both seal and unseal. The detail names the backend in use,
    // because the same check runs on whichever one is active.
    const bool ok = tee.unseal(tee.seal(data, "test"), "test") == data;
    return {ok, " — backend=" + std::string(tee_backend_value(tee.active_backend())) + ", seal/unseal match"};
}

Outcome e2e_test() {
    BrainOptions o;
    o.adaptive = false;  // a run must not leave a thread behind
    BrainOrchestrator brain(nullptr, nullptr, std::move(o));
    // Replaces real compute work: it echoes the payload's text with an empty keyword list, so the
    // check covers splitting, dispatch and verification and not the quality of an answer.
    brain.wire_compute_handler([](const std::string& task, const common::Json& payload) {
        return common::Json{{"task_type", task}, {"data", common::json_text(payload, "text")},
                            {"keywords", common::Json::array()}};
    });
    for (int i = 0; i < 3; ++i) {
        NodeCapability n;
        n.node_id = "selftest_" + std::to_string(i);
        // The first node takes the memory role and the other two think, so the query meets more
        // than one role.
        n.role = i == 0 ? NodeRole::MEMORY : NodeRole::THINKING;
        n.capabilities = {"compute", "search", "keyword_extract", "content_analysis"};
        brain.register_node(n);
    }
    const auto r = brain.process_distributed_query("distributed brain test", "explain", 1);
    // One verified fragment is enough; the detail shows how many there were in total.
    const bool ok = r.success && r.fragments_verified >= 1;
    return {ok, " — " + std::to_string(r.fragments_verified) + "/" + std::to_string(r.fragments_total) +
                    " verified, " + common::fixed_text(r.latency_ms, 0) + "ms"};
}

// Returns raw details, so the status word is part of each text. An empty address is reported as
// skipped, and a failed request or an unreadable body as unreachable.
Outcome bootstrap_test(const std::string& url) {
    // A node set up without a bootstrap node (the first-run default) has nothing to reach: that is not a
    // failure of this machine.
    if (url.empty()) {
        return {false,
                "not configured — no bootstrap address (VELK_BOOTSTRAP_URL or VELK_DEFAULT_BOOTSTRAP_URL)",
                "", true, true};
    }
    // Trailing slashes are dropped because the path added below begins with one.
    std::string base = url;
    while (!base.empty() && base.back() == '/') base.pop_back();
    const auto res = common::http_get(base + "/network/bootstrap/status", 10.0, {{"User-Agent", "VELK-SelfTest/1.0"}});
    if (!res.ok()) {
        // The transport error is preferred; the HTTP status is shown when there is no such text.
        const std::string why = !res.error.empty() ? res.error : "HTTP " + std::to_string(res.status);
        return {false, "UNREACHABLE — " + why, "", true};
    }
    common::Json body;
    // Caught here rather than in run_once so that the detail keeps its UNREACHABLE prefix.
    try {
        body = common::parse_json(res.body);
    } catch (const std::exception& e) {
        return {false, "UNREACHABLE — " + std::string(e.what()), "", true};
    }
    // A missing or null version stays "?", and one that is not a string is shown as its JSON text.
    // Neither fails the check.
    std::string version = "?";
    if (body.is_object() && body.contains("version") && !body["version"].is_null()) {
        version = body["version"].is_string() ? body["version"].get<std::string>() : body["version"].dump();
    }
    const int64_t alive = common::json_int(body, "alive_nodes", 0);
    return {true, "OK — v" + version + ", " + std::to_string(alive) + " nodes alive", "", true};
}

common::Json run_once(const SelfTestOptions& options) {
    // An address given in the options wins even when it is empty, which makes the bootstrap check
    // a skip whatever the setting says.
    const std::string bootstrap = options.bootstrap_url.value_or(
        common::setting("VELK_BOOTSTRAP_URL"));
    // The position in this list is the index handed to before_each and the order of the results.
    const std::vector<std::pair<std::string, std::function<Outcome()>>> tests = {
        {"AES-256-GCM encrypt/decrypt", aes_test},
        {"Ed25519 sign/verify", ed25519_test},
        {"Shamir K-of-N split/reconstruct", shamir_test},
        {"Fragment Engine (encrypt + split)", fragment_test},
        {"Redundant Verifier (BFT consensus)", verifier_test},
        {"Commit-Reveal scheme", commit_reveal_test},
        {"Erasure Coding (Reed-Solomon)", erasure_test},
        {"Hardware Fingerprint generation", fingerprint_test},
        {"Geo-Shard region routing", geo_test},
        {"BLS Signature Aggregation", bls_test},
        {"TEE Manager (software mode)", tee_test},
        {"Full distributed query (E2E)", e2e_test},
        {"Bootstrap server reachable", [bootstrap] { return bootstrap_test(bootstrap); }},
    };
    const auto start = Clock::now();
    common::Json results = common::Json::array();
    int64_t passed = 0;
    int64_t skipped = 0;
    for (std::size_t i = 0; i < tests.size(); ++i) {
        // The timer starts ahead of before_each, so the time spent in that hook is part of the
        // test's figure.
        const auto t = Clock::now();
        bool ok = false;
        bool skip = false;
        std::string detail;
        try {
            // The hook runs inside the try, so an exception from it marks this test as failed and
            // the run goes on.
            if (options.before_each) options.before_each(i);
            const Outcome o = tests[i].second();
            ok = o.passed;
            skip = o.skipped;
            detail = o.raw ? o.rest : (o.passed ? std::string("OK") : o.fail_word) + o.rest;
        } catch (const std::exception& e) {
            ok = false;
            detail = e.what();
        }
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t).count();
        passed += ok ? 1 : 0;
        skipped += skip ? 1 : 0;
        common::Json r = {
            {"name", tests[i].first}, {"passed", ok}, {"detail", detail}, {"ms", common::py_round(ms, 1)}};
        // The key exists only on skipped entries, so readers need a default of false.
        if (skip) r["skipped"] = true;
        results.push_back(std::move(r));
    }
    const double total_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const int64_t total = static_cast<int64_t>(tests.size());
    common::Json d = common::Json::object();
    d["passed"] = passed;
    // Relies on no outcome being both passed and skipped: 13 tests with 11 passed and 1 skipped
    // leave 1 failed.
    d["failed"] = total - passed - skipped;
    d["skipped"] = skipped;
    d["total"] = total;
    // Every test that had something to check passed.
    d["all_passed"] = passed + skipped == total;
    d["duration_ms"] = common::py_round(total_ms, 1);
    d["results"] = results;
    d["timestamp"] = common::now();
    return d;
}

}  // namespace

// A caller that receives another run's report gets it as is: its own bootstrap address and hook
// are not used. The before_each hook must not call this function, because run_mu is held during
// the run and cannot be locked twice by one thread.
common::Json run_self_test(const SelfTestOptions& options) {
    // One run at a time: a caller that waited for a run in progress takes that run's report.
    static std::mutex run_mu;
    // Guards `last` and `generation` and is held only briefly, so a new caller can read the
    // generation while a long run holds run_mu.
    static std::mutex state_mu;
    static common::Json last;
    static uint64_t generation = 0;
    uint64_t seen = 0;
    {
        std::lock_guard lock(state_mu);
        // Has to be read before waiting for run_mu. Say A and B both see 0 and A runs first,
        // raising it to 1: B then finds 1 instead of 0 and returns A's report. A caller that
        // arrives after A has finished sees 1 both times and starts a new run.
        seen = generation;
    }
    std::lock_guard run_lock(run_mu);
    {
        std::lock_guard lock(state_mu);
        if (generation != seen) return last;
    }
    // If this throws, the generation stays as it was, so the next waiting caller does a run of its
    // own.
    common::Json report = run_once(options);
    // run_mu is still held here, so the report and its generation change together before a waiting
    // caller can look.
    std::lock_guard lock(state_mu);
    last = report;
    ++generation;
    return report;
}

// Each field is read with a default, so a report that lacks some keys still renders.
std::string format_self_test(const common::Json& report) {
    const std::string rule = "  " + std::string(40, '=');
    std::string out = "\n  VELK Node v" + std::string(VERSION) + " — Self Test\n" + rule + "\n";
    for (const auto& r : report.value("results", common::Json::array())) {
        // Skipped is tested first because such an entry also has passed = false and would
        // otherwise read FAIL.
        const char* word = r.value("skipped", false) ? "SKIP" : (r.value("passed", false) ? "PASS" : "FAIL");
        out += std::string("  [") + word + "] " + r.value("name", "") + "\n";
        out += "         " + r.value("detail", "") + " (" + common::fixed_text(r.value("ms", 0.0), 0) + "ms)\n";
    }
    out += "\n" + rule + "\n";
    // Skipped tests stay in the total: 12 passed and 1 skipped reads "12/13 passed, 1 skipped",
    // and the closing line is still the good one because all_passed allows for skips.
    out += "  Result: " + std::to_string(report.value("passed", 0)) + "/" +
           std::to_string(report.value("total", 0)) + " passed" +
           (report.value("skipped", 0) > 0 ? ", " + std::to_string(report.value("skipped", 0)) + " skipped"
                                           : "") +
           " (" + common::fixed_text(report.value("duration_ms", 0.0), 0) + "ms)\n";
    if (report.value("all_passed", false)) out += "  All systems operational.\n";
    else out += "  WARNING: " + std::to_string(report.value("failed", 0)) + " test(s) failed!\n";
    out += "\n";
    return out;
}

common::Json print_self_test(const SelfTestOptions& options) {
    common::Json report = run_self_test(options);
    const std::string text = format_self_test(report);
    // The text is written as one block with its explicit length, then flushed so that it shows
    // even when stdout is buffered.
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return report;
}

}  // namespace velk::brain
