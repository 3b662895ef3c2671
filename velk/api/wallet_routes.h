#pragma once
// Wallet creation, the node wallet lookup and the wallet login routes:
//   GET /node/my-wallet, POST /node/wallet, POST /auth/register-key, /auth/challenge, /auth/verify.
// And the updater's routes: GET /node/update-check, /node/update-status, POST /node/update-now and the
// bootstrap node's release archives, GET /releases/{filename}.
//
// Bound once while setting up, before serving; the handlers may then run on any worker thread.

#include <filesystem>
#include <memory>

#include "velk/api/api.h"
#include "velk/api/node_state.h"

namespace auth {
class WalletAuth;
}
namespace velk::network {
class Updater;
}

namespace velk::api {

// `login` is the process-wide login service unless a test hands its own (it must outlive the API).
void bind_wallet_routes(Api& api, std::shared_ptr<NodeState> state, auth::WalletAuth* login = nullptr);

// `releases_dir` empty: the "releases" folder of the node data folder. `updater` is the process-wide one
// unless a test hands its own (it must outlive the API).
void bind_update_routes(Api& api, std::filesystem::path releases_dir = {}, velk::network::Updater* updater = nullptr);

}  // namespace velk::api
