/*
 * Checks the protocols' exact answer texts and confidences with stub collaborators built from
 * lambdas, plus real GoalBacktracker and TimeTravelerEngine objects. One test runs a table of
 * fallback cases against two instances, one whose collaborators throw and one that has none, and
 * expects the same results from both. The other two feed in evidence and check how it is ranked,
 * combined and scored. Changing a template's wording or a confidence step means updating the
 * expected values here.
 */
#include "pipeline/brain/v2/thinking/thinking_protocols.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "common/text.h"

namespace pipeline::brain::v2::thinking::protocols {
namespace {

// The backtracker is real because backward_chaining asks for the procedures only when a planner
// exists; the failure then comes from the procedures function. time_traveler stays null, so that
// engine is covered here only as missing.
ProtocolCollaborators throwing_protocol_collaborators() {
    ProtocolCollaborators c;
    c.search_fn = [](const std::string&, int) -> std::vector<common::Json> { throw std::runtime_error("down"); };
    c.causal = [](const std::string&) -> std::pair<std::string, double> { throw std::runtime_error("down"); };
    c.forward_chain = [](const std::vector<std::string>&) -> std::vector<std::string> {
        throw std::runtime_error("down");
    };
    c.procedures = []() -> reasoning::ProcedureMap { throw std::runtime_error("down"); };
    c.goal_backtracker = std::make_shared<reasoning::GoalBacktracker>();
    return c;
}

struct ProtocolCase {
    std::string type;
    std::string question;
    std::vector<std::string> keywords;
    std::string answer;
    double confidence;
};

TEST(ThinkingProtocolsTest, FallbackTextsWhenEveryCollaboratorThrowsOrIsMissing) {
    const std::string q = "ทำไมราคาน้ำมันจึงสูงขึ้นมากในปีนี้ครับ";  // more than 30 code points
    // These prefixes mirror the two cuts in the fallback texts: 20 code points where key_of stands
    // in for a keyword, and 30 where the question itself is quoted.
    const std::string k20 = common::cp_prefix(q, 20);
    const std::string q30 = common::cp_prefix(q, 30);
    // Cases with a keyword make the protocol run its search, so the throwing instance really fails
    // there; abductive also needs its causal call to come back empty. The type lateral is in no
    // table row and covers the unknown-name answer.
    std::vector<ProtocolCase> cases{
        {"deductive", q, {}, "ไม่พบกฎทั่วไปสำหรับ '" + q30 + "'", 0.3},
        {"inductive", q, {"oil"}, "ต้องการข้อมูลเพิ่มเพื่อหา pattern", 0.3},
        {"abductive", q, {"oil"}, "ต้องการข้อมูลเพิ่มเพื่อเดาสาเหตุของ '" + q30 + "'", 0.3},
        {"analogical", q, {}, "Analogy: '" + k20 + "' สามารถเปรียบเทียบได้กับ ต้องหา domain ที่คล้ายกัน", 0.3},
        {"causal", q, {}, "ไม่พบ causal chain สำหรับ '" + q30 + "'", 0.3},
        {"counterfactual", q, {}, "Counterfactual analysis: ถ้า '" + k20 + "' เปลี่ยน → ต้องวิเคราะห์ผลกระทบ", 0.3},
        {"convergent", q, {},
         "Convergent: ต้องรวบรวมข้อมูลหลายแหล่งเกี่ยวกับ '" + k20 + "' แล้วหาคำตอบที่ consistent ที่สุด", 0.5},
        {"forward_chaining", q, {}, "Forward chain: จากข้อมูลที่มีเกี่ยวกับ '" + k20 + "' → อนุมานได้ว่า...", 0.3},
        {"backward_chaining", q, {"น้ำมัน"}, "Backward chain: เพื่อให้ได้ 'น้ำมัน' → ต้องมี... → ต้องทำ...", 0.3},
        {"metacognitive", q, {},
         "Metacognitive Check:\n- วิธีคิดที่ใช้: unknown\n- Blind spot ที่เป็นไปได้: วิธีนี้อาจพลาดมุมมองด้าน logic\n"
         "- แนะนำ: ลองใช้ thinking type อื่นเสริม",
         0.7},
        {"lateral", q, {}, "Unknown thinking type: lateral", 0.0},
    };
    ThinkingProtocols throwing(throwing_protocol_collaborators());
    ThinkingProtocols bare;
    for (const auto& c : cases) {
        // Names the protocol in any failure message, since all cases share the same two checks.
        SCOPED_TRACE(c.type);
        for (auto* p : {&throwing, &bare}) {
            auto r = p->execute(c.type, c.question, c.keywords);
            EXPECT_EQ(r.answer, c.answer);
            EXPECT_NEAR(r.confidence, c.confidence, 1e-9);
        }
    }
}

TEST(ThinkingProtocolsTest, AbductivePutsTheStrongCausalAnswerFirst) {
    ProtocolCollaborators c;
    // At 0.9 this outranks the titles' flat 0.4, and 0.9 + 0.2 = 1.1 is capped to the 0.8 expected
    // below.
    c.causal = [](const std::string&) { return std::pair<std::string, double>{"เพราะอุปทานลดลง", 0.9}; };
    // Records each search as text/top_n. The stub holds a reference to it, so it must be declared
    // before the protocols object and outlive it.
    std::vector<std::string> asked;
    c.search_fn = [&asked](const std::string& text, int top_n) {
        asked.push_back(text + "/" + std::to_string(top_n));
        return std::vector<common::Json>{{{"title", "โอเปกลดกำลังผลิต"}}, {{"title", "ค่าเงินอ่อน"}}};
    };
    ThinkingProtocols p(c);
    auto r = p.execute("abductive", "ทำไมน้ำมันแพง", {"น้ำมัน"});
    EXPECT_EQ(r.answer, "สาเหตุที่น่าจะเป็นไปได้มากที่สุด: เพราะอุปทานลดลง\nทางเลือกอื่น: โอเปกลดกำลังผลิต");
    EXPECT_NEAR(r.confidence, 0.8, 1e-9);
    EXPECT_EQ(asked, std::vector<std::string>{"น้ำมัน/3"});
    // The four steps are the observation, the causal hypothesis and the two titles.
    EXPECT_EQ(r.reasoning_chain.size(), 4u);
}

TEST(ThinkingProtocolsTest, EnrichedDeductiveCounterfactualAndBackwardChaining) {
    ProtocolCollaborators c;
    c.search_fn = [](const std::string&, int) {
        // The second entry has no title, so it should appear in the answer as its JSON text.
        return std::vector<common::Json>{{{"title", "rule one"}}, {{"text", "no title"}}};
    };
    c.forward_chain = [](const std::vector<std::string>& facts) {
        return std::vector<std::string>{"derived from " + facts.at(0), "second"};
    };
    c.causal = [](const std::string&) { return std::pair<std::string, double>{"prices rise", 0.75}; };
    c.time_traveler = std::make_shared<reasoning::TimeTravelerEngine>();
    c.goal_backtracker = std::make_shared<reasoning::GoalBacktracker>();
    store::Procedure sort;
    sort.name = "sort_list";
    // Nothing provides swap, so the plan has two steps with one available, which gives the 50% and
    // the 0.5 below.
    sort.requires_ = {"swap"};
    c.procedures = [sort] { return reasoning::ProcedureMap({sort}); };
    ThinkingProtocols p(c);

    auto d = p.execute("deductive", "q", {"sorting"});
    EXPECT_EQ(d.answer, "จากหลักการ: กฎ: rule one; กฎ: {\"text\":\"no title\"}; อนุมาน: derived from q; second\n"
                        "ดังนั้น: สรุปได้ว่าเกี่ยวกับ 'sorting'");
    // Both sources found something: 0.3 + 0.2 + 0.2 + 0.1 = 0.8.
    EXPECT_NEAR(d.confidence, 0.8, 1e-9);

    // The traveler sees an empty map, so its futures are the fixed new-topic texts.
    auto cf = p.execute("counterfactual", "what if oil runs out", {"oil"});
    EXPECT_EQ(cf.answer, "Counterfactual analysis: Future: สร้าง procedure ใหม่สำหรับ oil → เพิ่มความสามารถ → "
                         "Future: มี 0 procedures — เรียนรู้เพิ่ม oil จะต่อยอดได้ → What-if: prices rise");
    // The futures raise 0.3 to 0.5, then the higher causal 0.75 takes over and stays under the 0.8
    // cap.
    EXPECT_NEAR(cf.confidence, 0.75, 1e-9);

    auto bc = p.execute("backward_chaining", "sort things", {});
    EXPECT_EQ(bc.answer, "เป้าหมาย: sort things | ขั้นตอน: 2 | มีแล้ว: 1/2 | ขาด: 1 | เป็นไปได้: 50%");
    EXPECT_EQ(bc.reasoning_chain,
              (std::vector<std::string>{"Goal: sort things", "Requires: ทำ sort_list", "Requires: ต้องการ: swap"}));
    EXPECT_NEAR(bc.confidence, 0.5, 1e-9);
}

}  // namespace
}  // namespace pipeline::brain::v2::thinking::protocols
