/*
 * Builds, hashes, signs and converts transaction records. The constructor stamps the time and
 * takes the hash over seven fields; public_key and signature lie outside it, so both can be filled
 * in later. from_dict() takes the other path: it checks the kinds of the incoming fields and keeps
 * the hash it was given without comparing it, which leaves that to hash_matches(). Signing and
 * verifying work on the stored tx_hash text, not on the fields.
 */
#include "velk/chain/transaction.h"

#include <array>
#include <charconv>
#include <stdexcept>
#include <utility>

#include "common/clock.h"
#include "common/hash.h"
#include "common/json_writer.h"
#include "common/num.h"
#include "common/text.h"
#include "velk/config.h"
#include "velk/crypto/keys.h"

namespace velk::chain {
namespace {

struct WireName {
    TxType type;
    std::string_view wire;
};

// Rows must stay in the order of the TxType enumerators, since to_wire() indexes by the enum
// value. The texts are also hashed, so renaming one changes the hashes of that kind.
constexpr std::array<WireName, 8> kWireNames = {{
    {TxType::TRANSFER, "transfer"},
    {TxType::QUERY_LOCK, "query_lock"},
    {TxType::QUERY_UNLOCK, "query_unlock"},
    {TxType::MINT, "mint"},
    {TxType::STAKE, "stake"},
    {TxType::UNSTAKE, "unstake"},
    {TxType::REGISTER_NODE, "register_node"},
    {TxType::COGNITIVE_RESULT, "cognitive_result"},
}};

// Null becomes an empty map, so it hashes as {} rather than null.
common::Json checked_data(common::Json data) {
    if (data.is_null()) return common::Json::object();
    if (!data.is_object()) throw std::invalid_argument("Transaction data must be a map");
    return data;
}

const common::Json* find(const common::Json& d, const char* key) {
    auto it = d.find(key);
    return it == d.end() ? nullptr : &*it;
}

std::string required_string(const common::Json& d, const char* key) {
    const common::Json* v = find(d, key);
    if (v == nullptr) throw std::invalid_argument(std::string("Transaction: missing \"") + key + "\"");
    if (!v->is_string()) throw std::invalid_argument(std::string("Transaction: \"") + key + "\" is not a text");
    return v->get<std::string>();
}

// Returns raw bytes. A missing key, null and empty text all give an empty string, which
// verify_signature() reads as unsigned; the decoded length is not checked here.
std::string decoded_key(const common::Json& d, const char* key) {
    const common::Json* v = find(d, key);
    if (v == nullptr || v->is_null()) return {};
    if (!v->is_string()) throw std::invalid_argument(std::string("Transaction: \"") + key + "\" is not a text");
    const std::string& text = v->get_ref<const std::string&>();
    if (text.empty()) return {};
    try {
        return common::base64_decode(text);
    } catch (const std::exception&) {
        throw std::invalid_argument(std::string("Transaction: \"") + key + "\" is not valid Base64");
    }
}

// The canonical text of hash_payload(), written straight from the fields: its keys in sorted order
// ("amount" < "data" < "nonce" < "receiver" < "sender" < "timestamp" < "type").
void write_hash_text(common::CanonicalWriter& w, const Transaction& tx) {
    // Each space and quote here is part of the hashed bytes. A field added or renamed must be
    // changed in hash_payload() too, and placed in sorted order.
    w.raw("{\"amount\": ");
    w.integer(tx.amount);
    w.raw(", \"data\": ");
    w.value(tx.data);
    w.raw(", \"nonce\": ");
    w.integer(tx.nonce);
    w.raw(", \"receiver\": ");
    w.string(tx.receiver);
    w.raw(", \"sender\": ");
    w.string(tx.sender);
    w.raw(", \"timestamp\": ");
    w.value(tx.timestamp);
    w.raw(", \"type\": \"");
    // The wire names hold no character that needs escaping, so they can go in raw.
    w.raw(to_wire(tx.tx_type));
    w.raw("\"}");
}

}  // namespace

std::string_view to_wire(TxType type) {
    // The table lists the kinds in their declared order, so a kind is its own index.
    const auto i = static_cast<std::size_t>(type);
    // A value cast from outside the enum fails the size test and throws instead of reading past
    // the table.
    if (i < kWireNames.size() && kWireNames[i].type == type) return kWireNames[i].wire;
    throw std::invalid_argument("unknown TxType");
}

std::optional<TxType> tx_type_from_wire(std::string_view wire) {
    for (const auto& w : kWireNames) {
        if (w.wire == wire) return w.type;
    }
    return std::nullopt;
}

int64_t to_amount(const common::Json& value) {
    // is_number_integer() is also true for unsigned numbers, which need the range check below.
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<int64_t>();
    if (value.is_number_unsigned()) {
        uint64_t u = value.get<uint64_t>();
        // Without this, 18446744073709551615 would be cast to -1.
        if (u > static_cast<uint64_t>(INT64_MAX)) throw std::invalid_argument("Transaction: amount out of range");
        return static_cast<int64_t>(u);
    }
    if (value.is_number_float()) {
        try {
            return common::trunc_int(value.get<double>());
        } catch (const std::exception&) {
            throw std::invalid_argument("Transaction: amount out of range");
        }
    }
    if (value.is_string()) {
        // A decimal integer text, with an optional sign and surrounding white space, reads as its value.
        std::string text = common::strip(value.get<std::string>());
        std::string_view digits = text;
        // std::from_chars accepts a leading minus but not a plus.
        if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
        int64_t out = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
        // from_chars stops at the first character it cannot use, so "1.5" parses as 1 with end at
        // the point; requiring end to reach the end of the text refuses it. Overflow shows in ec.
        if (!digits.empty() && ec == std::errc() && end == digits.data() + digits.size()) return out;
        throw std::invalid_argument("Transaction: amount is not an integer");
    }
    throw std::invalid_argument("Transaction: amount is not a number");
}

Transaction::Transaction(TxType tx_type_, std::string sender_, std::string receiver_, int64_t amount_,
                         common::Json data_, int64_t nonce_, std::string public_key_, std::string signature_)
    : tx_type(tx_type_),
      sender(std::move(sender_)),
      receiver(std::move(receiver_)),
      amount(amount_),
      data(checked_data(std::move(data_))),
      nonce(nonce_),
      public_key(std::move(public_key_)),
      signature(std::move(signature_)),
      timestamp(common::now()) {
    // Runs after the initialisers, so the hash covers the checked data and the new timestamp. A
    // later change to a hashed field does not refresh it.
    tx_hash = compute_hash();
}

double Transaction::timestamp_seconds() const { return timestamp.is_number() ? timestamp.get<double>() : 0.0; }

common::Json Transaction::hash_payload() const {
    common::Json p = common::Json::object();
    p["type"] = std::string(to_wire(tx_type));
    p["sender"] = sender;
    p["receiver"] = receiver;
    p["amount"] = amount;
    p["data"] = data;
    p["nonce"] = nonce;
    p["timestamp"] = timestamp;
    return p;
}

void Transaction::append_hash_text(std::string& out) const {
    common::CanonicalWriter w(/*ascii=*/false);
    write_hash_text(w, *this);
    out.append(w.text());
}

std::string Transaction::compute_hash() const {
    common::CanonicalWriter w(/*ascii=*/false);
    write_hash_text(w, *this);
    return common::sha256_hex(w.text());
}

void Transaction::sign(std::string_view private_key) { signature = crypto::sign(tx_hash, private_key); }

// This covers tx_hash and not the fields themselves, so a received record needs hash_matches() as
// well.
bool Transaction::verify_signature() const noexcept {
    if (public_key.empty() || signature.empty()) return false;
    return crypto::verify(tx_hash, signature, public_key);
}

common::Json Transaction::to_dict() const {
    common::Json d = common::Json::object();
    d["tx_hash"] = tx_hash;
    d["type"] = std::string(to_wire(tx_type));
    d["sender"] = sender;
    d["receiver"] = receiver;
    d["amount"] = amount;
    d["data"] = data;
    d["nonce"] = nonce;
    d["timestamp"] = timestamp;
    if (!public_key.empty()) d["public_key"] = common::base64_encode(public_key);
    if (!signature.empty()) d["signature"] = common::base64_encode(signature);
    return d;
}

Transaction Transaction::from_dict(const common::Json& d) {
    if (!d.is_object()) throw std::invalid_argument("Transaction: not a map");
    const common::Json* type = find(d, "type");
    if (type == nullptr) throw std::invalid_argument("Transaction: missing \"type\"");
    // A type that is not a text becomes nullopt and so gets the same refusal as an unknown name.
    std::optional<TxType> kind = type->is_string() ? tx_type_from_wire(type->get<std::string>()) : std::nullopt;
    if (!kind) throw std::invalid_argument("Transaction: unknown type " + type->dump());

    // The default constructor is used so that no clock reading or new hash replaces the stored
    // ones.
    Transaction tx;
    tx.tx_type = *kind;
    tx.sender = required_string(d, "sender");
    tx.receiver = required_string(d, "receiver");
    const common::Json* ts = find(d, "timestamp");
    if (ts == nullptr) throw std::invalid_argument("Transaction: missing \"timestamp\"");
    if (!ts->is_number()) throw std::invalid_argument("Transaction: \"timestamp\" is not a number");
    tx.timestamp = *ts;  // kept as it arrived: an integer 0 and a double 0.0 hash differently
    tx.tx_hash = required_string(d, "tx_hash");

    // These three may be absent and then keep their defaults: 0, an empty map and 0. A present
    // null is accepted for data but refused for amount and nonce.
    if (const common::Json* a = find(d, "amount")) tx.amount = to_amount(*a);
    if (const common::Json* v = find(d, "data")) tx.data = checked_data(*v);
    if (const common::Json* n = find(d, "nonce")) {
        // Stricter than amount: 1.5 is refused here, while to_amount() cuts it to 1.
        if (!n->is_number_integer()) throw std::invalid_argument("Transaction: \"nonce\" is not an integer");
        if (n->is_number_unsigned() && n->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
            throw std::invalid_argument("Transaction: \"nonce\" out of range");
        }
        tx.nonce = n->get<int64_t>();
    }
    tx.public_key = decoded_key(d, "public_key");
    tx.signature = decoded_key(d, "signature");
    return tx;
}

std::string Transaction::str() const {
    // The double is for display only; amount itself stays an integer. 1,234,567 micro-kerit shows
    // as 1.23.
    double kerit = static_cast<double>(amount) / static_cast<double>(UKERIT_PER_KERIT);
    return "TX(" + std::string(to_wire(tx_type)) + " " + common::cp_prefix(sender, 8) + "→" +
           common::cp_prefix(receiver, 8) + " " + common::fixed_text(kerit, 2) + " Kerit)";
}

}  // namespace velk::chain
