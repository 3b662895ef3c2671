// The self-corrector's checks: consistency, confidence, known facts, invented content, completeness and
// learned patterns.

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "common/num.h"
#include "common/regex.h"
#include "common/text.h"
#include "pipeline/brain/v2/reasoning/self_corrector.h"
#include "pipeline/brain/v2/reasoning/self_corrector_internal.h"
#include "pipeline/brain/v2/reasoning/self_corrector_tables.h"
#include "pipeline/brain/v2/reasoning/guarded_regex.h"
#include "pipeline/brain/v2/store/word_match.h"

namespace pipeline::brain::v2::reasoning {

namespace corrector_detail {

// The result is never empty, so callers can loop over it without a check, and check_facts can take
// an empty vector to mean "not split yet". When every piece is too short, the single element is
// the untrimmed input.
std::vector<std::string> sentences(std::string_view text) {
    static const common::Regex splitter(corrector_tables::SENTENCE_SPLIT);
    std::vector<std::string> out;
    for (const std::string& p : guarded_split(splitter, text)) {
        std::string t = common::strip(p);
        // The length is in code points. A Thai character takes three bytes in UTF-8, so a byte
        // count would let a lone character through.
        if (common::cp_length(t) > 2) out.push_back(std::move(t));
    }
    if (out.empty()) out.emplace_back(text);
    return out;
}

// Thai is not cut into words here, and a run ends at a digit or a blank: "ราคาข้าว 45 บาท" gives
// "ราคาข้าว" and "บาท". The conflict checks therefore link two Thai sentences when the same whole
// run stands in both.
std::vector<std::string> keywords(std::string_view text) {
    static const common::Regex word(corrector_tables::KEYWORD);
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (const auto& m : guarded_finditer(word, common::lower(text)))
        if (seen.insert(m.str()).second) out.push_back(m.str());
    return out;
}

}  // namespace corrector_detail

using corrector_detail::keywords;

namespace {

// The distinct lower-cased words of two characters or more, Thai cut into its words.
std::vector<std::string> vocabulary(std::string_view text) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    // insert copies the word into the set before push_back moves it away, so this order has to
    // stay.
    for (auto& w : store::text_words(text))
        if (common::cp_length(w) >= 2 && seen.insert(w).second) out.push_back(std::move(w));
    return out;
}

}  // namespace
using corrector_detail::sentences;

namespace {

// An empty needle is found in every text. In check_facts an empty fact therefore counts as
// present, while an empty topic has to be ruled out separately.
bool has(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

template <std::size_t N>
bool has_any(std::string_view text, const std::array<std::string_view, N>& words) {
    return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return has(text, w); });
}

// Severity and confidence weigh an issue together: the tests expect a lone issue of 0.6 and 0.7 to
// cost 0.6 x 0.7 x 0.3 = 0.126 of the quality. Both are doubles, so mind their places on either
// side of the suggestion.
CorrectionIssue make_issue(CorrectionType type, std::string description, std::string location, double severity,
                           std::string suggestion, double confidence) {
    return CorrectionIssue{type, std::move(description), std::move(location), severity, std::move(suggestion),
                           confidence};
}

const common::Regex& numbers_re() {
    static const common::Regex re(corrector_tables::NUMBERS);
    return re;
}

// Numbers come back as written, commas and repeats included; callers compare them as text or
// convert them.
std::vector<std::string> numbers_in(std::string_view text) {
    std::vector<std::string> out;
    for (const auto& m : guarded_finditer(numbers_re(), text)) out.push_back(m.str(1));
    return out;
}

// Files the keywords of each sentence under its tone, and reports one that is already filed under
// the other tone. After "Python is fast." the words "python" and "fast" are positive; "Python is
// not fast." is negated and hits "python". The tone holds for the whole sentence, wherever the
// negation stands in it.
void negation_conflicts(const std::vector<std::string>& sents, std::vector<CorrectionIssue>& out) {
    std::unordered_set<std::string> positive, negative;
    for (const std::string& sent : sents) {
        const bool negated = has_any(common::lower(sent), corrector_tables::NEGATIONS);
        for (const std::string& kw : keywords(sent)) {
            // Two-letter words such as "is" would link sentences that have no topic in common.
            if (common::cp_length(kw) < 3) continue;
            if ((negated && positive.count(kw)) || (!negated && negative.count(kw))) {
                out.push_back(make_issue(CorrectionType::INCONSISTENT,
                                         "ขัดแย้ง: กล่าวทั้งเชิงบวกและลบเรื่อง '" + kw + "'", common::cp_prefix(sent, 80),
                                         0.6, "เลือกทางใดทางหนึ่ง หรืออธิบายเงื่อนไข", 0.6));
                // A sentence raises at most one issue here; its keywords after the hit are neither
                // compared nor filed.
                break;
            }
            (negated ? negative : positive).insert(kw);
        }
    }
}

// Works like negation_conflicts, with two differences: a sentence may take no side at all, and
// two-letter keywords count too.
void absolute_conflicts(const std::vector<std::string>& sents, std::vector<CorrectionIssue>& out) {
    std::unordered_set<std::string> absolute, relative;
    for (const std::string& sent : sents) {
        const std::string lower = common::lower(sent);
        const bool abs = has_any(lower, corrector_tables::ABSOLUTE_WORDS);
        const bool rel = has_any(lower, corrector_tables::RELATIVE_WORDS);
        // Equal flags mean that the sentence has words of neither list or of both. "Always open,
        // sometimes late" takes no side, so its keywords are neither compared nor recorded.
        if (abs == rel) continue;
        auto& mine = abs ? absolute : relative;
        const auto& other = abs ? relative : absolute;
        for (const std::string& kw : keywords(sent)) {
            if (other.count(kw)) {
                out.push_back(make_issue(CorrectionType::INCONSISTENT,
                                         "ขัดแย้ง: บอก 'เสมอ/ทุกครั้ง' และ 'บางครั้ง/อาจจะ' ในเรื่อง '" + kw + "'",
                                         common::cp_prefix(sent, 80), 0.5,
                                         "เลือกให้ชัดเจน: เกิดขึ้นเสมอ หรือบางครั้ง?", 0.5));
                break;
            }
            mine.insert(kw);
        }
    }
}

// Compares a claimed count with the list lines that follow it. "มี 3 เหตุผล:" with two "- " lines
// below gives claimed 3 and actual 2, and the suggestion names 2. It needs the unsplit text,
// because items are recognised by how their lines begin.
void count_mismatches(std::string_view text, std::vector<CorrectionIssue>& out) {
    static const common::Regex claim(corrector_tables::COUNT_CLAIM, common::RE_IGNORECASE);
    static const common::Regex item(corrector_tables::LIST_ITEM, common::RE_MULTILINE);
    for (const auto& m : guarded_finditer(claim, text)) {
        const std::string digits = m.str(1);
        // The length test also keeps atoi in range, since a long run of digits could overflow an
        // int.
        if (digits.size() > 2) continue;  // only claims of 2 to 20 count
        const int claimed = std::atoi(digits.c_str());
        if (claimed < 2 || claimed > 20) continue;
        // m.end() is a position in text, so the rest must be cut from the very string that was
        // searched. Matching lines within the next 2000 code points are counted together, whether
        // they form one list or several.
        const std::string after = common::cp_prefix(text.substr(m.end()), 2000);
        const std::size_t actual = guarded_finditer(item, after).size();
        // A claim with no list after it is no mismatch: "3 ways" may be explained in running text.
        if (actual == 0 || actual == static_cast<std::size_t>(claimed)) continue;
        const std::string n = std::to_string(actual);
        out.push_back(make_issue(CorrectionType::INCONSISTENT,
                                 "อ้างว่ามี " + std::to_string(claimed) + " รายการ แต่แสดงจริง " + n + " รายการ",
                                 m.str(), 0.6, "แก้จำนวนเป็น " + n + " หรือเพิ่ม/ลดรายการ", 0.7));
    }
}

// Collects, per keyword, the numbers of the sentences it stands in, then reports keywords with two
// or more different ones. The numbers need not come from different sentences: one that holds both
// 45 and 30 is enough to flag its keywords.
void number_conflicts(const std::vector<std::string>& sents, std::vector<CorrectionIssue>& out) {
    // An unordered_map has no dependable iteration order; this list makes the issues follow the
    // first appearance of their keywords.
    std::vector<std::string> order;
    std::unordered_map<std::string, std::pair<std::set<std::string>, std::string>> seen;  // numbers, first sentence
    for (const std::string& sent : sents) {
        const std::vector<std::string> nums = numbers_in(sent);
        if (nums.empty()) continue;
        for (const std::string& kw : keywords(sent)) {
            if (common::cp_length(kw) < 3) continue;
            auto [it, fresh] = seen.try_emplace(kw);
            if (fresh) {
                order.push_back(kw);
                it->second.second = common::cp_prefix(sent, 80);
            }
            // The set holds a repeated number once and sorts as text, so 45 followed by 30 is
            // reported as "30, 45".
            it->second.first.insert(nums.begin(), nums.end());
        }
    }
    for (const std::string& kw : order) {
        const auto& [nums, where] = seen.at(kw);
        if (nums.size() < 2) continue;
        out.push_back(make_issue(CorrectionType::INCONSISTENT,
                                 "เรื่อง '" + kw + "' มีตัวเลขต่างกัน: " +
                                     common::join(std::vector<std::string>(nums.begin(), nums.end()), ", "),
                                 where, 0.4, "ตรวจสอบตัวเลขให้ตรงกัน", 0.5));
    }
}

}  // namespace

// The four checks share one sanitized copy, and their order here is the order of the issues. The
// count check gets the whole text, the others its sentences.
std::vector<CorrectionIssue> SelfCorrector::check_consistency(std::string_view response_in) const {
    const std::string response = common::sanitize_utf8(response_in);
    const std::vector<std::string> sents = sentences(response);
    std::vector<CorrectionIssue> out;
    negation_conflicts(sents, out);
    absolute_conflicts(sents, out);
    count_mismatches(response, out);
    number_conflicts(sents, out);
    return out;
}

// The two comparisons are strict and independent. At 0.5 the wording is not looked at; below both
// limits the escalation note comes first, followed by one issue for each list entry found in the
// response.
std::vector<CorrectionIssue> SelfCorrector::check_confidence(std::string_view response, double confidence) const {
    std::vector<CorrectionIssue> out;
    const std::string conf = common::fixed_text(confidence, 2);
    if (confidence < escalate_threshold_)
        out.push_back(make_issue(CorrectionType::LOW_CONFIDENCE, "Confidence ต่ำมาก (" + conf + ") — ควร escalate",
                                 "entire response", 0.8, "เพิ่ม disclaimer หรือส่ง System 2", 0.9));
    if (confidence < 0.5) {
        const std::string lower = common::lower(common::sanitize_utf8(response));
        for (std::string_view phrase : corrector_tables::OVERCONFIDENT) {
            if (!has(lower, phrase)) continue;
            const std::string p(phrase);
            out.push_back(make_issue(CorrectionType::LOW_CONFIDENCE,
                                     "ใช้ภาษามั่นใจ '" + p + "' ขณะ confidence=" + conf, p, 0.5,
                                     "ลดความมั่นใจ — ใช้ 'อาจจะ' หรือ 'น่าจะ' แทน '" + p + "'", 0.7));
        }
    }
    return out;
}

// This is a substring test: a topic that occurs while its fact occurs nowhere in the response is a
// contradiction. A fact found in a different sentence from the topic still settles it.
std::vector<CorrectionIssue> SelfCorrector::check_facts(std::string_view response_in,
                                                        const KnownFacts& known_facts) const {
    const std::string response = common::sanitize_utf8(response_in);
    const std::string lower = common::lower(response);
    std::vector<CorrectionIssue> out;
    std::vector<std::string> sents;
    for (const auto& [topic_in, fact_in] : known_facts) {
        const std::string topic = common::lower(topic_in);
        const std::string fact = common::lower(fact_in);
        if (topic.empty() || !has(lower, topic) || has(lower, fact)) continue;
        // The split is put off until a fact is in doubt, and then reused for the remaining facts.
        if (sents.empty()) sents = sentences(response);
        for (const std::string& sent : sents) {
            // The first sentence with the topic gives the location, and the break below keeps it
            // to one issue per fact. A topic that runs across a sentence break is in no single
            // sentence and raises nothing.
            if (!has(common::lower(sent), topic)) continue;
            out.push_back(make_issue(CorrectionType::CONTRADICTION,
                                     "เรื่อง '" + topic_in + "': คำตอบไม่ตรงกับข้อเท็จจริง (ควรเป็น '" + fact_in + "')",
                                     common::cp_prefix(sent, 100), 0.7,
                                     "แก้ข้อมูลเรื่อง '" + topic_in + "' เป็น '" + fact_in + "'", 0.8));
            break;
        }
    }
    return out;
}

// Runs three independent tests in a fixed order: source claims without a source, large numbers
// missing from the question, and the share of words new to the question. One answer can fail all
// three.
std::vector<CorrectionIssue> SelfCorrector::detect_hallucination(std::string_view response_in,
                                                                 std::string_view query_in) const {
    static const common::Regex year(corrector_tables::YEAR);
    static const common::Regex titled(corrector_tables::TITLED_NAME);
    const std::string response = common::sanitize_utf8(response_in);
    const std::string lower = common::lower(response);
    const std::string query_lower = common::lower(common::sanitize_utf8(query_in));
    std::vector<CorrectionIssue> out;

    // The window is read from the response as written (titled names are capitalised); lower-casing keeps
    // the code-point count of nearly every text, and where it does not the lower-cased window is used.
    const bool same_length = common::cp_length(lower) == common::cp_length(response);
    for (std::string_view phrase : corrector_tables::SOURCE_CLAIMS) {
        // find returns the first occurrence, so a phrase used several times is judged by the text
        // after its first use.
        const std::size_t at = lower.find(phrase);
        if (at == std::string::npos) continue;
        // The byte offset in lower may not fit response, as lower-casing can change the byte
        // length of a character. The code-point index serves for both.
        const std::size_t cp_at = common::cp_length(std::string_view(lower).substr(0, at));
        const std::string window = common::cp_substr(same_length ? response : lower, cp_at, 150);
        const std::string window_lower = common::lower(window);
        // A web address, a year from 1900 to 2099 or a title followed by a name counts as a
        // source. The title pattern is case-sensitive, so it has to see window and not
        // window_lower.
        if (has(window_lower, "http") || has(window_lower, "www.") || guarded_test(year, window) || guarded_test(titled, window))
            continue;
        out.push_back(make_issue(CorrectionType::HALLUCINATION,
                                 "อ้าง '" + std::string(phrase) + "' แต่ไม่ระบุแหล่งที่มาจริง",
                                 common::cp_prefix(window, 80), 0.6, "ระบุแหล่งที่มา หรือเปลี่ยนเป็น 'โดยทั่วไป'", 0.6));
    }

    std::vector<std::string> unexplained;
    for (const std::string& n : numbers_in(response)) {
        // The question explains a number only in the same spelling, commas included.
        if (has(query_lower, n)) continue;
        const std::string plain = common::replace_all(n, ",", "");
        char* end = nullptr;
        const double value = std::strtod(plain.c_str(), &end);
        // strtod stops at the first character it cannot read. The commas are removed beforehand
        // for that reason, and a number that is read only in part is dropped.
        if (plain.empty() || end != plain.c_str() + plain.size()) continue;
        // The gap from 1900 to 2600 keeps years such as 2024 out of the count; numbers up to 1000
        // are not counted either.
        if (value > 1000 && (value < 1900 || value > 2600)) unexplained.push_back(n);
    }
    if (unexplained.size() >= 2) {
        // Shortens only the list in the message; the threshold of two has already been tested.
        unexplained.resize(std::min<std::size_t>(5, unexplained.size()));
        out.push_back(make_issue(CorrectionType::HALLUCINATION,
                                 "ระบุตัวเลขเฉพาะ " + common::join(unexplained, ", ") + " ที่ไม่ได้อยู่ในคำถาม",
                                 "multiple locations", 0.5, "ตรวจสอบความถูกต้องของตัวเลข", 0.5));
    }

    // Words as the word cutter finds them: a Thai sentence is one blank-free run, not one word.
    const std::vector<std::string> resp_kws = vocabulary(response);
    // Shares move in large steps in short answers, so at least six distinct words are needed. Of
    // six words, five new ones give 0.83 and pass; of seven, six new ones give 0.857 and are
    // reported.
    if (resp_kws.size() > 5) {
        const std::vector<std::string> q = vocabulary(query_lower);
        const std::unordered_set<std::string> q_kws(q.begin(), q.end());
        const auto fresh = std::count_if(resp_kws.begin(), resp_kws.end(), [&](const auto& k) { return !q_kws.count(k); });
        const double share = static_cast<double>(fresh) / static_cast<double>(resp_kws.size());
        if (share > 0.85)
            out.push_back(make_issue(CorrectionType::HALLUCINATION,
                                     "คำตอบมี keyword ใหม่ " + common::fixed_text(share * 100.0, 0) +
                                         "% ที่ไม่เกี่ยวกับคำถาม — อาจเป็น hallucination",
                                     "entire response", 0.4, "ตรวจสอบว่าคำตอบตรงกับคำถามหรือไม่", 0.4));
    }
    return out;
}

namespace corrector_detail {

// Both tests can fire on one answer. "Why and how does this work?" has 27 characters and two
// markers, so the answer "Magic." with 6 is too short for the question and for its two points.
std::vector<CorrectionIssue> check_completeness(std::string_view response, std::string_view query) {
    std::vector<CorrectionIssue> out;
    const std::size_t resp_len = common::cp_length(response);
    if (common::cp_length(query) > 20 && resp_len < 10)
        out.push_back(make_issue(CorrectionType::INCOMPLETE, "คำตอบสั้นเกินไปสำหรับคำถามที่ถาม", "entire response", 0.5,
                                 "ขยายความเพิ่มเติม", 0.6));
    const std::string q = common::lower(query);
    // Counts the list entries that occur, not their occurrences: "why" asked twice is still one
    // marker.
    const auto markers =
        std::count_if(corrector_tables::QUESTION_MARKERS.begin(), corrector_tables::QUESTION_MARKERS.end(),
                      [&](std::string_view m) { return has(q, m); });
    if (markers > 1 && resp_len < 50)
        out.push_back(make_issue(CorrectionType::INCOMPLETE,
                                 "คำถามมี " + std::to_string(markers) + " ประเด็น แต่คำตอบอาจไม่ครบ", "entire response",
                                 0.4, "ตรวจสอบว่าตอบครบทุกประเด็น", 0.5));
    return out;
}

// The response is lower-cased but the patterns are not, so a pattern has to be stored in lower
// case to match. The low weights make a hit a mild hint: 0.3 x 0.4, the smallest product among
// these checks.
std::vector<CorrectionIssue> check_learned(std::string_view response,
                                           const std::vector<std::pair<std::string, CorrectionType>>& patterns) {
    std::vector<CorrectionIssue> out;
    const std::string lower = common::lower(response);
    std::set<std::pair<std::string, CorrectionType>> reported;
    for (const auto& [kw, type] : patterns) {
        // A pair enters the set once its word is found, so a repeated pattern is reported once,
        // while the same word under two types gives two issues.
        if (!has(lower, kw) || !reported.insert({kw, type}).second) continue;
        out.push_back(make_issue(type,
                                 "คำว่า '" + kw + "' เคยมีปัญหา (" + std::string(correction_type_value(type)) +
                                     ") — ตรวจสอบเพิ่ม",
                                 kw, 0.3, "ตรวจสอบข้อมูลรอบคำนี้ให้รอบคอบ", 0.4));
    }
    return out;
}

}  // namespace corrector_detail

}  // namespace pipeline::brain::v2::reasoning
