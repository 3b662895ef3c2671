#pragma once
// Test-only: a small signed chain as another node would serve it, and a fake node that serves it over HTTP.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/hash.h"
#include "common/json.h"
#include "velk/chain/block.h"
#include "velk/crypto/keys.h"
#include "velk/crypto/wallet.h"
#include "velk/network/test_peer_server.h"

namespace velk::network::testing {

// A chain starting at genesis whose blocks are signed by three validators, the leader twice, as consensus
// does.
struct TestChain {
    TestChain() : blocks{chain::Block::genesis()} {
        for (const char* id : {"v1", "v2", "v3"}) keys.emplace(id, crypto::generate_signing_keypair());
    }

    chain::Block& add(std::vector<chain::Transaction> txs) {
        chain::Block b(blocks.back().index + 1, blocks.back().block_hash, std::move(txs), "v1");
        const std::string sig = common::to_hex(crypto::sign(b.block_hash, keys.at("v1").private_key));
        b.add_signature("v1", sig);
        for (const auto& [id, pair] : keys)
            b.add_signature(id, common::to_hex(crypto::sign(b.block_hash, pair.private_key)));
        blocks.push_back(std::move(b));
        return blocks.back();
    }
    // A chain of `n` treasury transfers to "alice", one per block.
    static TestChain of_transfers(int n) {
        TestChain c;
        for (int i = 0; i < n; ++i) {
            c.add({chain::Transaction(chain::TxType::TRANSFER, "treasury", "alice", 1'000'000 + i)});
        }
        return c;
    }
    std::optional<std::string> key_of(const std::string& id) const {
        auto it = keys.find(id);
        if (it == keys.end()) return std::nullopt;
        return it->second.public_key;
    }
    int64_t height() const { return blocks.back().index; }
    std::vector<common::Json> dicts() const {
        std::vector<common::Json> out;
        for (const auto& b : blocks) out.push_back(b.to_dict());
        return out;
    }

    std::vector<chain::Block> blocks;
    std::map<std::string, crypto::KeyPair> keys;
};

// A node that reports `height` on /health and serves `blocks` (dictionary forms, by position) on /chain/sync.
// `blocks` may be changed by the test between requests only while no request runs.
class FakeNode {
  public:
    FakeNode(std::vector<common::Json> blocks_, int64_t height_)
        : blocks(std::move(blocks_)),
          height(height_),
          server([this](const FakeRequest& r) { return answer(r); }) {}

    int port() const { return server.port(); }
    std::size_t sync_requests() const { return server.requests_to("/chain/sync").size(); }

    std::vector<common::Json> blocks;
    int64_t height;
    bool serve_empty = false;

  private:
    FakeResponse answer(const FakeRequest& r) {
        FakeResponse out;
        if (r.path == "/health") {
            out.body = common::Json{{"chain", {{"chain_height", height}}}}.dump();
        } else if (r.path == "/chain/sync") {
            const std::size_t from = std::stoul(r.query.at("from_height"));
            const std::size_t limit = std::stoul(r.query.at("limit"));
            common::Json list = common::Json::array();
            for (std::size_t i = from; !serve_empty && i < blocks.size() && i < from + limit; ++i) {
                list.push_back(blocks[i]);
            }
            out.body = common::Json{{"blocks", list}, {"total_height", height}}.dump();
        } else {
            out.status = 404;
            out.body = R"({"detail": "Not Found"})";
        }
        return out;
    }

    TestPeerServer server;
};

}  // namespace velk::network::testing
