#include "pipeline/brain/v2/store/secret_scan.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <optional>
#include <utility>

#include "pipeline/brain/v2/store/secret_scan_detail.h"
#include "pipeline/brain/v2/store/secret_scan_tables.h"

namespace pipeline::brain::v2::store {

namespace {

namespace tb = secret_scan_tables;

using namespace secret_scan_detail;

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
    bool pin = false;       // a word for a code of digits ("รหัส ATM 4821")
};

ThaiSecret thai_secret(std::string_view run) {
    ThaiSecret best;
    std::size_t best_end = 0;
    for (std::string_view w : tb::THAI_STRONG_WORDS) {
        const int strength = secret_scan_in(tb::THAI_PASSWORD_WORDS, w) ? 3 : 2;
        for (std::size_t p = run.find(w); p != std::string_view::npos; p = run.find(w, p + 1)) {
            if (p + w.size() >= best_end) best = {strength, {}, false}, best_end = p + w.size();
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
                if (!not_secret && p + w.size() >= best_end)
                    best = {1, {}, w == "รหัส" || w == "พิน"}, best_end = p + w.size();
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
    bool pin = false;     // the word names a code of digits ("pin", "รหัส")
    void open(int s, Marker m) { *this = Context{s, m, 4, true, false, false}; }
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
                ctx.pin = ts.pin;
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
            if (p == Pending::VALUE && w.front() != '-' && !secret_scan_in(tb::ATTRIBUTE_WORDS, lw) &&
                !secret_scan_in(tb::STOP_VALUES, lw))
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
            ctx.pin = lw == "pin";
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
                                         : opaque_near_weak(w) || (ctx.pin && pin_digits(w))) {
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
