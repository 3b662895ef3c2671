/*
 * Checks the envelope's hash, signature and wire form, then the peer table's rules for refusing,
 * relaying and scoring, and last one real HTTP delivery. The network tests share a harness with a
 * hand-set clock and a recording sender, so time windows and failed sends can be played through
 * without waiting or network traffic. Peers added through it come with their own key pair, which
 * lets a test sign envelopes as that peer. Expected reputations follow from a start of 500, plus 1
 * for an accepted envelope and minus the penalties.
 */
#include "velk/network/p2p.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>

#include "common/hash.h"
#include "common/test_support.h"
#include "velk/network/test_peer_server.h"

namespace velk::network {
namespace {

using common::Json;

// A network whose sends are recorded instead of going over HTTP.
struct Harness {
    // The options capture this harness by pointer, so it must stay where it was built for as long
    // as the network is in use.
    explicit Harness(std::string id = "me") : net(P2PNode(std::move(id)), make_options()) {}

    P2PNetwork::Options make_options() {
        P2PNetwork::Options o;
        o.clock = [this] { return now; };
        o.sender = [this](const PeerInfo& p, const P2PMessage& m) {
            // Sends may run in parallel, so the record is guarded. Tests read it without the lock,
            // after the call that caused the sends has returned.
            std::lock_guard<std::mutex> lock(mu);
            sent.emplace_back(p.node_id, m);
            return deliver_ok;
        };
        return o;
    }
    // A known peer with its own signing identity.
    P2PNode add(const std::string& id, int64_t reputation = 500) {
        P2PNode peer(id, "10.0.1." + std::to_string(++added) + ":8090");
        // last_seen comes from the harness clock; the default would be real time, which does not
        // fit the fake time that pruning compares it with.
        PeerInfo info(id, peer.address, peer.public_key(), now);
        info.reputation = reputation;
        EXPECT_TRUE(net.add_peer(info));
        return peer;
    }

    double now = 1'000'000.0;
    int added = 0;
    bool deliver_ok = true;
    std::mutex mu;
    std::vector<std::pair<std::string, P2PMessage>> sent;
    // Declared last, so it is built after the members its clock and sender use and destroyed
    // before them.
    P2PNetwork net;
};

TEST(P2PMessageTest, HashCoversContentButNotTtlOrSignature) {
    P2PMessage m;
    m.msg_type = MessageType::HEARTBEAT;
    m.sender = "n1";
    m.msg_id = "abcd1234-5ef";
    m.timestamp = 0.0;
    m.payload = Json{{"time", 1.5}, {"node_id", "น1"}};
    const std::string text =
        R"({"msg_id": "abcd1234-5ef", "payload": {"node_id": "\u0e191", "time": 1.5}, "sender": "n1", )"
        R"("timestamp": 0.0, "type": "heartbeat"})";
    EXPECT_EQ(m.compute_hash(), common::sha256_hex(text));
    P2PMessage relayed = m;
    relayed.ttl = 1;
    // The hash ignores the signature, so any 64 bytes will do here.
    relayed.signature = std::string(64, 'x');
    EXPECT_EQ(relayed.compute_hash(), m.compute_hash());
}

TEST(P2PMessageTest, WireFormRoundTripKeepsIdentityAndSignature) {
    P2PNode node("n1");
    P2PMessage m = node.create_message(MessageType::SIGNAL_BRAIN_HEARTBEAT, Json{{"load", 0.25}});
    ASSERT_EQ(m.msg_id.size(), 12u);
    // A UUID's text has 8 hex digits before its first hyphen, so the 12 characters kept are those
    // 8, the hyphen and 3 more digits.
    EXPECT_EQ(m.msg_id[8], '-');
    EXPECT_EQ(m.ttl, 5);
    Json wire = m.to_dict();
    std::vector<std::string> keys;
    for (auto it = wire.begin(); it != wire.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"msg_type", "sender", "payload", "msg_id", "timestamp",
                                              "signature", "ttl"}));
    EXPECT_EQ(wire["msg_type"], "signal_brain_hb");
    // Goes through real text, so a number that changed its kind on the way, such as 0.0 turning
    // into 0, would change the hash and break the signature.
    P2PMessage back = P2PMessage::from_dict(Json::parse(wire.dump()));
    EXPECT_EQ(back.compute_hash(), m.compute_hash());
    EXPECT_TRUE(back.verify(node.public_key()));
    EXPECT_FALSE(back.verify(P2PNode("other").public_key()));

    P2PMessage bare = P2PMessage::from_dict(Json{{"msg_type", "query"}, {"sender", "x"}});
    EXPECT_EQ(bare.payload, Json::object());
    EXPECT_EQ(bare.msg_id, "");
    EXPECT_EQ(bare.timestamp, Json(0));
    EXPECT_EQ(bare.ttl, 5);
    EXPECT_TRUE(bare.signature.empty());
    // An unsigned envelope gives false rather than an exception, since verify is noexcept.
    EXPECT_FALSE(bare.verify(node.public_key()));
}

TEST(P2PMessageTest, MalformedEnvelopesAreRefused) {
    // In order: no kind, no sender, an unknown kind, a payload that is not an object, a signature
    // that is not Base64, a ttl given as text, and an array in place of the envelope.
    const Json cases[] = {
        Json{{"sender", "x"}},
        Json{{"msg_type", "query"}},
        Json{{"msg_type", "gossip"}, {"sender", "x"}},
        Json{{"msg_type", "query"}, {"sender", "x"}, {"payload", "text"}},
        Json{{"msg_type", "query"}, {"sender", "x"}, {"signature", "%%%"}},
        Json{{"msg_type", "query"}, {"sender", "x"}, {"ttl", "5"}},
        Json::array(),
    };
    for (const auto& c : cases) EXPECT_THROW(P2PMessage::from_dict(c), std::invalid_argument) << c.dump();
}

TEST(P2PMessageTest, EveryKindHasItsWireValue) {
    EXPECT_EQ(to_wire(MessageType::QUERY), "query");
    EXPECT_EQ(to_wire(MessageType::SIGNAL_BRAIN_HEARTBEAT), "signal_brain_hb");
    EXPECT_EQ(qualified_name(MessageType::VOTE_RESPONSE), "MessageType.VOTE_RESPONSE");
    for (int i = 0; i < 13; ++i) {
        auto t = static_cast<MessageType>(i);
        EXPECT_EQ(message_type_from_wire(to_wire(t)), t);
    }
    // Parsing goes by the wire value, with its case: "QUERY" is the member name, the wire value is
    // "query".
    EXPECT_FALSE(message_type_from_wire("QUERY"));
}

TEST(P2PNetworkTest, DuplicateEnvelopeIsHandledOnce) {
    Harness h;
    P2PNode a = h.add("a");
    int handled = 0;
    h.net.on_message(MessageType::QUERY, [&](const P2PMessage&) { ++handled; });
    P2PMessage m = a.create_message(MessageType::QUERY, Json{{"q", "hi"}});
    EXPECT_TRUE(h.net.receive_message(m));
    EXPECT_FALSE(h.net.receive_message(m));
    EXPECT_EQ(handled, 1);
    // One point for the accepted envelope; the duplicate returns before anything is counted.
    EXPECT_EQ(h.net.get_peer("a")->reputation, 501);
}

TEST(P2PNetworkTest, UnknownUnsignedAndForgedEnvelopesAreRefused) {
    Harness h;
    P2PNode a = h.add("a");
    P2PNode stranger("stranger");
    // The signature itself is good, but the sender is not in the table, so there is no key to
    // check it with.
    EXPECT_FALSE(h.net.receive_message(stranger.create_message(MessageType::QUERY, Json::object())));
    P2PMessage unsigned_msg = P2PMessage::create(MessageType::QUERY, "a", Json::object());
    EXPECT_FALSE(h.net.receive_message(unsigned_msg));
    // Signed by someone else in a's name.
    P2PMessage forged = P2PMessage::create(MessageType::QUERY, "a", Json::object());
    forged.sign(stranger.keys.private_key);
    EXPECT_FALSE(h.net.receive_message(forged));
    // No source was given, so the forgery costs nobody anything, least of all the peer it names.
    EXPECT_EQ(h.net.get_peer("a")->reputation, 500);
    // None of the three refusals marked its id as seen.
    EXPECT_EQ(h.net.stats()["seen_messages"], 0);
}

TEST(P2PNetworkTest, TamperedPayloadCostsTheSourceNotTheNamedSender) {
    Harness h;
    P2PNode a = h.add("a");
    h.add("relay");
    int handled = 0;
    h.net.on_message(MessageType::TX_BROADCAST, [&](const P2PMessage&) { ++handled; });
    P2PMessage genuine = a.create_message(MessageType::TX_BROADCAST, Json{{"amount", 1}});
    P2PMessage tampered = genuine;
    // The signature is still the one made for amount 1. The payload is part of the hash, so the
    // check under a's key fails.
    tampered.payload["amount"] = 1000;
    EXPECT_FALSE(h.net.receive_message(tampered, "relay"));
    // 500 less the 100 for a forged envelope.
    EXPECT_EQ(h.net.get_peer("relay")->reputation, 400);
    EXPECT_EQ(h.net.get_peer("a")->reputation, 500);
    // The forgery did not mark the id seen: the genuine envelope still gets through.
    EXPECT_TRUE(h.net.receive_message(genuine, "relay"));
    EXPECT_EQ(handled, 1);
}

TEST(P2PNetworkTest, RepeatedForgeriesDeactivateTheSource) {
    Harness h;
    P2PNode a = h.add("a");
    h.add("relay", 150);
    for (int i = 0; i < 2; ++i) {
        P2PMessage m = a.create_message(MessageType::QUERY, Json::object());
        // Changed after signing, which makes the signature invalid. The reputation goes from 150
        // to 50, then to 0, where the peer is switched off.
        m.payload["x"] = i;
        EXPECT_FALSE(h.net.receive_message(m, "10.0.1.2"));  // by address, as the HTTP route knows it
    }
    EXPECT_EQ(h.net.get_peer("relay")->reputation, 0);
    EXPECT_FALSE(h.net.get_peer("relay")->is_active);
}

TEST(P2PNetworkTest, HundredAndFirstEnvelopeInAMinuteIsRefused) {
    Harness h;
    P2PNode a = h.add("a");
    // The clock stands still, so all 100 arrivals fall into one window. Each earns a point, which
    // takes the reputation from 500 to 600.
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(h.net.receive_message(a.create_message(MessageType::HEARTBEAT, Json{{"i", i}}))) << i;
    }
    EXPECT_EQ(h.net.get_peer("a")->reputation, 600);
    EXPECT_FALSE(h.net.receive_message(a.create_message(MessageType::HEARTBEAT, Json{{"i", 100}})));
    // The refused envelope costs 50 and earns nothing: 600 becomes 550.
    EXPECT_EQ(h.net.get_peer("a")->reputation, 550);
    // The limit drops arrivals older than 60 seconds; at exactly 60 they would still count and the
    // next envelope would be refused.
    h.now += 61;  // the window has passed
    EXPECT_TRUE(h.net.receive_message(a.create_message(MessageType::HEARTBEAT, Json{{"i", 101}})));
}

TEST(P2PNetworkTest, SourceRateLimitStopsAFloodBeforeVerification) {
    Harness h;
    P2PNode a = h.add("a");
    for (int i = 0; i < 100; ++i) {
        P2PMessage junk = P2PMessage::create(MessageType::QUERY, "a", Json{{"i", i}});
        // Must not be empty, or the envelope would be refused for lacking a signature before the
        // check is reached. New ids from create keep the duplicate check out of the way.
        junk.signature = std::string(64, '\x01');
        h.net.receive_message(junk, "203.0.113.5");
    }
    // The flood came from 203.0.113.5; a's own envelopes from elsewhere still pass.
    EXPECT_FALSE(h.net.receive_message(a.create_message(MessageType::QUERY, Json::object()), "203.0.113.5"));
    // Passes because the limit is kept by source, and because the 100 failed envelopes were not
    // counted against a, whose name they carried.
    EXPECT_TRUE(h.net.receive_message(a.create_message(MessageType::QUERY, Json::object()), "198.51.100.2"));
    EXPECT_EQ(h.net.get_peer("a")->reputation, 501);
}

TEST(P2PNetworkTest, RelayLowersTtlAndKeepsTheSignature) {
    Harness h;
    P2PNode a = h.add("a");
    h.add("b");
    h.add("c");
    P2PMessage m = a.create_message(MessageType::BLOCK_ANNOUNCE, Json{{"block", {{"index", 3}}}});
    ASSERT_TRUE(h.net.receive_message(m));
    ASSERT_EQ(h.sent.size(), 2u);  // b and c, never back to a
    // Parallel sends may be recorded in either order, so the loop checks both entries alike and
    // does not expect b first.
    for (const auto& [to, relayed] : h.sent) {
        EXPECT_NE(to, "a");
        EXPECT_EQ(relayed.ttl, 4);
        EXPECT_TRUE(relayed.verify(a.public_key()));
    }
    h.sent.clear();
    P2PMessage last = a.create_message(MessageType::QUERY, Json::object());
    // Set after signing, which is allowed because the ttl lies outside the hash. At 1 the envelope
    // is accepted and handled, but not relayed.
    last.ttl = 1;
    ASSERT_TRUE(h.net.receive_message(last));
    EXPECT_TRUE(h.sent.empty());
}

TEST(P2PNetworkTest, HandlerErrorDoesNotStopTheNextHandler) {
    Harness h;
    P2PNode a = h.add("a");
    std::vector<int> order;
    h.net.on_message(MessageType::SIGNAL_ACTIVATE, [&](const P2PMessage&) {
        order.push_back(1);
        throw std::runtime_error("boom");
    });
    h.net.on_message(MessageType::SIGNAL_ACTIVATE, [&](const P2PMessage&) { order.push_back(2); });
    // Still true: an exception in a handler is logged and does not turn an accepted envelope into
    // a refused one.
    EXPECT_TRUE(h.net.receive_message(a.create_message(MessageType::SIGNAL_ACTIVATE, Json::object())));
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(h.net.stats()["handlers"], Json({{"signal_activate", 2}}));
}

TEST(P2PNetworkTest, FullTableEvictsOnlyForABetterNewcomer) {
    Harness h;
    // Fifty peers fill the table at the default max_peers. p7, at 400, is the single lowest and so
    // the one to be evicted.
    for (int i = 0; i < 50; ++i) h.add("p" + std::to_string(i), i == 7 ? 400 : 500);
    PeerInfo weak("weak", "10.0.0.1:8090");
    weak.reputation = 300;
    // 300 is below the lowest present value of 400, so nobody is evicted; the 600 below is above
    // it and takes p7's place.
    EXPECT_FALSE(h.net.add_peer(weak));
    PeerInfo strong("strong", "10.0.0.2:8090");
    strong.reputation = 600;
    EXPECT_TRUE(h.net.add_peer(strong));
    EXPECT_EQ(h.net.peer_count(), 50u);
    EXPECT_FALSE(h.net.get_peer("p7"));
    EXPECT_TRUE(h.net.get_peer("strong"));
    EXPECT_FALSE(h.net.add_peer(PeerInfo("me", "10.0.0.3:8090")));  // its own id
}

TEST(P2PNetworkTest, SendFailuresCostReputationFromTheSixthOn) {
    Harness h;
    h.add("a");
    h.deliver_ok = false;
    for (int i = 0; i < 7; ++i) h.net.heartbeat();
    auto a = h.net.get_peer("a");
    EXPECT_EQ(a->failed_count, 7);
    // The first five failures are free; the sixth and seventh cost 20 each, so 500 becomes 460.
    EXPECT_EQ(a->reputation, 460);
    h.deliver_ok = true;
    // One delivery resets the failure count, but the lost reputation is not given back.
    h.net.broadcast_tx(Json{{"tx_hash", "x"}});
    EXPECT_EQ(h.net.get_peer("a")->failed_count, 0);
}

TEST(P2PNetworkTest, BroadcastsCarryTheDocumentedPayloads) {
    Harness h;
    h.add("a");
    h.add("b");
    P2PMessage block = h.net.broadcast_block(Json{{"index", 1}});
    EXPECT_EQ(block.payload, Json({{"block", {{"index", 1}}}}));
    EXPECT_EQ(h.net.stats()["seen_messages"], 1);  // its own broadcast is never handled again
    // Refused as already seen, before the lookup of a key for "me", which is not in the peer
    // table.
    EXPECT_FALSE(h.net.receive_message(block));
    h.sent.clear();
    h.net.request_peers();
    ASSERT_EQ(h.sent.size(), 2u);
    EXPECT_EQ(h.sent[0].second.msg_type, MessageType::PEER_EXCHANGE);
    EXPECT_EQ(h.sent[0].second.payload["peers"].size(), 2u);
    EXPECT_TRUE(h.sent[0].second.verify(h.net.node().public_key()));
    h.sent.clear();
    // A second node with the same id but a fresh key pair. broadcast does not check signatures, so
    // the test needs nothing more to see that leaving out a reaches b alone.
    h.net.broadcast(P2PNode("me").create_message(MessageType::QUERY, Json::object()), std::string("a"));
    ASSERT_EQ(h.sent.size(), 1u);
    EXPECT_EQ(h.sent[0].first, "b");
}

TEST(P2PNetworkTest, PruneMarksQuietPeersInactive) {
    Harness h;
    h.add("old");
    h.now += 200;
    h.add("new");
    h.now += 150;
    // With the default of 300 seconds, "old" is 350 seconds quiet and goes inactive, while "new"
    // is at 150 and stays.
    h.net.prune_inactive();
    EXPECT_FALSE(h.net.get_peer("old")->is_active);
    EXPECT_TRUE(h.net.get_peer("new")->is_active);
    EXPECT_EQ(h.net.active_peers().size(), 1u);
    EXPECT_EQ(h.net.stats()["active_peers"], 1);
}

TEST(P2PNetworkTest, SeenSetIsCutToTheMostRecentIds) {
    Harness h;
    // One id more than SEEN_LIMIT: the last one triggers the cut down to SEEN_KEEP. With no peers
    // in the table, the broadcasts do nothing but mark ids.
    for (int i = 0; i < 10001; ++i) {
        P2PMessage m;
        m.msg_id = "id" + std::to_string(i);
        h.net.broadcast(m);
    }
    EXPECT_EQ(h.net.stats()["seen_messages"], 5000);
}

TEST(P2PHttpTest, EnvelopeIsPostedAsJsonToThePeerRoute) {
    common::testing::TempRoot root;
    // The fake server listens on loopback, which is refused without this setting, as the end of
    // the test shows.
    root.set("VELK_ALLOW_LOCAL_PEERS", "1");
    testing::TestPeerServer fake([](const testing::FakeRequest&) {
        testing::FakeResponse r;
        r.body = R"({"status": "ok"})";
        return r;
    });
    P2PNode sender("n1");
    P2PMessage m = sender.create_message(MessageType::QUERY, Json{{"q", "สวัสดี"}});
    PeerInfo peer("peer", "127.0.0.1:" + std::to_string(fake.port()));
    EXPECT_TRUE(http_send_envelope(peer, m, 2.0));
    auto got = fake.requests_to("/node/p2p/receive");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, "POST");
    EXPECT_EQ(got[0].headers["content-type"], "application/json");
    P2PMessage back = P2PMessage::from_dict(Json::parse(got[0].body));
    // The signature still holds after the Thai text has gone through the request body, so the
    // content arrived unchanged.
    EXPECT_TRUE(back.verify(sender.public_key()));
    EXPECT_EQ(back.payload["q"], "สวัสดี");

    // Takes effect at once, so the setting is looked up again for a later send rather than fixed
    // at the first.
    root.set("VELK_ALLOW_LOCAL_PEERS", "0");
    EXPECT_FALSE(http_send_envelope(peer, m, 2.0));
    // Still one request: the second envelope was refused before it reached the server.
    EXPECT_EQ(fake.requests().size(), 1u);
}

}  // namespace
}  // namespace velk::network
