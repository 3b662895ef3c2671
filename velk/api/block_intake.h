#pragma once
// Intake of a block pushed by a peer (POST /node/block). The block's hash and its transactions' hashes are
// recomputed, it must link to the chain's last block, validator signatures it carries must be well formed
// (counted once per distinct signer) but none is required: the pushing node's validators vote inside it and
// their keys are never published, so a signature here could not prove anything. The ledger appends it all
// or nothing:
// every transaction is validated in order against a running copy of the accounts, wallet debits must be
// signed, a transaction already in the chain is refused, and the pending copies of its transactions are
// dropped.
//
// Coin held by system accounts and other non-wallet accounts moves only by a node's own logic. In this
// network the bootstrap node is the one node whose logic others follow (it pays the task rewards and new
// nodes adopt its chain), so a pushed block that debits such an account is taken only from a trusted
// source: this node's operator (a local client) or the configured bootstrap node's address.
//
// Threads: any thread; the ledger takes its own lock.

#include <string>

#include "common/json.h"

namespace velk::chain {
class Ledger;
}

namespace velk::api {

// The body parsed by the route's model ("index", "timestamp", "transactions", "block_hash", "prev_hash",
// "validator", and the "signatures" the sender's dictionary form carries). Answers the route's map:
// {"status": "already_have" | "too_far_ahead" | "rejected" | "accepted" | "error", ...}. Never throws.
common::Json receive_block(chain::Ledger& ledger, const common::Json& body, bool trusted_source);

// True when `client_ip` is an address of the host of `bootstrap_url` (resolved at most once a minute).
bool is_bootstrap_address(const std::string& client_ip, const std::string& bootstrap_url);

}  // namespace velk::api
