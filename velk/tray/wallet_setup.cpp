/*
 * Gets a wallet address on first run and stores it in the configuration. wallet_setup returns at
 * once when a wallet is already there; otherwise it hands over to the dialogs or to the console
 * menu. Both offer to enter an address or to create one through the env callback, and both fall
 * back to pasting one when creation fails. Throughout, an empty string means no wallet, and
 * nothing is saved then.
 */
#include "velk/tray/wallet_setup.h"

#include <istream>
#include <ostream>

#include "common/http_client.h"
#include "common/json.h"
#include "common/log.h"
#include "common/text.h"

namespace velk::tray {

namespace {

constexpr const char* TITLE = "VELK Node";

std::string read_answer(std::istream& in) {
    std::string line;
    // End of input reads like an empty line. At the menu that selects creation, and at an address
    // prompt it means no wallet.
    if (!std::getline(in, line)) return "";
    return common::strip(common::sanitize_utf8(line));
}

std::string dialog_setup(const SetupEnv& env) {
    SetupDialogs& d = *env.dialogs;
    std::string wallet;
    if (d.ask_yes_no(TITLE,
                     "Do you have a wallet address?\n\nYes → Enter your address\nNo → Create one now (free, "
                     "+100 Kerit)")) {
        // Cancelling and entering only blanks both end as an empty wallet.
        wallet = common::strip(d.ask_text(TITLE, "Wallet address:").value_or(""));
    } else {
        // A missing callback is treated like a failed creation and leads to the paste prompt.
        std::string address = env.create_wallet ? env.create_wallet() : "";
        if (!address.empty()) {
            d.message(TITLE, "Wallet created!\n\n" + address + "\n\n+100 Kerit welcome bonus");
            wallet = address;
        } else {
            const std::string join = join_page_url();
            d.message(TITLE, "Wallet creation failed.\n\nOpening the join page to get a wallet:\n" + join);
            if (env.open_url) env.open_url(join);
            wallet = common::strip(d.ask_text(TITLE, "Paste your wallet address:").value_or(""));
        }
    }
    // Each branch comes through here, so the hidden window is closed whether or not a wallet was
    // obtained.
    d.finish();
    return wallet;
}

std::string console_setup(const SetupEnv& env) {
    std::istream& in = *env.in;
    std::ostream& out = *env.out;
    out << "\n  VELK Node Setup\n  1. Create new wallet (free)\n  2. Enter existing address\n  [1/2]: " << std::flush;
    // Only "2" asks for an address; any other answer, an empty one included, creates a wallet.
    if (read_answer(in) == "2") {
        out << "  Address: " << std::flush;
        return read_answer(in);
    }
    std::string address = env.create_wallet ? env.create_wallet() : "";
    if (!address.empty()) {
        out << "  Created: " << address << " (+100 Kerit)\n" << std::flush;
        return address;
    }
    out << "  Wallet creation failed. Get a wallet at " << join_page_url() << "\n  Paste address: " << std::flush;
    return read_answer(in);
}

}  // namespace

std::string create_wallet(const std::string& bootstrap_url, const std::filesystem::path& dir) {
    if (bootstrap_url.empty()) return "";
    try {
        common::HttpResponse r = common::http_post_json(bootstrap_url + "/node/wallet", R"({"generate": true})", 15.0);
        if (!r.ok()) return "";
        common::Json j = common::parse_json(r.body);
        // The shape is checked before the value is read, so a reply of another form ends as ""
        // like a refused request.
        if (!j.is_object() || !j.contains("wallet_address") || !j["wallet_address"].is_string()) return "";
        const std::string address = j["wallet_address"].get<std::string>();
        // The key is optional: without one, or with an empty one, the address is still returned
        // and no wallet file is written.
        if (j.contains("private_key") && j["private_key"].is_string() && !j["private_key"].get<std::string>().empty()) {
            // Saved before the address is returned. An exception thrown here lands in the catch
            // below and turns the result into "".
            save_wallet_file(dir, address, j["private_key"].get<std::string>());
        }
        return address;
    } catch (const std::exception& e) {
        common::logger("velk.tray").debug("wallet creation failed: {}", e.what());
        return "";
    }
}

TrayConfig wallet_setup(TrayConfig config, const SetupEnv& env) {
    if (!config.wallet.empty()) return config;
    std::string wallet;
    // Dialogs win when both ways are set. With neither, or with only one of the two streams, the
    // wallet stays empty.
    if (env.dialogs)
        wallet = dialog_setup(env);
    else if (env.in && env.out)
        wallet = console_setup(env);
    if (!wallet.empty()) {
        // Only the wallet changes; the other settings that came in, such as the port, are saved
        // along with it.
        config.wallet = wallet;
        save_config(config, env.config_file.empty() ? config_file() : env.config_file);
    }
    return config;
}

}  // namespace velk::tray
