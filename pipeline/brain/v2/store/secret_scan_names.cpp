// The words that name a secret, in English and Thai: how surely each names one, and where a Thai one
// stands in its run.

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/brain/v2/store/secret_scan_detail.h"
#include "pipeline/brain/v2/store/secret_scan_tables.h"

namespace pipeline::brain::v2::store::secret_scan_detail {

namespace tb = secret_scan_tables;

int english_strength(std::string_view lw, std::string_view prev_lw) {
    std::string joined;
    for (char c : lw)
        if (c != '_' && c != '-' && c != '.') joined += c;
    if (secret_scan_in(tb::PASSWORD_WORDS, joined)) return 3;
    if (secret_scan_in(tb::STRONG_WORDS, joined)) return 2;
    // "seed phrase", "recovery phrase": a passphrase of many words.
    if (secret_scan_in(tb::PHRASE_NAMES, lw) && secret_scan_in(tb::PHRASE_QUALIFIERS, prev_lw)) return 3;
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
        // "wifi pass", "email pass": a password, where "bus pass" and "hall pass" are none.
        if (parts[0] == "pass" && secret_scan_in(tb::PASS_QUALIFIERS, prev_lw)) return 3;
        return 1;
    }
    return 0;
}

ThaiSecret thai_secret(std::string_view run) {
    ThaiSecret best;
    std::size_t best_end = 0;
    for (std::string_view w : tb::THAI_STRONG_WORDS) {
        const int strength = secret_scan_in(tb::THAI_PASSWORD_WORDS, w) ? 3 : 2;
        for (std::size_t p = run.find(w); p != std::string_view::npos; p = run.find(w, p + 1)) {
            if (p + w.size() >= best_end)
                best = {strength, run.substr(0, p), {}, false}, best_end = p + w.size();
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
                    best = {1, run.substr(0, p), {}, w == "รหัส" || w == "พิน"}, best_end = p + w.size();
            }
        }
    }
    if (best.strength) best.rest = run.substr(best_end);
    return best;
}

// Where the first Thai marker after a secret's name ends ("ของผมคือ|"), when only a few words come before it.
std::optional<std::size_t> thai_marker_end(std::string_view rest) {
    std::optional<std::size_t> best;
    for (std::string_view m : tb::THAI_MARKERS) {
        const std::size_t p = rest.find(m);
        if (p == std::string_view::npos || p > 36) continue;  // twelve Thai letters
        if (!best || p + m.size() < *best) best = p + m.size();
    }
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

}  // namespace pipeline::brain::v2::store::secret_scan_detail
