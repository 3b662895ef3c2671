#pragma once
// The node program's side of the tray: implements TrayHost over the node API, the updater and the node's
// identity, and loads the tray module ("velk_tray.so" beside the program) with dlopen, so the program
// itself never links the desktop toolkits. Built into the program, not into the module.
//
// Threads: construct and call run_tray_module on the main thread before any node thread starts.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "velk/tray/tray_host.h"

namespace velk::api {
class Api;
class NodeState;
}  // namespace velk::api

namespace velk::tray {

struct NodeHostHooks {
    std::function<velk::api::Api&()> setup_api;           // binds every route once; the same API after
    std::function<void()> run_headless;                   // the headless node (uses the wallet set)
    std::function<void(const std::string&)> wallet_set;   // tells the program the node's wallet
    std::shared_ptr<velk::api::NodeState> state;
    std::string host = "0.0.0.0";
};

class NodeHost : public TrayHost {
  public:
    explicit NodeHost(NodeHostHooks hooks);
    std::string version() const override;
    void set_wallet(const std::string& wallet) override;
    void serve(int port, ServeControl& control) override;
    void run_headless() override;
    common::Json registration_body(int port, long long chain_height, const std::string& wallet) override;
    void cleanup_old_files() override;
    UpdateCheck check_update() override;
    common::Json perform_update() override;
    void restart_node() override;

  private:
    void settle_identity();

    NodeHostHooks hooks_;
    std::mutex id_mu_;  // guards node_id_ and public_key_hex_
    std::string node_id_;
    std::string public_key_hex_;
    std::mutex serve_mu_;  // one server at a time; guards served_once_
    bool served_once_ = false;
};

// The tray module's path: VELK_TRAY_MODULE when set, else "velk_tray.so" beside the running program.
std::filesystem::path tray_module_path();
// Loads the module and runs its entry. The exit status, TRAY_RUN_HEADLESS, or TRAY_NOT_AVAILABLE (with
// the loader's reason in `why`).
int run_tray_module(TrayHost& host, const std::filesystem::path& module, std::string* why = nullptr);

}  // namespace velk::tray
