#include "pipeline/brain/v2/store/secret_scan.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <optional>
#include <utility>

#include "pipeline/brain/v2/store/secret_fields.h"
#include "pipeline/brain/v2/store/secret_scan_detail.h"
#include "pipeline/brain/v2/store/secret_scan_tables.h"

namespace pipeline::brain::v2::store {

namespace {

namespace tb = secret_scan_tables;

using namespace secret_scan_detail;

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
    bool primed = false;      // opened by the previous message
    bool pin = false;         // the word names a code of digits ("pin", "รหัส")
    bool english = false;     // named in English: a value of Thai words after it is no Thai sentence
    bool possessive = false;  // someone's own secret ("รหัสผ่านของผม")
    int seen = 0;             // runs since the name
    bool set_to = false;      // a verb of setting came before the name: "to" gives the value
    bool phrase = false;      // a seed phrase: its value is every word of the clause
    void open(int s, Marker m) {
        *this = Context{s, m, 4, true, false, false, false, false, 0, false, false};
    }
    void close() { *this = Context{}; }
    bool active() const { return strength > 0; }
};

// A PIN or one-time code: four digits or more, of either script, nothing else.
bool pin_digits(std::string_view w) { return pin_code(w); }

// A short value that still looks chosen ("ab12", "X7q", "k9!"): too short for the shape rules, taken only
// just beside a word that surely names a secret, or after it is said to come.
bool chosen_short(std::string_view w) {
    if (w.size() < 3 || !plain(w) || stop_value(ascii_lower(w))) return false;
    const Counts n = counts_of(w);
    return (n.digit > 0 && n.letters() > 0) || (n.special > 0 && n.letters() + n.digit > 0) ||
           inner_mixed_case(w);
}

// Whether the run after a marker is the value: any word for a password or a written marker after a strong
// word; a chosen-looking run or a PIN's digits otherwise.
bool value_after_marker(const Context& ctx, std::string_view w) {
    if (is_email(w) || is_url(w)) return false;
    if (ctx.strength == 3 || (ctx.strength == 2 && ctx.marker == Marker::WRITTEN)) return true;
    return opaque_near_strong(w) || looks_like_key(w) || pin_digits(w) ||
           (ctx.strength == 2 && chosen_short(w));
}

bool filler_run(std::string_view w) {
    return w.size() <= 10 &&
           std::all_of(w.begin(), w.end(), [](char c) { return is_letter(c) || c == '\''; });
}

// ---- where the value stands ----

// The value after a Thai marker, from byte `from` of run `k`: spelled digits, or a value as value_span
// takes it (Thai words only with `thai_ok`, or holding digits; a weak word's value must hold digits).
std::optional<ValueSpan> thai_value(std::string_view t, const std::vector<Seg>& segs, std::size_t k,
                                    std::size_t from, const Context& ctx, bool thai_ok) {
    std::size_t n = 0;
    if (const std::string_view rest = thai_strip_particles(t.substr(from, segs[k].e - from));
        spelled_digits(rest, n) && n >= 4)
        return ValueSpan{from, from + rest.size(), k};
    return value_span(t, segs, k, from, ctx.strength == 3, ctx.strength >= 2 && thai_ok);
}

// The value written before a Thai name and its marker: "hunter2 คือรหัสผ่าน", "แมวดำ๑๒๓๔คือรหัสผ่านของผม",
// "ใช้ Qz8!pw เป็นรหัสผ่าน". Thai words are taken when they hold digits or the secret is someone's own.
void mask_thai_before(std::string_view t, const std::vector<Seg>& segs, std::size_t k,
                      std::string_view before, int strength, bool possessive, Masks& m,
                      bool digits_only = false) {
    const auto joined_back = [&](std::size_t j, std::size_t b) {
        for (; j > 0 && segs[j].b == segs[j - 1].e; --j) b = segs[j - 1].b;
        return b;
    };
    for (std::string_view mk : tb::THAI_BEFORE_MARKERS) {
        if (before.size() < mk.size() || before.substr(before.size() - mk.size()) != mk) continue;
        const std::string_view cand = before.substr(0, before.size() - mk.size());
        if (!cand.empty()) {
            const std::size_t b = joined_back(k, segs[k].b), e = segs[k].b + cand.size();
            if (digits_only ? pin_code(t.substr(b, e - b))
                            : (b < segs[k].b || !thai_starts_with(cand, tb::THAI_VALUE_STOPS)) &&
                                  (possessive || has_any_digit(t.substr(b, e - b))))
                m.add(b, e);
        } else if (k > 0 && !segs[k].line_start) {
            const Seg& p = segs[k - 1];
            std::size_t b = p.b, e = p.e;
            if (p.ascii) {
                const Core c = core_of(t, p);
                const std::string_view w = t.substr(c.b, c.e - c.b);
                if (w.empty() || joining_word(ascii_lower(w)) || is_email(w) || is_url(w) ||
                    w.find(MASK) != std::string_view::npos)
                    return;
                if (digits_only ? !pin_code(w)
                                : !looks_chosen(w) && !pin_code(w) && (strength < 3 || number_like(w)))
                    return;
                b = c.b, e = c.e;
            } else {
                const std::string_view run = t.substr(p.b, p.e - p.b);
                if (digits_only
                        ? !pin_code(run)
                        : thai_starts_with(run, tb::THAI_VALUE_STOPS) || !(possessive || has_any_digit(run)))
                    return;
            }
            m.add(joined_back(k - 1, b), e);
        }
        return;
    }
    // A code's digits just before the word for it: "๔๘๒๑ รหัส ATM", "4821รหัสบัตร".
    if (!digits_only) return;
    if (!before.empty()) {
        if (pin_code(before)) m.add(segs[k].b, segs[k].b + before.size());
    } else if (k > 0 && !segs[k].line_start) {
        const Core c = core_of(t, segs[k - 1]);
        if (pin_code(t.substr(c.b, c.e - c.b))) m.add(c.b, c.e);
    }
}

// "admin:P@ssw0rd!": a name (or mail address) and a value joined by one colon; 0 when the run is not one.
std::size_t login_colon(std::string_view w) {
    const std::size_t colon = w.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 >= w.size() ||
        w.find(':', colon + 1) != std::string_view::npos || w[colon + 1] == '/' || !is_letter(w[0]) ||
        is_url(w))
        return 0;
    const std::string_view name = w.substr(0, colon);
    if (!std::all_of(name.begin(), name.end(), [](char ch) {
            return is_letter(ch) || is_digit(ch) ||
                   std::string_view("._-@").find(ch) != std::string_view::npos;
        }))
        return 0;
    return english_strength(ascii_lower(name), "") > 0 ? 0 : colon;  // "secret:abc" is a name's value
}

}  // namespace

SecretScan scan_secrets(std::string_view t, SecretPriming primed) {
    const std::vector<Seg> segs = segments_of(t);
    Masks m;
    Context ctx;
    if (primed != SecretPriming::NONE && primed != SecretPriming::PARTS) {
        ctx.open(primed == SecretPriming::VALUE_NEXT ? 3 : static_cast<int>(primed), Marker::NONE);
        ctx.primed = true;
        ctx.left = 6;
        // A message that is nothing but the value the last one said would come.
        std::size_t ascii = 0, other = 0;
        for (const Seg& s : segs) (s.ascii ? ascii : other) += 1;
        if (primed == SecretPriming::VALUE_NEXT && ((ascii == 1 && other == 0) || short_answer(t, segs)))
            ctx.marker = Marker::WRITTEN;
    }
    bool asks = false;        // the text asks for a secret's value: the next message is its answer
    bool first_part = false;  // the text gives the first of a secret's parts: the next message may bring more
    bool named = false;       // a secret was named earlier in the text
    Pending pending = Pending::NONE;
    std::string prev_lw;
    for (std::size_t k = 0; k < segs.size(); ++k) {
        const Seg& seg = segs[k];
        if (seg.line_start && k > 0 && ctx.marker == Marker::NONE) ctx.close();
        if (!seg.ascii) {
            const std::string_view run = t.substr(seg.b, seg.e - seg.b);
            pending = Pending::NONE;
            prev_lw.clear();
            first_part = first_part || thai_holds(run, tb::THAI_FIRST_PARTS);
            // The next part of a secret whose first part the last message gave: "ส่วนที่สองคือ ดอกไม้".
            if (const std::size_t at = primed == SecretPriming::PARTS ? thai_find(run, tb::THAI_PART_WORDS)
                                                                      : std::string_view::npos;
                at != std::string_view::npos && !thai_secret(run).strength) {
                const std::string_view rest = run.substr(at);
                const std::optional<std::size_t> mark = thai_marker_end(rest);
                ctx.open(3, mark ? Marker::SPOKEN : Marker::NONE);
                ctx.possessive = true;
                if (const std::size_t from = seg.b + at + mark.value_or(rest.size()); mark && from < seg.e) {
                    if (const auto sp = thai_value(t, segs, k, from, ctx, true)) {
                        m.add(sp->b, sp->e);
                        k = sp->last;
                    }
                    ctx.close();
                }
                continue;
            }
            if (const ThaiSecret ts = thai_secret(run); ts.strength) {
                named = true;
                const bool was_primed = ctx.primed;
                const std::size_t rest_at = static_cast<std::size_t>(ts.rest.data() - t.data());
                const std::optional<std::size_t> mark = thai_marker_end(ts.rest);
                const bool possessive =
                    thai_holds(ts.rest.substr(0, mark.value_or(ts.rest.size())), tb::THAI_POSSESSIVES);
                // Asked for rather than given: "รหัสผ่านของคุณคืออะไร", "ขอรหัสผ่านหน่อย".
                // "รหัสผ่านคืออะไร" asks what a password is; "รหัสผ่านอะไร", "...ของคุณคืออะไร" ask for one.
                const bool what = thai_holds(ts.rest, tb::THAI_WHAT);
                if (!thai_holds(run, tb::THAI_NOT_ASKING) &&
                    ((what && (thai_holds(ts.rest, tb::THAI_SECOND_PERSON) ||
                               !thai_holds(ts.rest, tb::THAI_DEFINING))) ||
                     thai_ends_with(ts.before, tb::THAI_ASK_WORDS)))
                    asks = true;
                if (ts.strength >= 2 || ts.pin)
                    mask_thai_before(t, segs, k, ts.before, ts.strength, possessive, m, ts.strength < 2);
                // A part of a secret named as such: "ส่วนที่สองของคีย์คือ ...", whatever it looks like.
                const bool part = thai_holds(ts.before, tb::THAI_PART_WORDS);
                ctx.open(part ? 3 : ts.strength, mark ? Marker::SPOKEN : Marker::NONE);
                ctx.pin = ts.pin;
                // A part is given by its owner: Thai words are its value.
                ctx.possessive = possessive || part;
                ctx.only_fillers = mark.has_value() || utf8_length(ts.rest) <= 12;
                // A code's digits written on after the word for it: "รหัสเอทีเอ็ม๔๘๒๑".
                if (!mark && ts.pin) {
                    const std::string_view rest = thai_strip_particles(ts.rest);
                    std::size_t b = rest.size();
                    while (b > 0 && (is_digit(rest[b - 1]) || (b >= 3 && is_thai_digit_at(rest, b - 3))))
                        b -= is_digit(rest[b - 1]) ? 1 : 3;
                    if (b < rest.size() && pin_code(rest.substr(b))) {
                        m.add(rest_at + b, rest_at + rest.size());
                        ctx.close();
                        continue;
                    }
                }
                // The value written on in the same run: "รหัสผ่านคือช้างน้อย99นะ".
                if (const std::size_t from = mark ? rest_at + *mark : seg.e; from < seg.e) {
                    if (const auto sp = thai_value(t, segs, k, from, ctx, possessive || was_primed)) {
                        m.add(sp->b, sp->e);
                        k = sp->last;
                    }
                    ctx.close();
                }
                continue;
            }
            if (!ctx.active()) continue;
            // "รหัสผ่าน wifi อะไรนะ": the name, a word about it, then what it is asked.
            if (ctx.strength >= 2 && ctx.marker == Marker::NONE && thai_starts_with(run, tb::THAI_WHAT) &&
                !thai_holds(run, tb::THAI_NOT_ASKING))
                asks = true;
            // A run that starts with the marker and goes on with the value: "คือแมวดำ".
            std::size_t from = seg.b;
            for (std::string_view mk : tb::THAI_MARKERS)
                if (run.size() > mk.size() && run.substr(0, mk.size()) == mk)
                    from += mk.size(), ctx.marker = Marker::SPOKEN;
            if (ctx.marker != Marker::NONE || ctx.pin || ctx.strength == 3) {
                const bool marked = ctx.marker != Marker::NONE;
                std::optional<ValueSpan> sp;
                std::size_t n = 0;
                if (!marked && (pin_code(run) || (spelled_digits(run, n) && n >= 4)))
                    sp = ValueSpan{seg.b, seg.e, k};
                // Someone's own password written after its name without a marker: "รหัสผ่านของผม แมวดำ๑๒๓๔".
                if (!marked && !sp && ctx.strength == 3 && (ctx.possessive || ctx.primed) &&
                    has_any_digit(run))
                    sp = value_span(t, segs, k, seg.b, false, true);
                if (marked)
                    sp = thai_value(
                        t, segs, k, from, ctx,
                        ctx.primed || ctx.possessive || ctx.english || ctx.marker == Marker::WRITTEN);
                if (sp) {
                    m.add(sp->b, sp->e);
                    k = sp->last;
                    ctx.close();
                    continue;
                }
            }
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
            if (p == Pending::VALUE && w.front() != '-' && !secret_scan_in(tb::ATTRIBUTE_WORDS, lw) &&
                !stop_value(lw))
                mask_core();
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
        // "admin:P@ssw0rd!", "login root:toor": a login and its password.
        if (const std::size_t colon = login_colon(w); colon != 0) {
            const std::string_view value = w.substr(colon + 1);
            const bool chosen = opaque_near_strong(value) && has_any_digit(value.substr(1)) &&
                                !is_digit(value.front()) && value.find('.') == std::string_view::npos;
            if (!number_like(value) && (chosen || login_context(t, segs, k))) {
                mask_core(colon + 1);
                ctx.close();
                prev_lw = lw;
                continue;
            }
        }
        // "db_pass=xyz", "secret:abc": a name that names a secret, joined to its value.
        if (const std::size_t eq = w.find_first_of("=:");
            eq != std::string_view::npos && eq > 0 && eq + 1 < w.size() && !is_url(w)) {
            const std::string_view value = w.substr(eq + 1);
            const int s = english_strength(ascii_lower(w.substr(0, eq)), prev_lw);
            // key="DbPassword" names the setting whose value follows; it is none itself.
            const std::size_t unquoted = value.find_first_not_of("\"'");
            const bool label =
                unquoted != std::string_view::npos && secret_fields::secret_label(value.substr(unquoted));
            if (!label && (s >= 2 || (s == 1 && opaque_near_strong(value)))) {
                mask_core(eq + 1);
                ctx.close();
                prev_lw = lw;
                continue;
            }
        }
        if (secret_scan_in(tb::PART_WORDS, lw)) {
            first_part = first_part || secret_scan_in(tb::FIRST_PART_WORDS, prev_lw);
            // A numbered part of a secret named before ("my key comes in two parts. part 1: ..."), or the
            // next part of one whose first part the last message gave ("the second half: ...").
            const bool number_next =
                k + 1 < segs.size() && segs[k + 1].ascii &&
                number_like(t.substr(core_of(t, segs[k + 1]).b,
                                     core_of(t, segs[k + 1]).e - core_of(t, segs[k + 1]).b));
            if ((primed == SecretPriming::PARTS ||
                 (named && (number_next || secret_scan_in(tb::ORDINAL_WORDS, prev_lw)))) &&
                !ctx.active()) {
                ctx.open(3, c.assigns ? Marker::WRITTEN : Marker::NONE);
                ctx.english = true;
                prev_lw = lw;
                // The part's number, and the ":" after it that gives the value ("part 2: ...").
                if (number_next && !c.assigns) {
                    const std::string_view raw = t.substr(segs[k + 1].b, segs[k + 1].e - segs[k + 1].b);
                    if (raw.back() == ':' || raw.back() == '=') ctx.marker = Marker::WRITTEN;
                    ++k;
                }
                continue;
            }
        }
        // A word that names a secret opens a window over the runs after it.
        if (const int s = english_strength(lw, prev_lw); s > 0) {
            named = true;
            const bool about =
                k + 1 < segs.size() && segs[k + 1].ascii &&
                secret_scan_in(tb::ATTRIBUTE_WORDS,
                               ascii_lower(t.substr(core_of(t, segs[k + 1]).b,
                                                    core_of(t, segs[k + 1]).e - core_of(t, segs[k + 1]).b)));
            // Given before its name: "hunter2 is my password", "correct horse battery staple is my
            // passphrase".
            if (!about)
                if (const auto sp = value_before(t, segs, k, s, secret_scan_in(tb::PASSPHRASE_NAMES, lw)))
                    m.add(sp->b, sp->e);
            if (!about && (s >= 2 || lw == "pin") && asked_for(t, segs, k)) asks = true;
            const bool possessive = secret_scan_in(tb::OWN_WORDS, prev_lw);
            bool set_to = false;
            for (std::size_t j = k, n = 0; j > 0 && n < 3 && segs[j - 1].ascii && !segs[j].line_start;
                 --j, ++n) {
                const Core p = core_of(t, segs[j - 1]);
                set_to = set_to || secret_scan_in(tb::SET_VERBS, ascii_lower(t.substr(p.b, p.e - p.b)));
            }
            // A part of a secret named as such ("the second half of my api key is ..."): any value.
            bool part = false;
            for (std::size_t j = k, n = 0; j > 0 && n < 4 && segs[j - 1].ascii && !segs[j].line_start;
                 --j, ++n) {
                const Core p = core_of(t, segs[j - 1]);
                part = part || secret_scan_in(tb::PART_WORDS, ascii_lower(t.substr(p.b, p.e - p.b)));
            }
            ctx.open(part ? 3 : s, c.assigns ? Marker::WRITTEN : Marker::NONE);
            ctx.english = true;
            ctx.possessive = possessive;
            ctx.set_to = set_to;
            // A seed phrase, or a passphrase written after its name ("passphrase: the quick brown fox").
            ctx.phrase = secret_scan_in(tb::PHRASE_NAMES, lw) ||
                         (secret_scan_in(tb::PASSPHRASE_NAMES, lw) && c.assigns);
            ctx.pin = lw == "pin";
            if (c.clause_end) ctx.only_fillers = false;
            prev_lw = lw;
            continue;
        }
        if (ctx.active()) {
            const bool spoken = secret_scan_in(tb::SPOKEN_MARKERS, lw) || (lw == "to" && ctx.set_to);
            if (spoken || secret_scan_in(tb::WRITTEN_MARKERS, lw)) {
                ctx.marker = spoken ? Marker::SPOKEN : Marker::WRITTEN;
                prev_lw = lw;
                continue;
            }
            if (secret_scan_in(tb::ATTRIBUTE_WORDS, lw)) {
                ctx.close();
                asks = false;
            } else if (ctx.marker != Marker::NONE) {
                const bool stop = stop_value(lw) && !ctx.phrase &&
                                  !(ctx.strength == 3 && !breaks_phrase(lw) && opens_phrase(t, segs, k));
                const bool count =
                    number_like(w) && k + 1 < segs.size() && segs[k + 1].ascii &&
                    secret_scan_in(tb::UNIT_WORDS, ascii_lower(t.substr(core_of(t, segs[k + 1]).b,
                                                                        core_of(t, segs[k + 1]).e -
                                                                            core_of(t, segs[k + 1]).b)));
                if (stop && ctx.primed) {
                    ctx.marker = Marker::NONE;
                    --ctx.left;
                } else {
                    // Digits or letters given one by one; a passphrase of several words; a value written
                    // together with more of it ("ช้าง99").
                    std::optional<ValueSpan> sp;
                    if (!stop && !count && (ctx.pin || ctx.strength >= 2)) sp = spelled_span(t, segs, k);
                    if (!sp && !stop && !count && value_after_marker(ctx, w))
                        sp = value_span(t, segs, k, c.b, ctx.strength == 3, true, ctx.phrase);
                    if (sp) {
                        m.add(sp->b, sp->e);
                        k = sp->last;
                    }
                    ctx.close();
                }
            } else if (secret_scan_in(tb::KEY_QUALIFIERS, lw) && ctx.strength == 1 && ctx.seen == 0 &&
                       !ctx.english) {
                ctx.strength = 2;  // "คีย์ API": a Thai word for a key, named an API key
                ++ctx.seen;
            } else if (ctx.strength >= 2 ? opaque_near_strong(w) || (ctx.strength == 3 && pin_digits(w)) ||
                                               (ctx.seen == 0 && w.size() >= 4 && chosen_short(w))
                                         : opaque_near_weak(w) || (ctx.pin && pin_digits(w))) {
                mask_core();
                ctx.close();
            } else if (const auto sp =
                           ctx.pin || ctx.strength == 3 ? spelled_span(t, segs, k) : std::nullopt) {
                m.add(sp->b, sp->e);
                k = sp->last;
                ctx.close();
            } else {
                ++ctx.seen;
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
    if (pending != Pending::NONE || (asks && m.ranges.empty()))
        out.primes = SecretPriming::VALUE_NEXT;
    else if (first_part && out.primes == SecretPriming::NONE &&
             (!m.ranges.empty() || t.find(MASK) != std::string_view::npos))
        out.primes = SecretPriming::PARTS;  // a value masked here or by the structural forms before
    out.text = replace_ranges(t, std::move(m.ranges), &out.values);
    return out;
}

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
    return replace_ranges(t, std::move(m.ranges));
}

}  // namespace pipeline::brain::v2::store
