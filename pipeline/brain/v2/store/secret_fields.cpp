#include "pipeline/brain/v2/store/secret_fields.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <utility>

#include "common/regex.h"
#include "common/text.h"
#include "pipeline/brain/v2/store/secret_mask_tables.h"
#include "pipeline/brain/v2/store/secret_scan.h"
#include "pipeline/brain/v2/store/secret_scan_detail.h"

namespace pipeline::brain::v2::store::secret_fields {

namespace {

namespace st = secret_tables;
namespace sd = secret_scan_detail;

constexpr std::string_view MASK = "***";

bool fields_is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool fields_is_lower(char c) { return c >= 'a' && c <= 'z'; }

// The key's parts, lower-cased: split at "_", ".", "-", " " and where a lower-case letter meets an
// upper-case one.
std::vector<std::string> key_parts(std::string_view key) {
    std::vector<std::string> parts;
    std::string part;
    for (std::size_t i = 0; i < key.size(); ++i) {
        const char c = key[i];
        if (c == '_' || c == '.' || c == '-' || c == ' ') {
            if (!part.empty()) parts.push_back(part), part.clear();
            continue;
        }
        if (fields_is_upper(c) && i > 0 && fields_is_lower(key[i - 1]) && !part.empty())
            parts.push_back(part), part.clear();
        part += fields_is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c;
    }
    if (!part.empty()) parts.push_back(part);
    return parts;
}

template <std::size_t N>
bool any_part_in(std::string_view key, const std::array<std::string_view, N>& table) {
    for (const std::string& p : key_parts(key))
        if (std::find(table.begin(), table.end(), p) != table.end()) return true;
    return false;
}

// Every pattern, compiled once for the life of the process (a compiled Regex is immutable and shared).
struct FieldPatterns {
    common::Regex card{st::CARD_DIGITS};
    common::Regex element{st::MARKUP_ELEMENT};
    common::Regex key_value{st::MARKUP_KEY_VALUE, common::RE_IGNORECASE};
    common::Regex address{st::WEB_ADDRESS, common::RE_IGNORECASE};
    common::Regex bot_token{st::BOT_TOKEN_PIECE};
    common::Regex recovery{st::RECOVERY_CODES_NAME};
    common::Regex date{R"re(^\d{4}-\d{1,2}-\d{1,2}$)re"};
};

const FieldPatterns& patterns() {
    static const FieldPatterns* p = new FieldPatterns();
    return *p;
}

// Byte ranges to mask (white space around a value kept), applied once at the end of each pass.
struct Ranges {
    std::vector<std::pair<std::size_t, std::size_t>> r;
    std::vector<std::string>& values;
    explicit Ranges(std::vector<std::string>& v) : values(v) {}
    void add(const std::string& text, std::size_t b, std::size_t e) {
        while (b < e && sd::is_ascii_space(static_cast<unsigned char>(text[b]))) ++b;
        while (e > b && sd::is_ascii_space(static_cast<unsigned char>(text[e - 1]))) --e;
        if (e > b && text.compare(b, e - b, MASK) != 0) r.emplace_back(b, e);
    }
    std::string apply(const std::string& text) { return sd::replace_ranges(text, std::move(r), &values); }
};

// The digits of a run, Thai digits read as their values.
std::string ascii_digits(std::string_view s) {
    std::string d;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (sd::is_digit(s[i])) {
            d += s[i];
        } else if (sd::is_thai_digit_at(s, i)) {
            d += static_cast<char>('0' + (static_cast<unsigned char>(s[i + 2]) - 0x90));
            i += 2;
        }
    }
    return d;
}

// Groups written with one kind of joint, none shorter than three digits or longer than six
// ("4111 1111 1111 1111", "3782-822463-10005"), or none at all.
bool card_grouping(std::string_view run) {
    char joint = 0;
    std::size_t group = 0;
    for (std::size_t i = 0; i < run.size(); ++i) {
        const char c = run[i];
        if (c == ' ' || c == '-') {
            if ((joint != 0 && c != joint) || group < 3 || group > 6) return false;
            joint = c, group = 0;
        } else if (sd::is_thai_digit_at(run, i)) {
            ++group, i += 2;
        } else {
            ++group;
        }
    }
    return joint == 0 || (group >= 3 && group <= 6);
}

// Whether an operator of a sum stands just before `b` or just after `e` (white space apart).
bool in_a_sum(const std::string& text, std::size_t b, std::size_t e) {
    while (b > 0 && text[b - 1] == ' ') --b;
    while (e < text.size() && text[e] == ' ') ++e;
    const auto sign_at = [&](std::size_t i) {  // the length of the sign at byte i, 0 for none
        if (i < text.size() && std::string_view("+-*/^=%<>").find(text[i]) != std::string_view::npos)
            return 1;
        return text.compare(i, 2, "×") == 0 || text.compare(i, 2, "÷") == 0 ? 2 : 0;
    };
    return (b >= 1 && sign_at(b - 1) == 1) || (b >= 2 && sign_at(b - 2) == 2) || sign_at(e) > 0;
}

// A card number written together or in groups; a number written into a sum is an operand, whatever its
// check digit.
std::string cards(const std::string& text, std::vector<std::string>& values) {
    Ranges m(values);
    for (const common::Match& x : patterns().card.finditer(text)) {
        const std::string run = x.str(0);
        if (card_grouping(run) && card_number(run) && !in_a_sum(text, x.start(0), x.end(0)))
            m.add(text, x.start(0), x.end(0));
    }
    return m.apply(text);
}

// Elements whose name names a secret give their text; a tag naming a setting gives its value attribute,
// and a <key> element naming one the <value> element after it.
std::string markup(const std::string& text, std::vector<std::string>& values) {
    Ranges m(values);
    std::size_t label_end = std::string::npos;  // where a <key> element naming a secret ended
    for (const common::Match& x : patterns().element.finditer(text)) {
        const std::string name = common::lower(x.str(2));
        const bool after_label = label_end != std::string::npos &&
                                 common::strip(text.substr(label_end, x.start(0) - label_end)).empty();
        label_end = std::string::npos;
        if ((name == "key" || name == "name") && secret_label(common::strip(x.str(4)))) {
            label_end = x.end(0);
        } else if (field_names_secret(x.str(2)) || (after_label && name == "value")) {
            m.add(text, x.start(4), x.end(4));
        }
    }
    for (const common::Match& x : patterns().key_value.finditer(text))
        if (field_names_secret(x.str(1))) m.add(text, x.start(2), x.end(2));
    return m.apply(text);
}

// A cell's words without the marks around them ("**Password**", "`api_key`").
bool cell_names_secret(std::string_view cell) {
    std::string c(common::strip(std::string(cell)));
    const std::size_t b = c.find_first_not_of("*`_~"), e = c.find_last_not_of("*`_~");
    c = b == std::string::npos ? std::string() : c.substr(b, e - b + 1);
    return !c.empty() && (field_names_secret(c) || sd::thai_secret(c).strength > 0);
}

struct Cell {
    std::size_t b = 0, e = 0;  // inside the bars
};

// The cells of a table line ("| a | b |"), or none when the line is not one.
std::vector<Cell> table_cells(const std::string& text, std::size_t b, std::size_t e) {
    std::size_t i = b;
    while (i < e && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i >= e || text[i] != '|') return {};
    std::vector<Cell> cells;
    for (std::size_t start = i + 1, j = i + 1; j <= e; ++j) {
        if (j == e || (text[j] == '|' && text[j - 1] != '\\')) {
            if (j < e || common::strip(text.substr(start, j - start)).size() > 0) cells.push_back({start, j});
            start = j + 1;
        }
    }
    return cells.size() >= 2 ? cells : std::vector<Cell>{};
}

bool separator_row(const std::string& text, const std::vector<Cell>& cells) {
    return !cells.empty() && std::all_of(cells.begin(), cells.end(), [&](const Cell& c) {
        const std::string s = common::strip(text.substr(c.b, c.e - c.b));
        return !s.empty() && s.find('-') != std::string::npos &&
               s.find_first_not_of(":-") == std::string::npos;
    });
}

// A cell beside one that names a secret ("| password | x |"), and the cells under a heading that names
// one ("| user | password |" over "| admin | x |").
std::string tables(const std::string& text, std::vector<std::string>& values) {
    if (text.find('|') == std::string::npos) return text;
    std::vector<std::pair<std::size_t, std::size_t>> lines;
    for (std::size_t b = 0; b <= text.size();) {
        const std::size_t e = std::min(text.find('\n', b), text.size());
        lines.emplace_back(b, e);
        b = e + 1;
    }
    Ranges m(values);
    std::vector<bool> secret_column;  // of the table the line is in
    for (std::size_t l = 0; l < lines.size(); ++l) {
        const std::vector<Cell> cells = table_cells(text, lines[l].first, lines[l].second);
        if (cells.empty()) {
            secret_column.clear();
            continue;
        }
        if (separator_row(text, cells)) continue;
        const std::vector<Cell> next = l + 1 < lines.size()
                                           ? table_cells(text, lines[l + 1].first, lines[l + 1].second)
                                           : std::vector<Cell>{};
        if (separator_row(text, next)) {  // a heading row
            secret_column.assign(cells.size(), false);
            for (std::size_t i = 0; i < cells.size(); ++i) {
                const std::string h =
                    common::lower(common::strip(text.substr(cells[i].b, cells[i].e - cells[i].b)));
                secret_column[i] = cell_names_secret(h) && !sd::secret_scan_in(st::NAME_HEADINGS, h);
            }
            continue;
        }
        for (std::size_t i = 0; i < cells.size(); ++i) {
            const bool under = i < secret_column.size() && secret_column[i];
            const bool beside =
                i > 0 && cell_names_secret(text.substr(cells[i - 1].b, cells[i - 1].e - cells[i - 1].b));
            if (under || beside) m.add(text, cells[i].b, cells[i].e);
        }
    }
    return m.apply(text);
}

// A piece of an address that only its owner could know: a word of six characters at least mixing letters
// and digits, or of six digits ("9f8e7d6c5b", "1234567890"), or a key's shape; words joined by "-"
// ("react-hooks-guide-2024") are none.
bool opaque_piece(std::string_view piece) {
    if (looks_like_key(piece)) return true;
    for (std::size_t b = 0; b < piece.size();) {
        const std::size_t e = std::min(piece.find_first_of("-_.~", b), piece.size());
        const sd::Counts n = sd::counts_of(piece.substr(b, e - b));
        if (e - b >= 6 && n.digit > 0 && (n.letters() > 0 || n.digit >= 6)) return true;
        b = e + 1;
    }
    return false;
}

// The path of an address after its webhook part ("/api/webhooks/", "hooks.slack.com/services/"), or after
// its host when the words before it call it a webhook; masked when a piece of it is opaque.
std::string webhooks(const std::string& text, std::vector<std::string>& values) {
    Ranges m(values);
    for (const common::Match& x : patterns().address.finditer(text)) {
        std::string url = x.str(0);
        while (!url.empty() && std::string_view(".,;:!?").find(url.back()) != std::string_view::npos)
            url.pop_back();
        const std::size_t scheme = url.find("://") + 3;
        const std::size_t slash = url.find('/', scheme);
        if (slash == std::string::npos || slash + 1 >= url.size()) continue;
        const std::string host = common::lower(url.substr(scheme, slash - scheme));
        std::vector<std::pair<std::size_t, std::size_t>> segs;  // path pieces, offsets in url
        for (std::size_t b = slash + 1; b < url.size();) {
            const std::size_t e = std::min(url.find_first_of("/?&=#", b), url.size());
            if (e > b) segs.emplace_back(b, e);
            b = e + 1;
        }
        std::optional<std::size_t> tail;  // where the masked part begins
        for (std::size_t i = 0; i + 1 < segs.size() && !tail; ++i)
            if (common::lower(url.substr(segs[i].first, segs[i].second - segs[i].first)).find("hook") !=
                std::string::npos)
                tail = segs[i + 1].first;
        // A host made for webhooks ("hooks.slack.com") holds nothing else: its path is the secret.
        const bool hook_host = !tail && host.find("hook") != std::string::npos && segs.size() >= 2;
        if (hook_host) tail = segs[1].first;
        if (!tail) {
            const std::size_t line = text.rfind('\n', x.start(0));
            const std::size_t from = line == std::string::npos ? 0 : line + 1;
            const std::string before = common::lower(text.substr(from, x.start(0) - from));
            if (std::any_of(st::WEBHOOK_WORDS.begin(), st::WEBHOOK_WORDS.end(),
                            [&](std::string_view w) { return before.find(w) != std::string::npos; }))
                tail = slash + 1;
        }
        // A bot's token in the path holds the bot's whole power, whatever the address is for.
        for (const auto& [b, e] : segs)
            if (patterns().bot_token.test(std::string_view(url).substr(b, e - b)))
                m.add(text, x.start(0) + b + 3, x.start(0) + e);
        if (!tail) continue;
        const bool opaque = hook_host || std::any_of(segs.begin(), segs.end(), [&](const auto& s) {
                                return s.first >= *tail && opaque_piece(std::string_view(url).substr(
                                                               s.first, s.second - s.first));
                            });
        if (opaque) m.add(text, x.start(0) + *tail, x.start(0) + url.size());
    }
    return m.apply(text);
}

// A recovery code: letters and digits, perhaps in groups joined by "-", six at least and a digit among
// them; a date is none.
bool code_shaped(std::string_view w) {
    if (w.empty() || w.front() == '-' || w.back() == '-') return false;
    std::size_t alnum = 0, digits = 0;
    for (char c : w) {
        if (sd::is_digit(c))
            ++alnum, ++digits;
        else if (sd::is_letter(c))
            ++alnum;
        else if (c != '-')
            return false;
    }
    return alnum >= 6 && digits > 0 && !patterns().date.test(w);
}

// The codes listed after "recovery codes" or "รหัสสำรอง", to the end of the paragraph.
std::string recovery_codes(const std::string& text, std::vector<std::string>& values) {
    Ranges m(values);
    for (const common::Match& x : patterns().recovery.finditer(text)) {
        const std::size_t para = text.find("\n\n", x.end(0));
        const std::size_t end = para == std::string::npos ? text.size() : para;
        for (std::size_t b = x.end(0); b < end;) {
            while (b < end && std::string_view(" \t\r\n,;:()[]\"'").find(text[b]) != std::string_view::npos)
                ++b;
            std::size_t e = b;
            while (e < end && std::string_view(" \t\r\n,;()[]\"'").find(text[e]) == std::string_view::npos)
                ++e;
            std::size_t ce = e;
            while (ce > b && std::string_view(".:").find(text[ce - 1]) != std::string_view::npos) --ce;
            if (ce > b && code_shaped(std::string_view(text).substr(b, ce - b))) m.add(text, b, ce);
            b = e;
        }
    }
    return m.apply(text);
}

}  // namespace

bool field_names_secret(std::string_view key) { return any_part_in(key, st::SECRET_KEY_PARTS); }

bool names_password(std::string_view key) { return any_part_in(key, st::PASSWORD_KEY_PARTS); }

bool secret_label(std::string_view value) {
    return !value.empty() && std::all_of(value.begin(), value.end(), [](char c) {
        return sd::is_letter(c) || c == '_' || c == '-' || c == '.' || c == ' ';
    }) && field_names_secret(value);
}

bool card_number(std::string_view run) {
    const std::string d = ascii_digits(run);
    if (d.size() < 13 || d.size() > 19 || d.front() < '2' || d.front() > '6') return false;
    int sum = 0;
    for (std::size_t i = 0; i < d.size(); ++i) {
        int v = d[d.size() - 1 - i] - '0';
        if (i % 2 == 1) v = v * 2 > 9 ? v * 2 - 9 : v * 2;
        sum += v;
    }
    return sum % 10 == 0;
}

std::string mask_structured(std::string text, std::vector<std::string>& values) {
    text = cards(text, values);
    text = markup(text, values);
    text = tables(text, values);
    text = webhooks(text, values);
    return recovery_codes(text, values);
}

}  // namespace pipeline::brain::v2::store::secret_fields
