// A block pushed by a peer, and the same bytes read as a synchronised block: the intake answers a status
// for anything and never throws; the sync check reads a block or refuses it. The first byte picks whether
// the source is trusted and whether the block is made to carry the next index, so the fuzzer reaches the
// checks past the height test.

#include <exception>

#include "common/json.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/fuzz_target.h"
#include "velk/api/block_intake.h"
#include "velk/chain/block.h"
#include "velk/chain/ledger.h"
#include "velk/network/sync.h"

VELK_FUZZ_TARGET(block_intake) {
    static auto* ledger = new velk::chain::Ledger(velk_fuzz::scratch_dir() / "ledger");
    if (size < 1) return 0;
    const bool trusted = (data[0] & 1) != 0;
    common::Json body;
    try {
        body = common::parse_json(velk_fuzz::as_text(data + 1, size - 1));
    } catch (const std::exception&) {
        return 0;
    }
    if ((data[0] & 2) != 0 && body.is_object()) body["index"] = ledger->chain_height() + 1;
    const common::Json answer = velk::api::receive_block(*ledger, body, trusted);
    if (!answer.is_object() || !answer.contains("status")) __builtin_trap();
    try {
        const velk::chain::Block last = ledger->get_latest_block();
        (void)velk::network::check_block_integrity(body, {}, velk::network::BlockLink{last.index, last.block_hash});
        (void)velk::chain::Block::from_dict(body).compute_hash();
    } catch (const std::exception&) {
    }
    return 0;
}
