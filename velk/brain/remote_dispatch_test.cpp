/*
 * Runs RemoteDispatcher against fake HTTP peers on the loopback address, covering the capability
 * probe, the sealed brain route, the legacy compute route and the case with no transport. The
 * rig's engine splits a query and keeps its fragment keys, the dispatcher sends one fragment, and
 * the tests then compare the returned FragmentResult, the dispatcher's stats and the requests the
 * fake recorded. Time comes from a number the rig owns, so cache expiry is tested without waiting.
 */
#include "velk/brain/remote_dispatch.h"

#include <gtest/gtest.h>

#include "common/hash.h"
#include "common/test_support.h"
#include "tests/fakes/fake_brain_peer.h"
#include "velk/crypto/encryption.h"
#include "velk/crypto/keys.h"

namespace velk::brain {
namespace {

using tests::fakes::FakeBrainPeer;

// Declaration order matters here: the transport is built from options that point into root, and
// the dispatcher's clock captures t, so both must exist first. Destruction runs the other way, so
// the temporary root outlives the transport whose cache file lives in it.
struct DispatchRig {
    common::testing::TempRoot root;
    std::shared_ptr<double> t = std::make_shared<double>(1000.0);
    network::HTTPTransport transport;
    RemoteDispatcher dispatcher;
    FragmentationEngine engine;

    // The clock lambda holds its own copy of the shared pointer, so a test that adds to *t moves
    // the dispatcher's time directly.
    DispatchRig()
        : transport(make_options(root)),
          dispatcher([p = t] { return *p; }) {
        dispatcher.wire_transport(transport);
    }
    static network::TransportOptions make_options(common::testing::TempRoot& root) {
        // Runs while the transport member is being initialised, so the setting is in place before
        // a transport exists. The fakes are all reached at 127.0.0.1.
        root.set("VELK_ALLOW_LOCAL_PEERS", "1");
        network::TransportOptions o;
        o.cache_file = root.path() / "peers.json";
        o.timeout = 5.0;
        return o;
    }
    // Tests that use several fakes give each its own id, because capabilities are remembered, and
    // listed in stats(), per peer.
    network::RemotePeer peer(const FakeBrainPeer& fake, const std::string& id = "peer-1") {
        network::RemotePeer p;
        p.node_id = id;
        p.host = "127.0.0.1";
        p.port = fake.port();
        return p;
    }
    // Takes the middle one of the keyword fragments, whose text is "brain". The engine files its
    // keys under query id "q1", which is the id the tests use to fetch the key.
    TaskFragment fragment() { return engine.fragment_query("hello brain world", "", 1, FragmentStrategy::KEYWORD, "q1")[1]; }
};

TEST(RemoteDispatchTest, ProtocolDetectionIsCachedAndFailedProbesAreRetried) {
    DispatchRig rig;
    FakeBrainPeer brain;
    FakeBrainPeer::Options old_opts;
    old_opts.brain_layer = false;
    FakeBrainPeer old(old_opts);
    FakeBrainPeer::Options broken_opts;
    broken_opts.stats_status = 500;
    FakeBrainPeer broken(broken_opts);

    EXPECT_EQ(rig.dispatcher.detect_peer_capability(rig.peer(brain, "b")), "brain");
    EXPECT_EQ(rig.dispatcher.detect_peer_capability(rig.peer(brain, "b")), "brain");
    // Two questions but one request: the second answer came from the cache.
    EXPECT_EQ(brain.calls_to("/brain/stats").size(), 1u);
    EXPECT_EQ(rig.dispatcher.detect_peer_capability(rig.peer(old, "o")), "legacy");
    EXPECT_EQ(rig.dispatcher.detect_peer_capability(rig.peer(old, "o")), "legacy");
    EXPECT_EQ(old.calls_to("/brain/stats").size(), 1u);

    // A 500 status counts as a failed probe, so the peer is handled as legacy for now. The repeat
    // call at the same clock time must not probe again.
    EXPECT_EQ(rig.dispatcher.detect_peer_capability(rig.peer(broken, "x")), "legacy");
    EXPECT_EQ(rig.dispatcher.detect_peer_capability(rig.peer(broken, "x")), "legacy");
    EXPECT_EQ(broken.calls_to("/brain/stats").size(), 1u);
    *rig.t += RemoteDispatcher::FAILED_PROBE_TTL_S + 1;
    // The failed probe was stored at 1000 and the clock now reads 1181, an age of 181 s against a
    // limit of 180, so this call must send a second request.
    rig.dispatcher.detect_peer_capability(rig.peer(broken, "x"));
    EXPECT_EQ(broken.calls_to("/brain/stats").size(), 2u);
    // A reply without the brain layer stays cached however long it has been.
    rig.dispatcher.detect_peer_capability(rig.peer(old, "o"));
    EXPECT_EQ(old.calls_to("/brain/stats").size(), 1u);
    EXPECT_EQ(rig.dispatcher.stats()["peer_capabilities"]["b"], "brain");
}

TEST(RemoteDispatchTest, ActivationBodyWithoutAnExchangeKeyCarriesNoKeyMaterial) {
    DispatchRig rig;
    FakeBrainPeer brain;
    const auto f = rig.fragment();
    const auto key = rig.engine.get_fragment_key_for_node("q1", f.fragment_index);
    // A key is passed but no exchange key lookup was set, so there is no public key to wrap it
    // for. The dispatch must still succeed, just without wrapped_key and eph_pubkey.
    const auto r = rig.dispatcher.dispatch_fragment(f, rig.peer(brain), key);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->success);
    EXPECT_EQ(r->node_id, "peer-1");
    EXPECT_EQ(r->verification_hash, "fake");
    EXPECT_EQ(r->fragment_id, f.fragment_id);  // the reply's empty id falls back to the fragment's
    const auto calls = brain.calls_to("/brain/signal/activate");
    ASSERT_EQ(calls.size(), 1u);
    const auto body = common::parse_json(calls[0].body);
    std::vector<std::string> keys;
    // Collects the names in the order the body holds them, so the comparison below pins field
    // order as well as the set of fields.
    for (const auto& [k, v] : body.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"signal_type", "source_node", "target_role", "query_id",
                                              "fragment_index", "total_fragments", "encrypted_payload", "key_id",
                                              "required_capability"}));
    // The payload is the fragment's existing ciphertext in Base64, with no second layer of
    // encryption.
    EXPECT_EQ(common::base64_decode(body["encrypted_payload"].get<std::string>()), f.encrypted_data);
    EXPECT_EQ(rig.dispatcher.stats()["brain_dispatches"], 1);
}

TEST(RemoteDispatchTest, WrappedKeyOpensWithThePeersPrivateKey) {
    DispatchRig rig;
    FakeBrainPeer brain;
    const auto peer_keys = crypto::generate_exchange_keypair();
    rig.dispatcher.set_exchange_key_lookup(
        [&](const network::RemotePeer&) { return std::optional<std::string>(common::to_hex(peer_keys.public_key)); });
    const auto f = rig.fragment();
    const auto key = *rig.engine.get_fragment_key_for_node("q1", f.fragment_index);
    // Builds the body without sending it, so the wrapped key can be inspected directly.
    const auto body = rig.dispatcher.activation_body(f, rig.peer(brain), key);
    ASSERT_TRUE(body.contains("wrapped_key"));
    const std::string raw = common::base64_decode(body["wrapped_key"].get<std::string>());
    // A 32-byte key encrypts to 32 bytes, followed by a 16-byte tag and a 12-byte nonce, 60 in
    // all. The substr offsets 0, 32 and 48 below follow from these sizes.
    ASSERT_EQ(raw.size(), 32u + 16 + 12);
    // ciphertext, tag, nonce in that order, under X25519 + HKDF with the fragment-key label.
    const std::string shared = crypto::derive_shared_key(
        peer_keys.private_key, common::from_hex(body["eph_pubkey"].get<std::string>()), fragment_key_info());
    EXPECT_EQ(crypto::decrypt_data(raw.substr(0, 32), raw.substr(32, 16), raw.substr(48, 12), shared), key);
    EXPECT_EQ(unwrap_fragment_key(body["wrapped_key"], body["eph_pubkey"], peer_keys.private_key), key);
    // An unrelated private key must give an empty optional, not an exception or wrong bytes.
    EXPECT_FALSE(unwrap_fragment_key(body["wrapped_key"], body["eph_pubkey"],
                                     crypto::generate_exchange_keypair().private_key));
    EXPECT_EQ(fragment_key_info().size(), 16u);
}

TEST(RemoteDispatchTest, RejectionsAndMissingKeysFail) {
    DispatchRig rig;
    FakeBrainPeer::Options reject;
    // The HTTP exchange itself works here; only the status in the body turns it into a failure.
    reject.activate = [](const std::string&) { return R"({"status": "rejected", "reason": "busy"})"; };
    FakeBrainPeer busy(reject);
    const auto f = rig.fragment();
    auto r = rig.dispatcher.dispatch_fragment(f, rig.peer(busy, "busy"));
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->success);
    EXPECT_EQ(r->error, "Brain dispatch failed");

    FakeBrainPeer::Options old_opts;
    old_opts.brain_layer = false;
    FakeBrainPeer old(old_opts);
    // With no fragment key the legacy route fails even though a handler is supplied and the peer
    // replies.
    r = rig.dispatcher.dispatch_fragment(f, rig.peer(old, "old"), std::nullopt,
                                         [](const std::string&, const common::Json&) { return common::Json{{"x", 1}}; });
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->success);
    EXPECT_EQ(r->error, "Legacy compute failed");
    EXPECT_EQ(old.calls_to("/node/compute").size(), 1u);  // the peer answered; still no result
    // One error from the busy peer and one from the old peer; the unreachable peer is tried only
    // after this check.
    EXPECT_EQ(rig.dispatcher.stats()["errors"], 2);

    network::RemotePeer gone;
    gone.node_id = "gone";
    gone.host = "127.0.0.1";
    gone.port = 1;
    r = rig.dispatcher.dispatch_fragment(f, gone);
    EXPECT_FALSE(r->success);  // a failed probe makes it legacy, and legacy without a key fails
}

TEST(RemoteDispatchTest, LegacyPeerIsCreditedForALocalResult) {
    DispatchRig rig;
    FakeBrainPeer::Options old_opts;
    old_opts.brain_layer = false;
    FakeBrainPeer old(old_opts);
    const auto f = rig.fragment();
    const auto key = rig.engine.get_fragment_key_for_node("q1", f.fragment_index);
    std::string seen_task, seen_text;
    // Records what the dispatcher hands to local compute, and returns the map that must come back
    // sealed in the result.
    const ComputeHandler handler = [&](const std::string& task, const common::Json& payload) {
        seen_task = task;
        seen_text = payload["text"];
        return common::Json{{"topics", {"brain"}}, {"verification_hash", "v123"}};
    };
    const auto r = rig.dispatcher.dispatch_fragment(f, rig.peer(old, "old"), key, handler);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->success);
    EXPECT_EQ(r->node_id, "old");
    EXPECT_EQ(r->verification_hash, "v123");
    EXPECT_EQ(seen_task, "keyword_extract");
    EXPECT_EQ(seen_text, "brain");
    // The result was sealed so that the engine that made the query can open it. The topic comes
    // from the local handler, not from the peer's reply.
    EXPECT_EQ((*rig.engine.decrypt_result(*r))["topics"][0], "brain");
    const auto body = common::parse_json(old.calls_to("/node/compute").at(0).body);
    EXPECT_EQ(body["query_id"], "q1");
    EXPECT_EQ(body["noise_seed"], 1);
    // The vector sent to a legacy peer is derived from the query id alone, so it does not depend
    // on the fragment's text.
    EXPECT_EQ(body["input_vector"], legacy_credit_vector("q1"));
    EXPECT_EQ(rig.dispatcher.stats()["legacy_dispatches"], 1);
}

TEST(RemoteDispatchTest, CreditVectorAndNoTransport) {
    const auto v = legacy_credit_vector("q1");
    ASSERT_EQ(v.size(), 8u);
    // These are bytes 199 and 93 of the digest: 199 / 255 = 0.780392 and 93 / 255 = 0.364706.
    EXPECT_NEAR(v[0].get<double>(), 0.780392, 1e-6);
    EXPECT_NEAR(v[1].get<double>(), 0.364706, 1e-6);
    RemoteDispatcher bare;
    network::RemotePeer p;
    p.node_id = "p";
    EXPECT_EQ(bare.detect_peer_capability(p), "legacy");
    EXPECT_FALSE(bare.dispatch_fragment(TaskFragment{}, p));
    // The "legacy" answer given without a transport must not be cached, or it would hide the
    // peer's real capability once a transport is wired.
    EXPECT_TRUE(bare.stats()["peer_capabilities"].empty());
}

}  // namespace
}  // namespace velk::brain
