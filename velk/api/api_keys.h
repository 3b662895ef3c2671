#pragma once
// The node's API keys in "api_keys.json": only each key's SHA-256 hex is stored, with its name, creation
// time and permissions. The file is read afresh on every check, so an added or removed key counts at once.
// Thread-safe: any thread may call any member (creation is serialised).

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velk::api {

struct ApiKeyInfo {
    std::string key_hash;  // full SHA-256 hex
    std::string name;
    double created = 0.0;
    std::vector<std::string> permissions;
};

class ApiKeyStore {
  public:
    explicit ApiKeyStore(std::filesystem::path file);

    // Creates a key ("velk_" + 48 hex), stores its hash and returns the key text; the caller shows it once.
    // Throws std::runtime_error when the file cannot be written.
    std::string create(const std::string& name);
    // The entries in file order; a missing or damaged file gives none.
    std::vector<ApiKeyInfo> list() const;
    // The name of the key whose text this is, or nullopt. Compares every stored hash in constant time.
    std::optional<std::string> verify(std::string_view key_text) const;

    const std::filesystem::path& file() const { return file_; }

  private:
    std::filesystem::path file_;
    std::mutex mu_;  // serialises read-modify-write in create()
};

// The key text a request presents: "x-api-key", else "authorization" with every "Bearer " removed.
std::string presented_key(const std::optional<std::string>& x_api_key,
                          const std::optional<std::string>& authorization);

}  // namespace velk::api
