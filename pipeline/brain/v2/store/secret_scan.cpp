#include "pipeline/brain/v2/store/secret_scan.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <optional>
#include <utility>

#include "pipeline/brain/v2/store/secret_scan_tables.h"

namespace pipeline::brain::v2::store {

namespace {

namespace tb = secret_scan_tables;

constexpr std::string_view MASK = "***";

template <std::size_t N>
bool secret_scan_in(const std::array<std::string_view, N>& table, std::string_view word) {
    return std::find(table.begin(), table.end(), word) != table.end();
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

// A run of the text between white space: printable ASCII, or anything else (Thai text, other scripts).
struct Seg {
    std::size_t b = 0, e = 0;
    bool ascii = false;
    bool line_start = false;  // the first run after a line break
};

std::vector<Seg> segments_of(std::string_view t) {
    std::vector<Seg> out;
    bool line = true;
    std::size_t i = 0;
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
        const bool ascii = is_printable(c);
        std::size_t j = i;
        if (ascii) {
            while (j < t.size() && is_printable(static_cast<unsigned char>(t[j]))) ++j;
        } else {
            while (j < t.size() && static_cast<unsigned char>(t[j]) >= 0x80 &&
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

// The run without the quotes and sentence marks around it; `assigns` when it ended in ":" or "=".
struct Core {
    std::size_t b = 0, e = 0;
    bool assigns = false;
    bool clause_end = false;  // it ended in a sentence mark (",", ".", "?", ";")
};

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

struct Counts {
    int upper = 0, lower = 0, digit = 0, special = 0, other = 0;
    int letters() const { return upper + lower; }
};

Counts counts_of(std::string_view w) {
    Counts n;
    for (char c : w) {
        if (is_upper(c))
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
    if (w.size() < 6 || !plain(w) || secret_scan_in(tb::STOP_VALUES, ascii_lower(w))) return false;
    const Counts n = counts_of(w);
    return (n.digit > 0 && n.letters() > 0) || (n.special > 0 && n.letters() + n.digit > 0) ||
           inner_mixed_case(w);
}

// Opaque enough to be the value beside a word that only sometimes names a secret ("key", "pass").
bool opaque_near_weak(std::string_view w) {
    if (looks_like_key(w)) return true;
    if (w.size() < 8 || !plain(w)) return false;
    const Counts n = counts_of(w);
    return (n.digit >= 2 && n.letters() >= 2) || (n.special > 0 && n.letters() + n.digit >= 4) ||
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

// ---- words that name a secret ----

int english_strength(std::string_view lw, std::string_view prev_lw) {
    std::string joined;
    for (char c : lw)
        if (c != '_' && c != '-' && c != '.') joined += c;
    if (secret_scan_in(tb::PASSWORD_WORDS, joined)) return 3;
    if (secret_scan_in(tb::STRONG_WORDS, joined)) return 2;
    // "DB_PASSWORD", "github.token", "apiKey": a part that names one.
    std::string word(lw);
    std::vector<std::string> parts;
    std::string part;
    for (char c : word) {
        if (c == '_' || c == '-' || c == '.') {
            if (!part.empty()) parts.push_back(part), part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) parts.push_back(part);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (secret_scan_in(tb::PASSWORD_WORDS, parts[i])) return 3;
        if (parts.size() > 1 && parts[i] == "pass") return 3;  // "db_pass", "smtp.pass": a setting's password
        if (secret_scan_in(tb::STRONG_WORDS, parts[i])) return 2;
        if ((parts[i] == "key" || parts[i] == "keys") && i > 0 &&
            secret_scan_in(tb::KEY_QUALIFIERS, parts[i - 1]))
            return 2;
    }
    if (parts.size() == 1 && secret_scan_in(tb::WEAK_WORDS, parts[0])) {
        if ((parts[0] == "key" || parts[0] == "keys") && secret_scan_in(tb::KEY_QUALIFIERS, prev_lw))
            return 2;
        return 1;
    }
    return 0;
}

struct ThaiSecret {
    int strength = 0;
    std::string_view rest;  // the run after the word
};

ThaiSecret thai_secret(std::string_view run) {
    ThaiSecret best;
    std::size_t best_end = 0;
    for (std::string_view w : tb::THAI_STRONG_WORDS) {
        const int strength = secret_scan_in(tb::THAI_PASSWORD_WORDS, w) ? 3 : 2;
        for (std::size_t p = run.find(w); p != std::string_view::npos; p = run.find(w, p + 1)) {
            if (p + w.size() >= best_end) best = {strength, {}}, best_end = p + w.size();
        }
    }
    if (best.strength == 0) {
        for (std::string_view w : tb::THAI_WEAK_WORDS) {
            for (std::size_t p = run.find(w); p != std::string_view::npos; p = run.find(w, p + 1)) {
                const bool not_secret = std::any_of(
                    tb::THAI_NOT_SECRET.begin(), tb::THAI_NOT_SECRET.end(), [&](std::string_view n) {
                        for (std::size_t q = run.find(n); q != std::string_view::npos; q = run.find(n, q + 1))
                            if (q <= p && p < q + n.size()) return true;
                        return false;
                    });
                if (!not_secret && p + w.size() >= best_end) best = {1, {}}, best_end = p + w.size();
            }
        }
    }
    if (best.strength) best.rest = run.substr(best_end);
    return best;
}

bool thai_ends_with_marker(std::string_view run) {
    return std::any_of(tb::THAI_MARKERS.begin(), tb::THAI_MARKERS.end(), [&](std::string_view m) {
        return run.size() >= m.size() && run.substr(run.size() - m.size()) == m;
    });
}

std::size_t utf8_length(std::string_view s) {
    std::size_t n = 0;
    for (char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

// ---- options ----

std::vector<std::string> option_parts(std::string_view name) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : name) {
        if (c == '-' || c == '_') {
            if (!part.empty()) parts.push_back(ascii_lower(part)), part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) parts.push_back(ascii_lower(part));
    return parts;
}

// "--api-key", "--password", "--auth-token"; not "--key-file" or "--token-count".
bool option_names_secret(std::string_view name) {
    const std::vector<std::string> parts = option_parts(name);
    if (parts.empty() || secret_scan_in(tb::NOT_VALUE_PARTS, parts.back())) return false;
    std::string joined;
    for (const std::string& p : parts) joined += p;
    if (secret_scan_in(tb::STRONG_WORDS, joined)) return true;
    return std::any_of(parts.begin(), parts.end(), [](const std::string& p) {
        return secret_scan_in(tb::STRONG_WORDS, p) || secret_scan_in(tb::WEAK_WORDS, p);
    });
}

// What an option asks of the run after it.
enum class Pending { NONE, VALUE, AFTER_COLON, OPAQUE };

struct Masks {
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    void add(std::size_t b, std::size_t e) {
        if (e > b) ranges.emplace_back(b, e);
    }
};

// The userinfo of "scheme://userinfo@host": the password after its ":" (a user alone when it is opaque,
// as a token written in the user's place is).
void mask_url_userinfo(std::string_view t, const Core& c, Masks& m) {
    const std::string_view w = t.substr(c.b, c.e - c.b);
    for (std::size_t s = w.find("://"); s != std::string_view::npos; s = w.find("://", s + 3)) {
        if (s == 0 || !is_letter(w[s - 1])) continue;
        const std::size_t a = s + 3;
        const std::size_t end = std::min(w.find_first_of("/?#", a), w.size());
        const std::string_view authority = w.substr(a, end - a);
        const std::size_t at = authority.rfind('@');
        if (at == std::string_view::npos) continue;
        const std::string_view info = authority.substr(0, at);
        const std::size_t colon = info.find(':');
        if (colon != std::string_view::npos) {
            const std::string_view pw = info.substr(colon + 1);
            if (!pw.empty() && pw != MASK) m.add(c.b + a + colon + 1, c.b + a + at);
        } else if (!info.empty() && info != MASK && (info.size() >= 16 || opaque_near_strong(info))) {
            m.add(c.b + a, c.b + a + at);
        }
    }
}

// How the value was announced: "password is X" (spoken), "password: X" (written).
enum class Marker { NONE, SPOKEN, WRITTEN };

struct Context {
    int strength = 0;              // 0: no secret named; 1 weak; 2 strong; 3 a password
    Marker marker = Marker::NONE;  // a marker came: the next run is the value
    int left = 0;                  // runs still inside the window
    bool only_fillers = true;
    bool primed = false;  // opened by the previous message
    void open(int s, Marker m) { *this = Context{s, m, 4, true, false}; }
    void close() { *this = Context{}; }
    bool active() const { return strength > 0; }
};

// A PIN or one-time code: four digits or more, nothing else.
bool pin_digits(std::string_view w) { return w.size() >= 4 && std::all_of(w.begin(), w.end(), is_digit); }

// Whether the run after a marker is the value: any word for a password or a written marker after a strong
// word; a chosen-looking run or a PIN's digits otherwise.
bool value_after_marker(const Context& ctx, std::string_view w) {
    if (is_email(w) || is_url(w)) return false;
    if (ctx.strength == 3 || (ctx.strength == 2 && ctx.marker == Marker::WRITTEN)) return true;
    return opaque_near_strong(w) || looks_like_key(w) || pin_digits(w);
}

bool filler_run(std::string_view w) {
    return w.size() <= 10 &&
           std::all_of(w.begin(), w.end(), [](char c) { return is_letter(c) || c == '\''; });
}

}  // namespace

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
    const Counts n = counts_of(w);
    if (w.size() >= 32 && std::all_of(w.begin(), w.end(), is_hex)) return n.digit >= 4 && n.letters() >= 4;
    if (word_like(w)) return false;
    const int classes = (n.upper > 0) + (n.lower > 0) + (n.digit > 0);
    return classes >= 2 && entropy_bits(w) >= 3.3 && (n.digit >= 2 || (n.upper >= 2 && n.lower >= 2));
}

SecretScan scan_secrets(std::string_view t, SecretPriming primed) {
    const std::vector<Seg> segs = segments_of(t);
    Masks m;
    Context ctx;
    if (primed != SecretPriming::NONE) {
        ctx.open(primed == SecretPriming::VALUE_NEXT ? 3 : static_cast<int>(primed), Marker::NONE);
        ctx.primed = true;
        ctx.left = 6;
        // A message that is nothing but the value the last one said would come.
        std::size_t ascii = 0, other = 0;
        for (const Seg& s : segs) (s.ascii ? ascii : other) += 1;
        if (primed == SecretPriming::VALUE_NEXT && ascii == 1 && other == 0) ctx.marker = Marker::WRITTEN;
    }
    Pending pending = Pending::NONE;
    std::string prev_lw;
    for (std::size_t k = 0; k < segs.size(); ++k) {
        const Seg& seg = segs[k];
        if (seg.line_start && k > 0 && ctx.marker == Marker::NONE) ctx.close();
        if (!seg.ascii) {
            const std::string_view run = t.substr(seg.b, seg.e - seg.b);
            pending = Pending::NONE;
            prev_lw.clear();
            if (const ThaiSecret ts = thai_secret(run); ts.strength) {
                const bool marked = thai_ends_with_marker(ts.rest);
                ctx.open(ts.strength, marked ? Marker::SPOKEN : Marker::NONE);
                ctx.only_fillers = marked || utf8_length(ts.rest) <= 12;
                continue;
            }
            if (!ctx.active()) continue;
            if (thai_ends_with_marker(run)) {
                ctx.marker = Marker::SPOKEN;
            } else {
                if (utf8_length(run) > 6) ctx.only_fillers = false;
                if (--ctx.left <= 0) ctx.close();
            }
            continue;
        }
        const Core c = core_of(t, seg);
        const std::string_view w = t.substr(c.b, c.e - c.b);
        const std::string lw = ascii_lower(w);
        const std::size_t masked_before = m.ranges.size();
        const auto mask_core = [&](std::size_t from = 0) { m.add(c.b + from, c.e); };

        if (w.empty()) {
            if (ctx.active() && c.assigns) ctx.marker = Marker::WRITTEN;  // a lone ":" or "="
            continue;
        }
        if (w.find(MASK) != std::string_view::npos) {  // a value the structural forms already took
            pending = Pending::NONE;
            ctx.close();
            prev_lw = lw;
            continue;
        }
        // The value an option announced in the run before.
        if (pending != Pending::NONE) {
            const Pending p = std::exchange(pending, Pending::NONE);
            if (p == Pending::VALUE && w.front() != '-') mask_core();
            if (p == Pending::AFTER_COLON) {
                if (const std::size_t colon = w.find(':'); colon != std::string_view::npos)
                    mask_core(colon + 1);
            }
            if (p == Pending::OPAQUE && opaque_near_strong(w)) mask_core();
            if (m.ranges.size() > masked_before) {
                prev_lw = lw;
                continue;
            }
        }
        mask_url_userinfo(t, c, m);
        // Options: "--api-key=v", "--password v", "-u user:pw", "-p v", "-pV".
        if (w.size() > 2 && w.substr(0, 2) == "--") {
            const std::size_t eq = w.find('=');
            const std::string_view name = w.substr(0, eq);
            const std::string lname = ascii_lower(name);
            const bool user = secret_scan_in(tb::USER_OPTIONS, lname);
            if (user || option_names_secret(name.substr(2))) {
                if (eq != std::string_view::npos) {
                    const std::string_view v = w.substr(eq + 1);
                    if (user) {
                        if (const std::size_t colon = v.find(':'); colon != std::string_view::npos)
                            mask_core(eq + 1 + colon + 1);
                    } else if (!v.empty()) {
                        mask_core(eq + 1);
                    }
                } else {
                    pending = user ? Pending::AFTER_COLON : Pending::VALUE;
                }
                prev_lw = lw;
                continue;
            }
        } else if (w.size() >= 2 && w[0] == '-' && w[1] != '-') {
            if (w == "-u" || w == "-U") {
                pending = Pending::AFTER_COLON;
            } else if (w == "-p") {
                pending = Pending::OPAQUE;
            } else if ((w[1] == 'u' || w[1] == 'U') && w.find(':') != std::string_view::npos) {
                mask_core(w.find(':') + 1);
            } else if (w[1] == 'p' && opaque_near_strong(w.substr(2))) {
                mask_core(2);
            }
            if (m.ranges.size() > masked_before || pending != Pending::NONE) {
                prev_lw = lw;
                continue;
            }
        }
        // "db_pass=xyz", "secret:abc": a name that names a secret, joined to its value.
        if (const std::size_t eq = w.find_first_of("=:");
            eq != std::string_view::npos && eq > 0 && eq + 1 < w.size() && !is_url(w)) {
            const std::string_view value = w.substr(eq + 1);
            const int s = english_strength(ascii_lower(w.substr(0, eq)), prev_lw);
            if (s >= 2 || (s == 1 && opaque_near_strong(value))) {
                mask_core(eq + 1);
                ctx.close();
                prev_lw = lw;
                continue;
            }
        }
        // A word that names a secret opens a window over the runs after it.
        if (const int s = english_strength(lw, prev_lw); s > 0) {
            ctx.open(s, c.assigns ? Marker::WRITTEN : Marker::NONE);
            if (c.clause_end) ctx.only_fillers = false;
            prev_lw = lw;
            continue;
        }
        if (ctx.active()) {
            const bool spoken = secret_scan_in(tb::SPOKEN_MARKERS, lw);
            if (spoken || secret_scan_in(tb::WRITTEN_MARKERS, lw)) {
                ctx.marker = spoken ? Marker::SPOKEN : Marker::WRITTEN;
                prev_lw = lw;
                continue;
            }
            if (secret_scan_in(tb::ATTRIBUTE_WORDS, lw)) {
                ctx.close();
            } else if (ctx.marker != Marker::NONE) {
                const bool stop = secret_scan_in(tb::STOP_VALUES, lw);
                const bool count =
                    number_like(w) && k + 1 < segs.size() && segs[k + 1].ascii &&
                    secret_scan_in(tb::UNIT_WORDS, ascii_lower(t.substr(core_of(t, segs[k + 1]).b,
                                                                        core_of(t, segs[k + 1]).e -
                                                                            core_of(t, segs[k + 1]).b)));
                if (stop && ctx.primed) {
                    ctx.marker = Marker::NONE;
                    --ctx.left;
                } else {
                    if (!stop && !count && value_after_marker(ctx, w)) mask_core();
                    ctx.close();
                }
            } else if (ctx.strength >= 2 ? opaque_near_strong(w) || (ctx.strength == 3 && pin_digits(w))
                                         : opaque_near_weak(w)) {
                mask_core();
                ctx.close();
            } else {
                if (!filler_run(w) || c.clause_end) ctx.only_fillers = false;
                if (c.assigns) ctx.marker = Marker::WRITTEN;
                if (--ctx.left <= 0) ctx.close();
            }
        }
        if (m.ranges.size() == masked_before && looks_like_key(w)) mask_core();
        prev_lw = lw;
    }

    SecretScan out;
    if (ctx.active() && !ctx.primed && ctx.only_fillers)
        out.primes = ctx.marker != Marker::NONE && ctx.strength >= 2   ? SecretPriming::VALUE_NEXT
                     : ctx.strength == 3 || ctx.marker != Marker::NONE ? SecretPriming::PASSWORD
                     : ctx.strength == 2                               ? SecretPriming::STRONG
                                                                       : SecretPriming::WEAK;
    if (pending != Pending::NONE) out.primes = SecretPriming::VALUE_NEXT;
    std::sort(m.ranges.begin(), m.ranges.end());
    std::size_t from = 0;
    for (const auto& [b, e] : m.ranges) {
        if (b < from) continue;  // inside a range already masked
        out.text.append(t, from, b - from);
        out.text += MASK;
        out.values.emplace_back(t.substr(b, e - b));
        from = e;
    }
    out.text.append(t, from, std::string_view::npos);
    return out;
}

bool looks_chosen(std::string_view value) { return opaque_near_strong(value) || looks_like_key(value); }

std::string mask_known_values(std::string_view t, const std::function<bool(std::string_view)>& known) {
    Masks m;
    for (const Seg& seg : segments_of(t)) {
        if (!seg.ascii) continue;
        const Core c = core_of(t, seg);
        if (c.e > c.b && known(t.substr(c.b, c.e - c.b))) {
            m.add(c.b, c.e);
            continue;
        }
        std::size_t start = seg.b;
        for (std::size_t i = seg.b; i <= seg.e; ++i) {
            if (i < seg.e && std::string_view("\"'`=:,;()[]{}<>").find(t[i]) == std::string_view::npos)
                continue;
            if (i > start && known(t.substr(start, i - start))) m.add(start, i);
            start = i + 1;
        }
    }
    std::sort(m.ranges.begin(), m.ranges.end());
    std::string out;
    std::size_t from = 0;
    for (const auto& [b, e] : m.ranges) {
        if (b < from) continue;
        out.append(t, from, b - from);
        out += MASK;
        from = e;
    }
    out.append(t, from, std::string_view::npos);
    return out;
}

}  // namespace pipeline::brain::v2::store
