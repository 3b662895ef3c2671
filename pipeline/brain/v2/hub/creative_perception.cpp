/*
 * Handles two kinds of chat request with string rules alone. For creative writing it names the
 * form, extracts the topic, sets a minimum length and joins text and facts into a long piece. For
 * attached files, images, sound and web pages it answers from the signals in the context and the
 * perception text, trying sources in a fixed order and returning no value when none fits.
 * Questions are lowercased once in try_answer_from_perception, and the helpers below it rely on
 * that.
 */
#include "pipeline/brain/v2/hub/creative_perception.h"

#include <algorithm>
#include <string_view>

#include "common/regex.h"
#include "common/text.h"

namespace pipeline::brain::v2::hub {
namespace {

// Substring test; the caller passes lowercased text, so the Latin words given here must be
// lowercase.
bool has_any(const std::string& q, std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return q.find(w) != std::string::npos; });
}

std::string cut(const std::string& s, std::size_t n) { return common::cp_prefix(s, n); }

// The content of the last signal of a feature type in the context's percept signals.
std::string last_signal(const common::Json& context, std::string_view type) {
    // Each match overwrites the one before, so the newest signal counts even when its content is
    // missing, in which case the result is empty. A missing or non-array list also gives an empty
    // string.
    std::string out;
    const auto it = context.find("_percept_signals");
    if (it == context.end() || !it->is_array()) return out;
    for (const auto& s : *it)
        if (s.is_object() && s.value("feature_type", "") == type) out = s.value("content", "");
    return out;
}

// Unlike last_signal, stops at the first signal of the type, even if its content is empty; later
// ones aren't consulted.
std::string first_signal(const common::Json& context, std::string_view type) {
    const auto it = context.find("_percept_signals");
    if (it == context.end() || !it->is_array()) return {};
    for (const auto& s : *it)
        if (s.is_object() && s.value("feature_type", "") == type) return s.value("content", "");
    return {};
}

bool has_modality(const common::Json& context, std::string_view m) {
    const auto it = context.find("perception_modalities");
    if (it == context.end() || !it->is_array()) return false;
    return std::any_of(it->begin(), it->end(), [&](const common::Json& v) { return v.is_string() && v == m; });
}

// Collects capture group 1 of every match in text order. Repeats are kept, so a function defined
// twice counts twice.
std::vector<std::string> names(const common::Regex& re, const std::string& text) {
    std::vector<std::string> out;
    for (const common::Match& m : re.finditer(text)) out.push_back(m.str(1));
    return out;
}

// Answers questions about source text by pattern, without parsing it. The checks run in order, and
// a count question that finds no names falls through to the later ones, so the caller may get
// nullopt instead of a count of zero.
std::optional<std::string> file_answer(const std::string& q, const std::string& content, const std::string& meta) {
    // With multiline matching, ^ is the start of each line, so only unindented classes count.
    static const common::Regex CLASS_RE(R"(^class\s+(\w+))", common::RE_MULTILINE);
    // Accepts no indent or exactly four spaces, which takes in top-level functions and the methods
    // of a top-level class but not functions nested deeper.
    static const common::Regex DEF_RE(R"(^(?:    )?def\s+(\w+))", common::RE_MULTILINE);
    static const common::Regex TOP_DEF_RE(R"(^def\s+(\w+))", common::RE_MULTILINE);
    static const common::Regex DOC_RE(R"x("""(.*?)""")x", common::RE_DOTALL);
    static const common::Regex NAME_RE(R"(^ไฟล์ (.+) \(\d+KB\)$)");
    std::string name;
    // Meta such as "ไฟล์ main.py (12KB)" yields "main.py". Any other shape leaves the name empty,
    // and the branches below test for that where they use it alone.
    if (auto m = NAME_RE.search(meta)) name = m->str(1);
    const std::size_t lines = static_cast<std::size_t>(std::count(content.begin(), content.end(), '\n')) + 1;

    if (has_any(q, {"กี่ class", "กี่คลาส", "how many class"})) {
        const auto classes = names(CLASS_RE, content);
        if (!classes.empty()) {
            std::string out = "ไฟล์นี้มี " + std::to_string(classes.size()) + " class ครับ:";
            for (const auto& c : classes) out += "\n- " + c;
            return out;
        }
    }
    if (has_any(q, {"กี่ function", "กี่ฟังก์ชัน", "how many function", "กี่ def"})) {
        const auto functions = names(DEF_RE, content);
        if (!functions.empty()) {
            std::string out = "ไฟล์นี้มี " + std::to_string(functions.size()) + " function ครับ:";
            // Lists at most 20 names, though the heading gives the full count; 23 functions show
            // 20 names and a note of 3 more.
            for (std::size_t i = 0; i < std::min<std::size_t>(functions.size(), 20); ++i) out += "\n- " + functions[i];
            if (functions.size() > 20) out += "\n... (และอีก " + std::to_string(functions.size() - 20) + ")";
            return out;
        }
    }
    if (has_any(q, {"กี่บรรทัด", "กี่ line", "how many line"}))
        return "ไฟล์นี้มี " + std::to_string(lines) + " บรรทัดครับ";
    if (has_any(q, {"ทำอะไร", "คืออะไร", "เกี่ยวกับ", "เนื้อหา", "what is", "what does", "about"})) {
        // Takes the first triple-quoted text anywhere in the file, at most 500 characters of it.
        // Without one, the file name alone is the answer.
        if (auto m = DOC_RE.search(content)) return "**" + name + "**\n\n" + common::strip(cut(m->str(1), 500));
        if (!name.empty()) return "ไฟล์: " + name;
    }
    if (has_any(q, {"สรุป", "summary"})) {
        std::vector<std::string> out;
        if (!name.empty()) out.push_back("**" + name + "**");
        // Takes the vector by value, so shortening it to 10 leaves the caller's list whole and the
        // printed count is still the full one.
        const auto first10 = [](std::vector<std::string> v) {
            if (v.size() > 10) v.resize(10);
            return common::join(v, ", ");
        };
        const auto classes = names(CLASS_RE, content);
        if (!classes.empty()) out.push_back("- " + std::to_string(classes.size()) + " classes: " + first10(classes));
        const auto top = names(TOP_DEF_RE, content);
        if (!top.empty()) out.push_back("- " + std::to_string(top.size()) + " top-level functions: " + first10(top));
        // Counts only unindented import lines. The summary leaves out parts with nothing to
        // report, but the line count is added regardless, so it is never empty.
        std::size_t imports = 0;
        for (const std::string& line : common::split(content, "\n"))
            imports += line.starts_with("import ") || line.starts_with("from ") ? 1 : 0;
        if (imports) out.push_back("- " + std::to_string(imports) + " imports");
        out.push_back("- " + std::to_string(lines) + " บรรทัด");
        return common::join(out, "\n");
    }
    return std::nullopt;
}

}  // namespace

// Earlier checks win, so a request naming both "กลอน" and "นิทาน" is "กลอน". A number after "กลอน"
// is kept and normalised: "กลอน8" gives "กลอน 8". "คำคม" is reported as "สุภาษิต", and text naming
// no known form gets the general "งานเขียน".
std::string detect_creative_type(const std::string& text) {
    static const common::Regex VERSE_RE(R"(กลอน\s*(\d+))");
    const std::string t = common::lower(text);
    if (auto m = VERSE_RE.search(t)) return "กลอน " + m->str(1);
    for (const char* w : {"กลอน", "บทกวี", "โคลง", "กาพย์", "ฉันท์", "ร่าย"})
        if (t.find(w) != std::string::npos) return w;
    if (has_any(t, {"สุภาษิต", "คำคม"})) return "สุภาษิต";
    for (const char* w : {"เรียงความ", "นิทาน", "บทความ", "เรื่องสั้น", "นวนิยาย", "poem", "essay", "story", "article", "song"})
        if (t.find(w) != std::string::npos) return w;
    return "งานเขียน";
}

// Takes everything after a topic marker, so "แต่งกลอนเรื่องแมว" gives "แมว". Markers are tried in
// list order, not by position in the text, and the search is case-sensitive.
std::string extract_creative_topic(const std::string& text) {
    for (const char* marker : {"เรื่อง", "เกี่ยวกับ", "หัวข้อ", "about", "on the topic of"}) {
        const auto at = text.find(marker);
        if (at != std::string::npos) return common::strip(text.substr(at + std::string_view(marker).size()));
    }
    static const common::Regex REQUEST_RE(
        R"((แต่ง|เขียน|สร้าง|ร่าง|compose|write)\s*(กลอน|บทกวี|เรียงความ|นิทาน|เรื่อง|บทความ|สุภาษิต|คำคม|โคลง|กาพย์|ฉันท์|poem|essay|story|article|เพลง|song)\s*[\d\s]*(บท|บรรทัด|ย่อหน้า|stanza|line|paragraph|คำ|word)?\s*)",
        common::RE_IGNORECASE);
    // With no marker, the request itself is removed and the rest is the topic: "แต่งกลอน 4 บท แมว"
    // loses verb, form, number and unit, leaving "แมว". Text that doesn't match is returned
    // trimmed.
    return common::strip(REQUEST_RE.sub(text, ""));
}

std::size_t creative_min_length(const std::string& creative_type) {
    if (creative_type == "สุภาษิต" || creative_type == "คำคม") return 20;
    // A substring test rather than equality, because detect_creative_type can return "กลอน 8".
    if (creative_type.find("กลอน") != std::string::npos) return 100;
    return 200;
}

// Builds an introduction, then adds the remaining paragraphs, some facts and a closing sentence.
// With no base text, the first fact, cut to 300 characters, serves as the opening.
std::string structure_longform(const std::string& base_text, const std::string& topic,
                               const std::vector<std::string>& facts) {
    const std::vector<std::string> paragraphs = base_text.empty() ? std::vector<std::string>{}
                                                                  : common::split(base_text, "\n\n");
    std::string intro = topic + "\n\n";
    if (!base_text.empty()) intro += paragraphs[0];
    else if (!facts.empty()) intro += cut(facts[0], 300);

    std::vector<std::string> body;
    for (const std::string& f : facts) {
        // Facts that share their first 50 characters count as duplicates, and the first one is
        // kept.
        const std::string head = cut(f, 50);
        if (std::none_of(body.begin(), body.end(), [&](const std::string& b) { return cut(b, 50) == head; }))
            body.push_back(f);
    }
    std::vector<std::string> sections{intro};
    for (std::size_t i = 1; i < paragraphs.size(); ++i) {
        const std::string p = common::strip(paragraphs[i]);
        // Paragraphs and facts under 30 characters once trimmed are dropped, so stray headings or
        // fragments don't become sections.
        if (common::cp_length(p) >= 30) sections.push_back(paragraphs[i]);
    }
    // The first fact opens the text when there is no base text, so additions start at index 1 and
    // stop after five.
    for (std::size_t i = 1; i < std::min<std::size_t>(body.size(), 6); ++i) {
        const std::string f = common::strip(body[i]);
        if (common::cp_length(f) >= 30 && std::find(sections.begin(), sections.end(), f) == sections.end())
            sections.push_back(f);
    }
    // The closing sentence needs at least one section besides the introduction.
    if (sections.size() >= 2) sections.push_back("สรุปแล้ว " + topic + " เป็นเรื่องที่น่าสนใจและมีรายละเอียดหลายด้าน");
    return common::join(sections, "\n\n");
}

// Answers only when the question contains one of the trigger words. Sources are then tried as
// colours, layout, recognised text, file, speech and web, and an empty source passes on to the
// next instead of ending the search.
std::optional<std::string> try_answer_from_perception(const std::string& question, const std::string& perception_text,
                                                      const common::Json& context) {
    const std::string q = common::lower(question);
    if (!has_any(q, {"ไฟล์นี้", "ภาพนี้", "รูปนี้", "เว็บนี้", "เสียงนี้", "อ่านไฟล์", "ดูภาพ", "ดูรูป", "ฟังเสียง",
                     "มีอะไร", "เกี่ยวกับอะไร", "มีกี่", "สีอะไร", "เนื้อหา", "สรุป", "ทำอะไร", "คืออะไร", "this file",
                     "this image", "this web", "this audio", "what is", "what does", "how many", "what color"}))
        return std::nullopt;
    const std::string content = last_signal(context, "file_content");
    const std::string meta = last_signal(context, "file_meta");

    if (has_any(q, {"สี", "color", "สีอะไร"}))
        if (const std::string c = first_signal(context, "colors"); !c.empty()) return "จากภาพที่ส่งมา " + c + " ครับ";
    if (has_any(q, {"ขนาด", "กว้าง", "สูง", "size", "dimension"}))
        if (const std::string l = first_signal(context, "layout"); !l.empty()) return "ภาพ: " + l + " ครับ";
    const std::string ocr = context.value("ocr_text", "");
    if (!ocr.empty() && has_any(q, {"ข้อความ", "เขียน", "อ่าน", "text"})) return "ข้อความในภาพ:\n" + cut(ocr, 500);

    // File questions need both the "touch" modality and file content. If file_answer has no
    // answer, the speech and web checks still run.
    if (has_modality(context, "touch") && !content.empty())
        if (auto a = file_answer(q, content, meta)) return a;

    // The lazy capture stops at the end of the line. This step asks for no speech word, so a
    // transcript answers any question that got this far, ahead of the web check.
    static const common::Regex SPEECH_RE(R"(\[พูดว่า\]\s*(.+?)(?:\n|$))");
    if (auto m = SPEECH_RE.search(perception_text))
        return "จากเสียงที่ส่งมา ได้ยินว่า:\n\"" + common::strip(m->str(1)) + "\"";
    // Here the dot also matches newlines, so the capture spans several lines and ends at the first
    // blank one or at the end of the text.
    static const common::Regex WEB_RE(R"(\[เว็บ\]\s*(.+?)(?:\n\n|\Z))", common::RE_DOTALL);
    if (has_modality(context, "touch") && has_any(q, {"เว็บ", "web", "url", "ไซต์"}))
        if (auto m = WEB_RE.search(perception_text)) return "เนื้อหาจากเว็บ:\n" + common::strip(cut(m->str(1), 500));
    return std::nullopt;
}

// Keeps up to 15 lines that begin with one of the four emoji marks or with "["; all others are
// dropped. Only bracketed lines are shortened one by one.
std::string summarize_perception(const std::string& perception_text, const std::vector<std::string>&) {
    std::vector<std::string> kept;
    for (const std::string& raw : common::split(perception_text, "\n")) {
        const std::string line = common::strip(raw);
        if (line.empty() || kept.size() >= 15) continue;
        if (line.starts_with("👁️") || line.starts_with("👂") || line.starts_with("✋") || line.starts_with("💬"))
            kept.push_back(line);
        else if (line.starts_with("["))
            kept.push_back(common::cp_length(line) > 200 ? cut(line, 200) + "..." : line);
    }
    const std::string out = common::join(kept, "\n");
    // A second limit on the joined text: fifteen bracketed lines of 200 characters would come to
    // over 3000, so the result is cut at 1000 and the dots are added after that.
    return common::cp_length(out) > 1000 ? cut(out, 1000) + "..." : out;
}

}  // namespace pipeline::brain::v2::hub
