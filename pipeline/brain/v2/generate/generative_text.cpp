/*
 * Breaks raw text into the units the generation models learn from: words, sentences, a type for
 * each sentence, and skeletons whose content words are replaced by slots. Characters are classed
 * and counted on decoded UTF-32 text, while keyword search and slot replacement work on the UTF-8
 * bytes. A skeleton is built from the words that gen_content_words returns and must then pass
 * skeleton_is_clean. The functions keep no state between calls.
 */
#include "pipeline/brain/v2/generate/generative_text.h"

#include <array>
#include <regex>

#include "common/text.h"
#include "pipeline/brain/v2/generate/generative_tables.h"

namespace pipeline::brain::v2::generate {
namespace {

bool thai_block(char32_t c) { return c >= 0x0E00 && c <= 0x0E7F; }
bool latin(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Both kinds of run share one shape: consecutive characters of a class, cut into pieces of at most 30,
// a final piece shorter than 2 dropped.
void take_runs(const std::u32string& s, bool (*cls)(char32_t), std::size_t& i, std::vector<std::string>& out) {
    // The caller has already found that s[i] belongs to the class, so i moves on by at least one
    // and the loop in gen_words always ends.
    std::size_t start = i;
    while (i < s.size() && cls(s[i])) ++i;
    // A run of 61 gives pieces of 30, 30 and 1, and the last is dropped.
    for (std::size_t p = start; p < i; p += 30) {
        std::size_t n = std::min<std::size_t>(30, i - p);
        if (n >= 2) out.push_back(common::from_u32(s.substr(p, n)));
    }
}

// Any capital letter between braces counts as a slot, not just the six that extract_skeleton
// writes.
bool has_slot(std::string_view s, std::size_t pos) {
    return pos + 2 < s.size() && s[pos] == '{' && s[pos + 1] >= 'A' && s[pos + 1] <= 'Z' && s[pos + 2] == '}';
}

}  // namespace

std::vector<std::string> gen_words(std::string_view text) {
    std::vector<std::string> out;
    std::u32string s = common::to_u32(text);
    std::size_t i = 0;
    while (i < s.size()) {
        if (thai_block(s[i])) take_runs(s, thai_block, i, out);
        else if (latin(s[i])) take_runs(s, latin, i, out);
        else ++i;
    }
    return out;
}

std::vector<std::string> gen_content_words(std::string_view text) {
    std::vector<std::string> out;
    for (auto& w : gen_words(text))
        if (!is_stop_word(w)) out.push_back(std::move(w));
    return out;
}

std::string entry_field(const common::Json& entry, std::string_view key) {
    // An entry that is not an object, or a null value, reads as empty just like an absent key.
    if (!entry.is_object()) return "";
    auto it = entry.find(std::string(key));
    if (it == entry.end() || it->is_null()) return "";
    if (it->is_string()) return it->get<std::string>();
    return common::dumps(*it, {.ensure_ascii = false});
}

std::vector<std::string> split_sentences(std::string_view text) {
    // Used as a set of single characters, not as words: ตัวอย่างเช่น followed by a blank also ends
    // a sentence, because น is in the set.
    static const std::u32string enders = U"ครับค่ะเลยนะ.";
    std::u32string s = common::to_u32(text);
    std::vector<std::string> parts;
    std::u32string cur;
    auto flush = [&] {
        std::string t = common::strip(common::from_u32(cur));
        if (!t.empty()) parts.push_back(t);
        cur.clear();
    };
    std::size_t i = 0;
    while (i < s.size()) {
        char32_t c = s[i];
        // Line breaks are handled before other white space because they split whatever character
        // came before them.
        if (c == U'\n') {
            while (i < s.size() && s[i] == U'\n') ++i;
            flush();
            continue;
        }
        // The check that cur is not empty protects cur.back(). Blanks after any other character
        // are kept as part of the sentence.
        if (common::is_space(c) && !cur.empty() && enders.find(cur.back()) != std::u32string::npos) {
            while (i < s.size() && common::is_space(s[i]) && s[i] != U'\n') ++i;
            flush();
            continue;
        }
        cur.push_back(c);
        ++i;
    }
    flush();
    if (parts.empty()) {
        std::string whole = common::strip(text);
        if (!whole.empty()) parts.push_back(whole);
    }
    return parts;
}

std::string sentence_type(std::string_view sentence) {
    std::string_view best = "general";
    int best_count = 0;
    for (const auto& row : kTypeKeywords) {
        int n = 0;
        // A keyword counts once however often it occurs in the sentence.
        for (auto kw : row.keywords)
            if (!kw.empty() && sentence.find(kw) != std::string_view::npos) ++n;
        if (n > best_count) {
            best_count = n;
            best = row.type;
        }
    }
    return std::string(best);
}

std::optional<std::string> extract_skeleton(std::string_view sentence) {
    // Refusing braces here ensures that the only ones in a finished skeleton belong to the slots
    // written below. The entries \\n and \\t are a backslash and a letter, not real control
    // characters.
    static constexpr std::array<std::string_view, 20> kDirty = {
        "{", "}", "[", "]", "\\n", "\\t", "##", "**", "```", "---", "|", "http", "www.", ".com",
        "def ", "class ", "import ", "return ", "==", "!="};
    for (auto d : kDirty)
        if (sentence.find(d) != std::string_view::npos) return std::nullopt;
    if (sentence.find("=>") != std::string_view::npos) return std::nullopt;
    if (sentence.find('<') != std::string_view::npos && sentence.find('>') != std::string_view::npos)
        return std::nullopt;
    std::u32string u = common::to_u32(sentence);
    if (u.empty()) return std::nullopt;
    std::size_t digits = 0, thai = 0;
    for (char32_t c : u) {
        if (common::is_digit(c)) ++digits;
        if (thai_block(c)) ++thai;
    }
    // Whole-number arithmetic for the 30 % limits. Exactly 30 % passes both: 3 digits or 3 Thai
    // characters in 10 are accepted.
    if (digits * 100 > u.size() * 30) return std::nullopt;
    if (thai * 100 < u.size() * 30) return std::nullopt;
    auto content = gen_content_words(sentence);
    if (content.size() < 2) return std::nullopt;
    static constexpr std::array<char, 6> kLetters = {'S', 'V', 'O', 'C', 'R', 'D'};
    std::string skel(sentence);
    std::size_t slots = 0;
    // Each search starts from the front of the partly filled skeleton, so a repeated word takes
    // its next remaining occurrence. A word that is no longer found uses up no letter, which keeps
    // the slot letters without gaps.
    for (std::size_t k = 0; k < content.size() && k < 6; ++k) {
        auto pos = skel.find(content[k]);
        if (pos == std::string::npos) continue;
        skel.replace(pos, content[k].size(), std::string("{") + kLetters[slots] + "}");
        ++slots;
    }
    if (slots < 2 || !skeleton_is_clean(skel)) return std::nullopt;
    return skel;
}

bool skeleton_is_clean(std::string_view skeleton) {
    std::vector<std::string> pieces;
    std::string cur;
    // Walking byte by byte is sound because the braces and capitals of a slot are ASCII and never
    // occur inside a multi-byte UTF-8 character.
    for (std::size_t i = 0; i < skeleton.size();) {
        if (has_slot(skeleton, i)) {
            pieces.push_back(cur);
            cur.clear();
            i += 3;
        } else {
            cur.push_back(skeleton[i++]);
        }
    }
    pieces.push_back(cur);
    bool non_blank = false, thai = false;
    for (const auto& p : pieces) {
        if (!common::strip(p).empty()) non_blank = true;
        if (common::thai_count(p) > 0) thai = true;
    }
    return non_blank && thai;
}

}  // namespace pipeline::brain::v2::generate
