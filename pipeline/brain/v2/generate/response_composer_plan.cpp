// Sections, data types, guidelines and checklist of the response composer.

#include <algorithm>

#include "common/text.h"
#include "pipeline/brain/v2/generate/response_composer.h"
#include "pipeline/brain/v2/generate/response_composer_tables.h"

namespace pipeline::brain::v2::generate::composer_detail {

namespace ct = composer_tables;

namespace {

// Turns sub-topics, perspectives and a word budget into an ordered list of sections, then puts the
// finished plan into words as writing guidelines and a checklist. build_sections asks
// data_type_for for the tag of a section when there are several perspectives, and its result
// belongs in the plan that guidelines and checklist read later. Those two also take the
// specification, for the length range, focus and avoided topics. Lookups by name fall back to a
// default entry or text instead of failing, so an unknown depth or length still gives a usable
// result.
const ct::DepthConfig& depth_config(std::string_view depth) {
    for (const auto& d : ct::DEPTH_CONFIGS) {
        if (d.depth == depth) return d;
    }
    return ct::DEPTH_CONFIGS[1];
}

// One level less deep, for sub-topics outside the focus.
std::string shallower(std::string_view depth) {
    // "moderate", "shallow" and unknown names all end as "shallow", so the result never drops
    // below that level.
    if (depth == "exhaustive") return "deep";
    if (depth == "deep") return "moderate";
    return "shallow";
}

bool required(const std::vector<DataType>& tags, DataType t) {
    return std::find(tags.begin(), tags.end(), t) != tags.end();
}

// The table is searched by the name that value_of gives, so its keys must match those names
// exactly; otherwise the fallback text is returned.
std::string description(const std::array<ct::KeyText, 7>& table, std::string_view key,
                        std::string_view fallback) {
    for (const auto& d : table) {
        if (d.key == key) return std::string(d.text);
    }
    return std::string(fallback);
}

std::string tone_description(std::string_view key) {
    for (const auto& d : ct::TONE_DESCRIPTIONS) {
        if (d.key == key) return std::string(d.text);
    }
    return "เป็นกลาง";
}

// Upper case matches the bracketed form that the skeleton writes and that calibrate searches for.
std::string upper_tags(const std::vector<DataType>& tags) {
    std::vector<std::string> names;
    for (auto t : tags) names.push_back(common::upper(value_of(t)));
    return common::join(names, ", ");
}

}  // namespace

// An unknown name gets the second entry of the table, so that table must keep at least two entries
// and their order matters. The match is exact, including case.
std::pair<int, int> length_range(std::string_view length) {
    for (const auto& l : ct::LENGTH_TARGETS) {
        if (l.length == length) return {l.min_words, l.max_words};
    }
    return {ct::LENGTH_TARGETS[1].min_words, ct::LENGTH_TARGETS[1].max_words};
}

// The perspective suggests a type, but the required tags win. With FACT and OPINION required,
// "risk" prefers GUESS, does not find it and takes FACT, the first in the list. With no required
// tags "risk" stays GUESS.
DataType data_type_for(std::string_view perspective, const std::vector<DataType>& req) {
    DataType preferred = DataType::FACT;
    if (perspective == "ethical" || perspective == "business" || perspective == "creative")
        preferred = DataType::OPINION;
    else if (perspective == "risk")
        preferred = DataType::GUESS;
    if (required(req, preferred)) return preferred;
    if (!req.empty()) return req.front();
    return preferred;
}

std::vector<Section> build_sections(const std::vector<std::string>& sub_topics,
                                    const std::vector<std::string>& perspectives, const std::string& depth,
                                    int total_words, const std::vector<DataType>& tags,
                                    const std::vector<std::string>& focus_areas) {
    const bool several = perspectives.size() >= 2;
    const std::size_t topics = std::max<std::size_t>(sub_topics.size(), 1);
    // The 2 stands for the introduction and the summary. Two topics with three perspectives give 2
    // * 3 + 2 = 8 sections, so 400 words become 50 for each body section and 25 for each edge.
    // With no topics one is assumed for the division, though only the two edge sections are
    // produced.
    const int count =
        static_cast<int>(std::max<std::size_t>(several ? topics * perspectives.size() : topics, 1)) + 2;
    // The floor of 20 keeps sections meaningful when the budget is split many ways. It also means
    // the targets can add up to more than total_words: 150 words over 17 sections gives 8 each,
    // raised to 20.
    const int per_section = std::max(20, total_words / count);
    const int edge_words = std::max(20, per_section / 2);
    const std::string first = perspectives.empty() ? "practical" : perspectives.front();

    std::vector<Section> out;
    out.push_back({"บทนำ", "แนะนำหัวข้อและขอบเขต", edge_words, DataType::FACT, first, "shallow", 0});
    for (const auto& topic : sub_topics) {
        const std::string low = common::lower(topic);
        // A topic is in focus when it contains a focus area as a substring, ignoring case.
        const bool focus = std::any_of(focus_areas.begin(), focus_areas.end(), [&](const std::string& f) {
            return low.find(common::lower(f)) != std::string::npos;
        });
        // The extra half is added on top and not taken from other sections. The cast drops the
        // fraction, so 25 words become 37.
        const int words = static_cast<int>(per_section * (focus ? 1.5 : 1.0));
        if (several) {
            // Each topic gets one section per perspective, all with the same title; the purpose
            // and the perspective field tell them apart. Topics outside the focus go one level
            // less deep here, while the single-perspective branch keeps the requested depth.
            for (const auto& p : perspectives) {
                out.push_back({topic, perspective_label(p), words, data_type_for(p, tags), p,
                               focus ? depth : shallower(depth), 0});
            }
        } else {
            out.push_back({topic, "อธิบายรายละเอียด", words, tags.empty() ? DataType::FACT : tags.front(),
                           first, depth, 0});
        }
    }
    out.push_back({"สรุป", "สรุปประเด็นหลักและข้อเสนอแนะ", edge_words,
                   required(tags, DataType::OPINION) ? DataType::OPINION : DataType::FACT, first, "shallow",
                   0});
    // Numbering waits until the list is complete, since the sections are created with order 0. The
    // list skeleton treats order 0 as the introduction, so exactly one section may keep it.
    for (std::size_t i = 0; i < out.size(); ++i) out[i].order = static_cast<int>(i);
    return out;
}

// The lines come out in a fixed order, and those for perspectives, tags, focus, avoided topics and
// examples appear only when there is something to say. Format and tone are read from the plan,
// while length, depth and topics come from the specification, so both must describe the same
// answer.
std::vector<std::string> guidelines(const CompositionPlan& plan, const ResponseSpec& spec) {
    const auto [lo, hi] = length_range(spec.length);
    const ct::DepthConfig& d = depth_config(spec.depth);
    const std::string format(value_of(plan.format_type));
    const std::string tone(value_of(plan.tone));
    std::vector<std::string> out;
    out.push_back("ใช้ format: " + format + " — ตอบในรูปแบบ" +
                  description(ct::FORMAT_DESCRIPTIONS, format, "ข้อความทั่วไป"));
    out.push_back("โทนเสียง: " + tone + " — " + tone_description(tone));
    out.push_back("ความยาว: " + std::to_string(lo) + "-" + std::to_string(hi) + " คำ (depth: " + spec.depth +
                  ")");
    if (plan.perspectives.size() >= 2) {
        std::vector<std::string> labels;
        for (const auto& p : plan.perspectives) labels.push_back(perspective_label(p));
        out.push_back("ครอบคลุมมุมมอง: " + common::join(labels, ", "));
    }
    if (!plan.required_tags.empty()) {
        out.push_back("กำกับด้วย tags: " + upper_tags(plan.required_tags) +
                      " — ระบุ [FACT] สำหรับข้อเท็จจริง, [OPINION] สำหรับความเห็น, [GUESS] สำหรับการคาดเดา");
    }
    if (!spec.focus_areas.empty()) out.push_back("เน้นเรื่อง: " + common::join(spec.focus_areas, ", "));
    if (!spec.avoid.empty()) out.push_back("หลีกเลี่ยงเรื่อง: " + common::join(spec.avoid, ", "));
    if (d.examples > 0) out.push_back("ใส่ตัวอย่าง: อย่างน้อย " + std::to_string(d.examples) + " ตัวอย่าง");
    // Other detail values add no line.
    if (d.detail == "thorough")
        out.emplace_back("ลงรายละเอียดให้ครบทุกมิติ");
    else if (d.detail == "comprehensive")
        out.emplace_back("อธิบายอย่างครอบคลุมทุกแง่มุม พร้อมเหตุผลและข้อมูลสนับสนุน");
    else if (d.detail == "minimal")
        out.emplace_back("ตอบกระชับ ตรงประเด็น ไม่ขยายความมาก");
    return out;
}

// Repeats the demands of guidelines as separate points to tick off, with one entry per tag,
// perspective, focus area and avoided topic. It uses the same length_range and the same threshold
// of two perspectives, so a change to a condition there usually belongs here too.
std::vector<std::string> checklist(const CompositionPlan& plan, const ResponseSpec& spec) {
    const auto [lo, hi] = length_range(spec.length);
    std::vector<std::string> out;
    out.push_back("ความยาว " + std::to_string(lo) + "-" + std::to_string(hi) + " คำ");
    out.push_back("ใช้ format " + std::string(value_of(plan.format_type)) + " ถูกต้อง");
    for (auto t : plan.required_tags) out.push_back("มี [" + common::upper(value_of(t)) + "] tag ปรากฏ");
    if (plan.perspectives.size() >= 2) {
        for (const auto& p : plan.perspectives) out.push_back("ครอบคลุม" + perspective_label(p));
    }
    for (const auto& f : spec.focus_areas) out.push_back("เน้นเรื่อง \"" + f + "\"");
    for (const auto& a : spec.avoid) out.push_back("ไม่พูดถึง \"" + a + "\"");
    out.push_back("โทน " + std::string(value_of(plan.tone)) + " สม่ำเสมอ");
    return out;
}

}  // namespace pipeline::brain::v2::generate::composer_detail
