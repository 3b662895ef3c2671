/*
 * Creates, lists and checks API keys kept in one JSON object that maps each key's SHA-256 hex to
 * its entry. No copy is held in memory: create() reads the whole file, adds an entry and writes it
 * back under the mutex, while list() and verify() read without the mutex and count on the atomic
 * write to find a whole file. presented_key() picks the key text out of header values in the form
 * verify() takes.
 */
#include "velk/api/api_keys.h"

#include "common/clock.h"
#include "common/fs.h"
#include "common/hash.h"
#include "common/json.h"
#include "common/log.h"
#include "common/random.h"
#include "common/text.h"

namespace velk::api {

namespace {
// A root of another JSON type, such as a list, counts as no keys, so callers can loop over items()
// unchecked.
common::Json read_keys(const std::filesystem::path& file) {
    common::Json data = common::read_json_or(file, common::Json::object());
    if (!data.is_object()) return common::Json::object();
    return data;
}
}  // namespace

ApiKeyStore::ApiKeyStore(std::filesystem::path file) : file_(std::move(file)) {}

std::string ApiKeyStore::create(const std::string& name) {
    std::string key = "velk_" + common::random_hex(24);
    // Held from the read to the write: two creations that read the same data would otherwise each
    // write it back, and the later write would drop the earlier key.
    std::lock_guard lock(mu_);
    common::Json data = common::read_json_or(file_, common::Json::object());
    if (!data.is_object()) {
        // Valid JSON of the wrong shape: keep it aside rather than overwrite what someone wrote there.
        common::move_aside(file_);
        data = common::Json::object();
    }
    common::Json entry = common::Json::object();
    entry["name"] = name;
    entry["created"] = common::now();
    entry["permissions"] = common::Json::array({"read", "write"});
    data[common::sha256_hex(key)] = entry;
    // Mode 0600 limits the file to its owner. A throw here leaves before the return, so no caller
    // gets a key that was not stored.
    common::write_json_atomic(file_, data, 2, 0600);
    common::logger("velk.api").info("API key created: {}", name);
    return key;
}

std::vector<ApiKeyInfo> ApiKeyStore::list() const {
    std::vector<ApiKeyInfo> out;
    const common::Json data = read_keys(file_);
    for (const auto& [hash, entry] : data.items()) {
        ApiKeyInfo info;
        info.key_hash = hash;
        // Fields that are missing or of the wrong type keep their defaults: an entry that is a
        // plain string still gives a row, with its hash, an empty name and created 0.0.
        if (entry.is_object()) {
            if (entry.contains("name") && entry["name"].is_string()) info.name = entry["name"];
            if (entry.contains("created") && entry["created"].is_number()) info.created = entry["created"];
            if (entry.contains("permissions") && entry["permissions"].is_array()) {
                for (const auto& p : entry["permissions"]) {
                    if (p.is_string()) info.permissions.push_back(p);
                }
            }
        }
        out.push_back(std::move(info));
    }
    return out;
}

std::optional<std::string> ApiKeyStore::verify(std::string_view key_text) const {
    if (key_text.empty()) return std::nullopt;
    std::string hash = common::sha256_hex(key_text);
    std::optional<std::string> found;
    // Every entry is compared so the time taken does not depend on where (or whether) the key matches.
    const common::Json data = read_keys(file_);
    for (const auto& [stored, entry] : data.items()) {
        // The comparison stands before !found so that it still runs for the entries after a match.
        if (common::secure_equals(stored, hash) && !found) {
            // A matching entry without a text name yields "", which still means a valid key, so
            // callers test for a value and not for an empty name.
            std::string name;
            if (entry.is_object() && entry.contains("name") && entry["name"].is_string())
                name = entry["name"];
            found = name;
        }
    }
    return found;
}

std::string presented_key(const std::optional<std::string>& x_api_key,
                          const std::optional<std::string>& authorization) {
    if (x_api_key && !x_api_key->empty()) return *x_api_key;
    if (!authorization) return "";
    return common::replace_all(*authorization, "Bearer ", "");
}

}  // namespace velk::api
