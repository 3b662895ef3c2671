/*
 * Checks the knowledge store from its data files to its answers: loading, word cutting, both
 * searches, run-time additions, the cache and damaged files. A fixture test first writes files
 * into a temporary data folder and then loads a store from it, so the writes have to come before
 * the load. Stores loaded in one test share that folder, and a later load may be answered by the
 * cache an earlier one left there. Expected scores are worked out by hand for small fixtures,
 * while a large random one is compared with a plain sum over all lists.
 */
#include "pipeline/brain/v3/kb_store.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <unordered_map>
#include <string>
#include <vector>

#include "common/fs.h"
#include "common/hash.h"
#include "common/json.h"
#include "common/test_support.h"
#include "common/text.h"
#include "pipeline/brain/v3/pipeline.h"

namespace pipeline::brain::v3 {
namespace {

namespace fs = std::filesystem;
using Ids = std::vector<std::string>;

// Keeps the result order, so comparing with an `Ids` list checks the ranking as well as the
// members.
Ids ids_of(const std::vector<KBResult>& results) {
    Ids out;
    for (const auto& r : results) out.push_back(r.id);
    return out;
}

std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// GoogleTest builds a new fixture object for each test, so no test sees the files or the cache of
// another.
class KBStoreTest : public ::testing::Test {
  protected:
    fs::path data() const { return root_.path() / "data"; }
    void write(std::string_view name, const std::string& text) { common::write_atomic(data() / name, text); }
    void write_json(std::string_view name, const common::Json& j) {
        write(name, common::dumps(j, {.ensure_ascii = false}));
    }
    // Each call builds a new store, so only what lies in the data folder carries over from one
    // call to the next. `force` makes the load pass over the cache.
    std::unique_ptr<KBStore> loaded(bool force = false) {
        auto store = std::make_unique<KBStore>(data());
        store->load(force);
        return store;
    }
    // Files in the data folder whose name starts with `prefix`.
    std::vector<fs::path> files_starting(const std::string& prefix) const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(data())) {
            // Searching backwards from position 0 can match only at the start, which makes this a
            // prefix test.
            if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path());
        }
        return out;
    }
    // The process-wide store finds this folder without being passed a path, which the tests that
    // call get_kb_store rely on.
    common::testing::TempRoot root_;
};

// Five documents over dictionary words, so the weights are easy to follow.
common::Json weather_fixture() {
    // Documents per word: ภูเขาไฟ 1, ทะเล 3, พายุ 2, ฝน 2, ลม 1. The weights are therefore
    // log(5/2) = 0.92 for ภูเขาไฟ and ลม, log(5/3) = 0.51 for พายุ and ฝน, and log(5/4) = 0.22 for
    // ทะเล.
    return {
        {"k1", {{"question", "ภูเขาไฟ ทะเล"}, {"answer", "คำตอบเรื่องภูเขาไฟ"}, {"subject", "science"}}},
        {"k2", {{"question", "ทะเล พายุ"}, {"answer", "คำตอบเรื่องพายุในทะเล"}}},
        {"k3", {{"question", "ทะเล"}, {"answer", "คำตอบเรื่องทะเล"}}},
        {"k4", {{"question", "พายุ ฝน"}, {"answer", "คำตอบเรื่องพายุฝน"}}},
        {"k5", {{"title", "ฝน"}, {"question", "ลม"}, {"answer", "คำตอบเรื่องฝนกับลม"}}},
    };
}

TEST_F(KBStoreTest, KeywordSearchRanksRareWordsFirst) {
    write_json(KNOWLEDGE_MEMORY_FILE, weather_fixture());
    auto store = loaded();
    // One document of five holds the word, and the divisor is that count plus one.
    EXPECT_NEAR(*store->idf("ภูเขาไฟ"), std::log(5.0 / 2), 1e-12);
    EXPECT_NEAR(*store->idf("ทะเล"), std::log(5.0 / 4), 1e-12);
    EXPECT_EQ(store->index_ids("ทะเล"), (Ids{"k1", "k2", "k3"}));

    struct Case {
        const char* question;
        std::size_t top_k;
        Ids want;
    };
    // In the first case k1 gets 0.92 + 0.22, while k2 and k3 tie at 0.22 and keep their order on
    // the list of ทะเล. In the third, k5 gets 0.51 + 0.92 = 1.43, k4 gets 0.51 + 0.51 = 1.02 and
    // k2 gets 0.51.
    const std::vector<Case> cases = {
        {"ภูเขาไฟกับทะเล", 10, {"k1", "k2", "k3"}},  // ties keep the order of first score
        {"ภูเขาไฟกับทะเล", 2, {"k1", "k2"}},
        {"พายุฝนลม", 10, {"k5", "k4", "k2"}},
        {"ไม่มีคำไหนตรง xyz", 10, {}},
        {"", 10, {}},
    };
    for (const auto& c : cases) {
        const auto results = store->search_keyword(c.question, c.top_k);
        EXPECT_EQ(ids_of(results), c.want) << c.question;
        for (const auto& r : results) EXPECT_EQ(r.source, "kb_keyword");
    }
    // at() throws on an empty result, which fails the test instead of reading past the end.
    const auto top = store->search_keyword("ภูเขาไฟ", 1).at(0);
    EXPECT_EQ(top.answer, "คำตอบเรื่องภูเขาไฟ");
    EXPECT_NEAR(top.score, std::log(5.0 / 2), 1e-12);
    EXPECT_EQ(store->get("k1")->domain, "science");
    // A vocabulary of five shows that loaded entries are indexed by title and question alone; the
    // answers would add further words.
    EXPECT_EQ(store->stats(),
              (common::Json{{"kb_entries", 5}, {"core_facts", 0}, {"vocab_size", 5}, {"loaded", true}}));
}

TEST_F(KBStoreTest, WordsInEveryDocumentStillRankMoreMatchesFirst) {
    // With two documents both words weigh zero or less; a plain sum would rank the one-word match first.
    write_json(KNOWLEDGE_MEMORY_FILE, {{"one", {{"question", "ทะเล"}, {"answer", "ทะเลอย่างเดียว"}}},
                                       {"two", {{"question", "ทะเล ฝน"}, {"answer", "ทะเลกับฝน"}}}});
    auto store = loaded();
    // Both documents hold ทะเล, giving log(2/3), about -0.41; ฝน is in one, giving log(2/2),
    // exactly 0.
    EXPECT_LT(*store->idf("ทะเล"), 0.0);
    EXPECT_EQ(*store->idf("ฝน"), 0.0);
    const auto results = store->search_keyword("ทะเลฝน");
    // Both words are raised to the same small positive weight, so "two" scores it twice and "one"
    // once.
    EXPECT_EQ(ids_of(results), (Ids{"two", "one"}));
    EXPECT_GT(results[0].score, results[1].score);
    EXPECT_GT(results[1].score, 0.0);
}

TEST_F(KBStoreTest, EntryFieldsAndTheirFallbacks) {
    // Thai letters take three bytes each, so limits that counted bytes would miss the character
    // counts expected below.
    const std::string long_text = repeat("ก", 600);
    const std::string long_answer = repeat("ข", 2100);
    write_json(
        KNOWLEDGE_MEMORY_FILE,
        {{"title_only", {{"title", "ภูเขาไฟ"}, {"answer", "ลาวา"}}},
         {"problem", {{"problem", "โจทย์เลข"}, {"a", "สิบสอง"}}},
         {"empty_question", {{"question", ""}, {"problem", "ไม่ถูกอ่าน"}, {"answer", "x"}}},
         {"no_text", {{"answer", "คำตอบลอย"}}},
         {"no_answer", {{"question", "ถามลอย"}}},
         {"number", {{"question", "หนึ่งบวกหนึ่ง"}, {"answer", 2}}},
         {"nested", {{"question", "รายการ"}, {"answer", {{"x", {1, 2}}}}, {"other", {{"deep", {{"a", 1}}}}}}},
         {"long", {{"title", long_text}, {"answer", long_answer}}},
         {"not_an_entry", "just text"},
         {"both", {{"title", "หัวเรื่อง"}, {"question", "คำถาม"}, {"answer", "คำตอบ"}, {"a", "ไม่ใช้"}}}});
    auto store = loaded();
    EXPECT_EQ(store->get("title_only")->text, "ภูเขาไฟ");
    EXPECT_EQ(store->get("problem")->text, "โจทย์เลข");
    EXPECT_EQ(store->get("problem")->answer, "สิบสอง");
    // An empty question still counts as present, so `problem` is not read in its place and the
    // entry has no text. The others lack a text, lack an answer or are not objects.
    for (const char* dropped : {"empty_question", "no_text", "no_answer", "not_an_entry"}) {
        EXPECT_FALSE(store->get(dropped).has_value()) << dropped;
    }
    EXPECT_EQ(store->get("number")->answer, "2");
    // An answer that is not a string is kept as its JSON text, with a space after each colon and
    // comma.
    EXPECT_EQ(store->get("nested")->answer, R"({"x": [1, 2]})");
    EXPECT_EQ(common::cp_length(store->get("long")->text), KB_TEXT_CHARS);
    EXPECT_EQ(common::cp_length(store->get("long")->answer), KB_ANSWER_CHARS);
    // Title and question are joined in that order with one space, and `answer` wins over `a`.
    EXPECT_EQ(store->get("both")->text, "หัวเรื่อง คำถาม");
    EXPECT_EQ(store->get("both")->answer, "คำตอบ");
    // Ten were written and four dropped.
    EXPECT_EQ(store->stats()["kb_entries"], 6);
}

TEST_F(KBStoreTest, ListFormIsKeyedByProblemIdThenTitleThenPosition) {
    write(KNOWLEDGE_MEMORY_FILE, R"([{"problem_id": "p7", "question": "ทะเล", "answer": "น้ำเค็ม"},
                                     {"title": "ฝน", "answer": "น้ำจากฟ้า"},
                                     "skipped",
                                     {"question": "ลม", "answer": "อากาศเคลื่อนที่"},
                                     {"question": "พายุ", "answer": "ลมแรง"}])");
    auto store = loaded();
    EXPECT_EQ(store->get("p7")->answer, "น้ำเค็ม");
    EXPECT_EQ(store->get("ฝน")->answer, "น้ำจากฟ้า");
    // The plain string in the list takes no number: this entry is fourth in the file yet becomes
    // entry_2, and the next one entry_3.
    EXPECT_EQ(store->get("entry_2")->answer, "อากาศเคลื่อนที่");
    EXPECT_EQ(store->get("entry_3")->answer, "ลมแรง");
}

TEST_F(KBStoreTest, CoreFactsInBothFormsAndTheirSearch) {
    write_json(CORE_FACTS_FILE,
               {{{"question", "เมืองหลวงของประเทศไทย"}, {"answer", "กรุงเทพมหานคร"}, {"subject", "geo"}},
                {{"question", ""}, {"answer", "ไม่มีคำถาม"}},
                {{"question", "ดาวเคราะห์ที่ใหญ่ที่สุด"}, {"answer", "ดาวพฤหัสบดี"}}});
    auto store = loaded();
    EXPECT_EQ(store->get("cf_0")->domain, "geo");
    // A fact without a question is dropped but its position is still used up, so the third fact is
    // cf_2, unlike the numbering of knowledge entries.
    EXPECT_FALSE(store->get("cf_1").has_value());
    EXPECT_EQ(store->get("cf_2")->domain, "core");

    struct Case {
        const char* question;
        Ids want;
        double score;
    };
    // Containment in either direction scores a full 1.0. Otherwise the score is the share of
    // common words, and at least two are needed: ประเทศไทยสวยไหม shares one and finds nothing.
    const std::vector<Case> cases = {
        {"เมืองหลวงของประเทศไทยคือที่ไหน", {"cf_0"}, 1.0},  // the fact is contained in the question
        {"ดาวเคราะห์", {"cf_2"}, 1.0},                   // the question is contained in the fact
        {"ประเทศไทยมีเมืองหลวงชื่ออะไร", {"cf_0"}, 2.0 / 5},  // ประเทศไทย and เมือง shared of 5 words
        {"ประเทศไทยสวยไหม", {}, 0.0},                     // one shared word is not enough
        {"   ", {}, 0.0},
    };
    for (const auto& c : cases) {
        const auto hits = store->search_core_facts(c.question);
        EXPECT_EQ(ids_of(hits), c.want) << c.question;
        // The id check above does not stop the test when it fails, so the first hit is read only
        // if there is one.
        if (!hits.empty()) {
            EXPECT_NEAR(hits[0].score, c.score, 1e-12) << c.question;
            EXPECT_EQ(hits[0].source, "core_facts");
        }
    }
}

TEST_F(KBStoreTest, CoreFactsObjectFormFallsBackToTheKey) {
    write_json(CORE_FACTS_FILE,
               {{"พลูโต", {{"answer", "ดาวเคราะห์แคระ"}, {"tags", {"ดาว"}}}},
                {"k2", {{"question", "น้ำเดือดที่กี่องศา"}, {"answer", "100 องศาเซลเซียส"}, {"subject", "sci"}}},
                {"k3", {{"question", "ไม่มีคำตอบ"}}}});
    auto store = loaded();
    // In the object form the id is "cf_" plus the key, and the key also serves as the text when
    // the fact has no question.
    EXPECT_EQ(store->get("cf_พลูโต")->text, "พลูโต");
    EXPECT_EQ(store->get("cf_พลูโต")->domain, "core");
    EXPECT_EQ(store->get("cf_k2")->domain, "sci");
    EXPECT_FALSE(store->get("cf_k3").has_value());
    EXPECT_EQ(store->stats()["core_facts"], 2);
    // The question contains พลูโต, a text that came from the key alone, so the fallback is
    // searchable too.
    EXPECT_EQ(ids_of(store->search_core_facts("พลูโตคืออะไร")), (Ids{"cf_พลูโต"}));
}

TEST_F(KBStoreTest, RuntimeAdditionsAreCheckedAndNotIndexedWithWeights) {
    write_json(KNOWLEDGE_MEMORY_FILE, weather_fixture());
    auto store = loaded();
    EXPECT_FALSE(store->add_entry("ควอนตัม", "123456789").has_value());  // 9 characters
    EXPECT_FALSE(store->add_entry("", "คำตอบที่ยาวพอสมควร").has_value());
    const auto id = store->add_entry("ควอนตัม", "ฟิสิกส์ของสิ่งเล็กมาก", "physics");
    // Stops the test here, because the lines below read the id.
    ASSERT_TRUE(id.has_value());
    // The id comes from a hash of question and answer joined, so the same pair always gives the
    // same id; adding it again is refused.
    EXPECT_EQ(*id, "rt_" + common::md5_hex("ควอนตัมฟิสิกส์ของสิ่งเล็กมาก").substr(0, 12));
    EXPECT_FALSE(store->add_entry("ควอนตัม", "ฟิสิกส์ของสิ่งเล็กมาก").has_value());
    EXPECT_EQ(store->get(*id)->domain, "physics");
    // Only the run-time entry holds the word: it scores 0 yet comes back.
    const auto results = store->search_keyword("ฟิสิกส์");
    // The word stands in the answer, not in the question: run-time entries are indexed by their
    // answer as well. It has no weight because weights are worked out only when the index is
    // built, yet its list still brings the entry in.
    ASSERT_EQ(ids_of(results), (Ids{*id}));
    EXPECT_EQ(results[0].score, 0.0);

    const auto fact = store->add_core_fact("แสง", "เดินทางเร็วที่สุด", "teacher");
    ASSERT_TRUE(fact.has_value());
    EXPECT_EQ(fact->substr(0, 3), "cf_");
    // The domain differs from the first call and the fact is still refused, so the domain does not
    // make a fact new.
    EXPECT_FALSE(store->add_core_fact("แสง", "เดินทางเร็วที่สุด").has_value());
    EXPECT_FALSE(store->add_core_fact("", "x").has_value());
    EXPECT_EQ(store->get(*fact)->domain, "teacher");
    EXPECT_EQ(store->stats()["core_facts"], 1);
    EXPECT_EQ(ids_of(store->search_core_facts("แสง")), (Ids{*fact}));
    // Nothing is written back: a fresh store from the cache knows neither addition.
    auto again = loaded();
    EXPECT_FALSE(again->get(*id).has_value());
    EXPECT_FALSE(again->get(*fact).has_value());
}

// Keyword search answers exactly as adding every question word's weight to every document on its list would:
// same documents, same order (ties in order of first score), same scores to the bit. The store mixes words in
// every entry (weights at the floor), rare and repeated words, a second search with a cache, and run-time entries
// whose words weigh nothing, where a shortcut over the rare lists has to be proved or given up.
TEST_F(KBStoreTest, KeywordSearchEqualsTheFullWalkOfEveryList) {
    const std::vector<std::string> vocab = {"alpha", "beta", "gamma", "delta", "omega", "sigma", "kappa", "theta",
                                            "zeta", "iota", "lambda", "rho", "tau", "phi", "chi", "psi"};
    // The fixed seed repeats the same entries and questions on every run, so a mismatch can be
    // reproduced.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    common::Json km = common::Json::object();
    // 600 entries put the limit for long lists at 256, the larger of 256 and 600/8 = 75. "common"
    // and "everywhere" are in all of them and so have long lists, while the rarer words have short
    // ones; the bounded ranking needs both kinds to have something to leave out.
    for (int i = 0; i < 600; ++i) {
        std::string q = "common everywhere";
        // Word k appears with chance about 1/(k+1): a few frequent words and a tail of rare ones.
        for (std::size_t k = 0; k < vocab.size(); ++k) {
            // For k = 0 the chance is 1, so "alpha" is in every entry too; "psi", the last word,
            // is in about one of 16.
            if (unit(rng) < 1.0 / static_cast<double>(k + 1)) q += " " + vocab[k];
        }
        // True for seven entries: 0, 97, 194 and so on up to 582.
        if (i % 97 == 0) q += " unique" + std::to_string(i);
        km["d" + std::to_string(i)] = {{"question", q}, {"answer", "an answer"}};
    }
    write_json(KNOWLEDGE_MEMORY_FILE, km);

    // The plain method the store is measured against: every question word, repeats included, adds
    // its weight to each id on its list, with no bound and no early end. It reads the store only
    // through tokenize, idf and index_ids, so it shares no ranking code with the search.
    auto reference = [](KBStore& store, const std::string& question, std::size_t top_k) {
        std::vector<std::string> order;
        std::unordered_map<std::string, double> score;
        for (const auto& w : store.tokenize(question)) {
            const auto idf = store.idf(w);
            // Follows the store's own weighting: a word without an idf counts 0, and one at zero
            // or below gets the floor weight.
            const double weight = !idf ? 0.0 : (*idf > 0.0 ? *idf : NON_INFORMATIVE_WEIGHT);
            for (const auto& id : store.index_ids(w)) {
                auto [it, fresh] = score.emplace(id, 0.0);
                if (fresh) order.push_back(id);
                // Weights are added in question order, as in the search. Floating-point sums
                // depend on that order, and the scores are compared for exact equality.
                it->second += weight;
            }
        }
        // A stable sort leaves equal scores in the order of first score, which is the tie rule the
        // search promises.
        std::stable_sort(order.begin(), order.end(),
                         [&](const std::string& a, const std::string& b) { return score[a] > score[b]; });
        if (order.size() > top_k) order.resize(top_k);
        std::vector<std::pair<std::string, double>> out;
        for (const auto& id : order) out.emplace_back(id, score[id]);
        return out;
    };
    auto got = [](const std::vector<KBResult>& results) {
        std::vector<std::pair<std::string, double>> out;
        for (const auto& r : results) out.emplace_back(r.id, r.score);
        return out;
    };

    // The first load finds no cache and builds the index, the next two can read what it left. The
    // third store then takes additions, so the same questions meet built, cached and extended
    // lists.
    auto first = loaded();
    auto cached = loaded();
    auto with_additions = loaded();
    for (int i = 0; i < 40; ++i) {
        // The number makes each text different, so none of the 40 is refused as a duplicate.
        // "fresh0" to "fresh2" are shared by 13 or 14 additions each and appear in no loaded
        // entry.
        const std::string text = "zeta unique" + std::to_string(i) + " fresh" + std::to_string(i % 3);
        ASSERT_TRUE(with_additions->add_entry(text, "run-time answer number " + std::to_string(i)).has_value());
    }
    std::uniform_int_distribution<std::size_t> pick(0, vocab.size() - 1);
    // The remainders switch the extras on at different rounds, so they meet in many mixtures: one
    // to five random words, a word found everywhere, likely repeats, words without weight, and
    // `top_k` from 1 to 12.
    for (int round = 0; round < 300; ++round) {
        std::string question = round % 4 == 0 ? "common" : "";
        for (int n = 1 + round % 5; n > 0; --n) question += " " + vocab[pick(rng)];
        if (round % 7 == 0) question += " " + vocab[pick(rng)] + " " + vocab[pick(rng)];  // repeats likely
        if (round % 11 == 0) question += " fresh" + std::to_string(round % 3);
        // round % 7 runs from 0 to 6, which gives exactly the numbers used in the seven marked
        // entries.
        if (round % 13 == 0) question += " unique" + std::to_string(97 * (round % 7));
        const std::size_t top_k = 1 + static_cast<std::size_t>(round % 12);
        for (KBStore* store : {first.get(), cached.get(), with_additions.get()}) {
            // Compares ids, order and scores without tolerance, and stops at the first difference
            // with the question that caused it.
            ASSERT_EQ(got(store->search_keyword(question, top_k)), reference(*store, question, top_k))
                << question << " top " << top_k;
        }
    }
}

// The cache is trusted only while the knowledge file keeps its size and modification time.
TEST_F(KBStoreTest, CacheIsUsedOnlyWhileTheSourceIsUnchanged) {
    write_json(KNOWLEDGE_MEMORY_FILE, {{"a1", {{"question", "ทะเล"}, {"answer", "คำตอบแรก"}}}});
    const fs::path km = data() / KNOWLEDGE_MEMORY_FILE;
    // The store itself is not needed; the load is made for the cache file it writes.
    loaded();
    ASSERT_TRUE(fs::exists(data() / "roreze3" / KB_CACHE_FILE));
    const auto stamp = fs::last_write_time(km);

    // Same size and time: the cache answers, so the edited text is not seen.
    write_json(KNOWLEDGE_MEMORY_FILE, {{"a1", {{"question", "ทะเล"}, {"answer", "คำตอบสอง"}}}});
    // The two answers have equal length in bytes, so the size is unchanged, and putting the time
    // back leaves nothing that tells the files apart.
    fs::last_write_time(km, stamp);
    EXPECT_EQ(loaded()->get("a1")->answer, "คำตอบแรก");

    // An older time is a different file too: rebuilt and then rewritten.
    fs::last_write_time(km, stamp - std::chrono::hours(1));
    // This load also writes a new cache under the older time, which the next step depends on.
    EXPECT_EQ(loaded()->get("a1")->answer, "คำตอบสอง");
    write_json(KNOWLEDGE_MEMORY_FILE, {{"a1", {{"question", "ทะเล"}, {"answer", "คำตอบสาม"}}}});
    // Again the same size and the time now on record, so the cache answers and the third text
    // stays unseen.
    fs::last_write_time(km, stamp - std::chrono::hours(1));
    EXPECT_EQ(loaded()->get("a1")->answer, "คำตอบสอง");  // the rewritten cache holds the rebuilt entries

    // A forced rebuild ignores the cache.
    EXPECT_EQ(loaded(true)->get("a1")->answer, "คำตอบสาม");
    // A removed knowledge file is a change as well.
    fs::remove(km);
    EXPECT_FALSE(loaded()->get("a1").has_value());
}

TEST_F(KBStoreTest, EditedCoreFactIsSeenWithACurrentCache) {
    write_json(KNOWLEDGE_MEMORY_FILE, weather_fixture());
    write_json(CORE_FACTS_FILE, {{{"question", "ดวงอาทิตย์"}, {"answer", "ดาวฤกษ์"}}});
    // Leaves a cache that stays current, because the knowledge file is not touched afterwards;
    // only the core facts change.
    loaded();
    write_json(CORE_FACTS_FILE, {{{"question", "ดวงอาทิตย์"}, {"answer", "ดาวฤกษ์ที่ใกล้โลกที่สุด"}}});
    auto store = loaded();
    EXPECT_EQ(store->get("cf_0")->answer, "ดาวฤกษ์ที่ใกล้โลกที่สุด");
    EXPECT_EQ(ids_of(store->search_keyword("พายุฝนลม")), (Ids{"k5", "k4", "k2"}));
}

TEST_F(KBStoreTest, DamagedCacheIsRebuilt) {
    write_json(KNOWLEDGE_MEMORY_FILE, weather_fixture());
    const Ids want = ids_of(loaded()->search_keyword("พายุฝนลม"));
    const fs::path cache = data() / "roreze3" / KB_CACHE_FILE;
    const std::string good = *common::read_text(cache);
    // An empty file, a few bytes alone, the first half, and the whole with one byte too many:
    // wrong lengths in both directions.
    std::vector<std::string> damaged = {"", "VKBIDX02", good.substr(0, good.size() / 2), good + "x"};
    for (std::size_t at : {std::size_t{9}, std::size_t{40}, good.size() / 2, good.size() - 1}) {
        std::string flipped = good;
        // XOR with a value other than zero always changes the byte, so each copy differs from the
        // good cache in exactly one place: near the start, in the middle or at the very end.
        flipped[at] = static_cast<char>(flipped[at] ^ 0x5A);
        damaged.push_back(flipped);
    }
    for (const auto& bytes : damaged) {
        common::write_atomic(cache, bytes);
        auto store = loaded();
        EXPECT_EQ(store->stats()["kb_entries"], 5);
        EXPECT_EQ(ids_of(store->search_keyword("พายุฝนลม")), want);
        // Holds only if the same source gives the same bytes each time, so the cache must not
        // depend on hash order or on when it was written.
        EXPECT_EQ(*common::read_text(cache), good);  // rewritten whole
    }
}

TEST_F(KBStoreTest, DamagedKnowledgeFileIsSetAsideAndTheRestServes) {
    // k1 is complete and the text breaks off inside k2. The entry count of 0 below shows that
    // nothing is taken from a file that does not parse as a whole.
    const std::string broken = R"({"k1": {"question": "ทะเล", "answer": "น้ำเค็ม"}, "k2": {"question": )";
    write(KNOWLEDGE_MEMORY_FILE, broken);
    write_json(CORE_FACTS_FILE, {{"ทะเล", {{"answer", "น้ำเค็มจำนวนมาก"}}}});
    auto store = loaded();
    EXPECT_TRUE(store->loaded());
    EXPECT_EQ(store->stats()["kb_entries"], 0);
    EXPECT_EQ(ids_of(store->search_core_facts("ทะเลคืออะไร")), (Ids{"cf_ทะเล"}));
    // The file is moved, not copied, so a later load finds no knowledge file at all.
    EXPECT_FALSE(fs::exists(data() / KNOWLEDGE_MEMORY_FILE));
    const auto aside = files_starting(std::string(KNOWLEDGE_MEMORY_FILE) + ".corrupt-");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(*common::read_text(aside[0]), broken);  // kept byte for byte

    // The engine builds over the store and reports what it holds.
    get_kb_store(true);
    RorezE3Options options;
    // The stages have to be installed before `options` is moved into the engine.
    install_kb_store(options.stages);
    RorezE3 engine(std::move(options));
    EXPECT_EQ(engine.health()["core_facts"], 1);
    EXPECT_EQ(engine.health()["kb_entries"], 0);
}

TEST_F(KBStoreTest, DamagedCoreFactsAreSetAsideAndEntriesServe) {
    write_json(KNOWLEDGE_MEMORY_FILE, weather_fixture());
    // The mirror case: the facts break off in the middle while the entries are whole, and each
    // file fails on its own.
    write(CORE_FACTS_FILE, "[{\"question\": \"x\", ");
    auto store = loaded();
    EXPECT_EQ(store->stats()["kb_entries"], 5);
    EXPECT_EQ(store->stats()["core_facts"], 0);
    EXPECT_EQ(files_starting(std::string(CORE_FACTS_FILE) + ".corrupt-").size(), 1u);
    EXPECT_EQ(ids_of(store->search_keyword("ภูเขาไฟ")), (Ids{"k1"}));
}

TEST_F(KBStoreTest, OddButValidFilesGiveNothingAndStayInPlace) {
    for (const char* text : {"42", "\"text\"", "null", "[]", "{}", ""}) {
        write(KNOWLEDGE_MEMORY_FILE, text);
        // The empty text goes to the knowledge file only; the core facts get an empty list in that
        // round.
        write(CORE_FACTS_FILE, text[0] == '\0' ? "[]" : text);
        // Forced, because "42", "[]" and "{}" are all two bytes long and written in quick
        // succession, so a cache from an earlier round could pass as current.
        auto store = loaded(true);
        EXPECT_EQ(store->stats()["kb_entries"], 0) << text;
        EXPECT_EQ(store->stats()["core_facts"], 0) << text;
        EXPECT_TRUE(fs::exists(data() / KNOWLEDGE_MEMORY_FILE)) << text;
    }
}

TEST_F(KBStoreTest, ProcessWideStoreIsSharedUntilReloaded) {
    write_json(KNOWLEDGE_MEMORY_FILE, weather_fixture());
    // A reload is asked for because a store from an earlier test, with another folder, may still
    // be in place.
    auto first = get_kb_store(true);
    EXPECT_EQ(first->data_dir(), data());
    EXPECT_EQ(get_kb_store(), first);
    EXPECT_EQ(first->stats()["kb_entries"], 5);
    auto second = get_kb_store(true);
    // `first` still holds the old store, so the new one cannot reuse its address and the
    // comparison is sound.
    EXPECT_NE(second, first);
    EXPECT_EQ(get_kb_store(), second);
    EXPECT_TRUE(first->get("k1").has_value());  // holders of the old store keep it
}

TEST(KBFallbackWordsTest, SplitsThaiRunsAtParticlesAndCompounds) {
    struct Case {
        const char* text;
        Ids want;
    };
    // ความรักของแม่ splits at ของ. ความรัก has seven characters, so its prefix ความ and the rest
    // รัก count too, while แม่ with three is too short to be divided. In the last case the single
    // Latin letter and digit stay but the single Thai letter goes, because the length check covers
    // Thai pieces only.
    const std::vector<Case> cases = {
        {"ทำไม", {"ไม"}},
        {"ยังไง", {"ไง"}},
        {"อะไร", {"อะไร"}},
        {"ความรักของแม่", {"ความรัก", "ความ", "รัก", "แม่"}},
        {"โรคเบาหวานคืออะไร", {"โรคเบาหวาน", "โรค", "เบาหวาน", "อะไร"}},
        {"ภาษาไทย", {"ภาษาไทย", "ภาษา", "ไทย"}},
        {"AI 2024 เรียนภาษา", {"ai", "2024", "เรียนภาษา"}},  // prefixes count only at the start
        {"x1 ก", {"x", "1"}},
    };
    for (const auto& c : cases) EXPECT_EQ(kb_fallback_words(c.text), c.want) << c.text;
}

TEST_F(KBStoreTest, FallbackRulesServeWithoutTheWordCutter) {
    write_json(KNOWLEDGE_MEMORY_FILE,
               {{"d1", {{"question", "โรคเบาหวานคืออะไร"}, {"answer", "ภาวะน้ำตาลในเลือดสูง"}}},
                {"d2", {{"question", "โรคหัวใจ"}, {"answer", "โรคของหัวใจ"}}}});
    // Built directly, since loaded() leaves the word cutter on; `false` turns it off for documents
    // and questions alike.
    KBStore store(data(), false);
    store.load();
    // Neither question has โรค as a separate word; it is listed for both because it is the prefix
    // of their compounds. เบาหวาน, the rest of the first compound, is found the same way below.
    EXPECT_EQ(store.index_ids("โรค"), (Ids{"d1", "d2"}));
    EXPECT_EQ(ids_of(store.search_keyword("เบาหวาน")), (Ids{"d1"}));
}

}  // namespace
}  // namespace pipeline::brain::v3
