/*
 * Checks the generation models from the bottom up: first the text helpers, then the concept graph,
 * flow model and pattern bank one at a time, and last the engine that holds all three. The tests
 * that touch files work under a temporary root of their own, save or plant a file there, and look
 * at both what is loaded and what is left on disk. A small Thai corpus with a fixed sentence order
 * supplies most of the expected counts, and since a build adds to earlier counts, a second pass
 * over it doubles them. A larger made-up corpus serves only to keep a rebuild running while
 * another thread generates.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <thread>

#include "common/fs.h"
#include "common/json.h"
#include "common/test_support.h"
#include "pipeline/brain/v2/generate/generative_engine.h"
#include "pipeline/brain/v2/generate/generative_text.h"

namespace pipeline::brain::v2::generate {
namespace {

namespace fs = std::filesystem;
using common::Json;
using Strings = std::vector<std::string>;

Json qa(const std::string& q, const std::string& a) { return {{"question", q}, {"answer", a}}; }

// When read_text gives no value the result is empty text, so callers need no branch of their own
// for a failed read.
std::string slurp(const fs::path& p) { return common::read_text(p).value_or(""); }

// A small corpus of Thai answers written with blanks between words, so each sentence yields a skeleton.
std::vector<Json> thai_corpus() {
    // Each answer opens with a คือ sentence closed by นะ and a blank, where split_sentences cuts,
    // and goes on to one that holds เพราะ. The flow and pattern tests get their counts of 3 from
    // this shared order, so a change to the wording or the blanks here changes their expected
    // values.
    return {
        qa("แมว คืออะไร", "แมว คือ สัตว์ สี่ขา ซุกซนมาก นะ แมว ซึมเพราะอากาศ อบอ้าว นะ "
                          "ตัวอย่างเช่น แมว สยาม วิเชียรมาศ"),
        qa("สุนัข คืออะไร", "สุนัข คือ สัตว์ สี่ขา ซื่อสัตย์มาก นะ สุนัข วิ่งเพราะพลังเหลือ ล้นหลาม นะ "
                            "ตัวอย่างเช่น สุนัข บางแก้ว พันธุ์ไทย"),
        qa("นก คืออะไร", "นก คือ สัตว์ ปีกกว้าง บินสูง นะ นก ร้องเพราะหาคู่ ฤดูหนาว นะ "
                         "ตัวอย่างเช่น นก กระจอก บ้านเรา"),
    };
}

TEST(GenerativeTextTest, WordsAreThaiOrLatinRunsOfTwoToThirty) {
    // The single letters x and ก fall below the minimum of two, digits belong to neither class,
    // and Python3 therefore ends at its last letter.
    EXPECT_EQ(gen_words("AI x แมว ก 42 Python3"), (Strings{"AI", "แมว", "Python"}));
    std::string long_run(35, 'a');
    // 35 letters are cut after 30, and the tail of 5 stays because it reaches the minimum of two;
    // a run of 31 would lose its last letter.
    EXPECT_EQ(gen_words(long_run), (Strings{std::string(30, 'a'), std::string(5, 'a')}));
    EXPECT_EQ(gen_content_words("the แมว และ dog"), (Strings{"แมว", "dog"}));
}

TEST(GenerativeTextTest, SentencesSplitAfterThaiEndingsFullStopsAndLineBreaks) {
    struct Case {
        std::string text;
        Strings want;
    };
    // The full stop stays with the sentence it closes, three line breaks in a row make one cut
    // with no empty sentence between, and text of blanks alone gives an empty list.
    const std::vector<Case> cases = {
        {"ไปด้วย กันนะ", {"ไปด้วย", "กันนะ"}},   // a blank after ย splits
        {"ไปหา กัน", {"ไปหา กัน"}},             // a blank after า does not
        {"one. two", {"one.", "two"}},
        {"แรก\n\n\nสอง", {"แรก", "สอง"}},
        {"   ", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_sentences(c.text), c.want) << c.text;
}

TEST(GenerativeTextTest, SentenceTypeTiesGoToTheEarlierType) {
    // The best type is replaced only by a strictly higher hit count, so the order of rows in the
    // keyword table decides ties, and moving a row can change these results.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ผลไม้ได้แก่ส้ม", "definition"},  // one hit for definition and for listing
        {"เพราะฝนตกจึงทำให้เปียก", "cause"},
        {"สรุปว่าดี", "summary"},
        {"วันนี้อากาศดี", "general"},
    };
    for (const auto& [s, t] : cases) EXPECT_EQ(sentence_type(s), t) << s;
}

TEST(GenerativeTextTest, SkeletonsNeedCleanThaiTextAndTwoSlots) {
    // เป็น and ที่ are stop words, so they stay as the fixed text of the skeleton, while the three
    // content words take S, V and O in turn.
    EXPECT_EQ(extract_skeleton("แมว เป็น สัตว์เลี้ยง ที่ น่ารัก"), std::optional<std::string>("{S} เป็น {V} ที่ {O}"));
    // 6 digits in 20 characters (30 %) pass; 7 in 21 (33 %) fail.
    EXPECT_TRUE(extract_skeleton("แมวดำ กับ หมา 123456").has_value());
    const Strings rejected = {
        "แมวดำ กับ หมา 1234567",
        "แมว is very nice animal",      // under 30 % Thai
        "แมว ที่ ดี {x}", "แมว ที่ http ดี", "แมว == ปลา ที่ ดี",
        "แมว",                          // one content word
        "แมวดำ ที่",                    // one content word after stop words
    };
    for (const auto& s : rejected) EXPECT_FALSE(extract_skeleton(s).has_value()) << s;
    // The first skeleton has nothing between its slots and the second has text but no Thai; the
    // third passes because คือ meets both conditions.
    EXPECT_FALSE(skeleton_is_clean("{S}{V}"));
    EXPECT_FALSE(skeleton_is_clean("{S} and {V}"));
    EXPECT_TRUE(skeleton_is_clean("{S}คือ{D}"));
}

TEST(ConceptGraphTest, CountsWeighAndSurviveASaveAndLoad) {
    common::testing::TempRoot root;
    ConceptGraph g;
    std::vector<Json> entries = {{{"answer", "apple banana"}},
                                 {{"answer", "the and"}, {"question", "คือ และ"}},  // stop words only
                                 {{"answer", "apple banana"}},
                                 {{"answer", "cherry"}, {"title", "grape"}}};
    auto stats = g.build(entries);
    // Four entries go in but three are counted: the one made of stop words alone leaves no content
    // word and must not raise the document total.
    EXPECT_EQ(stats["docs"], 3);
    // The expected weights agree with ln(pair count × documents / (count of a × count of b)) / 10.
    // For apple and banana that is 2·3 / (2·2) = 1.5, and for cherry and grape 1·3 / (1·1) = 3,
    // whose logarithm over 10 is 0.1098612.
    EXPECT_NEAR(g.weight("apple", "banana"), std::log(1.5) / 10, 1e-7);
    // Swapped arguments must give the same weight, since an edge has no direction.
    EXPECT_NEAR(g.weight("banana", "apple"), 0.0405465, 1e-7);
    EXPECT_NEAR(g.weight("cherry", "grape"), 0.1098612, 1e-7);

    auto path = root.path() / "data" / "concept_graph.json";
    g.save(path);
    Json doc = common::parse_json(slurp(path));
    EXPECT_EQ(doc["total_docs"], 3);
    ASSERT_EQ(doc["edges"].size(), 2u);
    // The file holds raw pair counts rather than weights, with the more frequent pair first.
    EXPECT_EQ(doc["edges"][0], (Json{{"a", "apple"}, {"b", "banana"}, {"w", 2}}));
    EXPECT_EQ(doc["edges"][1]["w"], 1);
    EXPECT_EQ(doc["freq"]["apple"], 2);

    ConceptGraph loaded;
    ASSERT_TRUE(loaded.load(path));
    EXPECT_TRUE(loaded.is_built());
    EXPECT_DOUBLE_EQ(loaded.weight("apple", "banana"), g.weight("apple", "banana"));
    EXPECT_DOUBLE_EQ(loaded.weight("grape", "cherry"), g.weight("cherry", "grape"));
    // Counts add up: a second build on the loaded graph doubles them.
    loaded.build(entries);
    EXPECT_EQ(loaded.total_docs(), 6);
}

TEST(ConceptGraphTest, MissingAndDamagedFilesLoadFalseAndDamageIsKept) {
    common::testing::TempRoot root;
    ConceptGraph g;
    EXPECT_FALSE(g.load(root.path() / "absent.json"));
    auto bad = root.path() / "concept_graph.json";
    common::write_atomic(bad, "{\"freq\": [");
    EXPECT_FALSE(g.load(bad));
    // A damaged file has to leave its path, or the next save would write over it. The loop below
    // finds the renamed copy by the start of its name alone, so the test does not depend on the
    // rest of it.
    EXPECT_FALSE(fs::exists(bad));
    bool kept = false;
    for (const auto& e : fs::directory_iterator(root.path()))
        kept |= e.path().filename().string().rfind("concept_graph.json.corrupt", 0) == 0;
    EXPECT_TRUE(kept);
    EXPECT_FALSE(g.is_built());
}

TEST(ConceptGraphTest, FilesOfAnotherShapeAreRefusedAndSetAsideAndUnknownKeysSkipped) {
    common::testing::TempRoot root;
    auto path = root.path() / "concept_graph.json";
    // Between them these texts break the rules of the format: the top level is an object, freq and
    // edges are both present, freq maps words to numbers, edges is a list of objects with text in
    // a and b and a number in w, total_docs is a number, and nothing follows the closing brace.
    const char* refused[] = {
        "",
        "[]",
        R"({"edges": []})",
        R"({"freq": {}})",
        R"({"freq": [], "edges": []})",
        R"({"freq": {"a": "2"}, "edges": []})",
        R"({"freq": {"a": {"n": 2}}, "edges": []})",
        R"({"freq": {}, "edges": [1]})",
        R"({"freq": {}, "edges": {"a": "x"}})",
        R"({"freq": {}, "edges": [{"a": "x", "b": "y"}]})",
        R"({"freq": {}, "edges": [{"a": "x", "b": 3, "w": 1}]})",
        R"({"freq": {}, "edges": [{"a": "x", "b": "y", "w": "1"}]})",
        R"({"freq": {}, "edges": [], "total_docs": "3"})",
        R"({"freq": {}, "edges": []} {})",
    };
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        common::write_atomic(path, text);
        // A new graph for each text keeps one round from passing or failing because of what an
        // earlier one left behind.
        ConceptGraph g;
        EXPECT_FALSE(g.load(path));
        EXPECT_FALSE(fs::exists(path));  // set aside, never left to be overwritten
    }
    // The unknown keys hold nested objects that reuse the names a and w, so a reader that lost
    // track of depth would take them for real fields. The count written as 1.0 and the edge that
    // names b before a must be accepted as well.
    common::write_atomic(path, R"({"version": {"x": [1, {"a": 2}]}, "freq": {"x": 2, "y": 1.0},
                                   "edges": [{"b": "x", "a": "y", "w": 1, "note": [{"w": "n"}]}], "total_docs": 4})");
    ConceptGraph g;
    ASSERT_TRUE(g.load(path));
    EXPECT_EQ(g.n_nodes(), 2u);
    EXPECT_EQ(g.n_edges(), 1u);
    EXPECT_EQ(g.total_docs(), 4);
    // One shared count in four documents, with word counts 2 and 1, gives 1·4 / (2·1) = 2 inside
    // the logarithm.
    EXPECT_NEAR(g.weight("x", "y"), std::log(2.0) / 10, 1e-12);
}

TEST(FlowModelTest, KeysNeedExactlyOneArrowAndSummaryIsAppendedOnlyOnEarlyStop) {
    common::testing::TempRoot root;
    auto path = root.path() / "learned_flows.json";
    // Of the four keys, one has no arrow and one has two; both are skipped without failing the
    // load, which leaves two transitions.
    common::write_atomic(path, R"({"transitions": {"definition→elaboration": 4, "elaboration→example": 2,
        "broken": 9, "a→b→c": 9}, "starters": {"definition": 3}, "enders": {"example": 3}, "total": 3})");
    FlowModel m;
    ASSERT_TRUE(m.load(path));
    EXPECT_EQ(m.n_transitions(), 2u);
    EXPECT_EQ(m.transition("definition", "elaboration"), 4);
    // There is one starter and each type has at most one successor, so the seed cannot change the
    // walks below and exact results can be expected.
    std::mt19937_64 rng(7);
    // The walk stops early at "example" (no successor), so the appended summary is kept.
    EXPECT_EQ(m.generate_flow("explain", rng, 4), (Strings{"definition", "elaboration", "example", "summary"}));
    // Three steps complete the walk; the appended summary is cut off again.
    EXPECT_EQ(m.generate_flow("explain", rng, 3), (Strings{"definition", "elaboration", "example"}));
    // An intent whose starter has no transition starts from the most common starter.
    EXPECT_EQ(m.generate_flow("how", rng, 2), (Strings{"definition", "elaboration"}));
    // With nothing learned there are no counts to walk, yet a compare intent must still give these
    // three steps in this order.
    FlowModel empty;
    EXPECT_EQ(empty.generate_flow("compare", rng, 3), (Strings{"definition", "comparison", "contrast"}));
}

TEST(FlowModelTest, BuildCountsStartersEndersAndTransitions) {
    FlowModel m;
    auto stats = m.build(thai_corpus());
    EXPECT_EQ(stats["total_analyzed"], 3);
    // Each of the three answers puts its เพราะ sentence right after its คือ sentence, hence 3.
    // Transitions are directed, so the reverse pair stays at 0.
    EXPECT_EQ(m.transition("definition", "cause"), 3);
    EXPECT_EQ(m.transition("cause", "definition"), 0);
    m.build(thai_corpus());
    EXPECT_EQ(m.total(), 6);
}

TEST(PatternBankTest, BuildAddsSkeletonsAndSaveLoadKeepsThem) {
    common::testing::TempRoot root;
    PatternBank bank;
    auto stats = bank.build(thai_corpus());
    EXPECT_GT(stats["total_extracted"].get<int>(), 0);
    auto defs = bank.get_patterns("definition");
    ASSERT_FALSE(defs.empty());
    // In the first sentence of the cat answer แมว, สัตว์, สี่ขา, ซุกซนมาก and นะ become S, V, O, C
    // and R, while คือ is a stop word and stays. The dog and bird sentences have the same shape,
    // so all three fall on one template.
    EXPECT_EQ(defs.front().templ, "{S} คือ {V} {O} {C} {R}");
    EXPECT_EQ(defs.front().frequency, 3);  // the three answers share it
    // Skeletons whose pieces between the slots hold no Thai are refused.
    EXPECT_TRUE(bank.get_patterns("cause").empty());
    auto path = root.path() / "learned_patterns.json";
    bank.save(path);
    std::string text = slurp(path);
    EXPECT_NE(text.find("คือ"), std::string::npos);  // raw Thai, not escaped
    PatternBank loaded;
    ASSERT_TRUE(loaded.load(path));
    EXPECT_EQ(loaded.types(), bank.types());
    EXPECT_EQ(loaded.get_patterns("definition").front().frequency, 3);
}

TEST(GenerativeEngineTest, BuildWritesFourFilesAndLoadOrBuildThenLoadsOnly) {
    common::testing::TempRoot root;
    auto dir = root.path() / "data";
    GenerativeEngine engine(dir, 11);
    // Generating before any models exist reports its state through the method field instead of
    // throwing.
    EXPECT_EQ(engine.generate("แมว").method, "not_ready");
    EXPECT_EQ(engine.load_or_build(), (Json{{"status", "not_ready"}, {"reason", "no data"}}));
    auto built = engine.load_or_build(thai_corpus());
    EXPECT_EQ(built["status"], "built");
    // The self-study goes over the corpus the build has already counted, so definition→cause rises
    // from 3 to the 6 looked for in the flows file below.
    auto record = engine.self_study(thai_corpus());
    EXPECT_EQ(record["study_number"], 1);
    EXPECT_EQ(record["entries_studied"], 3);
    for (auto name : {kConceptGraphFile, kPatternsFile, kFlowsFile, kStudyLogFile})
        EXPECT_TRUE(fs::exists(dir / name)) << name;
    std::string flows = slurp(dir / kFlowsFile);
    EXPECT_NE(flows.find("\"definition→cause\": 6"), std::string::npos) << flows;
    Json log = common::parse_json(slurp(dir / kStudyLogFile));
    ASSERT_TRUE(log.is_array());
    // Only the self-study run is logged; the build before it adds no record.
    EXPECT_EQ(log.size(), 1u);

    auto before = slurp(dir / kConceptGraphFile);
    GenerativeEngine fresh(dir, 3);
    // Entries are offered although the files are complete. They must be ignored, because building
    // from them would add their counts a second time; the unchanged graph file shows that nothing
    // was written.
    EXPECT_EQ(fresh.load_or_build(thai_corpus()), (Json{{"status", "loaded"}}));
    EXPECT_EQ(slurp(dir / kConceptGraphFile), before);
    EXPECT_TRUE(fresh.is_ready());
    EXPECT_EQ(fresh.stats()["graph_nodes"], engine.stats()["graph_nodes"]);
    auto r = fresh.generate("แมว");
    EXPECT_EQ(r.method, "generative");
    EXPECT_FALSE(r.text.empty());
}

// Many distinct answers built from two-syllable words, enough to keep a rebuild busy for a while.
std::vector<Json> generative_bulk_corpus(std::size_t n) {
    static const Strings syllables = {"กา", "ขา", "คา", "งา", "จา", "ฉา", "ชา", "ซา", "ดา", "ตา", "ถา", "ทา",
                                      "นา", "บา", "ปา", "ผา", "พา", "ฟา", "มา", "ยา", "รา", "ลา", "วา", "สา"};
    std::vector<Json> out;
    for (std::size_t i = 0; i < n; ++i) {
        std::string answer;
        for (std::size_t k = 0; k < 14; ++k) {
            // There are 24·24 = 576 possible words, and w picks one: w / 24 gives the first
            // syllable and w % 24 the second. For i = 10 and k = 2, w is 70 + 26 + 2 = 98, which
            // gives syllables 4 and 2, จาคา.
            const std::size_t w = (i * 7 + k * 13 + i / 5) % (syllables.size() * syllables.size());
            answer += syllables[w / syllables.size()] + syllables[w % syllables.size()];
            // Every word ends in า, after which a blank does not split, and คือ does not end a
            // sentence either, so each answer stays one long sentence up to its final นะ.
            answer += k % 4 == 3 ? " คือ " : " ";
        }
        out.push_back(qa(syllables[i % syllables.size()] + "ดี คืออะไร", answer + "นะ"));
    }
    return out;
}

TEST(GenerativeEngineTest, GenerationGoesOnWhileARebuildRuns) {
    common::testing::TempRoot root;
    GenerativeEngine engine(root.path() / "data", 7);
    engine.build(thai_corpus());
    // Kept so that the end of the test can tell the new set of models from the old one.
    const std::size_t nodes_before = engine.stats()["graph_nodes"].get<std::size_t>();

    const std::vector<Json> bulk = generative_bulk_corpus(4000);
    std::atomic<bool> started{false}, done{false};
    std::thread rebuild([&] {
        started = true;
        engine.build(bulk);
        done = true;
    });
    while (!started) std::this_thread::yield();
    // Answers come from the models in place while the new ones are built beside them.
    int answered_during_rebuild = 0;
    while (!done) {
        const GeneratedResult r = engine.generate("แมว");
        EXPECT_EQ(r.method, "generative");
        // Checking done again after the call counts only answers that were finished before the
        // rebuild ended; one that straddles the end is left out.
        if (!done) ++answered_during_rebuild;
    }
    rebuild.join();
    // If generation waited for the build, the first call would return about when done is set and
    // the count would stay near zero.
    EXPECT_GE(answered_during_rebuild, 3);
    EXPECT_GT(engine.stats()["graph_nodes"].get<std::size_t>(), nodes_before);  // the new set is in use
    EXPECT_EQ(engine.generate("แมว").method, "generative");
}

TEST(ConceptGraphTest, EqualCountsAreSavedInWordOrder) {
    common::testing::TempRoot root;
    ConceptGraph g;
    g.build({qa("", "ฟ้า ดิน น้ำ ลม"), qa("", "ไฟ ทอง")});
    const fs::path path = root.path() / "g.json";
    g.save(path);
    const Json doc = common::parse_json(slurp(path));
    // Four words make six pairs and the other entry makes one. All seven have a count of 1, so the
    // word order alone decides how they are saved.
    ASSERT_EQ(doc["edges"].size(), 7u);
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& e : doc["edges"]) pairs.emplace_back(e["a"], e["b"]);
    EXPECT_TRUE(std::is_sorted(pairs.begin(), pairs.end())) << doc["edges"].dump();
    ConceptGraph loaded;
    ASSERT_TRUE(loaded.load(path));
    EXPECT_DOUBLE_EQ(loaded.weight("ดิน", "ฟ้า"), g.weight("ดิน", "ฟ้า"));
    EXPECT_EQ(loaded.n_edges(), 7u);
}

TEST(GenerativeEngineTest, StudyLogKeepsTheLastHundredAndSetsAsideALogItCannotExtend) {
    common::testing::TempRoot root;
    auto dir = root.path() / "data";
    auto log_path = dir / kStudyLogFile;
    Json old = Json::array();
    // The old records are numbered 0 down to -99. One more run makes 101, the record numbered 0 is
    // dropped, and the log then starts at -1 and ends with 1, the first run of this engine.
    for (int i = 0; i < 100; ++i) old.push_back({{"study_number", -i}});
    common::write_atomic(log_path, common::dumps(old));
    GenerativeEngine engine(dir, 5);
    engine.self_study(thai_corpus());
    Json log = common::parse_json(slurp(log_path));
    ASSERT_EQ(log.size(), 100u);
    EXPECT_EQ(log.front()["study_number"], -1);
    EXPECT_EQ(log.back()["study_number"], 1);

    auto corrupt_copies = [&] {
        int n = 0;
        for (const auto& e : fs::directory_iterator(dir))
            n += e.path().filename().string().rfind("self_study_log.json.corrupt", 0) == 0;
        return n;
    };
    int expected = 0;
    // The first text is valid JSON but not a list, the second is cut off in the middle; neither
    // can take another record.
    for (const char* text : {R"({"study_number": 1})", "[{\"study"}) {
        SCOPED_TRACE(text);
        common::write_atomic(log_path, text);
        engine.self_study(thai_corpus());
        // The number of copies must grow each time, so the second damaged log may not replace the
        // copy kept of the first.
        EXPECT_EQ(corrupt_copies(), ++expected);
        EXPECT_EQ(common::parse_json(slurp(log_path)).size(), 1u);
    }
}

TEST(GenerativeEngineTest, DamagedFileFallsBackToBuildingFromEntries) {
    common::testing::TempRoot root;
    auto dir = root.path() / "data";
    GenerativeEngine engine(dir, 1);
    engine.build(thai_corpus());
    common::write_atomic(dir / kPatternsFile, "[1, 2");
    // A new engine holds no models and has to read the files. One damaged file out of three is
    // enough to give up loading and build the whole set.
    GenerativeEngine again(dir, 1);
    EXPECT_EQ(again.load_or_build(thai_corpus())["status"], "built");
    EXPECT_TRUE(common::parse_json(slurp(dir / kPatternsFile)).is_object());
}

// The answer engine imports the patterns and flows files; its tests read this same fixture, so a change in
// what the writers produce shows up here first.
TEST(GenerativeEngineTest, WritersMakeTheSharedLearnedFilesFixtureFromItsCorpus) {
    const fs::path fixture = fs::path(VELK_TEST_SOURCE_DIR) / "tests" / "fixtures" / "learned_files";
    Json corpus = common::parse_json(slurp(fixture / "corpus.json"));
    // Stops here if the fixture was not read as a list, since the build below needs its elements.
    ASSERT_TRUE(corpus.is_array());
    common::testing::TempRoot root;
    GenerativeEngine engine(root.path() / "data", 1);
    engine.build(std::vector<Json>(corpus.begin(), corpus.end()));
    for (auto name : {kPatternsFile, kFlowsFile}) {
        // Compared as raw text, so key order, spacing and number format matter as much as the
        // values.
        EXPECT_EQ(slurp(root.path() / "data" / name), slurp(fixture / name)) << name;
    }
}

}  // namespace
}  // namespace pipeline::brain::v2::generate
