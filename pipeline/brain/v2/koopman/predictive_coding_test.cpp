/*
 * Tests the answer cache through its public methods and through the JSON file it leaves behind.
 * Several tests write with one engine in an inner scope, edit or replace the file, then build a
 * second engine on the same path to see what survives loading. Confidences are chosen so that the
 * blended values and the error cuts can be worked out by hand. Updates here need a known
 * provenance, or update() ignores them.
 */
#include "pipeline/brain/v2/koopman/predictive_coding.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "common/test_support.h"

namespace pipeline::brain::v2::koopman {
namespace {

// An answer with where it came from: the cache keeps nothing else.
store::ReplyProvenance predictive_test_source() { return store::ReplyProvenance::knowledge("test", "the question"); }


using common::Json;

// googletest builds a new fixture for each test, so root_ is not shared and the cache file is
// absent until a test or an engine writes it.
class PredictiveCacheTest : public ::testing::Test {
  protected:
    std::filesystem::path file() const { return root_.path() / "predictive_cache.json"; }
    common::testing::TempRoot root_;
};

TEST_F(PredictiveCacheTest, KeysIgnoreCaseAndSurroundingBlanks) {
    // A literal digest, not a second call, so that a change to the normalisation or the key length
    // shows up here.
    EXPECT_EQ(query_key(" Hello World "), "5eb63bbbe01e");
    EXPECT_EQ(query_key("hello world"), "5eb63bbbe01e");
}

TEST_F(PredictiveCacheTest, ConfidenceRunsAndServingThreshold) {
    PredictiveCodingEngine e(file());
    e.update("q", "answer one", 0.9, predictive_test_source());
    auto p = e.predict("q");
    ASSERT_TRUE(p.cached_answer);
    EXPECT_EQ(*p.cached_answer, "answer one");
    EXPECT_NEAR(p.error, 0.1, 1e-12);
    EXPECT_EQ(p.worlds_needed, 0);
    EXPECT_DOUBLE_EQ(p.confidence, 0.9);
    EXPECT_FALSE(p.is_novel);

    // 0.5 is below the stored 0.9, so the first answer stays while the confidence drops to 0.7 *
    // 0.9 + 0.3 * 0.5 = 0.78. The error of 0.22 is then too high to serve and falls in the
    // one-world band.
    e.update("q", "answer two", 0.5, predictive_test_source());
    EXPECT_NEAR(e.entry("q")->confidence, 0.78, 1e-12);
    EXPECT_EQ(e.entry("q")->answer, "answer one");
    p = e.predict("q");
    EXPECT_FALSE(p.cached_answer);
    EXPECT_NEAR(p.error, 0.22, 1e-12);
    EXPECT_EQ(p.worlds_needed, 1);

    e.update("edge", "x", 0.85, predictive_test_source());
    EXPECT_FALSE(e.predict("edge").cached_answer);  // error 0.15 exactly is not served
}

TEST_F(PredictiveCacheTest, UnseenQuestionsGrowTheirErrorWithLength) {
    PredictiveCodingEngine e(file());
    EXPECT_DOUBLE_EQ(e.avg_free_energy(), 0.5);
    struct Case {
        int words;
        double error;
        int worlds;
    };
    // 0 and 15 words land exactly on the cuts 0.45 and 0.75, which belong to the higher band: 3
    // and 8 worlds. 40 words show that growth stops at 0.75.
    for (const Case& c : {Case{0, 0.45, 3}, Case{8, 0.61, 5}, Case{15, 0.75, 8}, Case{40, 0.75, 8}}) {
        std::string q;
        for (int i = 0; i < c.words; ++i) q += "w" + std::to_string(i) + " ";
        const auto p = e.predict(q);
        EXPECT_NEAR(p.error, c.error, 1e-12) << c.words;
        EXPECT_EQ(p.worlds_needed, c.worlds) << c.words;
        EXPECT_TRUE(p.is_novel);
    }
}

TEST_F(PredictiveCacheTest, EvictionFollowsUpdateOrderNotPrediction) {
    PredictiveCodingEngine e(file());
    for (int i = 0; i < 500; ++i) e.update("q" + std::to_string(i), "a", 0.9, predictive_test_source());
    e.predict("q0");  // a prediction does not refresh its place
    // The 501st key pushes out the front entry. That is still q0, whatever the prediction above
    // did to its hit count and time of use.
    e.update("q500", "a", 0.9, predictive_test_source());
    EXPECT_EQ(e.size(), 500u);
    EXPECT_FALSE(e.entry("q0"));
    EXPECT_TRUE(e.entry("q1"));
}

TEST_F(PredictiveCacheTest, TwentiethUpdateSavesAndALargeFileLoadsWhole) {
    {
        PredictiveCodingEngine e(file());
        // 19 updates stay in memory; the next one writes the file before update() returns, so the
        // check after it needs no waiting.
        for (int i = 0; i < 19; ++i) e.update("q" + std::to_string(i), "ตอบ", 0.9, predictive_test_source());
        EXPECT_FALSE(std::filesystem::exists(file()));
        e.update("q19", "ตอบ", 0.9, predictive_test_source());
        ASSERT_TRUE(std::filesystem::exists(file()));
    }
    Json big = Json::object();
    for (int i = 0; i < 600; ++i)
        big["k" + std::to_string(i)] = Json{{"answer", "a"}, {"provenance", predictive_test_source().to_dict()}};
    // Skipped at load for its empty answer, which is why the size below is 600 and not 601.
    big["empty"] = Json{{"answer", ""}};
    std::ofstream(file()) << big.dump();
    PredictiveCodingEngine e(file());
    EXPECT_EQ(e.size(), 600u);
    // Adding one key makes 601 entries, and the eviction loop drops 101 of them in this single
    // call.
    e.update("new question", "a", 0.9, predictive_test_source());
    EXPECT_EQ(e.size(), 500u);
}

TEST_F(PredictiveCacheTest, DamagedFileIsSetAsideBeforeAnySave) {
    std::ofstream(file()) << "{not json";
    PredictiveCodingEngine e(file());
    EXPECT_EQ(e.size(), 0u);
    int aside = 0;
    // Counts files by prefix, because the rest of the name given to a set-aside file is not fixed
    // here.
    for (const auto& entry : std::filesystem::directory_iterator(root_.path()))
        if (entry.path().filename().string().find("predictive_cache.json.corrupt-") == 0) ++aside;
    EXPECT_EQ(aside, 1);
    EXPECT_EQ(e.save_to_disk(), 0u + e.size());
}

TEST_F(PredictiveCacheTest, EntriesKeepTheirQuestionSoLowConfidenceOnesCanBeAskedAgain) {
    {
        PredictiveCodingEngine e(file());
        e.update("  ทำไมฟ้าร้อง ", "ตอบ", 0.2, predictive_test_source());
        e.update("sure thing", "yes", 0.9, predictive_test_source());
        // 0.3 beats the stored 0.2, so the answer changes too, and the confidence becomes 0.14 +
        // 0.09 = 0.23. The entry also moves behind "sure thing".
        e.update("ทำไมฟ้าร้อง", "ตอบใหม่", 0.3, predictive_test_source());  // the same key: the latest text is kept
        EXPECT_EQ(e.save_to_disk(), 2u);
    }
    const Json saved = Json::parse(std::ifstream(file()));
    EXPECT_EQ(saved[query_key("ทำไมฟ้าร้อง")]["question"], "ทำไมฟ้าร้อง");

    // A file from before questions were kept still loads; its entries just have none.
    Json old = saved;
    old["0123456789ab"] = Json{{"answer", "digest only"}, {"confidence", 0.1}, {"provenance", {{"kind", "knowledge"}}}};
    std::ofstream(file()) << old.dump();
    PredictiveCodingEngine e(file());
    std::vector<std::pair<std::string, std::string>> low;
    for (const auto& p : e.low_confidence(0.5)) low.emplace_back(p.query_hash, p.question);
    // "sure thing" is left out at 0.9; the other two, at 0.23 and 0.1, come back in cache order.
    EXPECT_EQ(low, (std::vector<std::pair<std::string, std::string>>{
                       {query_key("ทำไมฟ้าร้อง"), "ทำไมฟ้าร้อง"}, {"0123456789ab", ""}}));

    // Prediction errors are not saved, so a freshly loaded engine has none.
    EXPECT_TRUE(e.recent_errors(20).empty());
    // Even i asks the low-confidence question, odd i the sure one. The last 20 errors cover i = 5
    // to 24, so the newest belongs to an even i.
    for (int i = 0; i < 25; ++i) e.predict(i % 2 ? "sure thing" : "ทำไมฟ้าร้อง");
    const auto errors = e.recent_errors(20);
    ASSERT_EQ(errors.size(), 20u);
    EXPECT_NEAR(errors.back(), 1.0 - e.entry("ทำไมฟ้าร้อง")->confidence, 1e-12);  // the 25th: i = 24
}

// Written by one process, read by the next: every entry keeps where its answer came from, an entry kept
// without one (or of unknown provenance) is dropped at load, and the file is the owner's alone.
TEST_F(PredictiveCacheTest, ProvenanceTravelsWithTheEntryAndUnsourcedOnesAreDropped) {
    {
        PredictiveCodingEngine e(file());
        e.update("sure thing", "yes", 0.9, store::ReplyProvenance::knowledge("kb:7", "sure thing"));
        e.update("fixed text", "Supported: pro wins 3/3 rounds", 0.9, {});  // says nothing: not kept
        EXPECT_EQ(e.size(), 1u);
        EXPECT_EQ(e.save_to_disk(), 1u);
    }
    struct stat st {};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    Json saved = Json::parse(std::ifstream(file()));
    // Both added entries have confidence 0.99 and would be served if loaded; only their missing or
    // unknown provenance keeps them out.
    saved["aaaaaaaaaaaa"] = Json{{"answer", "ตอนนี้เวลา 18:13 น. ครับ"}, {"confidence", 0.99}};
    saved["bbbbbbbbbbbb"] = Json{{"answer", "kept by nobody"}, {"confidence", 0.99}, {"provenance", {{"kind", "oracle"}}}};
    std::ofstream(file()) << saved.dump();

    PredictiveCodingEngine e(file());
    EXPECT_EQ(e.size(), 1u);
    const PredictionResult hit = e.predict("sure thing");
    ASSERT_TRUE(hit.cached_answer);
    EXPECT_EQ(hit.cached_provenance.to_dict(), store::ReplyProvenance::knowledge("kb:7", "sure thing").to_dict());
}

}  // namespace
}  // namespace pipeline::brain::v2::koopman
