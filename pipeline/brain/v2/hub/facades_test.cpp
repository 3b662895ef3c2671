/*
 * Runs the hub's facades against a rig and checks the shape of their answers more than their
 * content. One shared table pairs each call with the keys it must give; the first test walks it on
 * a full hub, the second on a hub whose engines were kept from being built. The calls of a test
 * run on the same hub in table order, so what one stores is there for the next. The last test pins
 * single values at the edges: empty and overlong text, unknown concepts, a repeated text and an
 * idea that must not be stored.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "pipeline/brain/v2/hub/brain.h"
#include "pipeline/brain/v2/hub/brain_test_support.h"

namespace pipeline::brain::v2::hub {
namespace {

using common::Json;
using testing::HubRig;

// An empty key set does not mean an empty answer: it marks a facade whose keys the engine decides,
// where only a map without "error" is asked for.
struct FacadeCall {
    const char* name;
    std::function<Json(RerudI2&)> call;
    std::set<std::string> keys;  // of the map, or of each element of a list
};

// A new facade needs a row here to be covered by both table tests. Inputs are chosen for the key
// set beside them: debate_topic must reach a conclusion to have "rounds", and the
// relax_constraints text must name no stored procedure, or "constraints_relaxed" would appear as
// well.
const std::vector<FacadeCall>& facade_calls() {
    static const std::vector<FacadeCall> calls = {
        {"discover_gaps", [](RerudI2& h) { return h.discover_gaps(); }, {"concept", "type", "severity", "question"}},
        {"calibrate", [](RerudI2& h) { return h.calibrate(); }, {}},
        {"creative_session", [](RerudI2& h) { return h.creative_session(3); }, {"a", "b", "hypothesis", "plausible"}},
        {"analyze_self", [](RerudI2& h) { return h.analyze_self(); },
         {"total_records", "success_rate", "patterns_found", "rules_extracted", "principles_extracted"}},
        {"get_trends", [](RerudI2& h) { return h.get_trends(); }, {"data_points"}},
        {"get_trends topic", [](RerudI2& h) { return h.get_trends("math"); },
         {"topic", "trends", "dominant_trend", "confidence"}},
        {"dream_session", [](RerudI2& h) { return h.dream_session(2, "math"); }, {"theme", "narrative"}},
        {"debate_topic", [](RerudI2& h) { return h.debate_topic("ควรใช้พลังงานนิวเคลียร์ไหม"); }, {"conclusion", "rounds"}},
        {"whatif", [](RerudI2& h) { return h.whatif("ถ้าไม่มีการบวก"); }, {"hypothesis", "consequences"}},
        {"time_travel", [](RerudI2& h) { return h.time_travel("การคูณ"); }, {"topic", "insights"}},
        {"score_novelty", [](RerudI2& h) { return h.score_novelty("ใช้ผึ้งผสมเกสรในโรงเรือน"); },
         {"idea", "score", "explanation"}},
        {"relax_constraints", [](RerudI2& h) { return h.relax_constraints("ต้องส่งงานภายในวันนี้"); },
         {"original", "relaxed"}},
        {"delphi_consensus", [](RerudI2& h) { return h.delphi_consensus("2 บวก 3 เท่ากับเท่าไร"); },
         {"question", "consensus", "rounds"}},
        {"crowd_wisdom", [](RerudI2& h) { return h.crowd_wisdom("2 บวก 3 เท่ากับเท่าไร"); }, {"question", "conclusion"}},
        {"compress_text", [](RerudI2& h) { return h.compress_text("ข้อความที่จะเก็บ ข้อความที่จะเก็บ"); },
         {"entry_id", "total_entries", "compression_ratio"}},
        {"tokenize_thai", [](RerudI2& h) { return h.tokenize_thai("สวัสดีครับ"); },
         {"text", "encoded_size", "original_size", "ratio", "decode_ok"}},
        {"dedup_check", [](RerudI2& h) { return h.dedup_check("ข้อความซ้ำหรือไม่"); },
         {"is_duplicate", "duplicate_of", "chunk_id", "method"}},
        {"concept_compare", [](RerudI2& h) { return h.concept_compare("แมว", "สุนัข"); },
         {"similarities", "differences_a", "differences_b", "relationship", "similarity"}},
        {"concept_bridges", [](RerudI2& h) { return h.concept_bridges("แมว", "สุนัข"); }, {"name", "score_a", "score_b"}},
        {"concept_discover", [](RerudI2& h) { return h.concept_discover(5); },
         {"name", "operation", "confidence", "explanation", "properties_count"}},
        {"concept_grow", [](RerudI2& h) { return h.concept_grow(); }, {"accepted", "pending", "total_concepts"}},
        {"concept_infer", [](RerudI2& h) { return h.concept_infer("แมวกินอะไร"); }, {}},
    };
    return calls;
}

// Only for maps: key() throws on the elements of a list, so the caller unpacks lists first.
std::set<std::string> facade_keys(const Json& map) {
    std::set<std::string> out;
    for (auto it = map.begin(); it != map.end(); ++it) out.insert(it.key());
    return out;
}

// Key sets must match exactly, so a surplus key fails as much as a missing one, and an error
// answer fails because its only key is "error".
TEST(FacadesTest, EachFacadeAnswersWithItsKeys) {
    HubRig rig;
    for (const FacadeCall& c : facade_calls()) {
        SCOPED_TRACE(c.name);
        const Json r = c.call(*rig);
        // The continue is needed: compared below, a map with keys of its own would never equal the
        // empty set.
        if (c.keys.empty()) {
            EXPECT_TRUE(r.is_object());
            EXPECT_FALSE(r.contains("error"));
            continue;
        }
        if (r.is_array()) {
            // An empty list passes without a check, since an engine may have nothing to report;
            // the keys are tested on the elements that do come.
            for (const Json& item : r) EXPECT_EQ(facade_keys(item), c.keys);
        } else {
            EXPECT_EQ(facade_keys(r), c.keys);
        }
    }
}

TEST(FacadesTest, AbsentOrFailingEnginesGiveTheErrorForm) {
    HubRig rig([](BrainOptions& o) {
        // The hook throws for each row outside the kept four, which leaves the facades' engines
        // absent while the hub itself still comes up. None of the four names is one that a facade
        // asks engine_of for.
        o.before_row = [](std::string_view row) {
            static const std::set<std::string_view> keep = {"language", "conversations", "teacher", "word_cutter"};
            if (!keep.count(row)) throw std::runtime_error("absent");
        };
    });
    for (const FacadeCall& c : facade_calls()) {
        SCOPED_TRACE(c.name);
        const Json r = c.call(*rig);
        // The name is a const char*, so it is made a string first; == on the bare pointers would
        // compare addresses. discover_gaps is singled out because it hides failures behind an
        // empty list.
        if (std::string(c.name) == "discover_gaps") {
            EXPECT_EQ(r, Json::array());
        } else if (r.is_array()) {
            // ASSERT and not EXPECT: with an empty list the test has to stop before r[0] is read.
            ASSERT_EQ(r.size(), 1u);
            EXPECT_TRUE(r[0].contains("error"));
        } else {
            EXPECT_TRUE(r.contains("error"));
        }
    }
    // An engine that throws on its input: more dreams than the engine makes.
    HubRig full;
    // The other way into the error form: the engine exists and throws by itself, so this goes past
    // engine_of.
    const Json dreams = full->dream_session(100000);
    ASSERT_EQ(dreams.size(), 1u);
    EXPECT_TRUE(dreams[0].contains("error"));
}

TEST(FacadesTest, EdgeValues) {
    HubRig rig;
    // With no bytes on either side the ratio is 0 / 1 = 0.0, and the empty text still counts as
    // decoded correctly.
    const Json empty = rig->tokenize_thai("");
    EXPECT_EQ(empty["encoded_size"], 0);
    EXPECT_EQ(empty["original_size"], 0);
    EXPECT_EQ(empty["ratio"], 0.0);
    EXPECT_EQ(empty["decode_ok"], true);
    // 60 characters go in and the echoed text holds the first 50.
    EXPECT_EQ(rig->tokenize_thai(std::string(60, 'k'))["text"], std::string(50, 'k'));

    const Json grown = rig->concept_grow();  // the network is not built yet
    // A network that is not built counts as empty, not as failing: zeros come back and no error.
    EXPECT_EQ(grown["accepted"], 0);
    EXPECT_EQ(grown["total_concepts"], 0);

    const Json unknown = rig->concept_compare("ไม่มีอยู่จริง", "ก็ไม่มี");
    EXPECT_EQ(unknown["relationship"], "unknown");
    EXPECT_EQ(unknown["similarity"], 0.0);

    // Comparing the whole map also proves that "constraints_relaxed" is absent and that "relaxed"
    // is the plain text.
    EXPECT_EQ(rig->relax_constraints("ปัญหาที่ยาก"), (Json{{"original", "ปัญหาที่ยาก"}, {"relaxed", "ปัญหาที่ยาก"}}));

    // The first call registers the text, and the second must name that entry by its chunk id. Both
    // need the same rig, and the text must not have been added to it before.
    const Json first = rig->dedup_check("ข้อความเดียวกันทุกตัวอักษร");
    const Json again = rig->dedup_check("ข้อความเดียวกันทุกตัวอักษร");
    EXPECT_EQ(first["is_duplicate"], false);
    EXPECT_EQ(first["duplicate_of"], nullptr);
    EXPECT_EQ(again["is_duplicate"], true);
    EXPECT_EQ(again["duplicate_of"], first["chunk_id"]);
    EXPECT_EQ(again["method"], "exact");

    // The time traveler's views, pattern and recommendation as texts, none empty.
    const Json travel = rig->time_travel("addition");
    EXPECT_EQ(travel["topic"], "addition");
    // Without this an empty list would let the loop below pass unchecked. The get in the loop
    // throws on a value that is not a string, so it tests the type too.
    ASSERT_FALSE(travel["insights"].empty());
    for (const Json& insight : travel["insights"]) EXPECT_FALSE(insight.get<std::string>().empty());

    // A free-text idea is rated as a transient procedure and never stored.
    const std::string idea(80, 'i');
    // 80 characters exceed the 50 kept for the name, so this shows that the reply carries the
    // uncut idea.
    EXPECT_EQ(rig->score_novelty(idea)["idea"], idea);
    auto& re = *rig->engines.reasoning;
    // The store is read under its shared lock, taken only after the facade has returned so that
    // the call does not run while the test holds it.
    std::shared_lock lock(re.store_mutex());
    // The lookup uses the first 50 characters because that is the name transient_procedure would
    // have given a stored entry; searching for all 80 would find nothing even if it had been
    // stored.
    EXPECT_EQ(re.procedures()->get(std::string(50, 'i')), nullptr);
}

}  // namespace
}  // namespace pipeline::brain::v2::hub
