/*
 * Checks paragraph assembly and verse generation through their public results. The paragraph tests
 * build a small model set, feed the pattern bank or flow model by hand where learned data matters,
 * and compare the text, the flow and the score. The verse tests take finished stanzas apart and
 * match them against the phrase and rhyme tables. Random choices come from generators with fixed
 * seeds, so a test that compares two runs has to seed again before the second one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "common/fs.h"
#include "common/test_support.h"
#include "common/text.h"
#include "pipeline/brain/v2/generate/generative_tables.h"
#include "pipeline/brain/v2/generate/generative_text.h"
#include "pipeline/brain/v2/generate/sentence_assembler.h"
#include "pipeline/brain/v2/generate/verse_generator.h"

namespace pipeline::brain::v2::generate {
namespace {

using Strings = std::vector<std::string>;

// The assembler comes last because members are initialised in declaration order and it is built
// from the other three. Tests fill the bank or the flow after construction and expect the
// assembler to see the change.
struct Models {
    ConceptGraph graph;
    PatternBank bank;
    FlowModel flow;
    SentenceAssembler assembler{graph, bank, flow};
};

// No intent is passed, and the result is expected to report "explain". With no transitions
// counted, the flow model returns its default row for that intent, which is the pattern checked
// here.
TEST(SentenceAssemblerTest, UnbuiltGraphBuildsFromTopicWordsAlone) {
    Models m;
    std::mt19937_64 rng(5);
    auto r = m.assembler.assemble_paragraph("แมว สุนัข", rng);
    EXPECT_EQ(r.method, "generative");
    EXPECT_EQ(r.concepts_used, (Strings{"แมว", "สุนัข"}));
    EXPECT_EQ(r.pattern_used, "definition|elaboration|example|summary");
    EXPECT_EQ(r.flow_used, "explain");
    EXPECT_TRUE(r.text.rfind("แมว", 0) == 0) << r.text;
    EXPECT_GT(r.confidence, 0.2);
}

TEST(SentenceAssemblerTest, TooLongParagraphsLoseSentencesFromTheEnd) {
    Models m;
    std::mt19937_64 rng(5);
    auto full = m.assembler.assemble_paragraph("แมว สุนัข", rng, "explain", {}, 4, 500);
    // Seeding again with 5 repeats the same random choices, so the length limit is the sole
    // difference between the runs. One character less than the full text forces at least one
    // sentence out.
    rng.seed(5);
    auto cut = m.assembler.assemble_paragraph("แมว สุนัข", rng, "explain", {}, 4, common::cp_length(full.text) - 1);
    EXPECT_LT(cut.text.size(), full.text.size());
    EXPECT_FALSE(cut.text.empty());
    rng.seed(5);
    // Three characters leave no room for even one sentence, so the result must be empty with zero
    // confidence rather than a clipped sentence.
    auto none = m.assembler.assemble_paragraph("แมว สุนัข", rng, "explain", {}, 4, 3);
    EXPECT_EQ(none.text, "");
    EXPECT_EQ(none.confidence, 0.0);
}

TEST(SentenceAssemblerTest, ConnectorsRotateWithinEachKind) {
    ConnectorRotation rot;
    EXPECT_EQ(join_sentences({"ก", "ข", "ค"}, {"cause", "cause", "cause"}, rot), "ก เพราะ ข เนื่องจาก ค");
    ConnectorRotation fresh;
    // Two types for four sentences: the first sentence takes no connector, the second uses the one
    // for "summary", and the two without a type are expected to get the general additive
    // connectors in turn.
    EXPECT_EQ(join_sentences({"ก", "ข", "ค", "ง"}, {"general", "summary"}, fresh),
              "ก โดยสรุป ข นอกจากนี้ ค อีกทั้ง ง");
    ConnectorRotation wrap;
    for (int k = 0; k < 3; ++k) next_connector("example", wrap);
    EXPECT_EQ(next_connector("example", wrap), "เช่น");

    // A paragraph whose flow is three causes joins them the same way.
    common::testing::TempRoot root;
    Models m;
    auto path = root.path() / "flows.json";
    // "cause" has itself as its sole successor, so the walk gives cause, cause, cause whatever the
    // seed. The summary added after three types falls away again when the flow is cut to three.
    common::write_atomic(path, R"({"transitions": {"cause→cause": 5}, "starters": {"cause": 1}, "enders": {}, "total": 1})");
    ASSERT_TRUE(m.flow.load(path));
    std::mt19937_64 rng(2);
    auto r = m.assembler.assemble_paragraph("ฝน ตก", rng, "cause", {}, 3);
    EXPECT_EQ(r.pattern_used, "cause|cause|cause");
    auto first = r.text.find(" เพราะ ");
    // Searching on from the first match also checks the order of the two connectors. If the first
    // is missing, the search starts at 0 so that each expectation reports its own failure.
    auto second = r.text.find(" เนื่องจาก ", first == std::string::npos ? 0 : first);
    EXPECT_NE(first, std::string::npos) << r.text;
    EXPECT_NE(second, std::string::npos) << r.text;
}

// The frequencies sit on either side of the threshold: a skeleton seen twice must never be used,
// one seen three times must turn up. Twenty seeds are tried because the skeleton may compete with
// others in the random choice.
TEST(SentenceAssemblerTest, LearnedSkeletonsNeedFrequencyThree) {
    for (int freq : {2, 3}) {
        Models m;
        m.bank.add("definition", "{S}ทดลองแบบใหม่{V}", freq);
        bool used = false;
        for (uint64_t seed = 0; seed < 20; ++seed) {
            std::mt19937_64 rng(seed);
            used |= m.assembler.assemble_sentence("definition", {"แมว"}, {"สัตว์"}, rng).find("ทดลองแบบใหม่") !=
                    std::string::npos;
        }
        EXPECT_EQ(used, freq == 3) << freq;
    }
}

TEST(SentenceAssemblerTest, SlotsTakeTopicWordsFreeWordsAndSeedFacts) {
    Models m;
    auto path = std::filesystem::temp_directory_path();
    std::mt19937_64 rng(1);
    m.bank.add("listing", "{S} มี {V} กับ {O} นะ", 5);
    EXPECT_EQ(m.assembler.assemble_sentence("listing", {"บ้าน"}, {"ประตู", "หน้าต่าง"}, rng),
              "บ้าน มี ประตู กับ หน้าต่าง นะ");
    // Without topic words S is "สิ่งนี้"; with one concept word both V and O take it.
    EXPECT_EQ(m.assembler.assemble_sentence("listing", {}, {"ประตู"}, rng), "สิ่งนี้ มี ประตู กับ ประตู นะ");
    // A seed fact fills D, clipped at its last blank before 100 characters.
    std::string fact;
    // Seven characters thirty times make 210, so the 110 limit below can hold only if the fact is
    // clipped. The remainder leaves room for the words around the slot.
    for (int k = 0; k < 30; ++k) fact += "ข้อมูล ";
    std::mt19937_64 rng2(1);
    auto r = m.assembler.assemble_paragraph("แมว", rng2, "explain", {fact}, 1);
    EXPECT_LE(common::cp_length(r.text), 110u);
    EXPECT_NE(r.text.find("ข้อมูล"), std::string::npos);
}

TEST(SentenceAssemblerTest, ScoreStartsAtTwentyCharacters) {
    EXPECT_EQ(score_text(std::string(19, 'x'), {}, ""), 0.0);
    EXPECT_GE(score_text(std::string(20, 'x'), {}, ""), 0.1);
    EXPECT_EQ(score_text("", {"a"}, "a"), 0.0);
    // Full coverage and variety on a 30+ character text reach the cap.
    EXPECT_DOUBLE_EQ(score_text("cats dogs birds fish lions tigers", {"cats", "dogs"}, "cats"), 1.0);
}

// A topic without a row gets the last one, so the form check expects the generator to draw its
// phrases from that same row.
const VersePhrases& phrase_row(const std::string& topic) {
    for (const auto& row : kVersePhrases)
        if (row.topic == topic) return row;
    return kVersePhrases.back();
}

// Returns the first group holding the word, or null, which the form check uses to tell whether a
// line ending is a rhyme word at all.
const RhymeGroup* group_of(const std::string& word) {
    for (const auto& g : kRhymeGroups)
        if (std::find(g.words.begin(), g.words.end(), word) != g.words.end()) return &g;
    return nullptr;
}

// Expected form: stanzas parted by an empty line, four lines in each, the first and third indented
// by four blanks. A line is a phrase cut to 18 characters plus a rhyme word.
TEST(VerseGeneratorTest, StanzasHaveTheKlonSuphapForm) {
    for (std::string topic : {"ธรรมชาติ", "ความรัก", "เทคโนโลยี"}) {
        const auto& row = phrase_row(topic);
        for (uint64_t seed : {1u, 2u, 3u, 99u}) {
            std::mt19937_64 rng(seed);
            VerseGenerator v;
            auto r = v.generate_klon_suphap(rng, topic, 2);
            EXPECT_EQ(r.method, "verse_klon_suphap");
            EXPECT_EQ(r.confidence, 0.5);
            EXPECT_EQ(r.concepts_used, Strings{topic});
            auto stanzas = common::split(r.text, "\n\n");
            ASSERT_EQ(stanzas.size(), 2u) << r.text;
            for (const auto& st : stanzas) {
                auto lines = common::split(st, "\n");
                ASSERT_EQ(lines.size(), 4u);
                // Declared per stanza, so a phrase may return in the next stanza but not within
                // the same one.
                std::set<std::string> used;
                std::vector<std::string> ends;
                for (std::size_t k = 0; k < 4; ++k) {
                    std::string line = lines[k];
                    bool indented = k % 2 == 0;
                    ASSERT_EQ(line.rfind("    ", 0) == 0, indented) << line;
                    if (indented) line = line.substr(4);
                    EXPECT_NE(line[0], ' ');
                    bool matched = false;
                    for (auto p : row.phrases) {
                        if (p.empty()) continue;
                        std::string body = common::cp_prefix(p, 18);
                        if (line.rfind(body, 0) != 0 || used.count(body)) continue;
                        std::string end = line.substr(body.size());
                        // A phrase can match the start of a line by chance when it is a prefix of
                        // another. Trying goes on until what is left over is a known rhyme word.
                        if (!group_of(end)) continue;
                        used.insert(body);
                        ends.push_back(end);
                        matched = true;
                        break;
                    }
                    // Stopping here guarantees four entries in ends, which the rhyme checks index
                    // below.
                    ASSERT_TRUE(matched) << line;
                }
                // Looks through every group, since a word may belong to several and group_of()
                // reports just the first. Rhyming a word with itself does not count.
                auto pair_in_one_group = [](const std::string& a, const std::string& b) {
                    for (const auto& g : kRhymeGroups) {
                        bool ha = std::find(g.words.begin(), g.words.end(), a) != g.words.end();
                        bool hb = std::find(g.words.begin(), g.words.end(), b) != g.words.end();
                        if (ha && hb && a != b) return true;
                    }
                    return false;
                };
                EXPECT_TRUE(pair_in_one_group(ends[0], ends[1])) << st;
                EXPECT_TRUE(pair_in_one_group(ends[2], ends[3])) << st;
            }
        }
    }
}

// The limit itself is accepted and one more throws, while zero stanzas is an ordinary failed
// result and not an exception.
TEST(VerseGeneratorTest, StanzaCountsAreBounded) {
    std::mt19937_64 rng(1);
    VerseGenerator v;
    EXPECT_THROW(v.generate_klon_suphap(rng, "ธรรมชาติ", kMaxStanzas + 1), std::invalid_argument);
    EXPECT_NO_THROW(v.generate_klon_suphap(rng, "ธรรมชาติ", kMaxStanzas));
    auto none = v.generate_klon_suphap(rng, "ธรรมชาติ", 0);
    EXPECT_EQ(none.method, "verse_fail");
    EXPECT_EQ(none.text, "");
}

}  // namespace
}  // namespace pipeline::brain::v2::generate
