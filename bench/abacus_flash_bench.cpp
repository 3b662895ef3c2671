// The abacus flash path beside the raw OpenSSL calls it is made of, and the fuzzy index beside a
// brute-force scan, each pair timed in alternating batches inside one loop so both see the same load.
//
//   lookup miss: FlashLookup::lookup of an uncached hash beside seven MD5 digests of "<hash>:<i>" through a
//                reused EVP context (x_raw = lookup time / raw time; goal <= 1.5). With 1,000 records the
//                filter usually stops at the first clear bit; with 10,000 it is nearly full, so a miss
//                digests all seven positions and then finds no tier holding the hash.
//   lookup hit:  a served hit (Bloom, record check, review, Bayesian update and re-signing) beside the same
//                seven MD5 digests and one HMAC-SHA256 of the signed text. The hit signs twice (check and
//                re-sign), so its floor is one HMAC above the anchor; the hit without the Bayesian update
//                is measured beside it.
//   query_similar at 10^5 and 10^6 random SimHashes beside a Hamming scan of every SimHash (the anchor).
//                Queries are indexed SimHashes with 1 to 9 random bits flipped, so the scan always finds
//                their source; `recall` is the share of those the banded search found.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <bit>
#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/hash.h"
#include "common/num.h"
#include "pipeline/brain/abacus/flash.h"
#include "pipeline/brain/abacus/lsh.h"

namespace {

using namespace pipeline::brain::abacus;
using Clock = std::chrono::steady_clock;

constexpr const char* KEY = "alpha-bravo-charlie-delta-echo-foxtrot1";
constexpr int BATCH = 64;

ConfigPtr bench_config(bool bayesian = true) {
    auto config = std::make_shared<AbacusConfig>();
    config->data_dir = std::filesystem::temp_directory_path() / "velk-abacus-bench";
    config->signing_key = KEY;
    config->clock = [] { return 1'700'000'000.0; };
    config->draw = [] { return 0.0; };
    config->trace_suffix = [] { return std::string("00000000"); };
    config->flags.canary_deploy = false;
    config->flags.bayesian_updating = bayesian;
    return config;
}

// The raw calls: seven MD5 digests of "<hash>:<i>" (pre-fetched method, one reused context), and
// optionally one HMAC-SHA256 of the signed text.
struct RawCalls {
    RawCalls() : md(EVP_MD_fetch(nullptr, "MD5", nullptr)), ctx(EVP_MD_CTX_new()) {}
    ~RawCalls() {
        EVP_MD_CTX_free(ctx);
        EVP_MD_free(md);
    }
    unsigned run(const std::string& hash, const std::string* signed_text) {
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned len = 0;
        unsigned acc = 0;
        std::string text = hash + ":0";
        for (int i = 0; i < 7; ++i) {
            text.back() = static_cast<char>('0' + i);
            EVP_DigestInit_ex2(ctx, md, nullptr);
            EVP_DigestUpdate(ctx, text.data(), text.size());
            EVP_DigestFinal_ex(ctx, out, &len);
            acc += out[15];
        }
        if (signed_text) {
            HMAC(EVP_sha256(), KEY, static_cast<int>(std::char_traits<char>::length(KEY)),
                 reinterpret_cast<const unsigned char*>(signed_text->data()), signed_text->size(), out, &len);
            acc += out[0];
        }
        return acc;
    }
    EVP_MD* md;
    EVP_MD_CTX* ctx;
};

void report(benchmark::State& state, double ours_ns, double anchor_ns, int64_t ops) {
    state.counters["ns_ours"] = ours_ns / static_cast<double>(ops);
    state.counters["ns_anchor"] = anchor_ns / static_cast<double>(ops);
    state.counters["x_raw"] = ours_ns / anchor_ns;
}

void BM_LookupMiss(benchmark::State& state) {
    auto config = bench_config();
    FlashLookup flash(config);
    for (int64_t i = 0; i < state.range(0); ++i) {
        FlashRecord r;
        r.pattern_hash = common::sha256_hex("cached " + std::to_string(i));
        r.answer = "an answer";
        r.confidence = 0.9;
        r.complete(config->now(), KEY);
        flash.put(FlashTier::COLD, r);
    }
    AbacusContext ctx;
    RawCalls raw;
    std::vector<std::string> misses;
    for (int i = 0; i < BATCH; ++i) misses.push_back(common::sha256_hex("never cached " + std::to_string(i)));
    double ours = 0, anchor = 0;
    int64_t ops = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        for (const auto& h : misses) {
            ctx.query_hash = h;
            ctx.history.clear();
            benchmark::DoNotOptimize(flash.lookup(ctx));
        }
        auto t1 = Clock::now();
        for (const auto& h : misses) benchmark::DoNotOptimize(raw.run(h, nullptr));
        auto t2 = Clock::now();
        ours += std::chrono::duration<double, std::nano>(t1 - t0).count();
        anchor += std::chrono::duration<double, std::nano>(t2 - t1).count();
        ops += BATCH;
    }
    report(state, ours, anchor, ops);
}
BENCHMARK(BM_LookupMiss)->Arg(1000)->Arg(10000)->ArgName("records");

// The Bloom test alone on a nearly full filter (all seven positions digested), beside the same raw calls.
void BM_BloomFull(benchmark::State& state) {
    BloomFilter bloom;
    for (int i = 0; i < 10000; ++i) bloom.add(common::sha256_hex("cached " + std::to_string(i)));
    RawCalls raw;
    std::vector<std::string> keys;
    for (int i = 0; i < BATCH; ++i) keys.push_back(common::sha256_hex("never cached " + std::to_string(i)));
    double ours = 0, anchor = 0;
    int64_t ops = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        for (const auto& k : keys) benchmark::DoNotOptimize(bloom.might_contain(k));
        auto t1 = Clock::now();
        for (const auto& k : keys) benchmark::DoNotOptimize(raw.run(k, nullptr));
        auto t2 = Clock::now();
        ours += std::chrono::duration<double, std::nano>(t1 - t0).count();
        anchor += std::chrono::duration<double, std::nano>(t2 - t1).count();
        ops += BATCH;
    }
    report(state, ours, anchor, ops);
}
BENCHMARK(BM_BloomFull);

void BM_LookupHit(benchmark::State& state) {
    auto config = bench_config(state.range(0) != 0);
    FlashLookup flash(config);
    const std::string hash = common::sha256_hex("2 + 2 เท่ากับเท่าไร");
    FlashRecord r;
    r.pattern_hash = hash;
    r.answer = "4";
    r.confidence = 0.9;
    r.retention_strength = 10.0;
    r.complete(config->now(), KEY);
    flash.put(FlashTier::HOT, r);
    RawCalls raw;
    const std::string signed_text = hash + ":4:0.9";
    AbacusContext ctx;
    ctx.query_hash = hash;
    double ours = 0, anchor = 0;
    int64_t ops = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        for (int i = 0; i < BATCH; ++i) {
            ctx.history.clear();
            benchmark::DoNotOptimize(flash.lookup(ctx));
        }
        auto t1 = Clock::now();
        for (int i = 0; i < BATCH; ++i) benchmark::DoNotOptimize(raw.run(hash, &signed_text));
        auto t2 = Clock::now();
        ours += std::chrono::duration<double, std::nano>(t1 - t0).count();
        anchor += std::chrono::duration<double, std::nano>(t2 - t1).count();
        ops += BATCH;
        // Keep the record's confidence from settling at 1.0, where the signed text would shorten.
        auto& rec = flash.tier(FlashTier::HOT).at(hash);
        rec.confidence = 0.9;
        rec.sign(KEY);
    }
    report(state, ours, anchor, ops);
}
BENCHMARK(BM_LookupHit)->Arg(1)->Arg(0)->ArgName("bayesian");

struct IndexFixture {
    explicit IndexFixture(std::size_t n) : config(bench_config()), index(config) {
        std::mt19937_64 rng(42);
        simhashes.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            const uint64_t s = rng();
            simhashes.push_back(s);
            index.insert_simhash("q" + std::to_string(i), s);
        }
        for (int i = 0; i < 256; ++i) {
            uint64_t q = simhashes[rng() % n];
            const int flips = 1 + static_cast<int>(rng() % 9);
            for (int f = 0; f < flips; ++f) q ^= 1ull << (rng() % 64);
            queries.push_back(q);
        }
    }
    ConfigPtr config;
    LSHIndex index;
    std::vector<uint64_t> simhashes;
    std::vector<uint64_t> queries;
};

void BM_QuerySimilar(benchmark::State& state) {
    static std::unique_ptr<IndexFixture> fixture;
    const auto n = static_cast<std::size_t>(state.range(0));
    if (!fixture || fixture->simhashes.size() != n) {
        fixture.reset();
        fixture = std::make_unique<IndexFixture>(n);
    }
    auto& f = *fixture;
    double ours = 0, anchor = 0;
    int64_t ops = 0, found_banded = 0, found_scan = 0;
    std::size_t qi = 0;
    for (auto _ : state) {
        const uint64_t q = f.queries[qi++ % f.queries.size()];
        auto t0 = Clock::now();
        const auto hits = f.index.query_simhash(q);
        auto t1 = Clock::now();
        std::size_t scan_hits = 0;
        for (uint64_t s : f.simhashes) scan_hits += std::popcount(s ^ q) <= 9;
        auto t2 = Clock::now();
        benchmark::DoNotOptimize(scan_hits);
        ours += std::chrono::duration<double, std::nano>(t1 - t0).count();
        anchor += std::chrono::duration<double, std::nano>(t2 - t1).count();
        found_banded += static_cast<int64_t>(hits.size());
        found_scan += static_cast<int64_t>(scan_hits);
        ++ops;
    }
    report(state, ours, anchor, ops);
    state.counters["recall"] =
        found_scan ? static_cast<double>(found_banded) / static_cast<double>(found_scan) : 1.0;
}
BENCHMARK(BM_QuerySimilar)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

}  // namespace
