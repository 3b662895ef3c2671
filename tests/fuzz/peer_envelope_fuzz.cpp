// A peer's gossip envelope as it arrives at the receive route: read from JSON, checked and handed to the
// peer table, which must refuse anything unsigned or unknown without recording it.

#include <exception>
#include <memory>

#include "common/json.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/fuzz_target.h"
#include "velk/network/p2p.h"

VELK_FUZZ_TARGET(peer_envelope) {
    static auto* network = [] {
        velk::network::P2PNetwork::Options o;
        o.sender = [](const velk::network::PeerInfo&, const velk::network::P2PMessage&) { return true; };
        return new velk::network::P2PNetwork(velk::network::P2PNode("fuzz_node", "127.0.0.1:1"), o);
    }();
    try {
        const auto msg = velk::network::P2PMessage::from_dict(common::parse_json(velk_fuzz::as_text(data, size)));
        (void)msg.compute_hash();
        (void)msg.to_dict();
        network->receive_message(msg, "127.0.0.1");
    } catch (const std::exception&) {
    }
    return 0;
}
