#include "pipeline/brain/v2/store/secret_mask.h"

#include <algorithm>
#include <array>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/hash.h"
#include "common/log.h"
#include "common/log_filter.h"
#include "common/regex.h"
#include "common/text.h"
#include "pipeline/brain/v2/store/secret_fields.h"
#include "pipeline/brain/v2/store/secret_mask_tables.h"
#include "pipeline/brain/v2/store/secret_scan.h"

namespace pipeline::brain::v2::store {

namespace {

namespace st = secret_tables;

constexpr std::string_view MASK = "***";

bool secret_mask_is_upper(char c) { return c >= 'A' && c <= 'Z'; }

bool secret_mask_field_names_secret(std::string_view key) { return secret_fields::field_names_secret(key); }

bool secret_mask_names_password(std::string_view key) { return secret_fields::names_password(key); }

// A KEY=value key: one that names a secret anywhere in it, or a setting's name (upper-case words joined by
// "_", "DB_HOST"), never a lone letter of a sum.
bool secret_mask_assignment_names_secret(std::string_view key) {
    const std::string lowered = common::lower(std::string(key));
    if (std::any_of(st::SECRET_KEY_WORDS.begin(), st::SECRET_KEY_WORDS.end(),
                    [&](std::string_view w) { return lowered.find(w) != std::string::npos; }))
        return true;
    const bool upper = std::all_of(key.begin(), key.end(), [](char c) {
        return secret_mask_is_upper(c) || (c >= '0' && c <= '9') || c == '_';
    });
    return upper && key.find('_') != std::string_view::npos;
}

// Every pattern, compiled once for the life of the process (a compiled Regex is immutable and shared).
struct SecretPatterns {
    common::Regex pem{st::PEM_BLOCK};
    common::Regex url{st::URL_CREDENTIALS, common::RE_IGNORECASE};
    common::Regex email{st::EMAIL_CREDENTIALS};
    common::Regex auth{st::AUTH_HEADER};
    common::Regex bearer{st::BEARER_TOKEN};
    common::Regex quoted{st::QUOTED_FIELD};
    common::Regex colon{st::COLON_FIELD};
    common::Regex assignment{st::ASSIGNMENT};
    std::vector<std::unique_ptr<common::Regex>> shapes;
    SecretPatterns() {
        for (std::string_view p : st::TOKEN_SHAPES) shapes.push_back(std::make_unique<common::Regex>(p));
    }
};

const SecretPatterns& secret_patterns() {
    static const SecretPatterns* p = new SecretPatterns();
    return *p;
}

bool secret_mask_is_masked(std::string_view value) {
    return value == MASK || value == "\"***\"" || value == "'***'";
}

bool secret_mask_is_scheme(std::string_view value) {
    const std::string v = common::lower(std::string(value));
    return std::find(st::AUTH_SCHEMES.begin(), st::AUTH_SCHEMES.end(), v) != st::AUTH_SCHEMES.end();
}

// Replaces each match for which `keep` gives a text with that text; a match it declines stays.
std::string secret_mask_replace(const std::string& text, const common::Regex& re,
                                const std::function<std::optional<std::string>(const common::Match&)>& keep) {
    std::string out;
    std::size_t from = 0;
    for (const common::Match& m : re.finditer(text)) {
        std::optional<std::string> replacement = keep(m);
        if (!replacement) continue;
        out.append(text, from, m.start(0) - from);
        out += *replacement;
        from = m.end(0);
    }
    out.append(text, from, std::string::npos);
    return out;
}

// KEY=value fields. A password's bare value with words after it is a field of a connection string, which
// runs to its ";" ("Password=p4ss w0rd;"), or a passphrase the scan takes whole ("password = correct horse
// battery staple"); every other field is `field`'s.
std::string secret_mask_assignments(const std::string& text, const common::Regex& re,
                                    const std::function<std::optional<std::string>(const common::Match&)>& field,
                                    std::vector<std::string>& values) {
    std::string out;
    std::size_t from = 0;
    for (const common::Match& m : re.finditer(text)) {
        if (m.start(0) < from) continue;  // inside a field already taken whole
        const std::string value = m.str(3);
        const std::size_t end = m.end(0);
        const bool bare = !value.empty() && value.front() != '"' && value.front() != '\'';
        const bool words_follow =
            end + 1 < text.size() && text[end] == ' ' && text[end + 1] != ' ' && text[end + 1] != '\n';
        std::optional<std::string> replacement;
        std::size_t upto = end;
        if (bare && words_follow && secret_mask_names_password(m.str(2))) {
            const std::size_t semi = text.find(';', end), line = text.find('\n', end);
            const bool field_of_string = m.start(0) > 0 && text[m.start(0) - 1] == ';' && semi != std::string::npos &&
                                         semi < line && text.find('=', end) > semi;
            if (!field_of_string) continue;
            values.push_back(value + text.substr(end, semi - end));
            replacement = m.str(1) + std::string(MASK);
            upto = semi;
        } else {
            replacement = field(m);
        }
        if (!replacement) continue;
        out.append(text, from, m.start(0) - from);
        out += *replacement;
        from = upto;
    }
    out.append(text, from, std::string::npos);
    return out;
}

// The structural forms; each value masked is added to `values`.
std::string secret_mask_all(std::string text, std::vector<std::string>& values) {
    const auto masked_after = [&values](std::size_t kept) {
        return [kept, &values](const common::Match& m) -> std::optional<std::string> {
            if (m.str(kept + 1).rfind(MASK, 0) == 0) return std::nullopt;
            values.push_back(m.str(kept + 1));
            return m.str(kept) + std::string(MASK);
        };
    };
    const SecretPatterns& px = secret_patterns();
    text = secret_mask_replace(text, px.pem, [](const common::Match&) {
        return std::optional<std::string>("-----BEGIN PRIVATE KEY-----***-----END PRIVATE KEY-----");
    });
    text = secret_fields::mask_structured(std::move(text), values);
    text = secret_mask_replace(text, px.url, masked_after(1));
    text = secret_mask_replace(text, px.email, masked_after(1));
    text = secret_mask_replace(text, px.auth, masked_after(1));
    text = secret_mask_replace(text, px.bearer, masked_after(1));
    // A JSON or YAML field's value keeps its quotes (a settings line's does not); an authorization scheme ("Bearer" before its masked token) is no
    // value of its own.
    const auto field = [&values](bool (*names)(std::string_view), bool keep_quotes = true) {
        return [names, keep_quotes, &values](const common::Match& m) -> std::optional<std::string> {
            const std::string value = m.str(3);
            if (!names(m.str(2)) || secret_mask_is_masked(value) || secret_mask_is_scheme(value)) return std::nullopt;
            const bool quoted_value = value.size() >= 2 && (value.front() == '"' || value.front() == '\'');
            // key="DbPassword" names the setting whose value follows; it is none itself.
            if (common::lower(m.str(2)) == "key" &&
                secret_fields::secret_label(quoted_value ? value.substr(1, value.size() - 2) : value))
                return std::nullopt;
            values.push_back(quoted_value ? value.substr(1, value.size() - 2) : value);
            const bool quoted =
                keep_quotes && value.size() >= 2 && (value.front() == '"' || value.front() == '\'');
            return quoted ? m.str(1) + value.front() + std::string(MASK) + value.front() : m.str(1) + std::string(MASK);
        };
    };
    text = secret_mask_replace(text, px.quoted, field(secret_mask_field_names_secret));
    // A password's value written bare with more words after it may be a passphrase: the scan takes it whole.
    text = secret_mask_replace(text, px.colon, [&](const common::Match& m) -> std::optional<std::string> {
        const std::string value = m.str(3);
        const bool bare = !value.empty() && value.front() != '"' && value.front() != '\'';
        if (bare && secret_mask_names_password(m.str(2)) && m.end(0) + 1 < text.size() && text[m.end(0)] == ' ' &&
            text[m.end(0) + 1] != ' ' && text[m.end(0) + 1] != '\n')
            return std::nullopt;
        return field(secret_mask_field_names_secret)(m);
    });
    text = secret_mask_assignments(text, px.assignment, field(secret_mask_assignment_names_secret, false), values);
    for (const auto& shape : px.shapes) {
        text = secret_mask_replace(text, *shape, [&values](const common::Match& m) {
            values.push_back(m.str(0).substr(m.str(1).size()));
            return std::optional<std::string>(m.str(1) + std::string(MASK));
        });
    }
    return text;
}

// A value is known in any letter case: "HUNTER2X9" said again is the same secret.
std::string value_digest(std::string_view v) { return common::sha256_hex(common::lower(std::string(v))); }

// A value short or plain enough to stand in ordinary text ("1234", "admin", "sunshine") is not remembered:
// masking it in every later message, anyone's, would break sums and words.
bool secret_mask_rememberable(std::string_view v) {
    if (v.size() < 6 || v.find(MASK) != std::string_view::npos) return false;
    return looks_chosen(v);
}

}  // namespace

SecretMasker::SecretMasker(std::size_t max_sessions, std::size_t max_values, std::size_t max_messages)
    : max_sessions_(max_sessions), max_values_(max_values), max_messages_(max_messages) {}

std::string SecretMasker::mask(std::string_view text_in, std::string_view session) {
    std::vector<std::string> values;
    std::string text;
    SecretPriming primed = SecretPriming::NONE;
    const std::string digest = common::sha256_hex(text_in);
    {
        std::lock_guard lock(mu_);
        // A message masked before is masked as it was then: what its session said before it stays known. It
        // is the session's next message all the same, so an announcement waiting for it is spent.
        if (auto it = masked_.find(digest); it != masked_.end()) {
            if (!session.empty()) primed_.erase(std::string(session));
            return it->second;
        }
    }
    if (!session.empty()) {
        std::lock_guard lock(mu_);
        if (auto it = primed_.find(std::string(session)); it != primed_.end()) {
            primed = it->second;
            primed_.erase(it);
        }
    }
    SecretPriming primes = SecretPriming::NONE;
    try {
        text = secret_mask_all(std::string(text_in), values);
        SecretScan scan = scan_secrets(text, primed);
        text = std::move(scan.text);
        primes = scan.primes;
        values.insert(values.end(), scan.values.begin(), scan.values.end());
    } catch (const std::exception& e) {
        // A text that runs a pattern into its match limit is hostile or huge: nothing of it may pass
        // unmasked, so none of it passes.
        common::logger("cognara.v2.brain").warn("Secret masking gave up on a text of {} bytes: {}", text_in.size(),
                                               e.what());
        return std::string(MASK);
    }
    std::lock_guard lock(mu_);
    // A value seen once is masked wherever it comes back: in a reply that quotes it, a learning call that
    // passes the raw message again, a later message that names it without its context.
    if (!known_.empty()) {
        text = mask_known_values(
            text, [this](std::string_view run) { return known_.count(value_digest(run)) > 0; });
    }
    for (const std::string& v : values) {
        if (!secret_mask_rememberable(v)) continue;
        if (known_.insert(value_digest(v)).second) known_order_.push_back(value_digest(v));
        while (known_order_.size() > max_values_) {
            known_.erase(known_order_.front());
            known_order_.pop_front();
        }
    }
    if (!session.empty() && primes != SecretPriming::NONE) {
        if (primed_.emplace(std::string(session), primes).second) primed_order_.emplace_back(session);
        else primed_[std::string(session)] = primes;
        while (primed_order_.size() > max_sessions_) {
            primed_.erase(primed_order_.front());
            primed_order_.pop_front();
        }
    }
    if (text != text_in && masked_.emplace(digest, text).second) {
        masked_order_.push_back(digest);
        while (masked_order_.size() > max_messages_) {
            masked_.erase(masked_order_.front());
            masked_order_.pop_front();
        }
    }
    return text;
}

std::string SecretMasker::mask_known(std::string_view text) {
    std::lock_guard lock(mu_);
    if (known_.empty()) return std::string(text);
    return mask_known_values(text,
                             [this](std::string_view run) { return known_.count(value_digest(run)) > 0; });
}

SecretMasker& get_secret_masker() {
    static SecretMasker* masker = new SecretMasker();
    return *masker;
}

std::string mask_secrets(std::string_view text) { return get_secret_masker().mask(text); }

std::string mask_secrets(std::string_view text, std::string_view session) {
    return get_secret_masker().mask(text, session);
}

bool holds_secret(std::string_view text) { return mask_secrets(text) != text; }

namespace {

// The brain's loggers (both engines, the cognitive layer, the node's brain layer and bridge): every line
// passes the masker, whichever door its text came through. Other loggers print hashes and keys' ids the
// node needs to show.
std::string secret_mask_log_filter(std::string_view logger_name, std::string_view message) {
    static constexpr std::array<std::string_view, 6> brain_loggers = {"cognara.", "plovex.", "pipeline.brain.",
                                                                     "causal_engine", "velk.brain.", "velk.bridge"};
    const bool brain = std::any_of(brain_loggers.begin(), brain_loggers.end(),
                                   [&](std::string_view p) { return logger_name.substr(0, p.size()) == p; });
    return brain ? mask_secrets(message) : std::string(message);
}

// Installed when the masker is linked into a program, before any brain code runs.
[[maybe_unused]] const bool secret_mask_log_filter_installed = [] {
    common::set_log_filter(&secret_mask_log_filter);
    return true;
}();

}  // namespace

}  // namespace pipeline::brain::v2::store
