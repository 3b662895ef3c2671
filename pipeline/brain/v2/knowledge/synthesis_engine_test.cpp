/*
 * Runs the engine on files in a temporary data folder, with a fixed seed, a fixed clock and no
 * real sleeping. The promotion tests write a ready-made buffer file, start an engine on it and run
 * a round over empty knowledge, so what is promoted comes from that file alone. The strategy tests
 * do the reverse: they pass in a small knowledge map and read the new entries from the buffer,
 * which stays far below the round size. The engine reads the buffer file in its constructor, so
 * the file must be written first.
 */
#include "pipeline/brain/v2/knowledge/synthesis_engine.h"

#include <gtest/gtest.h>

#include "common/fs.h"
#include "common/hash.h"
#include "common/settings.h"
#include "common/test_support.h"

namespace pipeline::brain::v2::knowledge {
namespace {

namespace fs = std::filesystem;

// An empty source leaves the key out altogether, which is how the comparison text comes to say
// "unknown".
common::Json item(const std::string& q, const std::string& a, const std::string& subject,
                  std::vector<std::string> tags = {}, const std::string& source = "") {
    common::Json e{{"question", q}, {"answer", a}, {"subject", subject}, {"tags", tags}};
    if (!source.empty()) e["source"] = source;
    return e;
}

// The answer is longer than 30 characters and there are two pieces of evidence, so confidence
// alone decides whether the entry passes the limits. The number keeps the questions distinct for
// the gate.
common::Json buffered(int i, double confidence) {
    return common::Json{{"question", "synthetic question number " + std::to_string(i)},
                        {"answer", "a synthetic answer that is long enough to keep " + std::to_string(i)},
                        {"confidence", confidence},
                        {"evidence", {"a", "b"}}};
}

class SynthesisEngineTest : public ::testing::Test {
  protected:
    SynthesisOptions options() const {
        SynthesisOptions o;
        o.seed = 42;
        // The half second shows that entry ids use whole seconds.
        o.clock = [] { return 1'700'000'000.5; };
        // Replaces the pauses around every strategy, so a round does not wait.
        o.sleep = [](double) {};
        return o;
    }
    // Replaces the whole buffer file. An engine that already exists will not notice it.
    void write_buffer(const std::vector<common::Json>& entries) const {
        common::Json list = common::Json::array();
        for (const auto& e : entries) list.push_back(e);
        common::write_json_atomic(common::brain_data_dir() / "synthesis_buffer.json", list);
    }
    // Gives null when the file does not exist, which tells "nothing was ever promoted" from an
    // empty list.
    common::Json distilled() const {
        return common::read_json_or(common::brain_data_dir() / "distilled_knowledge.json", common::Json());
    }
    std::vector<common::Json> of_type(const SynthesisEngine& e, const std::string& type) const {
        std::vector<common::Json> out;
        for (const auto& b : e.buffer()) {
            if (b["entry_type"] == type) out.push_back(b);
        }
        return out;
    }
    common::testing::TempRoot root_;
};

TEST_F(SynthesisEngineTest, EmptyMemoryStillLogsTheRound) {
    SynthesisEngine e(nullptr, options());
    const common::Json r = e.run_cycle(common::Json::object());
    EXPECT_EQ(r["round"], 1);
    EXPECT_EQ(r["created"], 0);
    EXPECT_EQ(r["promoted"], 0);
    EXPECT_TRUE(distilled().is_null());
    // A second engine on the same folder finds the first one's log record, so its own round is
    // number 2.
    SynthesisEngine again(nullptr, options());
    EXPECT_EQ(again.stats()["log_entries"], 1);
    EXPECT_EQ(again.run_cycle(common::Json::object())["round"], 2);
}

TEST_F(SynthesisEngineTest, BufferIsVerifiedOnlyOnceItReachesTheRoundSize) {
    std::vector<common::Json> entries;
    // One entry short of the default round size, which options() leaves unchanged.
    for (int i = 0; i < 4999; ++i) entries.push_back(buffered(i, 0.7));
    write_buffer(entries);
    {
        SynthesisEngine e(nullptr, options());
        EXPECT_EQ(e.run_cycle(common::Json::object())["buffer_size"], 4999);
        EXPECT_TRUE(distilled().is_null());
    }
    // Both confidences are below 0.6. With the entry appended below, the buffer holds exactly
    // 5000, of which 4998 can pass.
    entries[0] = buffered(0, 0.5);   // a contradiction comparison
    entries[1] = buffered(1, 0.55);  // a gap marker
    entries.push_back(buffered(4999, 0.7));
    write_buffer(entries);
    // A new engine is needed to read the rewritten buffer file.
    SynthesisEngine e(std::make_shared<IngestGate>(), options());
    const common::Json r = e.run_cycle(common::Json::object());
    EXPECT_EQ(r["promoted"], 4998);
    // The two rejected entries are dropped with the promoted ones; they do not wait for another
    // round.
    EXPECT_EQ(r["buffer_size"], 0);
    EXPECT_EQ(r["permanent_total"], 4998);
    const common::Json all = distilled();  // created by the first promotion
    ASSERT_TRUE(all.is_array());
    EXPECT_EQ(all.size(), 4998u);
    for (const auto& x : all) EXPECT_GE(x["confidence"].get<double>(), 0.6);
}

TEST_F(SynthesisEngineTest, FailedPromotionKeepsTheBuffer) {
    std::vector<common::Json> entries;
    for (int i = 0; i < 5000; ++i) entries.push_back(buffered(i, 0.7));
    write_buffer(entries);
    // A folder in the file's place makes the append fail after screening has passed, which is the
    // point where the gate must not have been told yet.
    fs::create_directories(common::brain_data_dir() / "distilled_knowledge.json");  // cannot be replaced
    // The test keeps its own pointer to the gate so it can look at the index after the round.
    auto gate = std::make_shared<IngestGate>();
    SynthesisEngine e(gate, options());
    const common::Json r = e.run_cycle(common::Json::object());
    EXPECT_EQ(r["promoted"], 0);
    EXPECT_EQ(r["buffer_size"], 5000);
    EXPECT_EQ(gate->index_size(), 0u);  // the gate remembers nothing that was not stored
    // The first engine checked the buffer in memory; this one reads it from disk, so the saved
    // file must be complete too.
    SynthesisEngine reloaded(nullptr, options());
    EXPECT_EQ(reloaded.stats()["buffer_size"], 5000);
}

TEST_F(SynthesisEngineTest, FedQuestionsAreNotPromotedAgain) {
    std::vector<common::Json> entries;
    for (int i = 0; i < 5000; ++i) entries.push_back(buffered(i, 0.7));
    write_buffer(entries);
    SynthesisEngine e(std::make_shared<IngestGate>(), options());
    // The fed question differs in its capital S and has another answer, yet it must still block
    // number 7: the match goes by the question and ignores case.
    e.feed({common::Json{{"question", "Synthetic question number 7"}, {"answer", "studied"}}});
    EXPECT_FALSE(fs::exists(common::brain_data_dir() / "ingest_hash_index.json"));  // feeding writes nothing
    // 5000 entries minus the one already fed.
    EXPECT_EQ(e.run_cycle(common::Json::object())["promoted"], 4999);
    for (const auto& x : distilled()) EXPECT_NE(x["question"], "synthetic question number 7");
}

TEST_F(SynthesisEngineTest, EntryShape) {
    SynthesisEngine e(nullptr, options());
    const std::string q = "What Is The relation of a to bb and ccc";
    const common::Json x = e.make_entry(q, "answer", "math", "gap_fill", 0.55, {"1", "2"});
    EXPECT_EQ(x["problem_id"], "synth_1700000000_" + common::md5_hex(q).substr(0, 8));
    // The words is, of, a, to and bb have at most two characters and are dropped; the others are
    // lower-cased and keep their order.
    EXPECT_EQ(x["tags"], (common::Json{"what", "the", "relation", "and", "ccc"}));
    EXPECT_EQ(x["grade"], "auto");
    EXPECT_EQ(x["source"], "synthesis_engine");
    const std::vector<std::string> keys = {"problem_id", "title",      "question", "answer",
                                           "tags",       "subject",    "grade",    "source",
                                           "entry_type", "confidence", "evidence", "learned_at"};
    std::vector<std::string> got;
    for (const auto& [k, v] : x.items()) got.push_back(k);
    // Compares the order as well as the names, so the JSON type must keep keys as inserted and
    // make_entry must not reorder its assignments.
    EXPECT_EQ(got, keys);
}

TEST_F(SynthesisEngineTest, StrategiesWriteTheirThaiTexts) {
    common::Json k = common::Json::object();
    // m1 and p1 ask the same kind of question and share a tag across two subjects, which gives one
    // analogy and one cross-subject entry. The three cell and three gene entries share a subject
    // but no tag, which gives the gap marker.
    k["m1"] = item("สมการคืออะไร", "สมการคือประโยคที่มีเครื่องหมายเท่ากับอยู่ตรงกลาง", "math", {"equation"});
    k["p1"] = item("แรงคืออะไร", "แรงคือสิ่งที่ทำให้วัตถุเปลี่ยนสภาพการเคลื่อนที่", "physics", {"equation"});
    for (int i = 0; i < 3; ++i) {
        k["c" + std::to_string(i)] =
            item("เซลล์ข้อ " + std::to_string(i), "คำตอบเรื่องเซลล์ที่ยาวพอสมควร", "bio", {"cell"});
        k["g" + std::to_string(i)] =
            item("ยีนข้อ " + std::to_string(i), "คำตอบเรื่องยีนที่ยาวพอสมควร", "bio", {"gene"});
    }
    SynthesisEngine e(nullptr, options());
    e.run_cycle(k);
    const auto analogy = of_type(e, "analogy_bridge");
    ASSERT_EQ(analogy.size(), 1u);
    EXPECT_EQ(analogy[0]["question"], "เปรียบเทียบ: สมการคืออะไร กับ แรงคืออะไร");
    EXPECT_EQ(analogy[0]["answer"],
              "สาขา math: สมการคือประโยคที่มีเครื่องหมายเท่ากับอยู่ตรงกลาง\n\nสาขา physics: "
              "แรงคือสิ่งที่ทำให้วัตถุเปลี่ยนสภาพการเคลื่อนที่\n\nทั้งสองเป็น definition ในสาขาของตน");
    // A bridge belongs to neither of its two subjects, so it gets a subject name of its own.
    EXPECT_EQ(analogy[0]["subject"], "cross_domain");
    const auto cross = of_type(e, "cross_domain");
    ASSERT_EQ(cross.size(), 1u);
    EXPECT_EQ(cross[0]["question"], "ความเชื่อมโยงระหว่าง math กับ physics เรื่อง 'equation'");
    EXPECT_EQ(cross[0]["answer"],
              "มุมมอง math: สมการคือประโยคที่มีเครื่องหมายเท่ากับอยู่ตรงกลาง\n\nมุมมอง physics: "
              "แรงคือสิ่งที่ทำให้วัตถุเปลี่ยนสภาพการเคลื่อนที่\n\nจุดเชื่อม: 'equation' ปรากฏในทั้งสองสาขา");
    const auto gap = of_type(e, "gap_fill");
    ASSERT_EQ(gap.size(), 1u);
    // Keywords come in the order the sample first shows them.
    const bool cell_first = gap[0]["question"] == "ความสัมพันธ์ระหว่าง 'cell' กับ 'gene' ในสาขา bio";
    const std::string cell = "เรื่อง 'cell': คำตอบเรื่องเซลล์ที่ยาวพอสมควร";
    const std::string gene = "เรื่อง 'gene': คำตอบเรื่องยีนที่ยาวพอสมควร";
    // Either keyword order is accepted, but the answer below must then use the same order as the
    // question.
    if (!cell_first) { EXPECT_EQ(gap[0]["question"], "ความสัมพันธ์ระหว่าง 'gene' กับ 'cell' ในสาขา bio"); }
    EXPECT_EQ(gap[0]["answer"], (cell_first ? cell + "\n\n" + gene : gene + "\n\n" + cell) +
                                    "\n\nทั้งสองอยู่ในสาขา bio — ยังไม่มีข้อมูลเชื่อมโดยตรง");
    // Below the 0.6 limit, so a gap marker stays in the buffer until a verification drops it.
    EXPECT_DOUBLE_EQ(gap[0]["confidence"].get<double>(), 0.55);
}

TEST_F(SynthesisEngineTest, TransitiveChainsAndContradictions) {
    common::Json k = common::Json::object();
    // The answer's words solar, panels, convert and sunlight all occur in b's question, so a's
    // answer leads on to b.
    k["a"] =
        item("what powers the grid", "solar panels convert sunlight into electricity for homes", "energy");
    // B is found through a word its answer shares with A's ("solar"); A's answer names B's question.
    k["b"] = item("how do solar panels convert sunlight",
                  "photovoltaic solar cells free electrons when light arrives", "energy");
    // Same first 30 characters of the question; the answers share 2 of 8 words: a comparison.
    k["c"] =
        item("how tall is the tower in paris today", "about three hundred metres tall", "travel", {}, "web");
    // No source is given here, so this side of the comparison is labelled "unknown".
    k["d"] = item("how tall is the tower in paris now?", "roughly 330 metres tall overall", "travel");
    // Same question head, answers sharing more than half of their words: no comparison.
    k["e"] = item("which river flows through bangkok city", "the chao phraya river flows through it", "geo");
    // The two questions agree up to "bangkok", past the first 30 characters. The answers share 6
    // of 8 different words, 75%.
    k["f"] =
        item("which river flows through bangkok town", "the chao phraya river flows through there", "geo");
    SynthesisEngine e(nullptr, options());
    e.run_cycle(k);
    const auto chains = of_type(e, "transitive_chain");
    // The number of chains is left open: the test requires the one from a to b, and checks the
    // limits on every chain found.
    ASSERT_FALSE(chains.empty());
    bool a_to_b = false;
    for (const auto& c : chains) {
        // The evidence lists the ids in chain order, the starting entry first.
        if (c["evidence"] == common::Json::array({"a", "b"})) {
            a_to_b = true;
            EXPECT_EQ(c["question"], "what powers the grid");
            EXPECT_EQ(c["answer"],
                      "solar panels convert sunlight into electricity for homes\n\nเพิ่มเติม: photovoltaic "
                      "solar cells "
                      "free electrons when light arrives");
        }
        // Even the lowest chain confidence is above the 0.6 needed for promotion, and two ids meet
        // the evidence minimum.
        EXPECT_GE(c["confidence"].get<double>(), 0.65);
        EXPECT_LE(c["confidence"].get<double>(), 0.9);
        EXPECT_EQ(c["evidence"].size(), 2u);
    }
    EXPECT_TRUE(a_to_b);
    const auto comparisons = of_type(e, "contradiction_comparison");
    // Exactly one, from c and d; a second would mean that the similar answers of e and f were also
    // compared.
    ASSERT_EQ(comparisons.size(), 1u);
    EXPECT_EQ(comparisons[0]["question"], "เปรียบเทียบคำตอบ: how tall is the tower in paris today");
    // The shared words are metres and tall, 2 of 8, printed as the whole number 25.
    EXPECT_EQ(comparisons[0]["answer"],
              "คำตอบ 1 (web): about three hundred metres tall\n\nคำตอบ 2 (unknown): roughly 330 metres tall "
              "overall\n\nความแตกต่าง: overlap 25% — ควรตรวจสอบเพิ่มเติม");
}

}  // namespace
}  // namespace pipeline::brain::v2::knowledge
