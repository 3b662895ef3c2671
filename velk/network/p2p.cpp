/*
 * Builds, signs, checks and serialises the messages that peers exchange, and holds a node's
 * identity. P2PNode::create_message fills a P2PMessage and signs its hash; to_dict turns it into a
 * JSON envelope, and from_dict rebuilds it on the other side. from_dict checks only the shape, so
 * the receiver still has to call verify with the sender's public key.
 */
#include "velk/network/p2p.h"

#include <array>
#include <stdexcept>

#include "common/hash.h"
#include "common/random.h"
#include "velk/network/p2p_tables.h"

namespace velk::network {

using common::Json;

// The enum value is used as an index, so the rows of MESSAGE_TYPES must stand in the order of the
// enum.
std::string_view to_wire(MessageType type) { return MESSAGE_TYPES[static_cast<std::size_t>(type)].wire; }

std::optional<MessageType> message_type_from_wire(std::string_view wire) {
    for (const auto& entry : MESSAGE_TYPES) {
        if (entry.wire == wire) return entry.type;
    }
    return std::nullopt;
}

std::string qualified_name(MessageType type) {
    return "MessageType." + std::string(MESSAGE_TYPES[static_cast<std::size_t>(type)].member);
}

namespace {

// The first 12 characters of a random (version 4) UUID's text: 8 hex digits, a hyphen, 3 hex digits.
std::string new_message_id() {
    std::string bytes = common::random_bytes(16);
    bytes[6] = static_cast<char>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<char>((bytes[8] & 0x3f) | 0x80);
    std::string hex = common::to_hex(bytes);
    // Digits 0-7 come from bytes 0-3, and digits 8-10 from byte 4 and the upper half of byte 5, so
    // an id carries 44 random bits.
    return hex.substr(0, 8) + "-" + hex.substr(8, 3);
}

}  // namespace

P2PMessage P2PMessage::create(MessageType type, std::string sender, Json payload) {
    P2PMessage m;
    m.msg_type = type;
    m.sender = std::move(sender);
    // A null payload becomes an empty object, because from_dict accepts nothing but an object
    // there.
    m.payload = payload.is_null() ? Json::object() : std::move(payload);
    m.msg_id = new_message_id();
    m.timestamp = common::now();
    return m;
}

// Covers every envelope field except signature and ttl: the signature cannot cover itself, and ttl
// may change without making the signature invalid. Changing any field hashed here after sign makes
// verify fail.
std::string P2PMessage::compute_hash() const {
    Json content = Json::object();
    content["type"] = std::string(to_wire(msg_type));
    content["sender"] = sender;
    content["payload"] = payload;
    content["msg_id"] = msg_id;
    content["timestamp"] = timestamp;
    return common::sha256_hex(common::canonical_dumps(content, /*ascii=*/true));
}

void P2PMessage::sign(std::string_view private_key) { signature = crypto::sign(compute_hash(), private_key); }

bool P2PMessage::verify(std::string_view public_key) const noexcept {
    if (signature.empty() || public_key.empty()) return false;
    // Hashing builds and serialises JSON and may throw; in a noexcept function that would end the
    // process, so an exception counts as a failed check.
    try {
        return crypto::verify(compute_hash(), signature, public_key);
    } catch (...) {
        return false;
    }
}

Json P2PMessage::to_dict() const {
    Json d = Json::object();
    d["msg_type"] = std::string(to_wire(msg_type));
    d["sender"] = sender;
    d["payload"] = payload;
    d["msg_id"] = msg_id;
    d["timestamp"] = timestamp;
    // The signature is raw bytes, which JSON text cannot carry directly; an unsigned message gives
    // an empty string, which from_dict reads back as unsigned.
    d["signature"] = signature.empty() ? std::string() : common::base64_encode(signature);
    d["ttl"] = ttl;
    return d;
}

P2PMessage P2PMessage::from_dict(const Json& d) {
    if (!d.is_object()) throw std::invalid_argument("envelope is not a JSON object");
    // The contains test must come first, since indexing a const JSON object with an absent key is
    // undefined.
    if (!d.contains("msg_type") || !d["msg_type"].is_string())
        throw std::invalid_argument("envelope lacks msg_type");
    if (!d.contains("sender") || !d["sender"].is_string())
        throw std::invalid_argument("envelope lacks sender");
    P2PMessage m;
    auto type = message_type_from_wire(d["msg_type"].get<std::string>());
    if (!type) throw std::invalid_argument("unknown message type: " + d["msg_type"].get<std::string>());
    m.msg_type = *type;
    m.sender = d["sender"].get<std::string>();
    // The default applies only when the key is absent; an explicit null is kept and then refused
    // by the next check.
    m.payload = d.value("payload", Json::object());
    if (!m.payload.is_object()) throw std::invalid_argument("envelope payload is not a map");
    if (d.contains("msg_id")) {
        if (!d["msg_id"].is_string()) throw std::invalid_argument("msg_id is not text");
        m.msg_id = d["msg_id"].get<std::string>();
    }
    // Kept as the JSON number that was received, integer or floating point, because the hash is
    // taken over its serialised form.
    m.timestamp = d.value("timestamp", Json(0));
    if (!m.timestamp.is_number()) throw std::invalid_argument("timestamp is not a number");
    Json ttl = d.value("ttl", Json(5));
    // A whole number written as 5.0 is a floating-point value in JSON terms and is refused too.
    if (!ttl.is_number_integer()) throw std::invalid_argument("ttl is not an integer");
    m.ttl = ttl.get<int64_t>();
    if (d.contains("signature")) {
        if (!d["signature"].is_string()) throw std::invalid_argument("signature is not text");
        const std::string sig = d["signature"].get<std::string>();
        if (!sig.empty()) m.signature = common::base64_decode(sig);
    }
    return m;
}

PeerInfo::PeerInfo(std::string node_id_, std::string address_, std::string public_key_, double last_seen_)
    : node_id(std::move(node_id_)),
      address(std::move(address_)),
      public_key(std::move(public_key_)),
      last_seen(last_seen_) {}

Json PeerInfo::to_dict() const {
    Json d = Json::object();
    d["node_id"] = node_id;
    d["address"] = address;
    d["public_key"] = public_key.empty() ? std::string() : common::to_hex(public_key);
    d["last_seen"] = last_seen;
    d["reputation"] = reputation;
    d["is_active"] = is_active;
    return d;
}

// Each construction generates a new key pair, so two nodes built with the same id still sign with
// different keys.
P2PNode::P2PNode(std::string node_id_, std::string address_)
    : node_id(std::move(node_id_)), address(std::move(address_)), keys(crypto::generate_signing_keypair()) {}

P2PMessage P2PNode::create_message(MessageType type, Json payload) const {
    P2PMessage m = P2PMessage::create(type, node_id, std::move(payload));
    // Signing comes last, once type, sender, payload, id and timestamp are all set, since the hash
    // covers them.
    m.sign(keys.private_key);
    return m;
}

}  // namespace velk::network
