/*
 * Supplies the tray's addresses, salt and file paths, and reads and writes its files. Loading is
 * forgiving: a value that cannot be used leaves the default in place. The wallet file's text is
 * built without file access, and save_wallet_file() calls that step with the configured salt.
 */
#include "velk/tray/tray_config.h"

#include "common/fs.h"
#include "common/hash.h"
#include "common/settings.h"
#include "velk/api/api_settings.h"

namespace velk::tray {

std::string tray_bootstrap_url() {
    // Callers append paths that begin with a slash, so trailing ones are cut here.
    std::string url = velk::api::default_bootstrap_url();
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

std::string join_page_url() {
    return common::setting("VELK_JOIN_URL");
}

std::string wallet_salt() { return common::setting("VELK_WALLET_SALT"); }

std::filesystem::path config_dir() { return common::user_config_dir(); }
std::filesystem::path config_file() { return config_dir() / "config.json"; }

TrayConfig load_config(const std::filesystem::path& file) {
    TrayConfig c;
    std::optional<std::string> text = common::read_text(file);
    if (!text) return c;
    common::Json j;
    try {
        j = common::parse_json(*text);
    } catch (const std::exception&) {
        // Unparsable: defaults, and the file stays as it is until a save replaces it.
        return c;
    }
    if (!j.is_object()) return c;
    if (j.contains("wallet")) {
        // Set even for a value of the wrong type: "wallet": 5 gives an empty wallet with this flag
        // true.
        c.has_wallet_key = true;
        if (j["wallet"].is_string()) c.wallet = j["wallet"].get<std::string>();
    }
    if (j.contains("port") && j["port"].is_number_integer()) {
        // Read as long long so that the range check comes before the narrowing to int; 0 and 70000
        // both leave the default.
        const auto p = j["port"].get<long long>();
        if (p > 0 && p <= 65535) c.port = static_cast<int>(p);
    }
    return c;
}

void save_config(const TrayConfig& config, const std::filesystem::path& file) {
    common::Json j = common::Json::object();
    j["wallet"] = config.wallet;
    j["port"] = config.port;
    common::write_json_atomic(file, j, 2);
}

std::string wallet_file_text(const std::string& address, const std::string& private_key,
                             const std::string& salt) {
    // Address, salt, round count and length together fix the key stream, so changing one no longer
    // matches files already written. The stream is 32 bytes long: key byte 32 meets block[0]
    // again. The same XOR applied to the data gives the key back.
    const std::string material = common::pbkdf2_sha256(address, salt, 100000, 32);
    const std::string block = common::sha256(material);
    std::string mixed(private_key.size(), '\0');
    for (std::size_t i = 0; i < private_key.size(); ++i) {
        mixed[i] = static_cast<char>(static_cast<unsigned char>(private_key[i]) ^
                                     static_cast<unsigned char>(block[i % block.size()]));
    }
    // Written as the original writes it: insertion order with ", " and ": " separators.
    return "{\"v\": 1, \"data\": " + common::Json(common::base64_encode(mixed)).dump() +
           ", \"addr\": " + common::Json(address).dump() + "}";
}

void save_wallet_file(const std::filesystem::path& dir, const std::string& address,
                      const std::string& private_key) {
    common::write_atomic(dir / "wallet.enc", wallet_file_text(address, private_key, wallet_salt()), 0600);
}

}  // namespace velk::tray
