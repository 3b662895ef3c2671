/*
 * Pins the transaction's hash text, number handling, dictionary form and signing. The text written
 * straight from the fields is compared with the one canonical_dumps makes from hash_payload(), and
 * fixed SHA-256 values back both, so a change of a single byte in either shows up. Round trips go
 * through to_dict() and from_dict(), in places by way of JSON text. Many tests start from one
 * fixed transfer, since the constructor reads the real clock and would otherwise give a new hash
 * on each run.
 */
#include "velk/chain/transaction.h"

#include <climits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/hash.h"
#include "common/json.h"
#include "velk/crypto/wallet.h"

namespace velk::chain {
namespace {

using common::Json;

// The constructor has already hashed the real time, so tx_hash must be recomputed after the
// timestamp is replaced. 1700000000.5 is exact in binary and prints without rounding.
Transaction treasury_transfer(Json data = Json::object()) {
    Transaction tx(TxType::TRANSFER, "treasury", "abc", 1'000'000, std::move(data));
    tx.timestamp = 1700000000.5;
    tx.tx_hash = tx.compute_hash();
    return tx;
}

TEST(TransactionTest, GoldenTransferHash) {
    Transaction tx = treasury_transfer();
    // The text is compared as well as the hash, because a hash mismatch alone would not show which
    // byte differs.
    EXPECT_EQ(common::canonical_dumps(tx.hash_payload(), false),
              R"({"amount": 1000000, "data": {}, "nonce": 0, "receiver": "abc", "sender": "treasury", )"
              R"("timestamp": 1700000000.5, "type": "transfer"})");
    EXPECT_EQ(tx.tx_hash, "c4245101c3b651eefb4fe67a859726f4a94ccb9863d114cc862b9ba1753770b7");
}

TEST(TransactionTest, GoldenThaiDataIsHashedRaw) {
    Transaction tx = treasury_transfer(Json{{"reason", "ทดสอบ"}});
    const std::string text = common::canonical_dumps(tx.hash_payload(), false);
    EXPECT_NE(text.find(R"("reason": "ทดสอบ")"), std::string::npos);
    EXPECT_EQ(tx.tx_hash, "97e7c9645d402b22f68bc2e6a02b48522adc501b26166c34d7d4cc1fca1e6513");
    // The escaped form (the block rule) would give another hash.
    EXPECT_NE(common::sha256_hex(common::canonical_dumps(tx.hash_payload(), true)), tx.tx_hash);
}

// The hash text is written straight from the fields; it must be the canonical text of the payload map
// for every kind, number kind and text the fields can hold.
TEST(TransactionTest, HashTextIsTheCanonicalTextOfThePayloadMap) {
    struct Case {
        const char* name;
        Transaction tx;
    };
    // Map keys are given out of order at both levels (z before a, n2 before n1), so the writer
    // must sort nested maps too; other rows hold quotes, a line break, the 64-bit limits and bytes
    // that are not UTF-8.
    std::vector<Case> cases = {
        {"thai, emoji and escapes in data, sender and receiver",
         Transaction(TxType::TRANSFER, "ผู้ส่ง\"\\", "😀\n\u2028", 5,
                     Json{{"z", Json::array({1.5, nullptr, true})}, {"a", {{"é", "ก"}, {"", 0}}}}, 9)},
        {"payout with a distribution map",
         Transaction(TxType::QUERY_UNLOCK, "asker", "distribution", 0,
                     Json{{"query_id", "q"}, {"distribution", {{"n2", 1}, {"n1", 2}}}, {"unlock_amount", 3}})},
        {"negative and extreme integers", Transaction(TxType::STAKE, "a", "b", INT64_MIN, Json::object(), INT64_MAX)},
        {"text that is not UTF-8", Transaction(TxType::REGISTER_NODE, "node\xFF", "x\xC3", 0, Json{{"k\xE0", "v\xED\xA0\x80"}})},
        {"every other kind", Transaction(TxType::COGNITIVE_RESULT, "n", "", 0, Json{{"score", 0.8}})},
    };
    cases.push_back({"integer timestamp", treasury_transfer()});
    // Assigning after construction leaves tx_hash out of date, which does not matter here since
    // the loop only uses compute_hash(). The integer 0 must be written without a decimal point.
    cases.back().tx.timestamp = 0;
    cases.push_back({"large double timestamp", treasury_transfer()});
    cases.back().tx.timestamp = 1e16;
    // With the five kinds above, these three complete the eight.
    for (TxType t : {TxType::QUERY_LOCK, TxType::MINT, TxType::UNSTAKE}) cases.push_back({"kind", Transaction(t, "s", "r", 1)});
    for (const auto& c : cases) {
        // The leading mark shows that append_hash_text() adds to the string instead of replacing
        // it; substr(1) removes it again before hashing.
        std::string text = "!";
        c.tx.append_hash_text(text);
        EXPECT_EQ(text, "!" + common::canonical_dumps(c.tx.hash_payload(), false)) << c.name;
        EXPECT_EQ(c.tx.compute_hash(), common::sha256_hex(text.substr(1))) << c.name;
    }
}

// Hashes computed by Python (sha256 of json.dumps(payload, sort_keys=True, ensure_ascii=False)) for
// timestamps at the float text's exponent edges, negative zero, integers at the 64-bit edges, and Thai
// text with quotes and a line break.
TEST(TransactionTest, GoldenHashesForNumberAndTextEdges) {
    struct Case {
        TxType type;
        const char* sender;
        const char* receiver;
        int64_t amount;
        Json data;
        int64_t nonce;
        double timestamp;
        const char* hash;
    };
    // Python writes 9999999999999998.0 in full but 1e16 as 1e+16, and 0.0001 in full but 1e-05
    // with an exponent, so the rows sit on both sides of each switch. INT64_MIN, INT64_MAX and
    // 18446744073709551615 are the ends of the signed range and the top of the unsigned one.
    const Case cases[] = {
        {TxType::TRANSFER, "treasury", "velk_0123456789abcdef0123456789abcdef01234567", 1'000'000,
         Json{{"reason", "ค่าบริการถามตอบ"}}, 7, 1765843200.123456,
         "2fc2b325361b2509b3d62c544f91e41007388b2fe605e83ae4608f7ca7b93272"},
        {TxType::STAKE, "a", "b", INT64_MIN, Json::object(), INT64_MAX, 1e16,
         "e2d7e38c2032ad50de072d6061678e63ff7a09600d2e08e06e93f7e95b1d35db"},
        {TxType::MINT, "treasury", "n", 0, Json{{"big", uint64_t{18446744073709551615ull}}, {"neg", -1}}, 0,
         9999999999999998.0, "a9acb9243067724e1f3d016dc6c729d468c3cd691e27664537452867a69f339b"},
        {TxType::UNSTAKE, "s", "r", 1, Json{{"z", -0.0}, {"small", 1e-05}, {"edge", 0.0001}}, 2, -0.0,
         "0c601ff608feae2a3b4ba31e0d5fbc0c6eda43fd4e0d8a8e523ca7d08a39f243"},
        {TxType::QUERY_LOCK, "ผู้ถาม", "query_escrow", 5, Json{{"q", "ถาม \"อะไร\"\n"}}, 1, 0.00012345,
         "69672e1a5121f05ad0f15bafb3a62d10cf6c9f6f85d90313059609a73740a2a4"},
        // Payouts: a distribution map inside the data map, and an expired lock's return with a clock
        // reading of seventeen digits.
        {TxType::QUERY_UNLOCK, "velk_0123456789abcdef0123456789abcdef01234567", "distribution", 0,
         Json{{"query_id", "q-5f1c2a9e7b3d"},
              {"answer_hash", std::string(64, 'a')},
              {"distribution",
               {{"node_a", 150'000}, {"node_b", 150'000}, {"treasury", 400'000}, {"architect", 200'000},
                {"holders_pool", 100'000}}},
              {"unlock_amount", 1'000'000}},
         3, 1765843200.123456, "3cfeeb1c7ab6ea94d7b84b324814613b9bab2a951ac74423633f5d2cdd42f4ad"},
        {TxType::QUERY_UNLOCK, "velk_89abcdef0123456789abcdef0123456789abcdef",
         "velk_89abcdef0123456789abcdef0123456789abcdef", 0,
         Json{{"reason", "lock_timeout"},
              {"query_id", "q-0000"},
              {"distribution", {{"velk_89abcdef0123456789abcdef0123456789abcdef", 2'500'000}}},
              {"unlock_amount", 2'500'000}},
         0, 1797361384.1514337, "ce0dde12a67301d16284161b4d4e26bbcd646f3cd97081b3bc8dd134cc35eaeb"},
    };
    for (const auto& c : cases) {
        Transaction tx(c.type, c.sender, c.receiver, c.amount, c.data, c.nonce);
        // tx_hash still belongs to the constructor's clock time, so the checks use compute_hash()
        // instead.
        tx.timestamp = c.timestamp;
        EXPECT_EQ(tx.compute_hash(), c.hash) << to_wire(c.type);
        // The same hash by way of the payload map; a failure of only one check tells which route
        // has drifted.
        EXPECT_EQ(common::sha256_hex(common::canonical_dumps(tx.hash_payload(), false)), c.hash) << to_wire(c.type);
    }
}

TEST(TransactionTest, ConstructorSetsClockTimeAndHashOnce) {
    Transaction tx(TxType::STAKE, "velk_a", "velk_a", 5);
    EXPECT_TRUE(tx.timestamp.is_number_float());
    EXPECT_GT(tx.timestamp_seconds(), 1.6e9);
    EXPECT_EQ(tx.tx_hash.size(), 64u);
    EXPECT_TRUE(tx.hash_matches());
    const std::string before = tx.tx_hash;
    tx.amount = 6;  // the stored hash stays; a receiver sees the mismatch
    EXPECT_EQ(tx.tx_hash, before);
    EXPECT_FALSE(tx.hash_matches());
}

TEST(TransactionTest, DictionaryFormKeyOrderAndRoundTrip) {
    Transaction tx = treasury_transfer(Json{{"z", 1}, {"a", {1.5, "x"}}});
    Json d = tx.to_dict();
    // Iteration follows insertion here, so this checks the order in which to_dict() sets the keys;
    // the record is unsigned, so public_key and signature are absent.
    std::vector<std::string> keys;
    for (auto it = d.begin(); it != d.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"tx_hash", "type", "sender", "receiver", "amount", "data", "nonce",
                                              "timestamp"}));
    // Through text, as a peer or the chain store would carry it.
    Transaction back = Transaction::from_dict(common::parse_json(d.dump()));
    EXPECT_EQ(back.tx_hash, tx.tx_hash);
    EXPECT_TRUE(back.hash_matches());
    EXPECT_EQ(back.timestamp, tx.timestamp);
    EXPECT_EQ(back.to_dict(), d);
    EXPECT_FALSE(back.verify_signature());
}

TEST(TransactionTest, NumberKindsOfTheTimestampAreKept) {
    Json d = treasury_transfer().to_dict();
    // tx_hash is left as it was; from_dict() does not compare it, so the altered record still
    // loads.
    d["timestamp"] = 0;
    Transaction as_int = Transaction::from_dict(common::parse_json(d.dump()));
    d["timestamp"] = 0.0;
    Transaction as_double = Transaction::from_dict(common::parse_json(d.dump()));
    EXPECT_TRUE(as_int.timestamp.is_number_integer());
    EXPECT_TRUE(as_double.timestamp.is_number_float());
    EXPECT_NE(as_int.compute_hash(), as_double.compute_hash());
    EXPECT_NE(common::canonical_dumps(as_int.hash_payload(), false).find(R"("timestamp": 0,)"), std::string::npos);
    EXPECT_NE(common::canonical_dumps(as_double.hash_payload(), false).find(R"("timestamp": 0.0,)"),
              std::string::npos);
    // No other field of this record can contain 0.0, so the search speaks for the timestamp alone.
    EXPECT_EQ(as_int.to_dict().dump().find("0.0"), std::string::npos);
}

TEST(TransactionTest, AmountsBecomeIntegers) {
    struct Case {
        Json value;
        int64_t amount;
    };
    // Doubles are cut towards zero, so -2.5 gives -2 and not -3. The uint64_t row takes the
    // unsigned branch of to_amount().
    const Case cases[] = {
        {10000.0, 10000}, {10000.9, 10000}, {-2.5, -2}, {7, 7}, {Json(uint64_t{5}), 5}, {"42", 42}, {"-3", -3},
    };
    for (const auto& c : cases) EXPECT_EQ(to_amount(c.value), c.amount) << c.value.dump();
    // These must throw rather than fall back to 0: "1.5" leaves text after the digits, 1e300 and
    // 18446744073709551615 exceed int64_t, and true, null and the list are no numbers at all.
    for (const Json& bad : {Json("1.5"), Json("ten"), Json(""), Json(true), Json(nullptr), Json(1e300),
                            Json(uint64_t{18446744073709551615ULL}), Json::array()}) {
        EXPECT_THROW(to_amount(bad), std::invalid_argument) << bad.dump();
    }
    Json d = treasury_transfer().to_dict();
    // The amount arrives as a double but must be hashed as the integer 10000, since the field is
    // an int64_t.
    d["amount"] = 10000.0;
    Transaction tx = Transaction::from_dict(d);
    EXPECT_EQ(tx.amount, 10000);
    EXPECT_NE(common::canonical_dumps(tx.hash_payload(), false).find(R"("amount": 10000,)"), std::string::npos);
}

TEST(TransactionTest, SignedTransactionRoundTripsAndVerifies) {
    crypto::WalletKeyPair w = crypto::create_wallet();
    // The public key is passed to the constructor because sign() sets only the signature. It is
    // outside the hash, so setting it before or after signing does not affect tx_hash.
    Transaction tx(TxType::TRANSFER, w.address, "treasury", 3, Json::object(), 1, w.public_key);
    tx.sign(w.private_key);
    EXPECT_TRUE(tx.verify_signature());
    EXPECT_TRUE(crypto::verify_transaction(tx.tx_hash, tx.signature, w.public_key));

    Json d = tx.to_dict();
    EXPECT_EQ(d["public_key"], common::base64_encode(w.public_key));
    EXPECT_EQ(d["signature"], common::base64_encode(tx.signature));
    Transaction back = Transaction::from_dict(d);
    EXPECT_EQ(back.public_key, w.public_key);
    EXPECT_TRUE(back.verify_signature());

    // A signature is over the hash: a forged hash or another key fails.
    back.tx_hash = common::sha256_hex("forged");
    EXPECT_FALSE(back.verify_signature());
    // A fresh copy, since back now carries the forged hash; here only the key is wrong.
    Transaction other_key = Transaction::from_dict(d);
    other_key.public_key = crypto::create_wallet().public_key;
    EXPECT_FALSE(other_key.verify_signature());
    // Empty Base64 fields read as unsigned.
    d["public_key"] = "";
    d["signature"] = "";
    EXPECT_FALSE(Transaction::from_dict(d).verify_signature());
    // Five bytes where a private key must have 32.
    EXPECT_THROW(tx.sign("short"), std::invalid_argument);
}

TEST(TransactionTest, FromDictDefaultsAndRefusals) {
    // The five keys from_dict() insists on. "h" is no SHA-256 text, yet it is accepted and kept:
    // the hash is stored, not verified, at this point.
    Json minimal = {{"type", "mint"}, {"sender", "a"}, {"receiver", "b"}, {"timestamp", 1.0}, {"tx_hash", "h"}};
    Transaction tx = Transaction::from_dict(minimal);
    EXPECT_EQ(tx.tx_type, TxType::MINT);
    EXPECT_EQ(tx.amount, 0);
    EXPECT_EQ(tx.nonce, 0);
    EXPECT_EQ(tx.data, Json::object());
    EXPECT_EQ(tx.tx_hash, "h");

    struct Case {
        const char* name;
        const char* key;
        Json value;  // null: remove the key
        const char* message_part;
    };
    // Each row breaks one field of the minimal record, so the refusal can come from that field
    // alone. A number as type is reported as an unknown type as well.
    const Case cases[] = {
        {"unknown type", "type", "steal", "unknown type"},
        {"type not a text", "type", 3, "unknown type"},
        {"no type", "type", nullptr, "\"type\""},
        {"no sender", "sender", nullptr, "\"sender\""},
        {"no receiver", "receiver", nullptr, "\"receiver\""},
        {"no timestamp", "timestamp", nullptr, "\"timestamp\""},
        {"no hash", "tx_hash", nullptr, "\"tx_hash\""},
        {"timestamp text", "timestamp", "now", "\"timestamp\""},
        {"sender number", "sender", 7, "\"sender\""},
        {"bad key Base64", "public_key", "@@@", "Base64"},
        {"bad signature Base64", "signature", "a", "Base64"},
        {"data a list", "data", Json::array({1}), "map"},
        {"nonce fraction", "nonce", 1.5, "\"nonce\""},
        {"amount text", "amount", "lots", "amount"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json d = minimal;
        if (c.value.is_null()) d.erase(c.key);
        else d[c.key] = c.value;
        try {
            // Another exception type is not caught here and fails the test by itself, so the
            // promise of std::invalid_argument is checked too.
            Transaction::from_dict(d);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            // The message must name the field or its fault, which shows that the intended check
            // refused it.
            EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(Transaction::from_dict(Json::array()), std::invalid_argument);
}

TEST(TransactionTest, WireValuesBothWays) {
    // Written out by hand, so a row misplaced or misspelt in the wire table shows up; both
    // directions are read from that same table.
    const std::pair<TxType, const char*> all[] = {
        {TxType::TRANSFER, "transfer"},         {TxType::QUERY_LOCK, "query_lock"},
        {TxType::QUERY_UNLOCK, "query_unlock"}, {TxType::MINT, "mint"},
        {TxType::STAKE, "stake"},               {TxType::UNSTAKE, "unstake"},
        {TxType::REGISTER_NODE, "register_node"}, {TxType::COGNITIVE_RESULT, "cognitive_result"},
    };
    for (const auto& [type, wire] : all) {
        EXPECT_EQ(to_wire(type), wire);
        EXPECT_EQ(tx_type_from_wire(wire), type);
    }
    EXPECT_FALSE(tx_type_from_wire("Transfer").has_value());
}

TEST(TransactionTest, DisplayText) {
    EXPECT_EQ(treasury_transfer().str(), "TX(transfer treasury→abc 1.00 Kerit)");
    // Eight code points, not bytes: Thai marks count as characters of their own.
    Transaction t(TxType::QUERY_LOCK, "velk_0123456789", "ผู้รับเงินรางวัล", 1'234'567);
    EXPECT_EQ(t.str(), "TX(query_lock velk_012→ผู้รับเง 1.23 Kerit)");
}

TEST(TransactionTest, ConstructorRefusesNonMapData) {
    // A list is refused in the constructor's initialiser, before any hash is taken.
    EXPECT_THROW(Transaction(TxType::TRANSFER, "a", "b", 1, Json::array()), std::invalid_argument);
    EXPECT_EQ(Transaction(TxType::TRANSFER, "a", "b", 1, nullptr).data, Json::object());
}

}  // namespace
}  // namespace velk::chain
