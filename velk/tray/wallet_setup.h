#pragma once
// First-run wallet setup: a saved wallet is used as it is; otherwise the user is asked through the dialog
// toolkit (when there is one) or a console menu, and may create a wallet through the bootstrap node.
// Runs on the main thread before any node thread starts.

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

#include "velk/tray/tray_config.h"

namespace velk::tray {

// The dialog toolkit as the setup uses it (implemented with GTK by the tray module, by fakes in tests).
class SetupDialogs {
  public:
    virtual ~SetupDialogs() = default;
    virtual bool ask_yes_no(const std::string& title, const std::string& question) = 0;
    // Nothing when the user cancels.
    virtual std::optional<std::string> ask_text(const std::string& title, const std::string& prompt) = 0;
    virtual void message(const std::string& title, const std::string& text) = 0;
    // Closes the hidden main window once the setup is over.
    virtual void finish() {}
};

struct SetupEnv {
    SetupDialogs* dialogs = nullptr;  // nullptr: the console menu on `in`/`out`
    std::istream* in = nullptr;
    std::ostream* out = nullptr;
    std::function<std::string()> create_wallet;              // the new address, or ""
    std::function<void(const std::string& url)> open_url;   // the web browser
    std::filesystem::path config_file;
};

// Posts {"generate": true} to <bootstrap>/node/wallet (15 s); when the reply carries a private key,
// wallet.enc is written into `dir` for the reply's address. The address, or "" on any failure.
std::string create_wallet(const std::string& bootstrap_url, const std::filesystem::path& dir);

// The configuration with a wallet, saved when one was obtained; an empty wallet when none was.
TrayConfig wallet_setup(TrayConfig config, const SetupEnv& env);

}  // namespace velk::tray
