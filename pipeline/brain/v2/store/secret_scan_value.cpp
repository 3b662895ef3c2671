#include <algorithm>
#include <array>

#include "pipeline/brain/v2/store/secret_scan_detail.h"
#include "pipeline/brain/v2/store/secret_scan_tables.h"

namespace pipeline::brain::v2::store::secret_scan_detail {

namespace tb = secret_scan_tables;

namespace {

constexpr std::size_t MAX_VALUE_WORDS = 24;  // a wallet's seed phrase

bool adjacent(const std::vector<Seg>& segs, std::size_t i) { return i > 0 && segs[i].b == segs[i - 1].e; }

// The earliest place in `run` (after its start) where a Thai clause word begins.
std::size_t thai_clause_cut(std::string_view run) {
    std::size_t cut = run.size();
    for (std::string_view w : tb::THAI_CLAUSE_WORDS)
        if (const std::size_t p = run.find(w, 1); p != std::string_view::npos) cut = std::min(cut, p);
    return cut;
}

}  // namespace

bool joining_word(std::string_view lw) {
    return stop_value(lw) || secret_scan_in(tb::FUNCTION_WORDS, lw) ||
           secret_scan_in(tb::SPOKEN_MARKERS, lw) || secret_scan_in(tb::ATTRIBUTE_WORDS, lw);
}

bool breaks_phrase(std::string_view lw) {
    return secret_scan_in(tb::PHRASE_BREAKS, lw) || secret_scan_in(tb::FUNCTION_WORDS, lw) ||
           secret_scan_in(tb::SPOKEN_MARKERS, lw) || secret_scan_in(tb::BEFORE_MARKERS, lw) ||
           secret_scan_in(tb::ATTRIBUTE_WORDS, lw);
}

bool opens_phrase(std::string_view t, const std::vector<Seg>& segs, std::size_t k) {
    if (!segs[k].ascii || core_of(t, segs[k]).clause_end) return false;
    std::size_t following = 0;
    for (std::size_t i = k + 1; i < segs.size() && !segs[i].line_start && segs[i].ascii; ++i) {
        const Core c = core_of(t, segs[i]);
        const std::string lw = ascii_lower(t.substr(c.b, c.e - c.b));
        if (lw.empty() || joining_word(lw)) break;
        ++following;
        if (c.clause_end) break;
    }
    return following >= 2;
}

bool is_thai_digit_at(std::string_view s, std::size_t i) {
    return i + 2 < s.size() && static_cast<unsigned char>(s[i]) == 0xE0 &&
           static_cast<unsigned char>(s[i + 1]) == 0xB9 && static_cast<unsigned char>(s[i + 2]) >= 0x90 &&
           static_cast<unsigned char>(s[i + 2]) <= 0x99;
}

bool has_any_digit(std::string_view w) {
    for (std::size_t i = 0; i < w.size(); ++i)
        if (is_digit(w[i]) || is_thai_digit_at(w, i)) return true;
    return false;
}

bool pin_code(std::string_view w) {
    std::size_t digits = 0;
    for (std::size_t i = 0; i < w.size();) {
        if (is_digit(w[i])) {
            ++digits, ++i;
        } else if (is_thai_digit_at(w, i)) {
            ++digits, i += 3;
        } else {
            return false;
        }
    }
    return digits >= 4;
}

bool spelled_digits(std::string_view run, std::size_t& count) {
    count = 0;
    if (secret_scan_in(tb::NUMBER_WORDS, ascii_lower(run))) return count = 1, true;
    // Thai digits spelled together: cover the run with the digit words, longest first at each place.
    std::size_t i = 0;
    while (i < run.size()) {
        std::size_t best = 0;
        for (std::string_view w : tb::THAI_NUMBER_WORDS)
            if (run.substr(i, w.size()) == w) best = std::max(best, w.size());
        if (best == 0) return false;
        i += best, ++count;
    }
    return count > 0;
}

std::string_view thai_strip_particles(std::string_view run) {
    for (bool again = true; again && !run.empty();) {
        again = false;
        for (std::string_view p : tb::THAI_PARTICLES) {
            if (run.size() > p.size() && run.substr(run.size() - p.size()) == p) {
                run.remove_suffix(p.size());
                again = true;
                break;
            }
        }
    }
    return run;
}

std::optional<ValueSpan> value_span(std::string_view t, const std::vector<Seg>& segs, std::size_t k,
                                    std::size_t from, bool several, bool thai_ok, bool whole_clause) {
    std::optional<ValueSpan> out;
    std::size_t words = 0;
    bool thai = false;
    for (std::size_t i = k; i < segs.size(); ++i) {
        const Seg& seg = segs[i];
        if (i > k && !adjacent(segs, i)) {
            if (!several || seg.line_start || ++words >= MAX_VALUE_WORDS) break;
        }
        bool done = false;
        std::size_t b = 0, e = 0;
        if (seg.ascii) {
            const Core c = core_of(t, seg);
            b = std::max(c.b, i == k ? from : c.b), e = c.e;
            const std::string_view w = t.substr(b, e - b);
            // A mark that stands between the words (a bracket, a quote) belongs to no value.
            if (w.empty() || w.find(MASK) != std::string_view::npos) break;
            const std::string lw = ascii_lower(w);
            if (!whole_clause && i == k && joining_word(lw) &&
                !(several && !breaks_phrase(lw) && opens_phrase(t, segs, i)))
                break;
            if (!whole_clause && i > k && !adjacent(segs, i) && breaks_phrase(lw)) break;
            done = c.clause_end;
        } else {
            b = i == k ? from : seg.b;
            std::string_view run = t.substr(b, seg.e - b);
            if (thai_starts_with(run, tb::THAI_VALUE_STOPS) || thai_starts_with(run, tb::THAI_PARTICLES) ||
                thai_starts_with(run, tb::THAI_CLAUSE_WORDS))
                break;
            const std::size_t cut = thai_clause_cut(run);
            done = cut < run.size();
            const std::string_view kept = thai_strip_particles(run.substr(0, cut));
            done = done || kept.size() < run.size();
            if (kept.empty()) break;
            e = b + kept.size();
            thai = true;
        }
        if (!out) out = ValueSpan{b, e, i};
        out->e = e, out->last = i;
        if (done) break;
    }
    // Thai words after a name that is nobody's in particular may be a sentence about it, not its value.
    if (out && thai && !thai_ok && !has_any_digit(t.substr(out->b, out->e - out->b))) return std::nullopt;
    return out;
}

std::optional<ValueSpan> spelled_span(std::string_view t, const std::vector<Seg>& segs, std::size_t k) {
    std::optional<ValueSpan> out;
    std::size_t given = 0;
    for (std::size_t i = k; i < segs.size(); ++i) {
        if (i > k && segs[i].line_start) break;
        const Core c = segs[i].ascii ? core_of(t, segs[i]) : Core{segs[i].b, segs[i].e, false, false};
        const std::string_view w = t.substr(c.b, c.e - c.b);
        std::size_t n = 0;
        const bool one = w.size() == 1 && (is_letter(w[0]) || is_digit(w[0]));
        if (!one && !(w.size() == 3 && is_thai_digit_at(w, 0)) && !spelled_digits(w, n)) break;
        given += one || n == 0 ? 1 : n;
        if (!out) out = ValueSpan{c.b, c.e, i};
        out->e = c.e, out->last = i;
        if (c.clause_end) break;
    }
    if (given < 4) return std::nullopt;
    return out;
}

std::optional<ValueSpan> value_before(std::string_view t, const std::vector<Seg>& segs, std::size_t k,
                                      int strength, bool phrase) {
    // Back over a few words that say whose secret it is ("my wifi"), to the marker.
    std::size_t j = k;
    std::string marker;
    for (std::size_t skipped = 0; j > 0 && marker.empty();) {
        if (segs[j].line_start) return std::nullopt;
        --j;
        if (!segs[j].ascii) return std::nullopt;
        const Core c = core_of(t, segs[j]);
        const std::string lw = ascii_lower(t.substr(c.b, c.e - c.b));
        if (c.clause_end || c.assigns) return std::nullopt;
        if (secret_scan_in(tb::BEFORE_MARKERS, lw)) {
            marker = lw;
        } else if (++skipped > 3 ||
                   !std::all_of(lw.begin(), lw.end(), [](char ch) { return is_letter(ch) || ch == '\''; })) {
            return std::nullopt;
        }
    }
    if (marker.empty() || j == 0 || segs[j].line_start) return std::nullopt;
    const std::size_t i = j - 1;
    if (!segs[i].ascii) return std::nullopt;
    const Core c = core_of(t, segs[i]);
    const std::string_view w = t.substr(c.b, c.e - c.b);
    const std::string lw = ascii_lower(w);
    if (w.empty() || c.clause_end || c.assigns || w.find(MASK) != std::string_view::npos ||
        joining_word(lw) || is_email(w) || is_url(w))
        return std::nullopt;
    // After "is" a password may be any word; otherwise, or after "as", it must look chosen.
    const bool chosen = looks_chosen(w) || pin_code(w);
    if (!chosen && (strength < 3 || marker == "as" || number_like(w))) return std::nullopt;
    ValueSpan out{c.b, c.e, i};
    // The runs written together with it ("ช้าง99"), and for a passphrase the words before it.
    for (std::size_t m = i, words = 0; m > 0; --m) {
        const bool joined = adjacent(segs, m);
        if (!joined && (!phrase || segs[m].line_start || ++words >= MAX_VALUE_WORDS)) break;
        if (!segs[m - 1].ascii) {
            if (!joined) break;
            out.b = segs[m - 1].b;
            continue;
        }
        const Core p = core_of(t, segs[m - 1]);
        const std::string plw = ascii_lower(t.substr(p.b, p.e - p.b));
        if (p.clause_end || p.assigns || plw.empty() || (!joined && breaks_phrase(plw))) break;
        out.b = p.b;
    }
    return out;
}

bool login_context(std::string_view t, const std::vector<Seg>& segs, std::size_t k) {
    for (std::size_t j = k, seen = 0; j > 0 && seen < 4 && !segs[j].line_start; ++seen) {
        --j;
        const std::string_view run = t.substr(segs[j].b, segs[j].e - segs[j].b);
        if (!segs[j].ascii ? thai_holds(run, tb::THAI_LOGIN_WORDS) : [&] {
                const Core c = core_of(t, segs[j]);
                return secret_scan_in(tb::LOGIN_WORDS, ascii_lower(t.substr(c.b, c.e - c.b)));
            }())
            return true;
    }
    return false;
}

bool short_answer(std::string_view t, const std::vector<Seg>& segs) {
    if (segs.empty() || segs.size() > 8 || t.find('?') != std::string_view::npos) return false;
    const Seg& first = segs.front();
    if (!first.ascii) {
        const std::string_view run = t.substr(first.b, first.e - first.b);
        return !thai_starts_with(run, tb::THAI_VALUE_STOPS) && !thai_starts_with(run, tb::THAI_PARTICLES) &&
               !thai_holds(run, tb::THAI_NOT_ASKING);
    }
    const Core c = core_of(t, first);
    const std::string lw = ascii_lower(t.substr(c.b, c.e - c.b));
    return !lw.empty() && (!joining_word(lw) || (!breaks_phrase(lw) && opens_phrase(t, segs, 0)));
}

bool asked_for(std::string_view t, const std::vector<Seg>& segs, std::size_t k) {
    bool at_end = core_of(t, segs[k]).clause_end || k + 1 == segs.size() || segs[k + 1].line_start;
    if (!at_end) {
        const Seg& n = segs[k + 1];
        const std::string_view run = t.substr(n.b, n.e - n.b);
        const Core c = core_of(t, n);
        const std::string lw = ascii_lower(t.substr(c.b, c.e - c.b));
        at_end = n.ascii ? secret_scan_in(tb::ASK_ENDINGS, lw) : thai_starts_with(run, tb::THAI_PARTICLES);
    }
    if (!at_end) return false;
    bool ask = false, bare = true;
    for (std::size_t j = k, seen = 0; j > 0 && seen < 4 && !segs[j].line_start; ++seen) {
        --j;
        if (!segs[j].ascii) break;
        const Core c = core_of(t, segs[j]);
        const std::string lw = ascii_lower(t.substr(c.b, c.e - c.b));
        if (secret_scan_in(tb::ABOUT_WORDS, lw)) return false;
        if (c.clause_end) break;
        ask = ask || secret_scan_in(tb::ASK_WORDS, lw);
        bare = bare && secret_scan_in(tb::BARE_ASK_WORDS, lw);
    }
    // An asking word before it, or nothing but "your" or "the" ("your password?", "password please").
    return ask || bare;
}

}  // namespace pipeline::brain::v2::store::secret_scan_detail
