/*
 * Ties each envelope kind to its wire value and member name, and proves at compile time that the
 * rows follow enum order.
 */
#include "velk/network/p2p_tables.h"

namespace velk::network {

constexpr std::array<MessageTypeEntry, 13> MESSAGE_TYPES_TABLE = {{
    {MessageType::QUERY, "query", "QUERY"},
    {MessageType::ANSWER, "answer", "ANSWER"},
    {MessageType::CONSENSUS, "consensus", "CONSENSUS"},
    {MessageType::HEARTBEAT, "heartbeat", "HEARTBEAT"},
    {MessageType::PEER_EXCHANGE, "peer_exchange", "PEER_EXCHANGE"},
    {MessageType::BLOCK_ANNOUNCE, "block_announce", "BLOCK_ANNOUNCE"},
    {MessageType::TX_BROADCAST, "tx_broadcast", "TX_BROADCAST"},
    {MessageType::VOTE_REQUEST, "vote_request", "VOTE_REQUEST"},
    {MessageType::VOTE_RESPONSE, "vote_response", "VOTE_RESPONSE"},
    {MessageType::SIGNAL_ACTIVATE, "signal_activate", "SIGNAL_ACTIVATE"},
    {MessageType::SIGNAL_RESULT, "signal_result", "SIGNAL_RESULT"},
    {MessageType::SIGNAL_CAPABILITY, "signal_capability", "SIGNAL_CAPABILITY"},
    {MessageType::SIGNAL_BRAIN_HEARTBEAT, "signal_brain_hb", "SIGNAL_BRAIN_HEARTBEAT"},
}};

// A misplaced row would give an index lookup another kind's names. Swapping the first two rows
// stops the build at i = 0.
static_assert([] {
    for (std::size_t i = 0; i < MESSAGE_TYPES_TABLE.size(); ++i) {
        if (static_cast<std::size_t>(MESSAGE_TYPES_TABLE[i].type) != i) return false;
    }
    return true;
}());

// Copied from the constexpr table, so it is filled before dynamic initialisation starts.
const std::array<MessageTypeEntry, 13> MESSAGE_TYPES = MESSAGE_TYPES_TABLE;

}  // namespace velk::network
