/*
 * Checks the similarity accelerator against the plain loops, which serve as the reference for its
 * other back-ends. One group of tests runs the same small hand-computed cases, or seeded random
 * vectors, on several back-ends and compares rows, order and similarities. Another forces failures
 * with a back-end that throws and reads the captured log to see which fallback step ran. The last
 * group feeds invented system readings through a fake probe to check the free-memory arithmetic
 * and the allocation rule built on it.
 */
#include "pipeline/brain/v2/compose/metal_accelerator.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <random>

#include "common/log.h"
#include "pipeline/brain/v2/compose/fake_probe_test_support.h"

namespace pipeline::brain::v2::compose {
namespace {

using testing::FakeProbe;

// An array back-end that passes its self test and then fails every search.
class FailingBackend : public ArrayBackend {
  public:
    // The name decides the slot's role: the accelerator uses a back-end only when its name equals
    // the chosen one, so tests pass "metal" or "eigen" here.
    explicit FailingBackend(std::string name) : name_(std::move(name)) {}
    std::string_view name() const override { return name_; }
    // Passing lets detection choose this back-end, so the failure appears during a search and not
    // during selection.
    void self_test() const override {}
    NeighbourMap pairwise_top_k(const VectorSet&, int, double, int) const override {
        throw std::runtime_error("device lost");
    }
    ScoredIds batch_cosine_query(const VectorSet&, const SparseVector&, int) const override {
        throw std::runtime_error("device lost");
    }

  private:
    std::string name_;
};

// Captures the accelerator's log lines (debug and up) for one test.
class LogCapture {
  public:
    LogCapture() : logger_(common::logger("cognara.v2.metal_accelerator")) {
        // Holds the last 64 messages; older ones are overwritten, so a test must check its lines
        // before logging many more.
        sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
        old_level_ = logger_.level();
        logger_.set_level(spdlog::level::debug);
        logger_.sinks().push_back(sink_);
    }
    ~LogCapture() {
        // Removes the last sink, which is this object's own only if captures end in the reverse
        // order of their creation.
        logger_.sinks().pop_back();
        logger_.set_level(old_level_);
    }
    // True when a line at `level` contains `text`.
    bool has(spdlog::level::level_enum level, const std::string& text) const {
        for (const auto& msg : sink_->last_raw()) {
            if (msg.level == level &&
                std::string(msg.payload.data(), msg.payload.size()).find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

  private:
    spdlog::logger& logger_;
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
    spdlog::level::level_enum old_level_;
};

// A probe with no programs and no files, so free memory reads as 0.0. It is static because
// accelerators keep a reference to their probe.
const FakeProbe& no_readings() {
    static const FakeProbe p;
    return p;
}

// One accelerator per back-end: plain, Eigen, and the Metal slot whose searches fail over to Eigen.
std::vector<std::unique_ptr<SimilarityAccelerator>> every_backend() {
    std::vector<std::unique_ptr<SimilarityAccelerator>> all;
    all.push_back(std::make_unique<SimilarityAccelerator>(nullptr, nullptr, no_readings(), "plain"));
    all.push_back(
        std::make_unique<SimilarityAccelerator>(nullptr, make_eigen_backend(), no_readings(), "eigen"));
    all.push_back(std::make_unique<SimilarityAccelerator>(make_metal_backend(), make_eigen_backend(),
                                                          no_readings(), "metal"));
    return all;
}

// Gives vectors "e0", "e1" and so on, each with exactly `features` distinct features; the fixed
// seed makes runs repeatable. `features` must not exceed `vocab`, or the inner loop never ends.
VectorSet random_vectors(std::size_t n, std::size_t vocab, std::size_t features, uint64_t seed) {
    std::mt19937_64 rng(seed);
    // A skewed vocabulary, as words are, so that vectors overlap.
    std::uniform_real_distribution<double> u(0.0, 1.0);
    VectorSet out;
    for (std::size_t i = 0; i < n; ++i) {
        SparseVector v;
        std::set<std::size_t> used;
        while (used.size() < features) {
            // Squaring favours low numbers: half of the draws fall below 0.5, whose square is
            // 0.25, so half of them land in the first quarter of the vocabulary.
            used.insert(static_cast<std::size_t>(std::pow(u(rng), 2.0) * static_cast<double>(vocab)));
        }
        // The added 0.1 keeps every weight above zero, so no vector has length 0.
        for (std::size_t f : used) v.emplace_back("w" + std::to_string(f), 0.1 + u(rng));
        out.emplace_back("e" + std::to_string(i), std::move(v));
    }
    return out;
}

TEST(MetalAcceleratorTest, NeighbourEdgeCasesHoldOnEveryBackend) {
    const SparseVector same = {{"ฝน", 1.0}, {"ตก", 2.0}};
    for (auto& acc : every_backend()) {
        SCOPED_TRACE(acc->get_backend());
        // A vector is not its own neighbour, so a single entry gives no row.
        EXPECT_TRUE(acc->pairwise_top_k({{"a", same}}).empty());
        EXPECT_TRUE(acc->pairwise_top_k({}).empty());

        // With `top_k` 1 each of the three equal vectors keeps one neighbour, which must be
        // another entry with similarity 1.
        const NeighbourMap three = acc->pairwise_top_k({{"a", same}, {"b", same}, {"c", same}}, 1);
        ASSERT_EQ(three.size(), 3u);
        for (const auto& [id, list] : three) {
            ASSERT_EQ(list.size(), 1u);
            EXPECT_NE(list[0].first, id);
            EXPECT_NEAR(list[0].second, 1.0, 1e-6);
        }

        const NeighbourMap lonely =
            acc->pairwise_top_k({{"a", same}, {"b", {{"ฝน", 1.0}}}, {"z", {{"แดด", 1.0}}}}, 5);
        // "z" shares no feature with the others; its similarity of 0 is below the default
        // threshold of 0.05, so it has no row.
        ASSERT_EQ(lonely.size(), 2u);
        EXPECT_EQ(lonely[0].first, "a");
        EXPECT_EQ(lonely[1].first, "b");
        // "a" is (1, 2) with length sqrt(5) and "b" is (1) on the first feature, so the cosine is
        // 1 / sqrt(5), about 0.447.
        EXPECT_NEAR(lonely[0].second[0].second, 1.0 / std::sqrt(5.0), 1e-6);

        EXPECT_TRUE(acc->batch_cosine_query({{"a", same}}, {}).empty());
        EXPECT_TRUE(acc->batch_cosine_query({}, same).empty());
        // A query whose only weight is zero has length 0 and must give no hits instead of NaN
        // scores.
        EXPECT_TRUE(acc->batch_cosine_query({{"a", same}}, {{"ฝน", 0.0}}).empty());
        const ScoredIds hits = acc->batch_cosine_query(
            {{"a", same}, {"b", {{"ตก", 1.0}}}, {"z", {{"แดด", 1.0}}}}, {{"ตก", 3.0}}, 10);
        ASSERT_EQ(hits.size(), 2u);
        EXPECT_EQ(hits[0].first, "b");
        EXPECT_NEAR(hits[0].second, 1.0, 1e-6);
        // For "a" the dot product is 2 x 3 = 6 and the lengths are 3 and sqrt(5), so the cosine is
        // 2 / sqrt(5), about 0.894; the query's own scale cancels out.
        EXPECT_NEAR(hits[1].second, 2.0 / std::sqrt(5.0), 1e-6);
        EXPECT_EQ(acc->batch_cosine_query({{"a", same}, {"b", same}}, same, 1).size(), 1u);
    }
}

TEST(MetalAcceleratorTest, FeatureCapAppliesToArrayBackendsOnly) {
    // "rare" is held by two vectors only; with one feature kept, the array back-ends drop it.
    const VectorSet v = {{"a", {{"common", 1.0}}},
                         {"b", {{"common", 1.0}}},
                         {"c", {{"common", 1.0}}},
                         {"x", {{"rare", 1.0}}},
                         {"y", {{"rare", 1.0}}}};
    const NeighbourMap plain = plain_pairwise_top_k(v, 5, 0.05);
    // Without a cap each entry has a neighbour: "a", "b" and "c" through "common", "x" and "y"
    // through "rare".
    EXPECT_EQ(plain.size(), 5u);
    for (auto& acc : every_backend()) {
        if (acc->get_backend() == "plain") continue;
        const NeighbourMap capped = acc->pairwise_top_k(v, 5, 0.05, 1);
        // With only "common" kept, "x" and "y" have no features left and lose their rows, leaving
        // "a", "b" and "c".
        ASSERT_EQ(capped.size(), 3u);
        EXPECT_EQ(capped.back().first, "c");
        EXPECT_EQ(acc->pairwise_top_k(v, 5, 0.05, 5000).size(), 5u);
    }
}

TEST(MetalAcceleratorTest, EigenMatchesPlainLoopsOnRandomSparseData) {
    const VectorSet v = random_vectors(300, 400, 12, 7);
    const NeighbourMap plain = plain_pairwise_top_k(v, 10, 0.05);
    const auto eigen = make_eigen_backend();
    const NeighbourMap fast = eigen->pairwise_top_k(v, 10, 0.05, 5000);
    ASSERT_EQ(fast.size(), plain.size());
    for (std::size_t i = 0; i < plain.size(); ++i) {
        ASSERT_EQ(fast[i].first, plain[i].first);
        ASSERT_EQ(fast[i].second.size(), plain[i].second.size());
        for (std::size_t k = 0; k < plain[i].second.size(); ++k) {
            // Compares the similarity at each rank but not the neighbour's id: float rounding can
            // swap neighbours whose scores are nearly equal.
            EXPECT_NEAR(fast[i].second[k].second, plain[i].second[k].second, 1e-5);
        }
    }
    const SparseVector query = v[3].second;
    const ScoredIds a = plain_batch_cosine_query(v, query, 10);
    const ScoredIds b = eigen->batch_cosine_query(v, query, 10);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t k = 0; k < a.size(); ++k) EXPECT_NEAR(a[k].second, b[k].second, 1e-5);
    // The query is the vector of "e3" itself, so that entry scores 1 and must come first.
    EXPECT_EQ(a[0].first, "e3");
    EXPECT_EQ(b[0].first, "e3");

    // Equal similarities come in row order on both.
    const VectorSet ties = {
        {"p", {{"x", 1.0}}}, {"q", {{"x", 2.0}}}, {"r", {{"x", 3.0}}}, {"s", {{"x", 1.0}}}};
    for (const NeighbourMap& m :
         {plain_pairwise_top_k(ties, 3, 0.05), eigen->pairwise_top_k(ties, 3, 0.05, 5000)}) {
        ASSERT_EQ(m.size(), 4u);
        EXPECT_EQ(m[0].second[0].first, "q");
        EXPECT_EQ(m[0].second[1].first, "r");
        EXPECT_EQ(m[0].second[2].first, "s");
    }
    const ScoredIds q1 = eigen->batch_cosine_query(ties, {{"x", 1.0}}, 10);
    const ScoredIds q2 = plain_batch_cosine_query(ties, {{"x", 1.0}}, 10);
    ASSERT_EQ(q1.size(), 4u);
    for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(q1[k].first, q2[k].first);
}

TEST(MetalAcceleratorTest, BlockedRowsGiveTheUnblockedResult) {
    const VectorSet v = random_vectors(200, 300, 10, 3);
    const NeighbourMap whole = make_eigen_backend(std::size_t{1} << 30)->pairwise_top_k(v, 7, 0.05, 5000);
    const NeighbourMap rows = make_eigen_backend(1)->pairwise_top_k(v, 7, 0.05, 5000);  // one row per block
    // 200 rows in blocks of 13 leave a shorter last block of 5, so the uneven end is covered as
    // well.
    const NeighbourMap some = make_eigen_backend(8 * 200 * 13)->pairwise_top_k(v, 7, 0.05, 5000);  // 13 rows
    // The comparison is exact, down to the last bit of each similarity: the block size may change
    // memory use but not the numbers.
    EXPECT_EQ(rows, whole);
    EXPECT_EQ(some, whole);
    // A threshold of 0 keeps vectors sharing nothing (similarity 0), as the plain loops do.
    const VectorSet apart = {{"a", {{"x", 1.0}}}, {"b", {{"y", 1.0}}}};
    EXPECT_EQ(make_eigen_backend(1)->pairwise_top_k(apart, 5, 0.0, 5000),
              plain_pairwise_top_k(apart, 5, 0.0));
    EXPECT_EQ(plain_pairwise_top_k(apart, 5, 0.0).size(), 2u);
}

TEST(MetalAcceleratorTest, DetectionSkipsTheMissingMetalLibraryQuietly) {
    LogCapture logs;
    SimilarityAccelerator acc(make_metal_backend(), make_eigen_backend(), no_readings());
    EXPECT_EQ(acc.get_backend(), "eigen");
    // This text comes from the exception of the failed self test, which detection logs at debug
    // level before moving on.
    EXPECT_TRUE(logs.has(spdlog::level::debug, "no Metal array library"));
    EXPECT_TRUE(logs.has(spdlog::level::info, "eigen"));
    // The probe has no readings, so the memory part is fixed at 0.0 and the whole line can be
    // compared.
    EXPECT_EQ(acc.acceleration_summary(), "Backend: eigen | Metal GPU: ✗ | Eigen: ✓ | Available RAM: 0.0 GB");

    SimilarityAccelerator none(make_metal_backend(), nullptr, no_readings());
    EXPECT_EQ(none.get_backend(), "plain");
    EXPECT_EQ(none.acceleration_summary(),
              "Backend: plain | Metal GPU: ✗ | Eigen: ✗ | Available RAM: 0.0 GB");
    // The process-wide accelerator reads the real machine's memory, so only the fixed part of its
    // summary is checked.
    EXPECT_NE(get_accelerator().acceleration_summary().find("Metal GPU: ✗"), std::string::npos);
    EXPECT_EQ(get_backend(), "eigen");
}

TEST(MetalAcceleratorTest, FailingBackendsFallBackWithTheirLogLevels) {
    const VectorSet v = random_vectors(30, 40, 5, 1);
    const NeighbourMap reference = plain_pairwise_top_k(v, 5, 0.05);
    {
        LogCapture logs;
        SimilarityAccelerator acc(std::make_unique<FailingBackend>("metal"), make_eigen_backend(),
                                  no_readings());
        EXPECT_EQ(acc.get_backend(), "metal");
        const NeighbourMap got = acc.pairwise_top_k(v, 5);
        // Only the row count is compared, because this result comes from Eigen's float arithmetic
        // and may differ slightly from the reference.
        EXPECT_EQ(got.size(), reference.size());
        EXPECT_TRUE(logs.has(spdlog::level::warn, "GPU pairwise similarity failed"));
        // Exact equality holds although Eigen is available: a failed query goes directly to the
        // plain loops, so both sides run the same code.
        EXPECT_EQ(acc.batch_cosine_query(v, v[0].second, 3), plain_batch_cosine_query(v, v[0].second, 3));
        EXPECT_TRUE(logs.has(spdlog::level::debug, "Array query failed"));
    }
    {
        LogCapture logs;
        SimilarityAccelerator acc(nullptr, std::make_unique<FailingBackend>("eigen"), no_readings(), "eigen");
        // With no graphics-processor back-end and a failing processor one, the plain loops produce
        // the result, so it equals the reference exactly.
        EXPECT_EQ(acc.pairwise_top_k(v, 5), reference);
        EXPECT_TRUE(logs.has(spdlog::level::warn, "using plain loops"));
    }
    {
        LogCapture logs;
        SimilarityAccelerator acc(std::make_unique<FailingBackend>("metal"),
                                  std::make_unique<FailingBackend>("eigen"), no_readings(), "metal");
        // Both array back-ends throw in turn, so one call passes through the whole chain and
        // leaves a warning for each step.
        EXPECT_EQ(acc.pairwise_top_k(v, 5), reference);
        EXPECT_TRUE(logs.has(spdlog::level::warn, "GPU pairwise similarity failed"));
        EXPECT_TRUE(logs.has(spdlog::level::warn, "using plain loops"));
    }
}

TEST(MetalAcceleratorTest, FreeMemoryReadsMemAvailableOrTheVmStatPageSize) {
    struct Case {
        std::map<std::string, std::string> programs;
        std::map<std::string, std::string> files;
        double expected_gb;
    };
    // Free and inactive pages together are 131072, times 16384 bytes is 2^31 bytes, or 2 GB. The
    // active and speculative lines must not be added.
    const std::string vm16 =
        "Mach Virtual Memory Statistics: (page size of 16384 bytes)\n"
        "Pages free:                               65536.\n"
        "Pages active:                            999999.\n"
        "Pages inactive:                           65536.\n"
        "Pages speculative:                         1234.\n";
    // 262144 pages of 4096 bytes are 2^30 bytes, or 1 GB; with the default page size of 16384 the
    // result would be 4 GB.
    const std::string vm4 =
        "Mach Virtual Memory Statistics: (page size of 4096 bytes)\n"
        "Pages free:                              262144.\n"
        "Pages inactive:                               0.\n";
    // 2621440 kB divided by 1048576 is 2.5 GB. The last two cases, a file without MemAvailable and
    // a probe with nothing to read, must both give 0.0.
    const Case cases[] = {
        {{{"vm_stat", vm16}}, {}, 2.0},
        {{{"vm_stat", vm4}}, {}, 1.0},
        {{}, {{"/proc/meminfo", "MemTotal: 16777216 kB\nMemFree: 1 kB\nMemAvailable:    2621440 kB\n"}}, 2.5},
        {{}, {{"/proc/meminfo", "MemTotal: 16777216 kB\n"}}, 0.0},
        {{}, {}, 0.0},
    };
    for (const auto& c : cases) {
        FakeProbe p;
        p.programs = c.programs;
        p.files = c.files;
        EXPECT_DOUBLE_EQ(read_available_ram_gb(p), c.expected_gb);
    }
    EXPECT_GT(read_available_ram_gb(system_probe()), 0.0);  // Linux reports MemAvailable
}

TEST(MetalAcceleratorTest, AllocationIsSafeOnlyWithRoomToSpare) {
    FakeProbe p;
    p.files["/proc/meminfo"] = "MemAvailable: 2621440 kB\n";  // 2.5 GB
    SimilarityAccelerator acc(nullptr, nullptr, p, "plain");
    // 2.5 - 1.0 leaves 1.5 GB, less than the default reserve of 2.0.
    EXPECT_FALSE(acc.is_safe_to_allocate(1.0));
    // 2.5 - 0.5 leaves exactly 2.0 GB, and the limit itself is accepted.
    EXPECT_TRUE(acc.is_safe_to_allocate(0.5));
    EXPECT_TRUE(acc.is_safe_to_allocate(1.0, 1.5));
    SimilarityAccelerator unknown(nullptr, nullptr, no_readings(), "plain");
    // An unknown reading does not block the caller, however much is asked for.
    EXPECT_TRUE(unknown.is_safe_to_allocate(1000.0));
    EXPECT_EQ(unknown.check_available_ram_gb(), 0.0);
}

}  // namespace
}  // namespace pipeline::brain::v2::compose
