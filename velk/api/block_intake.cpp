#include "velk/api/block_intake.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <map>
#include <mutex>
#include <set>

#include "common/clock.h"
#include "common/log.h"
#include "velk/chain/block.h"
#include "velk/chain/ledger.h"
#include "velk/config.h"
#include "velk/crypto/wallet.h"
#include "velk/network/net_settings.h"
#include "velk/network/sync.h"

namespace velk::api {

using common::Json;

namespace {

std::string head(const std::string& s, std::size_t n) { return s.substr(0, n); }

Json answer(const char* status, int64_t height) {
    Json out = Json::object();
    out["status"] = status;
    out["my_height"] = height;
    return out;
}

Json rejected(const std::string& reason, int64_t height) {
    Json out = Json::object();
    out["status"] = "rejected";
    out["reason"] = reason;
    out["my_height"] = height;
    return out;
}

std::string text_field(const Json& body, const char* key) {
    auto it = body.find(key);
    return it != body.end() && it->is_string() ? it->get<std::string>() : "";
}

// A sent transaction: the dictionary form, or the short form a pushing peer may send ("type" defaults to a
// transfer, "amount" to 0, "data" to {}). Without a "timestamp" the transaction is stamped now, as a new
// one is; without a "tx_hash" its hash is computed. A sent hash is kept, so the integrity check that
// follows refuses one that does not match the content.
chain::Transaction decode_tx(const Json& sent) {
    if (!sent.is_object()) throw std::invalid_argument("transaction is not a map");
    Json d = sent;
    if (!d.contains("type")) d["type"] = "transfer";
    if (!d.contains("data") || d["data"].is_null()) d["data"] = Json::object();
    if (!d.contains("amount")) d["amount"] = 0;
    if (!d.contains("timestamp")) d["timestamp"] = common::now();
    const bool hashed = d.contains("tx_hash");
    if (!hashed) d["tx_hash"] = "";
    chain::Transaction tx = chain::Transaction::from_dict(d);
    if (!hashed) tx.tx_hash = tx.compute_hash();
    return tx;
}

std::string plain_ip(std::string ip) {
    if (ip.rfind("::ffff:", 0) == 0 && ip.find('.') != std::string::npos) ip.erase(0, 7);
    return ip;
}

}  // namespace

bool is_bootstrap_address(const std::string& client_ip, const std::string& bootstrap_url) {
    if (bootstrap_url.empty() || client_ip.empty()) return false;
    std::string host;
    try {
        host = network::parse_url(bootstrap_url).host;
    } catch (const std::exception&) {
        return false;
    }
    if (host.empty()) return false;
    // Resolved at most once a minute per address: a block push must not wait on a resolver every time.
    static std::mutex* mu = new std::mutex();  // guards cache
    static auto* cache = new std::map<std::string, std::pair<double, std::set<std::string>>>();
    const double now = common::now();
    std::set<std::string> addresses;
    bool cached = false;
    {
        std::lock_guard lock(*mu);
        auto it = cache->find(host);
        if (it != cache->end() && now - it->second.first < 60.0) {
            addresses = it->second.second;
            cached = true;
        }
    }
    if (!cached) {
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* res = nullptr;
        if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) == 0) {
            for (addrinfo* a = res; a; a = a->ai_next) {
                char buf[INET6_ADDRSTRLEN] = {};
                const void* src =
                    a->ai_family == AF_INET
                        ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr)
                        : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr);
                if (::inet_ntop(a->ai_family, src, buf, sizeof buf)) addresses.insert(plain_ip(buf));
            }
            ::freeaddrinfo(res);
        }
        std::lock_guard lock(*mu);
        (*cache)[host] = {now, addresses};
    }
    return addresses.count(plain_ip(client_ip)) > 0;
}

Json receive_block(chain::Ledger& ledger, const Json& body, bool trusted_source) {
    int64_t h = 0;
    try {
        h = ledger.chain_height();
        const int64_t index = body.at("index").get<int64_t>();
        if (index <= h) return answer("already_have", h);
        if (index > h + 1) {
            Json out = answer("too_far_ahead", h);
            out["need_sync"] = true;
            return out;
        }
        const chain::Block last = ledger.get_latest_block();
        std::string prev_hash = text_field(body, "prev_hash");
        if (!prev_hash.empty() && prev_hash != last.block_hash) {
            Json out = Json::object();
            out["status"] = "rejected";
            out["reason"] = "prev_hash mismatch";
            out["expected"] = head(last.block_hash, 16);
            out["got"] = head(prev_hash, 16);
            out["my_height"] = h;
            return out;
        }
        // An empty prev_hash means "the block after your last one".
        if (prev_hash.empty()) prev_hash = last.block_hash;

        chain::Block block;
        block.index = index;
        block.prev_hash = prev_hash;
        block.validator = text_field(body, "validator");
        block.timestamp =
            body.contains("timestamp") && body["timestamp"].is_number() ? body["timestamp"] : Json(0.0);
        const Json txs = body.value("transactions", Json::array());
        if (!txs.is_array()) return rejected("Invalid TX: transactions must be a list", h);
        if (static_cast<int64_t>(txs.size()) > MAX_TX_PER_BLOCK) {
            return rejected("Invalid TX: more than " + std::to_string(MAX_TX_PER_BLOCK) + " transactions", h);
        }
        for (std::size_t i = 0; i < txs.size(); ++i) {
            try {
                block.transactions.push_back(decode_tx(txs[i]));
            } catch (const std::exception& e) {
                return rejected("Invalid TX: transaction #" + std::to_string(i) + " undecodable: " + e.what(),
                                h);
            }
        }
        if (auto sigs = body.find("signatures"); sigs != body.end() && sigs->is_array()) {
            for (const Json& s : *sigs) {
                if (!s.is_object()) continue;
                block.add_signature(text_field(s, "node_id"), text_field(s, "signature"));
            }
        }
        const std::string computed = block.compute_hash();
        const std::string sent_hash = text_field(body, "block_hash");
        if (!sent_hash.empty() && sent_hash != computed) return rejected("block_hash invalid", h);
        block.block_hash = computed;

        // The checks a synchronised block passes: transaction hashes recomputed, signatures verified,
        // validator signatures counted once per distinct signer. The senders' validator keys are not known
        // here (every node's simulated validators share their ids), so they are counted, not verified.
        network::IntegrityRules rules;
        // The pushed form carries no votes: counting unverifiable votes would prove nothing (anyone can
        // write one), so a pushed block needs none; votes that are sent are still checked as sent.
        rules.min_validator_signatures = 0;
        network::BlockCheck check = network::check_block_integrity(
            block.to_dict(), rules, network::BlockLink{last.index, last.block_hash});
        if (!check.ok) return rejected("Invalid TX: " + check.reason, h);

        if (!trusted_source) {
            // Only the bootstrap node speaks for system and node accounts; anyone else's block carries
            // nothing but transactions signed by the wallets they change.
            for (const chain::Transaction& tx : block.transactions) {
                if (chain::Outcome ok = chain::authorise_remote(tx); !ok.ok) {
                    return rejected("Invalid TX: " + ok.message, h);
                }
            }
        }

        chain::Outcome ok;
        try {
            ok = ledger.append_block(std::move(block));  // not read again
        } catch (const chain::SupplyInvariantError& e) {
            return rejected(std::string("Supply invariant violated: ") + e.what(), h);
        }
        if (!ok.ok) return rejected("Invalid TX: " + ok.message, ledger.chain_height());
        Json out = answer("accepted", ledger.chain_height());
        out["received_index"] = index;
        return out;
    } catch (const std::exception& e) {
        Json out = Json::object();
        out["status"] = "error";
        out["reason"] = e.what();
        out["my_height"] = h;
        return out;
    }
}

}  // namespace velk::api
