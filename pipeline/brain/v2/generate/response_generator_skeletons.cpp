// The response generator's skeletons: the blocks of an essay, a list, a comparison, a step guide and a
// definition, before they are woven into one text.

#include <algorithm>

#include "common/py_repr.h"
#include "common/text.h"
#include "pipeline/brain/v2/generate/response_generator.h"
#include "pipeline/brain/v2/generate/response_generator_detail.h"
#include "pipeline/brain/v2/generate/response_generator_tables.h"

namespace pipeline::brain::v2::generate {

using common::Json;
using response_detail::field;
using response_detail::fill;
namespace rt = response_tables;

namespace {

// "point" stands in for a missing or empty "name"; with neither the result is "", and essay() then
// makes up a numbered placeholder.
std::string item_name(const Json& item) {
    std::string n = field(item, "name");
    return n.empty() ? field(item, "point") : n;
}

// Lowers the text but not the needle, so callers must pass a needle that is already lower-case;
// "Means" as a needle would not match text that contains it.
bool contains_ci(const std::string& text, std::string_view needle) {
    return common::lower(text).find(needle) != std::string::npos;
}

}  // namespace

// Takes the first separator in list order that occurs anywhere, not the leftmost one in the topic:
// "ชา หรือ กาแฟ vs น้ำ" is cut at " vs " and the left side keeps its " หรือ ". The cut is at the
// first occurrence of that separator, so in "a vs b vs c" the second side is "b vs c". The blanks
// are part of each separator, which keeps a word that merely contains "vs" or "กับ" whole.
std::pair<std::string, std::string> comparison_sides(const std::string& topic) {
    for (std::string_view sep : {" vs ", " กับ ", " และ ", " หรือ ", " VS ", " เทียบกับ "}) {
        const std::size_t at = topic.find(sep);
        if (at != std::string::npos)
            return {common::strip(topic.substr(0, at)), common::strip(topic.substr(at + sep.size()))};
    }
    // Without a separator the words are halved, and an odd one goes to the second side: three
    // words give half = 1, so "x y z" becomes "x" and "y z". A single word leaves the second side
    // empty, which callers must expect.
    const auto words = common::split(topic);
    if (words.size() < 2) return {topic, ""};
    const std::size_t half = words.size() / 2;
    return {common::join({words.begin(), words.begin() + static_cast<long>(half)}, " "),
            common::join({words.begin() + static_cast<long>(half), words.end()}, " ")};
}

// Scores how well the stores know the topic: 2 for a procedure name containing it, 1 for a
// contrast record and 1 for a graph node, so 0 to 4. The name test ignores case, while the other
// two lookups get the topic as written.
std::string ResponseGenerator::importance(const std::string& topic) const {
    const std::string low = common::lower(topic);
    int score = 0;
    for (const auto& p : procedures_->procedures())
        if (common::lower(p.name).find(low) != std::string::npos) {
            // The break lets procedures count once, however many names match; otherwise two
            // matches alone would reach the top phrase.
            score += 2;
            break;
        }
    if (contrasts_->get(topic)) score += 1;
    if (graph_->get_by_name(topic)) score += 1;
    // Three points need a procedure match plus at least one other store. A contrast record and a
    // node without a procedure give 2 and stay with the middle phrase.
    if (score >= 3) return std::string(rt::IMPORTANCE_PHRASES[3]);
    if (score >= 1) return std::string(rt::IMPORTANCE_PHRASES[0]);
    return std::string(rt::IMPORTANCE_PHRASES[1]);
}

// Puts the connector into the paragraph itself, unlike the body texts of the other skeletons,
// which hold none. The template follows the position i, so neighbouring paragraphs differ in form
// and the fifth (i = 4) is back at the first template.
std::string ResponseGenerator::body_paragraph(const std::string& point, const std::string& evidence,
                                              const std::string& example, std::size_t i) {
    // The offsets into the addition connectors are 0, 1, 3 and 4 for i = 1 to 4. Each draw also
    // moves that kind's cursor, so the order of these calls decides the wording of later
    // paragraphs and texts.
    const std::string connector = i == 0   ? draw(Kind::SEQUENCE, 0)
                                  : i <= 2 ? draw(Kind::ADDITION, i - 1)
                                           : draw(Kind::ADDITION, i);
    if (!example.empty()) (void)draw(Kind::EXAMPLE, 0);
    // The templates end in " {example_text}", so an empty example leaves a trailing blank that the
    // strip removes.
    return common::strip(fill(rt::BODY_TEMPLATES[i % rt::BODY_TEMPLATES.size()],
                              {{"connector", connector},
                               {"point", point.empty() ? "ประเด็นเกี่ยวกับหัวข้อนี้" : point},
                               {"evidence", evidence.empty() ? "มีความสำคัญในเชิงปฏิบัติ" : evidence},
                               {"example_text", example}}));
}

// Builds an introduction, three to five bodies and a conclusion. The introduction, action and
// conclusion phrases are picked by generations_ modulo their table sizes (4, 6 and 3), so the same
// combination comes back after 12 generations; the count is just read here.
std::vector<TextBlock> ResponseGenerator::essay(const std::string& topic, const std::vector<Json>& items) {
    std::vector<TextBlock> blocks;
    std::vector<std::string> names;
    // The scope names up to three distinct items, in item order. It looks at "name" alone, so an
    // item that has just a "point" shows up in the conclusion's list but not in the scope.
    for (const auto& it : items) {
        const std::string n = field(it, "name");
        if (!n.empty() && std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
        if (names.size() == 3) break;
    }
    const std::string scope = names.empty() ? "แนวคิดหลักของ" + topic : common::join(names, ", ");
    blocks.push_back(
        {"intro",
         fill(rt::INTRO_TEMPLATES[generations_ % rt::INTRO_TEMPLATES.size()],
              {{"topic", topic},
               {"importance", importance(topic)},
               {"context", "บทความ"},
               {"action", std::string(rt::ACTION_PHRASES[generations_ % rt::ACTION_PHRASES.size()])},
               {"scope", scope}}),
         "template", 0.9});
    // Clamps the number of bodies to 3..5: no items still give three paragraphs, four give four,
    // and nine give five with the last four left out.
    const std::size_t bodies = std::min<std::size_t>(std::max<std::size_t>(3, items.size()), 5);
    std::vector<std::string> points;
    for (std::size_t i = 0; i < bodies; ++i) {
        // Both arms of the conditional below are const lvalues, so item refers to the list's
        // element without copying it. The empty object has to be a named variable for that; its
        // lookups yield "" and the fallback values.
        const Json empty = Json::object();
        const Json& item = i < items.size() ? items[i] : empty;
        std::string point = item_name(item);
        // Recorded before the placeholder is filled in, so the conclusion never lists invented
        // points such as "ประเด็นที่ 3".
        if (!point.empty()) points.push_back(point);
        if (point.empty()) point = "ประเด็นที่ " + std::to_string(i + 1) + " ของ" + topic;
        // "description" wins over "evidence"; when both are empty, body_paragraph() puts in its
        // own stock phrase.
        std::string evidence = field(item, "description");
        if (evidence.empty()) evidence = field(item, "evidence");
        const std::string source = field(item, "source");
        blocks.push_back({"body", body_paragraph(point, evidence, field(item, "example"), i),
                          source.empty() ? "knowledge" : source,
                          response_detail::number_field(item, "confidence", 0.7)});
    }
    // The summary names the first three points even when there are four or five bodies.
    if (points.size() > 3) points.resize(3);
    const std::string summary =
        points.empty() ? "มีหลายแง่มุมที่น่าสนใจ" : "ครอบคลุมประเด็นสำคัญ ได้แก่ " + common::join(points, ", ");
    blocks.push_back(
        {"conclusion",
         fill(rt::CONCLUSION_TEMPLATES[generations_ % rt::CONCLUSION_TEMPLATES.size()],
              {{"topic", topic},
               {"summary", summary},
               {"insight", "การทำความเข้าใจ" + topic + "อย่างลึกซึ้งจะช่วยให้สามารถนำไปประยุกต์ใช้ได้อย่างมีประสิทธิภาพ"},
               {"closing", "ซึ่งจะเป็นประโยชน์ต่อการเรียนรู้และพัฒนาต่อไป"}}),
         "template", 0.9});
    return blocks;
}

// Numbers every item without an upper limit and pads short lists to three entries. The name and
// description go in as given; a missing description also drops the " -- " before it.
std::vector<TextBlock> ResponseGenerator::list(const std::string& topic, const std::vector<Json>& items) {
    std::vector<TextBlock> blocks;
    blocks.push_back({"intro", topic + " ประกอบด้วยรายการต่อไปนี้:", "template", 0.9});
    const std::size_t count = std::max<std::size_t>(3, items.size());
    for (std::size_t i = 0; i < count; ++i) {
        const Json empty = Json::object();
        const Json& item = i < items.size() ? items[i] : empty;
        std::string name = field(item, "name");
        if (name.empty()) name = "รายการที่ " + std::to_string(i + 1);
        const std::string desc = field(item, "description");
        const std::string source = field(item, "source");
        blocks.push_back({"body",
                          std::to_string(i + 1) + ". **" + name + "**" + (desc.empty() ? "" : " -- " + desc),
                          source, response_detail::number_field(item, "confidence", 0.7)});
    }
    // The number quoted includes the padded entries, so it agrees with the last number in the
    // list: two items are padded to three and the text says 3.
    blocks.push_back({"conclusion",
                      "ทั้งหมดนี้คือรายการสำคัญเกี่ยวกับ" + topic + " จำนวน " + std::to_string(count) + " รายการ",
                      "template", 0.9});
    return blocks;
}

// Gives five blocks in fixed order: introduction, one body for each side, a contrast block and a
// conclusion. The two sides draw on the items, the contrast block on the contrast store.
std::vector<TextBlock> ResponseGenerator::comparison(const std::string& topic,
                                                     const std::vector<Json>& items) {
    const auto [side_a, side_b] = comparison_sides(topic);
    std::vector<TextBlock> blocks;
    blocks.push_back({"intro",
                      "การเปรียบเทียบระหว่าง" + side_a + " กับ " + side_b +
                          " เป็นเรื่องที่น่าสนใจ เพราะทั้งสองมีข้อดีข้อเสียต่างกัน ต่อไปนี้จะวิเคราะห์ทั้งสองด้านอย่างละเอียด",
                      "template", 0.9});
    // The braced list holds copies of both strings, which live until the loop ends, so the
    // reference stays valid through the body.
    for (const std::string& side : {side_a, side_b}) {
        const std::string low = common::lower(side);
        std::vector<std::string> parts;
        for (const auto& item : items) {
            if (parts.size() == 3) break;
            // Searches the printed form of the whole item, so a side can match in any field, for
            // example in "source" when the description does not mention it. Item order decides
            // which three matches are used.
            if (!contains_ci(common::py_repr(item), low)) continue;
            const std::string d = field(item, "description");
            parts.push_back(d.empty() ? field(item, "name") : d);
        }
        const std::string summary = parts.empty() ? side + " มีคุณสมบัติและข้อดีเฉพาะตัว" : common::join(parts, " ");
        blocks.push_back({"body", "ในด้านของ" + side + ": " + summary, "", 0.8});
    }
    std::vector<std::string> lines;
    for (const std::string& side : {side_a, side_b}) {
        // A one-word topic has an empty second side, and there is no name to look up for it.
        if (side.empty()) continue;
        const store::Contrast* c = contrasts_->get(side);
        if (!c) continue;
        // At most two good ways and one mistake are quoted per side, so the block holds no more
        // than six sentences. The correct entries come first, in the order the record keeps them.
        for (std::size_t i = 0; i < c->correct.size() && i < 2; ++i)
            lines.push_back("สำหรับ" + side + ": วิธี " + c->correct[i].name + " ดีเพราะ" + c->correct[i].reason);
        if (!c->wrong.empty())
            lines.push_back("สำหรับ" + side + ": ควรหลีกเลี่ยง " + c->wrong[0].name + " เพราะ" +
                            c->wrong[0].reason);
    }
    blocks.push_back({"contrast",
                      lines.empty() ? "เมื่อเปรียบเทียบในเชิงลึก ทั้งสองมีจุดแข็งที่ต่างกัน"
                                    : "เมื่อวิเคราะห์เพิ่มเติม " + common::join(lines, " "),
                      "contrast_memory", 0.8});
    blocks.push_back({"conclusion",
                      "จากที่กล่าวมาทั้งหมด ทั้ง" + side_a + " และ " + side_b +
                          " ต่างมีจุดเด่นที่แตกต่างกัน การเลือกใช้ขึ้นอยู่กับบริบทและความต้องการของผู้ใช้",
                      "template", 0.85});
    return blocks;
}

// Takes the steps from one source, in falling order of preference: a stored procedure, the items,
// four generic steps. The sources are not mixed, so a matching procedure hides the items.
std::vector<TextBlock> ResponseGenerator::step_by_step(const std::string& topic,
                                                       const std::vector<Json>& items) {
    std::vector<TextBlock> blocks;
    blocks.push_back({"intro", "วิธี" + topic + " มีขั้นตอนดังต่อไปนี้:", "template", 0.9});
    // The detail goes on an indented line after a single newline, which keeps it in the step's own
    // paragraph, since paragraphs are parted by an empty line.
    auto step_block = [](std::size_t n, const std::string& action, const std::string& detail) {
        return "ขั้นที่ " + std::to_string(n) + ": " + action + (detail.empty() ? "" : "\n  " + detail);
    };
    // One shared word is enough: the topic "brew" finds "brew_tea". These words are already
    // lower-cased and longer than one character, so a stray letter does not select a procedure.
    // The first match in store order wins.
    const auto words = response_detail::topic_words(topic);
    // Points at an element of the store's own list and is used after the loop, so procedures()
    // must not hand out a temporary copy.
    const store::Procedure* proc = nullptr;
    for (const auto& p : procedures_->procedures()) {
        const std::string low = common::lower(p.name);
        if (std::any_of(words.begin(), words.end(),
                        [&](const auto& w) { return low.find(w) != std::string::npos; })) {
            proc = &p;
            break;
        }
    }
    // Procedure steps rank highest with confidence 0.9; items bring their own value or 0.7, and
    // the generic steps get 0.5.
    if (proc) {
        for (std::size_t i = 0; i < proc->steps.size(); ++i)
            blocks.push_back({"body",
                              step_block(i + 1,
                                         std::string(store::name_of(proc->steps[i].step_type)) + ": " +
                                             common::py_repr(proc->steps[i].args),
                                         ""),
                              "procedure:" + proc->name, 0.9});
    } else if (!items.empty()) {
        for (std::size_t i = 0; i < items.size(); ++i) {
            std::string name = field(items[i], "name");
            if (name.empty()) name = "ขั้นตอนที่ " + std::to_string(i + 1);
            const std::string source = field(items[i], "source");
            blocks.push_back({"body", step_block(i + 1, name, field(items[i], "description")), source,
                              response_detail::number_field(items[i], "confidence", 0.7)});
        }
    } else {
        const std::pair<std::string, std::string> generic[] = {{"ศึกษาและทำความเข้าใจ" + topic, "อ่านข้อมูลพื้นฐาน"},
                                                               {"วางแผนขั้นตอนการทำ" + topic, "จัดลำดับความสำคัญ"},
                                                               {"ลงมือทำ" + topic, "ปฏิบัติตามแผน"},
                                                               {"ตรวจสอบและปรับปรุง", "ทบทวนผลลัพธ์"}};
        // The bound is written out and must follow the length of the array above.
        for (std::size_t i = 0; i < 4; ++i)
            blocks.push_back(
                {"body", step_block(i + 1, generic[i].first, generic[i].second), "template", 0.5});
    }
    blocks.push_back({"conclusion",
                      "คำแนะนำ: เมื่อทำ" + topic + " ให้ตรวจสอบแต่ละขั้นตอนให้ครบถ้วน และทำตามลำดับเพื่อผลลัพธ์ที่ดีที่สุด",
                      "template", 0.9});
    return blocks;
}

// Gives a definition, a restatement, one or two examples and a closing line on related ideas. Each
// part tries its sources from the most specific to a stock phrase, so none of them is left out,
// even with no items and empty stores.
std::vector<TextBlock> ResponseGenerator::definition(const std::string& topic,
                                                     const std::vector<Json>& items) {
    const std::string low = common::lower(topic);
    std::vector<TextBlock> blocks;

    // The first description that reads like a definition wins, judged by the plain presence of
    // "คือ", "is " or "means". The English markers ignore case, so "A prime Means a number"
    // qualifies.
    std::string def;
    for (const auto& item : items) {
        const std::string d = field(item, "description");
        if (d.find("คือ") != std::string::npos || contains_ci(d, "is ") || contains_ci(d, "means")) {
            def = d;
            break;
        }
    }
    // Here the procedure name must contain the whole topic, not just one of its words. Should the
    // matching procedure have an empty description, def stays empty and the stock phrase below
    // takes over.
    if (def.empty())
        for (const auto& p : procedures_->procedures())
            if (common::lower(p.name).find(low) != std::string::npos) {
                def = p.description;
                break;
            }
    if (def.empty()) def = "แนวคิดหรือหัวข้อเกี่ยวกับ" + topic + " ซึ่งมีความสำคัญในบริบทที่เกี่ยวข้อง";
    blocks.push_back({"definition", "**" + topic + "** คือ " + def, "", 0.8});

    // Tries a procedure item with a description, then the first contrast item, then the first item
    // of any type, then a stock sentence. Each stage runs only if the ones before it left the text
    // empty.
    std::string explanation;
    for (const auto& item : items)
        if (field(item, "type") == "procedure" && !field(item, "description").empty()) {
            explanation = topic + " ทำงานโดย" + field(item, "description");
            break;
        }
    if (explanation.empty())
        for (const auto& item : items)
            if (field(item, "type").starts_with("contrast")) {
                explanation = field(item, "description");
                break;
            }
    if (explanation.empty()) {
        if (items.empty())
            explanation = topic + " เป็นสิ่งที่ต้องเข้าใจรายละเอียดในแต่ละมิติ";
        else {
            explanation = field(items.front(), "description");
            if (explanation.empty()) explanation = topic + " มีความสำคัญ";
        }
    }
    blocks.push_back({"definition", "กล่าวอีกนัยหนึ่ง " + explanation, "", 0.8});

    // Procedure tests come before the items' own examples, and just the first two of all are
    // shown. An item's example therefore appears only when fewer than two tests were found.
    std::vector<std::string> examples;
    const auto topic_split = common::split(low);
    for (const auto& p : procedures_->procedures()) {
        const std::string name = common::lower(p.name);
        // For a topic without words none_of is true, so every procedure is skipped.
        if (std::none_of(topic_split.begin(), topic_split.end(),
                         [&](const auto& w) { return name.find(w) != std::string::npos; }))
            continue;
        // A string result is printed bare, since py_repr would put quotes around it; other values
        // take their Python form, such as True.
        for (std::size_t i = 0; i < p.tests.size() && i < 3; ++i)
            examples.push_back("ถ้าใส่ " + common::py_repr(p.tests[i].inputs) + " จะได้ผลลัพธ์ " +
                               (p.tests[i].expected.is_string() ? p.tests[i].expected.get<std::string>()
                                                                : common::py_repr(p.tests[i].expected)));
    }
    for (const auto& item : items)
        if (const std::string ex = field(item, "example"); !ex.empty()) examples.push_back(ex);
    if (examples.empty()) examples.push_back("ตัวอย่างของ" + topic + "ในทางปฏิบัติ");
    for (std::size_t i = 0; i < examples.size() && i < 2; ++i)
        blocks.push_back({"example", "ตัวอย่างที่ " + std::to_string(i + 1) + ": " + examples[i], "", 0.8});

    std::vector<std::string> related;
    for (const auto& w : common::split(topic)) {
        // Counts code points, not bytes: a single Thai character takes three bytes in UTF-8 and
        // would pass a byte-length test.
        if (common::cp_length(w) <= 1) continue;
        const store::GraphNode* node = graph_->get_by_name(w);
        if (!node) continue;
        // The 2 lets the cluster reach beyond direct neighbours: with prime linked to number and
        // number to math, the topic "prime" yields both.
        for (const auto& n : graph_->cluster(node->node_id, 2)) {
            if (related.size() >= 10) break;
            if (n.name != w && std::find(related.begin(), related.end(), n.name) == related.end())
                related.push_back(n.name);
        }
    }
    // Names were added in the order found, without duplicates, so the cut keeps the five found
    // first; words early in the topic have precedence.
    if (related.size() > 5) related.resize(5);
    blocks.push_back({"definition",
                      related.empty() ? "แนวคิดของ" + topic + " สามารถนำไปประยุกต์ใช้ได้หลากหลาย"
                                      : "แนวคิดที่เกี่ยวข้อง: " + common::join(related, ", "),
                      "", 0.8});
    return blocks;
}

}  // namespace pipeline::brain::v2::generate
