#include "pipeline/brain/v2/store/secret_scan_detail.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "pipeline/brain/v2/store/secret_scan_tables.h"

namespace pipeline::brain::v2::store::secret_scan_detail {

namespace tb = secret_scan_tables;

bool stop_value(std::string_view lw) {
    return secret_scan_in(tb::STOP_VALUES, lw) || secret_scan_in(tb::PHRASE_BREAKS, lw);
}

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_letter(char c) { return is_upper(c) || is_lower(c); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_ascii_space(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
bool is_printable(unsigned char c) { return c >= 0x21 && c <= 0x7e; }
// Marks that make a run look chosen rather than spoken ("Tr0ub4dor&3"); "_", "-" and "." join words in code.
// "/" joins the parts of a path.
bool is_special(char c) { return std::string_view("!#$%&*+=?^|~@").find(c) != std::string_view::npos; }

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (is_upper(c)) c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::size_t intl_letter_at(std::string_view s, std::size_t i) {
    if (i + 1 >= s.size()) return 0;
    const auto a = static_cast<unsigned char>(s[i]), b = static_cast<unsigned char>(s[i + 1]);
    // U+00C0 to U+052F, without the signs of multiplication and division.
    if (a < 0xC3 || a > 0xD4 || (b & 0xC0) != 0x80) return 0;
    if (a == 0xC3 && (b == 0x97 || b == 0xB7)) return 0;
    return 2;
}

std::vector<Seg> segments_of(std::string_view t) {
    std::vector<Seg> out;
    bool line = true;
    std::size_t i = 0;
    const auto word_char = [&](std::size_t at) {
        return is_printable(static_cast<unsigned char>(t[at])) ? std::size_t{1} : intl_letter_at(t, at);
    };
    while (i < t.size()) {
        const auto c = static_cast<unsigned char>(t[i]);
        if (is_ascii_space(c) || c < 0x20 || c == 0x7f) {
            if (c == '\n') line = true;
            ++i;
            continue;
        }
        // A no-break space (U+00A0) separates like a space.
        if (c == 0xC2 && i + 1 < t.size() && static_cast<unsigned char>(t[i + 1]) == 0xA0) {
            i += 2;
            continue;
        }
        const bool ascii = word_char(i) > 0;
        std::size_t j = i;
        if (ascii) {
            for (std::size_t n = 0; j < t.size() && (n = word_char(j)) > 0;) j += n;
        } else {
            while (j < t.size() && static_cast<unsigned char>(t[j]) >= 0x80 && intl_letter_at(t, j) == 0 &&
                   !(static_cast<unsigned char>(t[j]) == 0xC2 && j + 1 < t.size() &&
                     static_cast<unsigned char>(t[j + 1]) == 0xA0))
                ++j;
        }
        out.push_back(Seg{i, j, ascii, line});
        line = false;
        i = j;
    }
    return out;
}

Core core_of(std::string_view t, const Seg& s) {
    Core c{s.b, s.e, false, false};
    while (c.b < c.e && std::string_view("\"'([{<`").find(t[c.b]) != std::string_view::npos) ++c.b;
    while (c.e > c.b) {
        const char last = t[c.e - 1];
        if (last == ':' || last == '=') {
            // "password:" and "token=" announce a value; "...OQ==" is a value's own padding.
            const std::string_view before = t.substr(c.b, c.e - 1 - c.b);
            const bool name = !before.empty() && std::all_of(before.begin(), before.end(), [](char ch) {
                return is_letter(ch) || ch == '_' || ch == '-' || ch == '.' || ch == ':' || ch == '=';
            });
            if (!name && !before.empty()) break;
            c.assigns = true;
        } else if (std::string_view(",.;?").find(last) != std::string_view::npos) {
            c.clause_end = true;
        } else if (std::string_view("\"')]}>`").find(last) == std::string_view::npos) {
            break;
        }
        --c.e;
    }
    return c;
}

Counts counts_of(std::string_view w) {
    Counts n;
    for (std::size_t i = 0; i < w.size(); ++i) {
        const char c = w[i];
        if (const std::size_t intl = intl_letter_at(w, i)) {
            ++n.intl;
            i += intl - 1;
        } else if (is_upper(c))
            ++n.upper;
        else if (is_lower(c))
            ++n.lower;
        else if (is_digit(c))
            ++n.digit;
        else if (is_special(c))
            ++n.special;
        else
            ++n.other;
    }
    return n;
}

// Sums, dates, times, ratios, amounts and phone numbers: digits with the marks of arithmetic.
bool number_like(std::string_view w) {
    bool digit = false;
    for (char c : w) {
        if (is_digit(c))
            digit = true;
        else if (std::string_view(".,:/%+-*^()=<>x").find(c) == std::string_view::npos)
            return false;
    }
    return digit;
}

bool is_email(std::string_view w) {
    const std::size_t at = w.find('@');
    if (at == std::string_view::npos || at == 0 || w.find('@', at + 1) != std::string_view::npos)
        return false;
    const std::string_view host = w.substr(at + 1);
    if (host.find('.') == std::string_view::npos) return false;
    return std::all_of(w.begin(), w.end(), [](char c) {
        return is_letter(c) || is_digit(c) || std::string_view("._%+-@").find(c) != std::string_view::npos;
    });
}

bool is_url(std::string_view w) {
    const std::string lw = ascii_lower(w);
    return lw.find("://") != std::string::npos || lw.rfind("www.", 0) == 0;
}

// An upper-case letter after the first place with lower-case ones beside it ("AbCdEf", not "Hello").
bool inner_mixed_case(std::string_view w) {
    bool lower = false, inner_upper = false;
    for (std::size_t i = 0; i < w.size(); ++i) {
        if (is_lower(w[i])) lower = true;
        if (i > 0 && is_upper(w[i])) inner_upper = true;
    }
    return lower && inner_upper;
}

bool plain(std::string_view w) { return !number_like(w) && !is_email(w) && !is_url(w); }

// Opaque enough to be the value beside a word that surely names a secret ("hunter2", "s3cr3t!").
bool opaque_near_strong(std::string_view w) {
    if (w.size() < 6 || !plain(w) || stop_value(ascii_lower(w))) return false;
    const Counts n = counts_of(w);
    return (n.digit > 0 && n.letters() > 0) || (n.special > 0 && n.letters() + n.digit > 0) ||
           inner_mixed_case(w);
}

// Opaque enough to be the value beside a word that only sometimes names a secret ("key", "pass").
bool opaque_near_weak(std::string_view w) {
    if (looks_like_key(w)) return true;
    if (w.size() < 8 || !plain(w)) return false;
    // A digit is needed: "Ctrl+Alt+Del" beside "key" is a key of the keyboard.
    const Counts n = counts_of(w);
    return (n.digit >= 2 && n.letters() >= 2) ||
           (n.special > 0 && n.digit > 0 && n.letters() + n.digit >= 4) ||
           (inner_mixed_case(w) && n.digit > 0);
}

// The pieces of a run as code writes words: split at separators, letter/digit changes and case humps.
std::vector<std::string_view> word_pieces(std::string_view w) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    const auto cut = [&](std::size_t at) {
        if (at > start) out.push_back(w.substr(start, at - start));
        start = at;
    };
    for (std::size_t i = 0; i < w.size(); ++i) {
        const char c = w[i];
        if (!is_letter(c) && !is_digit(c)) {
            cut(i);
            start = i + 1;
            continue;
        }
        if (i == start) continue;
        const char p = w[i - 1];
        const bool class_change = is_digit(p) != is_digit(c);
        const bool hump = is_lower(p) && is_upper(c);
        const bool acronym_end = is_upper(p) && is_upper(c) && i + 1 < w.size() && is_lower(w[i + 1]);
        if (class_change || hump || acronym_end) cut(i);
    }
    cut(w.size());
    return out;
}

bool has_vowel(std::string_view piece) {
    return std::any_of(piece.begin(), piece.end(), [](char c) {
        return std::string_view("aeiouyAEIOUY").find(c) != std::string_view::npos;
    });
}

// Words joined as code joins them: at least three quarters of the run is pronounceable words, acronyms
// and short numbers.
bool word_like(std::string_view w) {
    std::size_t wordy = 0, total = 0;
    for (std::string_view piece : word_pieces(w)) {
        total += piece.size();
        const bool digits = is_digit(piece.front());
        const bool caps = std::all_of(piece.begin(), piece.end(), is_upper);
        if ((digits && piece.size() <= 4) ||
            (!digits && piece.size() >= 2 && (has_vowel(piece) || (caps && piece.size() <= 5))))
            wordy += piece.size();
    }
    return total > 0 && wordy * 4 >= total * 3;
}

double entropy_bits(std::string_view w) {
    std::array<int, 128> seen{};
    for (char c : w) ++seen[static_cast<unsigned char>(c) & 0x7f];
    double h = 0.0;
    for (int n : seen) {
        if (n == 0) continue;
        const double p = static_cast<double>(n) / static_cast<double>(w.size());
        h -= p * std::log2(p);
    }
    return h;
}

std::string replace_ranges(std::string_view t, std::vector<std::pair<std::size_t, std::size_t>> ranges,
                           std::vector<std::string>* values) {
    std::sort(ranges.begin(), ranges.end());
    std::string out;
    std::size_t from = 0;
    for (const auto& [b, e] : ranges) {
        if (b < from) continue;  // inside a range already masked
        out.append(t, from, b - from);
        out += MASK;
        if (values) values->emplace_back(t.substr(b, e - b));
        from = e;
    }
    out.append(t, from, std::string_view::npos);
    return out;
}

}  // namespace pipeline::brain::v2::store::secret_scan_detail

namespace pipeline::brain::v2::store {

using namespace secret_scan_detail;

bool looks_like_key(std::string_view run) {
    const std::string_view w = run;
    // "123456789:AAE...": a chat bot's token.
    if (const std::size_t colon = w.find(':'); colon != std::string_view::npos && colon >= 6) {
        const std::string_view id = w.substr(0, colon), rest = w.substr(colon + 1);
        if (std::all_of(id.begin(), id.end(), is_digit) && rest.size() >= 20 &&
            std::all_of(rest.begin(), rest.end(),
                        [](char c) { return is_letter(c) || is_digit(c) || c == '_' || c == '-'; }))
            return true;
    }
    if (w.size() < 20 || number_like(w) || is_url(w)) return false;
    if (!std::all_of(w.begin(), w.end(), [](char c) {
            return is_letter(c) || is_digit(c) ||
                   std::string_view("+/=_-.~").find(c) != std::string_view::npos;
        }))
        return false;
    // A canonical UUID (8-4-4-4-12 hex) names a record: the brain's node and session ids are UUIDs, and its
    // logs must keep them. Beside a word that names a secret it is still masked, by that rule.
    if (w.size() == 36 && w[8] == '-' && w[13] == '-' && w[18] == '-' && w[23] == '-') {
        bool uuid = true;
        for (std::size_t i = 0; i < w.size() && uuid; ++i)
            uuid = (i == 8 || i == 13 || i == 18 || i == 23) || is_hex(w[i]);
        if (uuid) return false;
    }
    const Counts n = counts_of(w);
    if (w.size() >= 32 && std::all_of(w.begin(), w.end(), is_hex)) return n.digit >= 4 && n.letters() >= 4;
    if (word_like(w)) return false;
    const int classes = (n.upper > 0) + (n.lower > 0) + (n.digit > 0);
    return classes >= 2 && entropy_bits(w) >= 3.3 && (n.digit >= 2 || (n.upper >= 2 && n.lower >= 2));
}

bool looks_chosen(std::string_view value) { return opaque_near_strong(value) || looks_like_key(value); }

}  // namespace pipeline::brain::v2::store
