// The JSON reader every route body, peer message and state file goes through: any bytes either parse or
// are refused with an exception, and what parses writes back out and reads again to the same value.

#include <cstdlib>
#include <exception>

#include "common/json.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/fuzz_target.h"

VELK_FUZZ_TARGET(json) {
    common::Json value;
    try {
        value = common::parse_json(velk_fuzz::as_text(data, size));
    } catch (const std::exception&) {
        return 0;
    }
    const std::string text = common::dumps(value);
    (void)common::canonical_dumps(value, true);
    if (common::parse_json(text) != value) std::abort();  // what we write, we must read back
    return 0;
}
