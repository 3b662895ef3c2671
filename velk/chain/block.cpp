/*
 * Builds blocks, hashes them and converts them to and from their dictionary form. Construction
 * fills the fields, then compute_hash() digests the canonical text of header(), so the hash has to
 * be taken last. The fields are public and nothing refreshes block_hash when one changes; code
 * that edits a header field must assign compute_hash() again, as genesis() does. from_dict()
 * checks the kind of each field it reads and throws before any partial block can reach the caller.
 */
#include "velk/chain/block.h"

#include <limits>
#include <stdexcept>
#include <utility>

#include "common/clock.h"
#include "common/hash.h"
#include "common/text.h"

namespace velk::chain {
namespace {

// The pointer leads into `d` and holds only while `d` is alive and unchanged. A key holding JSON
// null is found, so callers test for null separately.
const common::Json* find(const common::Json& d, const char* key) {
    auto it = d.find(key);
    return it == d.end() ? nullptr : &*it;
}

std::string text_field(const common::Json& v, const char* what) {
    if (!v.is_string()) throw std::invalid_argument(std::string("Block: \"") + what + "\" is not a text");
    return v.get<std::string>();
}

}  // namespace

Block::Block(int64_t index_, std::string prev_hash_, std::vector<Transaction> transactions_, std::string validator_)
    : index(index_),
      prev_hash(std::move(prev_hash_)),
      transactions(std::move(transactions_)),
      validator(std::move(validator_)),
      timestamp(common::now()) {
    // Runs in the body because header() reads the members set above, including the timestamp.
    block_hash = compute_hash();
}

Block Block::genesis() {
    Block b(0, std::string(GENESIS_PREV_HASH), {}, "genesis");
    // The constructor stamped the current time and hashed it, so both are replaced. The value must
    // be the double 0.0: an integer 0 is written as "0" and would give another hash.
    b.timestamp = 0.0;
    b.block_hash = b.compute_hash();
    return b;
}

double Block::timestamp_seconds() const { return timestamp.is_number() ? timestamp.get<double>() : 0.0; }

int64_t Block::total_amount() const {
    // A display value: saturate rather than overflow on hostile amounts.
    int64_t sum = 0;
    for (const auto& tx : transactions) {
        // Signed addition overflows only when both operands have the same sign, so the sign of the
        // current amount tells which limit was passed. INT64_MAX + 10 returns INT64_MAX at once,
        // and later amounts are not looked at.
        if (__builtin_add_overflow(sum, tx.amount, &sum)) {
            return tx.amount > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
        }
    }
    return sum;
}

common::Json Block::header() const {
    common::Json hashes = common::Json::array();
    // Takes the stored hashes in block order, so reordering transactions changes the block hash,
    // while editing a transaction without renewing its tx_hash does not.
    for (const auto& tx : transactions) hashes.push_back(tx.tx_hash);
    common::Json h = common::Json::object();
    h["index"] = index;
    h["prev_hash"] = prev_hash;
    h["tx_hashes"] = std::move(hashes);
    h["validator"] = validator;
    h["timestamp"] = timestamp;
    return h;
}

std::string Block::compute_hash() const {
    return common::sha256_hex(common::canonical_dumps(header(), /*ascii=*/true));
}

void Block::add_signature(std::string node_id, std::string signature_hex) {
    signatures.push_back(BlockSignature{std::move(node_id), std::move(signature_hex)});
}

common::Json Block::to_dict() const {
    common::Json txs = common::Json::array();
    for (const auto& tx : transactions) txs.push_back(tx.to_dict());
    common::Json sigs = common::Json::array();
    for (const auto& s : signatures) {
        common::Json one = common::Json::object();
        one["node_id"] = s.node_id;
        one["signature"] = s.signature;
        sigs.push_back(std::move(one));
    }
    common::Json d = common::Json::object();
    d["index"] = index;
    d["block_hash"] = block_hash;
    d["prev_hash"] = prev_hash;
    d["transactions"] = std::move(txs);
    d["validator"] = validator;
    d["timestamp"] = timestamp;
    d["signatures"] = std::move(sigs);
    // Derived for readers of the map; from_dict() ignores it and counts the list itself.
    d["tx_count"] = transactions.size();
    return d;
}

Block Block::from_dict(const common::Json& d) {
    if (!d.is_object()) throw std::invalid_argument("Block: not a map");
    Block b;
    const common::Json* idx = find(d, "index");
    if (idx == nullptr) throw std::invalid_argument("Block: missing \"index\"");
    // An unsigned value above INT64_MAX would turn negative in the conversion below. Fractions
    // such as 1.5 and texts such as "1" are refused too, not converted.
    if (!idx->is_number_integer() ||
        (idx->is_number_unsigned() && idx->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))) {
        throw std::invalid_argument("Block: \"index\" is not an integer");
    }
    b.index = idx->get<int64_t>();
    const common::Json* prev = find(d, "prev_hash");
    if (prev == nullptr) throw std::invalid_argument("Block: missing \"prev_hash\"");
    b.prev_hash = text_field(*prev, "prev_hash");

    // An absent key and a null both mean an empty list; any other kind throws.
    if (const common::Json* txs = find(d, "transactions"); txs != nullptr && !txs->is_null()) {
        if (!txs->is_array()) throw std::invalid_argument("Block: \"transactions\" is not a list");
        b.transactions.reserve(txs->size());
        for (const auto& t : *txs) b.transactions.push_back(Transaction::from_dict(t));
    }
    if (const common::Json* v = find(d, "validator"); v != nullptr && !v->is_null()) {
        b.validator = text_field(*v, "validator");
    }
    b.timestamp = 0;  // a stored block without a timestamp reads as the integer 0
    if (const common::Json* ts = find(d, "timestamp"); ts != nullptr && !ts->is_null()) {
        if (!ts->is_number()) throw std::invalid_argument("Block: \"timestamp\" is not a number");
        // Copied as JSON rather than as a double, because 0 and 0.0 give different header text and
        // therefore different hashes.
        b.timestamp = *ts;
    }
    if (const common::Json* sigs = find(d, "signatures"); sigs != nullptr && !sigs->is_null()) {
        if (!sigs->is_array()) throw std::invalid_argument("Block: \"signatures\" is not a list");
        for (const auto& s : *sigs) {
            if (!s.is_object()) throw std::invalid_argument("Block: a signature is not a map");
            const common::Json* node = find(s, "node_id");
            const common::Json* sig = find(s, "signature");
            if (node == nullptr || sig == nullptr) {
                throw std::invalid_argument("Block: a signature lacks \"node_id\" or \"signature\"");
            }
            // Only checks that both are texts. Decoding the hex and verifying the signature is
            // left to BFTConsensus::verify_block_signatures().
            b.add_signature(text_field(*node, "node_id"), text_field(*sig, "signature"));
        }
    }
    // The stored hash is kept as it was; only a form without one gets the hash of its own content.
    if (const common::Json* h = find(d, "block_hash"); h != nullptr && !h->is_null()) {
        b.block_hash = text_field(*h, "block_hash");
    } else {
        // Has to follow the reading of all header fields, since the hash covers them.
        b.block_hash = b.compute_hash();
    }
    return b;
}

std::string Block::str() const {
    return "Block(#" + std::to_string(index) + " txs=" + std::to_string(tx_count()) +
           " hash=" + common::cp_prefix(block_hash, 12) + ")";
}

}  // namespace velk::chain
