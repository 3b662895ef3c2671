// The JSON reader every route body, peer message and state file goes through: any bytes either parse or
// are refused with an exception, and what parses writes back out and reads again to the same value.

#include <cmath>
#include <cstdlib>
#include <exception>

#include "common/json.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/fuzz_target.h"

namespace {

// Equality of two read values in which a NaN equals a NaN: the reader takes NaN (as the design's texts
// carry it) and the writer writes it back, but NaN is never == itself, so plain == would call the round trip
// broken exactly where it holds.
bool same_value(const common::Json& a, const common::Json& b) {
    if (a.is_number_float() && b.is_number_float()) {
        const double x = a.get<double>(), y = b.get<double>();
        return (std::isnan(x) && std::isnan(y)) || a == b;
    }
    if (a.type() != b.type() || a.size() != b.size()) return a == b;
    if (a.is_array()) {
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!same_value(a[i], b[i])) return false;
        return true;
    }
    if (a.is_object()) {
        auto ia = a.begin();
        for (auto ib = b.begin(); ib != b.end(); ++ia, ++ib)
            if (ia.key() != ib.key() || !same_value(ia.value(), ib.value())) return false;
        return true;
    }
    return a == b;
}

}  // namespace

VELK_FUZZ_TARGET(json) {
    common::Json value;
    try {
        value = common::parse_json(velk_fuzz::as_text(data, size));
    } catch (const std::exception&) {
        return 0;
    }
    const std::string text = common::dumps(value);
    (void)common::canonical_dumps(value, true);
    if (!same_value(common::parse_json(text), value)) std::abort();  // what we write, we must read back
    return 0;
}
