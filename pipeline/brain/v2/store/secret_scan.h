#pragma once
// Secrets found by where they stand and what they look like, not by a list of issuers' shapes: a value
// beside a word that names a secret (English or Thai: "password", "api key", "รหัสผ่าน", "โทเค็น"), the value
// of an option whose name names one ("--api-key=...", "--password x", "-u admin:pw", "-pS3cr3t"), the
// userinfo of a URL of any scheme ("redis://:pw@host"), and opaque high-entropy runs (base64, hex, bot
// tokens) wherever they stand. A message that names a secret and stops before its value primes the next
// message of the same session.
//
// Pure; any thread. Used by secret_mask, which adds the structural forms (settings lines, JSON fields,
// headers, key blocks) and the per-session memory.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pipeline::brain::v2::store {

// What the previous message of a session announced: a secret named weakly ("the key"), strongly ("the
// token"), a password ("I forgot my password"), a value said to come next ("my api key is", "-p"), or a
// secret given in parts of which the first came ("the first half of my token: ..."). A value sent alone
// after VALUE_NEXT is masked in any shape; otherwise only an opaque one; after PARTS, the value a part
// word gives ("the second half: ...", "ส่วนที่สองคือ ...").
enum class SecretPriming { NONE = 0, WEAK = 1, STRONG = 2, PASSWORD = 3, VALUE_NEXT = 4, PARTS = 5 };

struct SecretScan {
    std::string text;                            // the text with each secret value replaced by "***"
    std::vector<std::string> values;             // the values masked, in order
    SecretPriming primes = SecretPriming::NONE;  // the text ends naming a secret whose value is yet to come
};

// Scans `text`; `primed` is what the session's previous message announced.
SecretScan scan_secrets(std::string_view text, SecretPriming primed = SecretPriming::NONE);

// True for a run that looks random enough to be a key whatever stands beside it: long base64 or URL-safe
// runs mixing letter cases and digits, long hex runs, "<digits>:<base64>" bot tokens. Words joined in code
// ("get_user_by_id", "SomeLongClassName"), numbers, paths and URLs never are.
bool looks_like_key(std::string_view run);

// True for a value chosen rather than spoken: letters with digits or marks, mixed case inside, or a key's
// shape. A plain word ("sunshine") is not, though it may still be someone's password.
bool looks_chosen(std::string_view value);

// `text` with every run (or piece of a run between quotes, "=", ":" and brackets) that `known` names
// replaced by "***".
std::string mask_known_values(std::string_view text, const std::function<bool(std::string_view)>& known);

}  // namespace pipeline::brain::v2::store
