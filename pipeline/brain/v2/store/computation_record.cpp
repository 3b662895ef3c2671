#include "pipeline/brain/v2/store/computation_record.h"

#include <algorithm>
#include <cstdint>

#include "common/text.h"
#include "pipeline/brain/v2/store/computation_record_internal.h"
#include "pipeline/brain/v2/store/computation_record_tables.h"
#include "pipeline/brain/v2/store/word_match.h"

namespace pipeline::brain::v2::store {

namespace {

thread_local ComputationRecord* innermost_record = nullptr;

// A code point as the ASCII digit it writes, or 0.
char computation_digit(char32_t c) {
    if (c >= U'0' && c <= U'9') return static_cast<char>('0' + (c - U'0'));
    if (c >= U'๐' && c <= U'๙') return static_cast<char>('0' + (c - U'๐'));
    if (c == U'⁰') return '0';
    if (c == U'¹') return '1';
    if (c == U'²') return '2';
    if (c == U'³') return '3';
    if (c >= U'⁴' && c <= U'⁹') return static_cast<char>('4' + (c - U'⁴'));
    return 0;
}

// "007" as "7", "2.50" as "2.5", "3." as "3".
std::string computation_normal(std::string digits) {
    if (digits.find('.') != std::string::npos) {
        while (!digits.empty() && digits.back() == '0') digits.pop_back();
        if (!digits.empty() && digits.back() == '.') digits.pop_back();
    }
    const std::size_t dot = digits.find('.');
    const std::size_t int_end = dot == std::string::npos ? digits.size() : dot;
    std::size_t lead = 0;
    while (lead + 1 < int_end && digits[lead] == '0') ++lead;
    digits.erase(0, lead);
    return digits.empty() ? "0" : digits;
}

}  // namespace

namespace ct = computation_tables;

namespace {

std::vector<MessageNumber> digit_number_places(std::string_view text);

// A run of number words: its value and the code points it spans.
struct WordNumber {
    std::int64_t value = 0;
    std::size_t start = 0, end = 0;
};

const ct::NumberWord* computation_number_word(std::string_view w, const auto& table) {
    for (const ct::NumberWord& n : table)
        if (n.word == w) return &n;
    return nullptr;
}

// English number words: runs of them, "and" and hyphens between ("one hundred and five", "twenty-one").
std::vector<WordNumber> english_word_numbers(const std::u32string& cps) {
    struct Word {
        std::string text;
        std::size_t start, end;
    };
    std::vector<Word> words;
    for (std::size_t i = 0; i < cps.size();) {
        const auto letter = [&](std::size_t k) { return cps[k] < 128 && common::is_alpha(cps[k]); };
        if (!letter(i)) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        std::string w;
        while (i < cps.size() && letter(i)) w.push_back(static_cast<char>(cps[i++] | 0x20));
        words.push_back({std::move(w), start, i});
    }
    std::vector<WordNumber> out;
    for (std::size_t k = 0; k < words.size();) {
        if (!computation_number_word(words[k].text, ct::ENGLISH_NUMBER_WORDS)) {
            ++k;
            continue;
        }
        // What may follow what within one number: "twenty-one", "three hundred and five", "two thousand
        // ten"; "five three", "five and three" and "five - three" are two numbers.
        enum class Kind { None, Unit, Teen, Tens, Hundred, Scale };
        const auto kind_of = [](const ct::NumberWord& n) {
            if (n.multiplier) return n.value == 100 ? Kind::Hundred : Kind::Scale;
            if (n.value >= 20) return Kind::Tens;
            return n.value >= 10 ? Kind::Teen : Kind::Unit;
        };
        const auto may_follow = [](Kind prev, Kind next) {
            switch (prev) {
                case Kind::None: return true;
                case Kind::Unit:
                case Kind::Teen: return next == Kind::Hundred || next == Kind::Scale;
                case Kind::Tens: return next == Kind::Unit || next == Kind::Scale;
                case Kind::Hundred:
                case Kind::Scale: return next == Kind::Unit || next == Kind::Teen || next == Kind::Tens ||
                                         (prev == Kind::Hundred && next == Kind::Scale);
            }
            return false;
        };
        std::int64_t total = 0, current = 0;
        const std::size_t first = k;
        std::size_t last = k;
        Kind prev = Kind::None;
        for (; k < words.size(); ++k) {
            if (k > first) {
                // One blank run, or one hyphen alone, between two words of one number.
                const std::u32string gap = cps.substr(words[k - 1].end, words[k].start - words[k - 1].end);
                const bool blanks = !gap.empty() && std::all_of(gap.begin(), gap.end(), [](char32_t c) { return c == U' '; });
                if (!blanks && gap != U"-") break;
            }
            // "and" only after a hundred or a scale word: "one hundred and five".
            if (words[k].text == "and" && (prev == Kind::Hundred || prev == Kind::Scale) && k + 1 < words.size() &&
                computation_number_word(words[k + 1].text, ct::ENGLISH_NUMBER_WORDS))
                continue;
            const ct::NumberWord* n = computation_number_word(words[k].text, ct::ENGLISH_NUMBER_WORDS);
            if (!n || (n->value == 0 && prev != Kind::None) || !may_follow(prev, kind_of(*n))) break;
            if (!n->multiplier) {
                current += n->value;
            } else if (n->value == 100) {
                current = (current == 0 ? 1 : current) * 100;
            } else {
                total += (current == 0 ? 1 : current) * n->value;
                current = 0;
            }
            prev = kind_of(*n);
            last = k;
            if (n->value == 0) break;  // "zero" stands alone
        }
        k = last + 1;
        const bool pronoun = first == last && words[first].text == "one" && first > 0 &&
                             std::find(ct::ONE_AS_PRONOUN_AFTER.begin(), ct::ONE_AS_PRONOUN_AFTER.end(),
                                       words[first - 1].text) != ct::ONE_AS_PRONOUN_AFTER.end();
        if (!pronoun) out.push_back({total + current, words[first].start, words[last].end});
    }
    return out;
}

// The value of a Thai word made only of number words ("สามสิบห้า"), or -1.
std::int64_t thai_number_value(const std::u32string& word) {
    std::int64_t total = 0, digit = -1;
    bool any = false;
    for (std::size_t i = 0; i < word.size();) {
        const ct::NumberWord* best = nullptr;
        std::size_t best_len = 0;
        for (const ct::NumberWord& n : ct::THAI_NUMBER_WORDS) {
            const std::u32string u = common::to_u32(n.word);
            if (u.size() > best_len && word.compare(i, u.size(), u) == 0) {
                best = &n;
                best_len = u.size();
            }
        }
        static const std::u32string million = common::to_u32("ล้าน");
        if (word.compare(i, million.size(), million) == 0 && million.size() >= best_len) {
            total = (total + std::max<std::int64_t>(digit, 0)) * 1000000;
            if (total == 0) total = 1000000;
            digit = -1;
            i += million.size();
            any = true;
            continue;
        }
        if (!best) return -1;
        i += best_len;
        any = true;
        if (best->multiplier) {
            total += (digit < 0 ? 1 : digit) * best->value;
            digit = -1;
        } else {
            if (digit >= 0) return -1;  // "สองสาม" is "two or three", no one number
            digit = best->value;
        }
    }
    if (!any) return -1;
    return total + std::max<std::int64_t>(digit, 0);
}

// Thai number words, as the word cutter cuts the text: a word made wholly of them is a number, and
// words of one number that the cutter split stand side by side ("สาม" "สิบ" "ห้า").
std::vector<WordNumber> thai_word_numbers(const std::u32string& cps, std::string_view text) {
    std::vector<WordNumber> out;
    if (std::none_of(cps.begin(), cps.end(), [](char32_t c) { return common::is_thai_char(c); })) return out;
    std::size_t cursor = 0;
    std::u32string run;
    WordNumber current;
    const auto flush = [&] {
        if (run.empty()) return;
        const std::u32string lone_two = common::to_u32("ยี่"), lone_one = common::to_u32("เอ็ด");
        const std::int64_t v = run == lone_two || run == lone_one ? -1 : thai_number_value(run);
        // A vowel or tone mark after it (U+0E30-0E3A, U+0E47-0E4E) continues the word.
        const bool mark = current.end < cps.size() && ((cps[current.end] >= 0x0E30 && cps[current.end] <= 0x0E3A) ||
                                                       (cps[current.end] >= 0x0E47 && cps[current.end] <= 0x0E4E));
        const bool name = mark || std::any_of(ct::THAI_NUMBER_NAME_ENDS.begin(), ct::THAI_NUMBER_NAME_ENDS.end(),
                                              [&](std::string_view end) {
                                                  const std::u32string e = common::to_u32(end);
                                                  return cps.compare(current.end, e.size(), e) == 0;
                                              });
        if (v >= 0 && !name) out.push_back({v, current.start, current.end});
        run.clear();
    };
    for (const std::string& w : text_words(text)) {
        const std::u32string u = common::to_u32(w);
        if (u.empty() || !common::is_thai_char(u.front())) continue;
        const std::size_t at = cps.find(u, cursor);
        if (at == std::u32string::npos) continue;
        cursor = at + u.size();
        if (thai_number_value(u) < 0) {
            flush();
            continue;
        }
        if (!run.empty() && at == current.end && thai_number_value(run + u) >= 0) {
            run += u;
            current.end = at + u.size();
            continue;
        }
        flush();
        run = u;
        current = {0, at, at + u.size()};
    }
    flush();
    return out;
}

std::vector<WordNumber> word_numbers(std::string_view text) {
    const std::u32string cps = common::to_u32(text);
    std::vector<WordNumber> out = english_word_numbers(cps);
    for (WordNumber& n : thai_word_numbers(cps, text)) out.push_back(n);
    std::sort(out.begin(), out.end(), [](const WordNumber& a, const WordNumber& b) { return a.start < b.start; });
    return out;
}

using computation_detail::ascii_letter;
using computation_detail::ascii_lowered;

// Where the names that begin with number words stand: [from, to) spans of the text.
std::vector<std::pair<std::size_t, std::size_t>> number_word_name_spans(const std::u32string& cps) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (std::string_view name : ct::NUMBER_WORD_NAMES) {
        const std::u32string u = common::to_u32(name);
        for (std::size_t at = cps.find(u); at != std::u32string::npos; at = cps.find(u, at + 1))
            out.emplace_back(at, at + u.size());
    }
    return out;
}

// The role the text gives the number spanning [start, end), or "" for a quantity.
std::string_view number_role(const std::u32string& cps, std::size_t start, std::size_t end,
                             const std::vector<std::pair<std::size_t, std::size_t>>& names) {
    for (const auto& [from, to] : names)
        if (start >= from && start < to) return NAME_ROLE;
    // A number word hyphened onto a word or a number names something with both ("7-Eleven").
    if (start > 1 && start < cps.size() && ascii_letter(cps[start]) && cps[start - 1] == U'-' &&
        (ascii_letter(cps[start - 2]) || computation_digit(cps[start - 2]) != 0))
        return NAME_ROLE;
    if (start < cps.size() && common::is_digit(cps[start]) && start > 0) {
        // Digits glued to a word are part of its name ("a4", "route66", "covid-19"); "3x4" and "x-3" are
        // sums.
        std::size_t k = start;
        const bool hyphen = cps[k - 1] == U'-';
        if (hyphen) --k;
        std::size_t letters = 0;
        while (k > 0 && ascii_letter(cps[k - 1])) {
            --k;
            ++letters;
        }
        const bool times =
            !hyphen && letters == 1 && cps[start - 1] == U'x' && k > 0 && common::is_digit(cps[k - 1]);
        if (letters >= (hyphen ? 2u : 1u) && !times) return NAME_ROLE;
    }
    std::size_t b = start;
    while (b > 0 && common::is_space(cps[b - 1])) --b;
    for (const ct::NumberRoleWord& w : ct::ROLE_BEFORE) {
        const std::u32string u = common::to_u32(w.word);
        if (b < u.size() || cps.compare(b - u.size(), u.size(), u) != 0) continue;
        if (ascii_letter(u.front()) && b > u.size() && ascii_letter(cps[b - u.size() - 1]))
            continue;
        return w.role;
    }
    std::size_t a = end;
    while (a < cps.size() && common::is_space(cps[a])) ++a;
    for (const ct::NumberRoleWord& w : ct::ROLE_AFTER) {
        const std::u32string u = common::to_u32(w.word);
        if (cps.compare(a, u.size(), u) != 0) continue;
        if (ascii_letter(u.back()) && a + u.size() < cps.size() &&
            ascii_letter(cps[a + u.size()]))
            continue;
        return w.role;
    }
    return {};
}

// Where the digits of the number at `place` end.
std::size_t digits_end(const std::u32string& cps, std::size_t place) {
    std::size_t end = place;
    while (end < cps.size() && (computation_digit(cps[end]) != 0 ||
                                ((cps[end] == U',' || cps[end] == U'.') && end + 1 < cps.size() &&
                                 computation_digit(cps[end + 1]) != 0)))
        ++end;
    return end;
}

}  // namespace

std::vector<MessageNumber> message_number_places(std::string_view text) {
    std::vector<MessageNumber> out = digit_number_places(text);
    const std::u32string cps = ascii_lowered(text);
    const auto names = number_word_name_spans(cps);
    for (MessageNumber& n : out) n.role = number_role(cps, n.place, digits_end(cps, n.place), names);
    for (const WordNumber& w : word_numbers(text))
        out.push_back(
            {std::to_string(w.value), w.start, std::string(number_role(cps, w.start, w.end, names))});
    std::stable_sort(out.begin(), out.end(),
                     [](const MessageNumber& a, const MessageNumber& b) { return a.place < b.place; });
    return out;
}

std::string number_words_as_digits(std::string_view text) {
    std::vector<WordNumber> found = word_numbers(text);
    // A name written in number words stays the name.
    const auto names = number_word_name_spans(ascii_lowered(text));
    std::erase_if(found, [&](const WordNumber& w) {
        return std::any_of(names.begin(), names.end(),
                           [&](const auto& n) { return w.start >= n.first && w.start < n.second; });
    });
    if (found.empty()) return std::string(text);
    const std::u32string cps = common::to_u32(text);
    std::u32string out;
    std::size_t at = 0;
    for (const WordNumber& w : found) {
        if (w.start < at) continue;
        out += cps.substr(at, w.start - at);
        // Blanks around the digits keep a Thai word run from gluing them to its neighbours.
        const bool thai = common::is_thai_char(cps[w.start]);
        if (thai && !out.empty() && !common::is_space(out.back())) out += U' ';
        out += common::to_u32(std::to_string(w.value));
        if (thai && w.end < cps.size() && !common::is_space(cps[w.end])) out += U' ';
        at = w.end;
    }
    out += cps.substr(at);
    return common::from_u32(out);
}

namespace {

std::vector<MessageNumber> digit_number_places(std::string_view text) {
    const std::u32string cps = common::to_u32(text);
    const auto digit = [&](std::size_t k) { return k < cps.size() && computation_digit(cps[k]) != 0; };
    std::vector<MessageNumber> out;
    std::size_t i = 0;
    while (i < cps.size()) {
        if (!digit(i)) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        std::string n;
        while (i < cps.size()) {
            if (digit(i)) {
                n.push_back(computation_digit(cps[i++]));
            } else if (cps[i] == U',' && digit(i + 1) && digit(i + 2) && digit(i + 3) && !digit(i + 4)) {
                ++i;  // a thousands separator: "1,000"
            } else if (cps[i] == U'.' && digit(i + 1) && n.find('.') == std::string::npos) {
                n.push_back('.');
                ++i;
            } else {
                break;
            }
        }
        out.push_back({computation_normal(std::move(n)), start, {}});
    }
    return out;
}

}  // namespace

std::string normal_number(std::string_view text) {
    const std::vector<MessageNumber> found = digit_number_places(text);
    return found.empty() ? std::string() : found.front().text;
}

namespace computation_detail {

std::u32string ascii_lowered(std::string_view text) {
    std::u32string cps = common::to_u32(text);
    for (char32_t& c : cps)
        if (c >= U'A' && c <= U'Z') c = c - U'A' + U'a';
    return cps;
}

bool ascii_letter(char32_t c) { return c < 128 && common::is_alpha(c); }

}  // namespace computation_detail

ComputationRecord::ComputationRecord() : outer_(innermost_record) { innermost_record = this; }

ComputationRecord::~ComputationRecord() { innermost_record = outer_; }

void ComputationRecord::restart() {
    operands_.clear();
    operations_.clear();
    set_aside_.clear();
    rest_reason_.clear();
    formula_.clear();
    value_.clear();
    word_.clear();
}

ReplyProvenance ComputationRecord::provenance(std::string_view message, std::string value,
                                              std::string value_kind) const {
    // A solver that wrote its working states the value that working makes, a number (or "undefined"); one
    // that answered with a word states that word.
    const bool worked = !formula_.empty();
    if (!worked && !word_.empty()) {
        value = word_;
        value_kind = "word";
    }
    ReplyProvenance p = ReplyProvenance::computed(operands_, operations_, worked ? value_ : std::move(value),
                                                  worked ? std::string("number") : std::move(value_kind));
    p.formula = formula_;
    p.set_aside = set_aside_;
    // Each operand takes the first occurrence of its number not yet taken; a number read twice keeps the
    // place it had. The places are given only when every operand has one.
    const std::vector<MessageNumber> numbers = message_number_places(message);
    std::vector<bool> taken(numbers.size(), false);
    std::vector<std::size_t> places;
    // Where the rest of the numbers are set aside for a role, an operand stands where the message does
    // not show that role: the asked 2^11 is not the 2 of the worked example 2^10 = 1024 before it.
    const auto in_role = [&](std::size_t k) {
        return !rest_reason_.empty() && set_aside_role_shown(message, numbers[k].place, rest_reason_);
    };
    for (const std::string& op : operands_) {
        std::string n = normal_number(op);
        // An operand read as a number word ("six", "สอง") stands where the message writes that number.
        if (n.empty())
            if (const std::vector<MessageNumber> named = message_number_places(op); named.size() == 1)
                n = named.front().text;
        std::size_t found = numbers.size();
        for (int pass = rest_reason_.empty() ? 1 : 0; pass < 2 && found == numbers.size(); ++pass) {
            for (std::size_t k = 0; k < numbers.size() && !n.empty(); ++k) {
                if (!taken[k] && numbers[k].text == n && (pass == 1 || !in_role(k))) {
                    found = k;
                    break;
                }
            }
        }
        if (found == numbers.size()) {
            for (std::size_t k = 0; k < numbers.size() && !n.empty(); ++k)
                if (numbers[k].text == n) found = k;
            if (found == numbers.size()) {
                places.clear();
                break;
            }
        }
        taken[found] = true;
        places.push_back(numbers[found].place);
    }
    if (places.size() == operands_.size()) p.operand_places = std::move(places);
    // A number the reader gave a role (a shop's name, a road, a postcode, "to 2 decimal places") and no
    // operand took is set aside for that role: the sum beside it is still answered.
    for (std::size_t k = 0; k < numbers.size(); ++k) {
        if (taken[k] || numbers[k].role.empty()) continue;
        p.set_aside.push_back({numbers[k].text, numbers[k].role});
        taken[k] = true;
    }
    if (!rest_reason_.empty()) {
        for (std::size_t k = 0; k < numbers.size(); ++k)
            if (!taken[k]) p.set_aside.push_back({numbers[k].text, rest_reason_});
    }
    return p;
}

void note_operand(std::string_view text) {
    if (innermost_record) innermost_record->operands_.emplace_back(text);
}

void note_operation(std::string_view op) {
    if (innermost_record) innermost_record->operations_.emplace_back(op);
}

void note_set_aside(std::string_view text, std::string_view reason) {
    if (innermost_record && !reason.empty())
        innermost_record->set_aside_.push_back({std::string(text), std::string(reason)});
}

void note_rest_set_aside(std::string_view reason) {
    if (innermost_record && !reason.empty()) innermost_record->rest_reason_ = std::string(reason);
}

void note_formula(std::string_view formula, std::string_view value) {
    if (!innermost_record) return;
    innermost_record->formula_ = std::string(formula);
    innermost_record->value_ = std::string(value);
}

void note_word_answer(std::string_view value) {
    if (innermost_record) innermost_record->word_ = std::string(value);
}

std::size_t noted_operand_count() { return innermost_record ? innermost_record->operands_.size() : 0; }

bool computation_record_open() { return innermost_record != nullptr; }

bool formula_noted() { return innermost_record && !innermost_record->formula_.empty(); }

bool word_answer_noted() { return innermost_record && !innermost_record->word_.empty(); }

void restart_computation_record() {
    if (innermost_record) innermost_record->restart();
}

}  // namespace pipeline::brain::v2::store
