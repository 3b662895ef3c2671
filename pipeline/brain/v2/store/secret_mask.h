#pragma once
// Secrets a user pastes into a message, in every common form: settings lines (KEY=value, export KEY = value,
// a quoted value over several lines), "Authorization: Bearer ..." and other credential headers, JSON, YAML
// and dictionary fields whose key names a secret ("api_key", "token", "client_secret", ...), private-key
// blocks, credentials inside a URL, the well-known token shapes (kept with their issuer's prefix), and
// everything secret_scan finds by context and shape (a value beside "password" / "รหัสผ่าน", option values,
// opaque high-entropy runs, a key sent in the message after the one that announced it).
// Each value is replaced by "***" before the message reaches any outside service, log, state file or
// reply; the words around it, and sums such as "x=5", stay as they were.
//
// Any thread. Both brain engines call it at their doors.

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "pipeline/brain/v2/store/secret_scan.h"

namespace pipeline::brain::v2::store {

// The masker with its memory: which session's last message named a secret still to come (so the value sent
// alone in the next message is masked), digests of the values it has masked (so a value is masked
// wherever it comes back), and the masked form of each message it changed, under its digest (so the same
// message passed again by a later door without its session, a learning call or a log line, is masked as the
// turn's entrance masked it). Only SHA-256 digests of values and messages are kept, never the values; every
// memory is bounded, the oldest forgotten first. Any thread.
class SecretMasker {
  public:
    explicit SecretMasker(std::size_t max_sessions = 4096, std::size_t max_values = 4096,
                          std::size_t max_messages = 1024);
    // The text with every secret masked; `session` (empty: none) keys the memory of a split secret.
    std::string mask(std::string_view text, std::string_view session = {});
    // Only the values masked before: for replies and other text the brain made itself.
    std::string mask_known(std::string_view text);

  private:
    const std::size_t max_sessions_, max_values_, max_messages_;
    std::mutex mu_;  // guards primed_, primed_order_, known_, known_order_, masked_, masked_order_
    std::unordered_map<std::string, SecretPriming> primed_;
    std::deque<std::string> primed_order_;
    std::unordered_set<std::string> known_;
    std::deque<std::string> known_order_;
    std::unordered_map<std::string, std::string> masked_;  // digest of a message -> its masked form
    std::deque<std::string> masked_order_;
};

// The process's masker, used by both engines' doors; made on first use, never destroyed.
SecretMasker& get_secret_masker();

// The text with every secret value masked ("OPENAI_API_KEY=***", "Authorization: Bearer ***",
// "ghp_***"). Text that holds none comes back unchanged; invalid UTF-8 is passed over as it stands.
std::string mask_secrets(std::string_view text);
// The same within one conversation: a message that names a secret and stops ("my password is") makes the
// next message of `session` mask the value it brings alone.
std::string mask_secrets(std::string_view text, std::string_view session);

// True when `text` holds a secret that mask_secrets would mask.
bool holds_secret(std::string_view text);

}  // namespace pipeline::brain::v2::store
