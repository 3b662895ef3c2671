// The built-in operations of procedures, with Python's meaning on JSON values (booleans count as 0 and 1 in
// arithmetic, integer modulo takes the divisor's sign) but bounded: 64-bit integers never wrap, and no
// operation builds a list or text past the caps.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include "common/num.h"
#include "common/py_repr.h"
#include "common/text.h"
#include "pipeline/brain/v2/store/procedure_store.h"

namespace pipeline::brain::v2::store {

using common::Json;
using Args = std::vector<Json>;

namespace {

// Bounds the recursion of equal_at and compare and the depth passed to py_repr, so a deeply nested
// value ends in an error instead of exhausting the stack.
constexpr std::size_t MAX_VALUE_DEPTH = 200;

// Every refusal in these operations is raised here with a Python exception name as its kind. Being
// noreturn, it lets a function returning a value end in a call to it.
[[noreturn]] void fail(const char* kind, const std::string& message) { throw ProcedureError(kind, message); }

// Gives the Python type name for error texts; signed and unsigned storage are both "int", since a
// procedure cannot tell them apart.
std::string type_name(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "NoneType";
        case Json::value_t::boolean: return "bool";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return "int";
        case Json::value_t::number_float: return "float";
        case Json::value_t::string: return "str";
        case Json::value_t::array: return "list";
        case Json::value_t::object: return "dict";
        default: return "bytes";
    }
}

// is_int says which field holds the value: i when true, f when false. Read the value through
// as_double() when the two kinds may be mixed.
struct Num {
    bool is_int = true;
    std::int64_t i = 0;
    double f = 0;
    double as_double() const { return is_int ? static_cast<double>(i) : f; }
};

// Gives nullopt for anything that is not a number or boolean, which callers use to choose between
// arithmetic and sequence handling. The unsigned test must come first because the JSON library
// also reports unsigned values as integers. An unsigned value above the signed 64-bit maximum
// becomes a float and so loses exactness.
std::optional<Num> as_num(const Json& v) {
    if (v.is_boolean()) return Num{true, v.get<bool>() ? 1 : 0, 0};
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return Num{true, static_cast<std::int64_t>(u), 0};
        return Num{false, 0, static_cast<double>(u)};
    }
    if (v.is_number_integer()) return Num{true, v.get<std::int64_t>(), 0};
    if (v.is_number_float()) return Num{false, 0, v.get<double>()};
    return std::nullopt;
}

[[noreturn]] void operand_error(const char* sym, const Json& a, const Json& b) {
    fail("TypeError", std::string("unsupported operand type(s) for ") + sym + ": '" + type_name(a) + "' and '" +
                          type_name(b) + "'");
}

[[noreturn]] void overflow() { fail("OverflowError", "integer result does not fit in 64 bits"); }

// `r` by reference: it is read only after the overflow builtin in the same call has written it.
std::int64_t checked(bool overflowed, const std::int64_t& r) {
    if (overflowed) overflow();
    return r;
}

// Only an infinity born from finite operands is an overflow: 1e308 * 10 fails, while infinity + 1
// stays infinity. A NaN passes through.
double checked_float(double r, double a, double b) {
    if (std::isinf(r) && std::isfinite(a) && std::isfinite(b)) fail("OverflowError", "Numerical result out of range");
    return r;
}

// Booleans pass as 0 and 1, but a float is refused even when whole, so 2.0 is no index or count.
std::int64_t need_int(const Json& v, const char* what) {
    const auto n = as_num(v);
    if (!n || !n->is_int) fail("TypeError", std::string(what) + " must be an integer, not '" + type_name(v) + "'");
    return n->i;
}

// Callers pass the size a result would have before building it; a list of exactly MAX_VALUE_ITEMS
// is still allowed.
void check_items(std::size_t n) {
    if (n > MAX_VALUE_ITEMS)
        fail("ValueError", "list too large: " + std::to_string(n) + " items (max " + std::to_string(MAX_VALUE_ITEMS) + ")");
}

// The limit is in UTF-8 bytes, not characters.
void check_text(std::size_t n) {
    if (n > MAX_TEXT_BYTES)
        fail("ValueError", "text too large: " + std::to_string(n) + " bytes (max " + std::to_string(MAX_TEXT_BYTES) + ")");
}

// Splits by code point, not by byte, so a two-byte letter stays one element.
Json chars(const std::string& s) {
    Json out = Json::array();
    for (char32_t c : common::to_u32(s)) out.push_back(common::from_cp(c));
    return out;
}

// A list, or a text as its characters (Python iterates texts character by character).
Json as_sequence(const Json& v, const char* op) {
    if (v.is_array()) return v;
    if (v.is_string()) return chars(v.get_ref<const std::string&>());
    fail("TypeError", std::string(op) + ": '" + type_name(v) + "' object is not iterable");
}

// Both bounds are inclusive. It must run before the arguments are indexed, because nothing later
// checks how many there are.
void arity(std::string_view op, const Args& a, std::size_t lo, std::size_t hi) {
    if (a.size() < lo || a.size() > hi) {
        const std::string want = lo == hi ? std::to_string(lo) : std::to_string(lo) + " to " + std::to_string(hi);
        fail("TypeError", std::string(op) + "() takes " + want + " arguments (" + std::to_string(a.size()) + " given)");
    }
}

bool equal_at(const Json& a, const Json& b, std::size_t depth) {
    if (depth > MAX_VALUE_DEPTH) fail("ValueError", "value nested too deeply");
    // Numbers are settled before the type test so that true, 1 and 1.0 are equal to each other.
    // Two integers are compared as integers, since as doubles distinct values above 2^53 could
    // look the same.
    const auto na = as_num(a), nb = as_num(b);
    if (na && nb) {
        if (na->is_int && nb->is_int) return na->i == nb->i;
        return na->as_double() == nb->as_double();
    }
    if (a.type() != b.type()) return false;
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!equal_at(a[i], b[i], depth + 1)) return false;
        return true;
    }
    if (a.is_object()) {
        if (a.size() != b.size()) return false;
        // With equal sizes, finding each key of one object in the other is enough to show that the
        // key sets match.
        for (const auto& [k, v] : a.items()) {
            const auto it = b.find(k);
            if (it == b.end() || !equal_at(v, *it, depth + 1)) return false;
        }
        return true;
    }
    return a == b;
}

// -1, 0, 1, or 2 when unordered (a NaN); TypeError where Python refuses the comparison.
int compare(const Json& a, const Json& b, const char* sym, std::size_t depth = 0) {
    if (depth > MAX_VALUE_DEPTH) fail("ValueError", "value nested too deeply");
    const auto na = as_num(a), nb = as_num(b);
    if (na && nb) {
        if (na->is_int && nb->is_int) return na->i < nb->i ? -1 : na->i > nb->i ? 1 : 0;
        const double x = na->as_double(), y = nb->as_double();
        if (std::isnan(x) || std::isnan(y)) return 2;
        return x < y ? -1 : x > y ? 1 : 0;
    }
    if (a.is_string() && b.is_string()) {
        // UTF-8 byte order is code point order.
        const int c = a.get_ref<const std::string&>().compare(b.get_ref<const std::string&>());
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    if (a.is_array() && b.is_array()) {
        for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
            // Equal elements are skipped by equality rather than ordering, so [null, 1] and [null,
            // 2] can be compared although null itself has no order. The first unequal pair
            // decides; if there is none, the shorter list is the smaller.
            if (equal_at(a[i], b[i], depth + 1)) continue;
            return compare(a[i], b[i], sym, depth + 1);
        }
        return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
    }
    fail("TypeError", std::string("'") + sym + "' not supported between instances of '" + type_name(a) + "' and '" +
                          type_name(b) + "'");
}

// Adds numbers, joins two texts or joins two lists; other pairings raise TypeError. Two integers
// stay an exact integer, and one float turns the sum into a float.
Json add(const Json& a, const Json& b) {
    const auto na = as_num(a), nb = as_num(b);
    if (na && nb) {
        if (na->is_int && nb->is_int) {
            std::int64_t r = 0;
            return checked(__builtin_add_overflow(na->i, nb->i, &r), r);
        }
        const double x = na->as_double(), y = nb->as_double();
        return checked_float(x + y, x, y);
    }
    if (a.is_string() && b.is_string()) {
        const auto& x = a.get_ref<const std::string&>();
        const auto& y = b.get_ref<const std::string&>();
        // Checked from the sizes alone, before the joined text takes up any memory.
        check_text(x.size() + y.size());
        return x + y;
    }
    if (a.is_array() && b.is_array()) {
        check_items(a.size() + b.size());
        Json out = a;
        for (const Json& v : b) out.push_back(v);
        return out;
    }
    operand_error("+", a, b);
}

Json sub(const Json& a, const Json& b) {
    const auto na = as_num(a), nb = as_num(b);
    if (!na || !nb) operand_error("-", a, b);
    if (na->is_int && nb->is_int) {
        std::int64_t r = 0;
        return checked(__builtin_sub_overflow(na->i, nb->i, &r), r);
    }
    const double x = na->as_double(), y = nb->as_double();
    return checked_float(x - y, x, y);
}

// Zero or a negative count gives an empty text or list, as in Python.
Json repeat(const Json& seq, std::int64_t times) {
    const std::size_t n = times > 0 ? static_cast<std::size_t>(times) : 0;
    if (seq.is_string()) {
        const auto& s = seq.get_ref<const std::string&>();
        // Dividing the cap avoids the product n * size, which could itself wrap. The call then
        // always throws, and its message names one byte over the cap rather than the true size.
        if (!s.empty() && n > MAX_TEXT_BYTES / s.size()) check_text(MAX_TEXT_BYTES + 1);
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += s;
        return out;
    }
    if (!seq.empty() && n > MAX_VALUE_ITEMS / seq.size()) check_items(MAX_VALUE_ITEMS + 1);
    Json out = Json::array();
    for (std::size_t i = 0; i < n; ++i)
        for (const Json& v : seq) out.push_back(v);
    return out;
}

Json mul(const Json& a, const Json& b) {
    const auto na = as_num(a), nb = as_num(b);
    if (na && nb) {
        if (na->is_int && nb->is_int) {
            std::int64_t r = 0;
            return checked(__builtin_mul_overflow(na->i, nb->i, &r), r);
        }
        const double x = na->as_double(), y = nb->as_double();
        return checked_float(x * y, x, y);
    }
    // The count may stand on either side, and a boolean serves as 0 or 1. A float count falls
    // through to the operand error.
    if ((a.is_string() || a.is_array()) && nb && nb->is_int) return repeat(a, nb->i);
    if ((b.is_string() || b.is_array()) && na && na->is_int) return repeat(b, na->i);
    operand_error("*", a, b);
}

// Division always goes through doubles, so 6 / 2 gives 3.0 and very large integers are rounded
// first.
Json div(const Json& a, const Json& b) {
    const auto na = as_num(a), nb = as_num(b);
    if (!na || !nb) operand_error("/", a, b);
    const double x = na->as_double(), y = nb->as_double();
    if (y == 0) fail("ZeroDivisionError", "division by zero");
    return checked_float(x / y, x, y);
}

Json mod(const Json& a, const Json& b) {
    const auto na = as_num(a), nb = as_num(b);
    if (!na || !nb) operand_error("%", a, b);
    if (na->is_int && nb->is_int) {
        if (nb->i == 0) fail("ZeroDivisionError", "integer modulo by zero");
        if (nb->i == -1) return std::int64_t{0};  // also keeps INT64_MIN % -1 defined
        // The result follows the divisor's sign: -7 mod 3 is 2 and 7 mod -3 is -2, where C++'s own
        // % would give -1 and 1.
        return common::floor_mod(na->i, nb->i);
    }
    const double y = nb->as_double();
    if (y == 0) fail("ZeroDivisionError", "float modulo");
    return common::floor_mod(na->as_double(), y);
}

Json power(const Json& a, const Json& b) {
    const auto na = as_num(a), nb = as_num(b);
    if (!na || !nb) operand_error("** or pow()", a, b);
    // A negative integer exponent leaves the integer path, so 2 to the power -1 gives 0.5.
    if (na->is_int && nb->is_int && nb->i >= 0) {
        // Square and multiply: O(log exponent) steps, each checked, so no exponent can run long or wrap.
        std::int64_t result = 1, base = na->i, e = nb->i;
        // For 3 to the power 5: the low bit makes result 3 and base 9, the zero bit only squares
        // base to 81, and the last bit makes result 243.
        while (e > 0) {
            if (e & 1) checked(__builtin_mul_overflow(result, base, &result), result);
            e >>= 1;
            // The base is squared only while bits remain. For 2 to the power 62 the last base used
            // is 2^32; squaring it once more would overflow and refuse a result that fits.
            if (e > 0) checked(__builtin_mul_overflow(base, base, &base), base);
        }
        return result;
    }
    const double x = na->as_double(), y = nb->as_double();
    if (x == 0 && y < 0) fail("ZeroDivisionError", "0.0 cannot be raised to a negative power");
    // The true result is a complex number, which a JSON value cannot hold, and std::pow would
    // return NaN.
    if (x < 0 && std::isfinite(y) && y != std::floor(y)) fail("ValueError", "negative number cannot be raised to a fractional power");
    return checked_float(std::pow(x, y), x, y);
}

Json negate(const Json& a) {
    const auto n = as_num(a);
    if (!n) fail("TypeError", "bad operand type for unary -: '" + type_name(a) + "'");
    if (!n->is_int) return -n->f;
    // The smallest 64-bit integer has no positive counterpart: its negation is 2^63, one above the
    // maximum. absolute refuses it for the same reason.
    if (n->i == std::numeric_limits<std::int64_t>::min()) overflow();
    return -n->i;
}

Json absolute(const Json& a) {
    const auto n = as_num(a);
    if (!n) fail("TypeError", "bad operand type for abs(): '" + type_name(a) + "'");
    if (!n->is_int) return std::fabs(n->f);
    if (n->i == std::numeric_limits<std::int64_t>::min()) overflow();
    return n->i < 0 ? -n->i : n->i;
}

// Counts list items, object keys or a text's code points, not its bytes.
Json length(const Json& a) {
    if (a.is_array() || a.is_object()) return a.size();
    if (a.is_string()) return common::cp_length(a.get_ref<const std::string&>());
    fail("TypeError", "object of type '" + type_name(a) + "' has no len()");
}

Json sum(const Json& a) {
    if (!a.is_array()) fail("TypeError", "'" + type_name(a) + "' object is not iterable");
    // Starting from integer 0 makes an empty list sum to 0 and keeps the total an exact integer
    // until the first float is met.
    Json total = std::int64_t{0};
    for (const Json& v : a) {
        if (!as_num(v)) fail("TypeError", "unsupported operand type(s) for +: 'int' and '" + type_name(v) + "'");
        total = add(total, v);
    }
    return total;
}

Json extreme(std::string_view op, const Args& args, bool want_max) {
    if (args.empty()) fail("TypeError", std::string(op) + " expected at least 1 argument, got 0");
    // A single argument is the sequence to search, while several arguments are themselves the
    // candidates: max([3, 5]) and max(3, 5) both give 5.
    const Json items = args.size() == 1 ? as_sequence(args[0], std::string(op).c_str()) : Json(args);
    if (items.empty()) fail("ValueError", std::string(op) + "() arg is an empty sequence");
    std::size_t best = 0;
    for (std::size_t i = 1; i < items.size(); ++i) {
        const int c = compare(items[i], items[best], want_max ? ">" : "<");
        // Only a strict win replaces the best, so the first of equal items is returned with its
        // own type: max(1, true) gives 1. An unordered result of 2 matches neither side and leaves
        // the best in place.
        if (c == (want_max ? 1 : -1)) best = i;
    }
    return items[best];
}

Json sorted(const Json& a) {
    Json items = as_sequence(a, "sorted");
    std::vector<Json> v(items.begin(), items.end());
    // The stable sort keeps equal items in their given order, so [1, true, 0] becomes [0, 1,
    // true]. Items that cannot be compared raise TypeError from inside the sort, which works on a
    // copy.
    std::stable_sort(v.begin(), v.end(), [](const Json& x, const Json& y) { return compare(x, y, "<") == -1; });
    return Json(v);
}

// A text comes back as a list of its characters, not as a text: "ab" gives ["b", "a"].
Json reversed(const Json& a) {
    Json items = as_sequence(a, "reversed");
    std::vector<Json> v(items.begin(), items.end());
    std::reverse(v.begin(), v.end());
    return Json(v);
}

Json range(const Args& a) {
    arity("range", a, 1, 3);
    std::int64_t start = 0, stop = 0, step = 1;
    // A single argument is the exclusive end, counted from 0 in steps of 1.
    if (a.size() == 1) {
        stop = need_int(a[0], "range() argument");
    } else {
        start = need_int(a[0], "range() argument");
        stop = need_int(a[1], "range() argument");
        if (a.size() == 3) step = need_int(a[2], "range() argument");
    }
    if (step == 0) fail("ValueError", "range() arg 3 must not be zero");
    // Count in 128 bits so extreme bounds cannot wrap before the cap is checked.
    const __int128 span = step > 0 ? static_cast<__int128>(stop) - start : static_cast<__int128>(start) - stop;
    const __int128 st = step > 0 ? step : -static_cast<__int128>(step);
    // Rounds the division up so a partial last step still counts. range(0, 10, 3) has span 10 and
    // gives (10 + 2) / 3 = 4 items: 0, 3, 6, 9. Bounds that point against the step give none.
    const __int128 n = span <= 0 ? 0 : (span + st - 1) / st;
    if (n > static_cast<__int128>(MAX_VALUE_ITEMS)) check_items(MAX_VALUE_ITEMS + 1);
    Json out = Json::array();
    // Each item lies between start and stop, so the narrowing from 128 bits loses nothing.
    for (__int128 i = 0; i < n; ++i) out.push_back(static_cast<std::int64_t>(start + i * step));
    return out;
}

// Returns nullopt for text that is no integer, so the caller can word its own error, but raises
// OverflowError itself when well-formed digits do not fit.
std::optional<std::int64_t> parse_int(const std::string& text) {
    std::string s = common::strip(text);
    std::string digits;
    std::size_t i = 0;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    // False at the start and after an underscore, which limits underscores to single ones between
    // digits: "1_000" reads as 1000, while "_1", "1__0" and "1_" are refused.
    bool last_digit = false;
    for (; i < s.size(); ++i) {
        if (s[i] >= '0' && s[i] <= '9') {
            digits.push_back(s[i]);
            last_digit = true;
        } else if (s[i] == '_' && last_digit && i + 1 < s.size()) {
            last_digit = false;
        } else {
            return std::nullopt;
        }
    }
    if (digits.empty() || !last_digit) return std::nullopt;
    std::int64_t v = 0;
    for (char c : digits) {
        // Digits are added with the sign already applied, because the magnitude of the smallest
        // 64-bit integer does not fit as a positive number.
        if (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, neg ? -(c - '0') : (c - '0'), &v)) overflow();
    }
    return v;
}

Json to_int(const Json& a) {
    if (const auto n = as_num(a)) {
        if (n->is_int) return n->i;
        if (std::isnan(n->f)) fail("ValueError", "cannot convert float NaN to integer");
        if (std::isinf(n->f)) fail("OverflowError", "cannot convert float infinity to integer");
        // Cuts towards zero, so -2.7 becomes -2. NaN and infinity have to be refused beforehand,
        // as neither has an integer to convert to.
        const double t = std::trunc(n->f);
        // The limits are -2^63 and 2^63 as doubles. The lower one fits an integer and is allowed;
        // the upper one is one past the maximum and is not.
        if (t < -9.2233720368547758e18 || t >= 9.2233720368547758e18) overflow();
        return static_cast<std::int64_t>(t);
    }
    if (a.is_string()) {
        if (const auto v = parse_int(a.get_ref<const std::string&>())) return *v;
        fail("ValueError", "invalid literal for int() with base 10: " + common::py_repr_text(a.get_ref<const std::string&>()));
    }
    fail("TypeError", "int() argument must be a string or a number, not '" + type_name(a) + "'");
}

Json to_float(const Json& a) {
    if (const auto n = as_num(a)) return n->as_double();
    if (a.is_string()) {
        const std::string s = common::lower(common::strip(a.get_ref<const std::string&>()));
        std::string body = s;
        double sign = 1;
        if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
            sign = body[0] == '-' ? -1 : 1;
            body.erase(0, 1);
        }
        if (body == "inf" || body == "infinity") return sign * std::numeric_limits<double>::infinity();
        if (body == "nan") return std::numeric_limits<double>::quiet_NaN();
        // The character filter leaves only plain decimal forms, since strtod on its own would also
        // read hexadecimal such as "0x10".
        const bool plain = !body.empty() && body.find_first_not_of("0123456789.e+-") == std::string::npos &&
                           body.find_first_of("0123456789") != std::string::npos;
        if (plain) {
            char* end = nullptr;
            // Parses the text with its sign still in place, so "+-5" passes the filter but is
            // refused here. The end test likewise rejects text read only in part, such as "1.2.3"
            // or "1e".
            const double v = std::strtod(s.c_str(), &end);
            if (end && *end == '\0') return v;
        }
        fail("ValueError", "could not convert string to float: " + common::py_repr_text(a.get_ref<const std::string&>()));
    }
    fail("TypeError", "float() argument must be a string or a number, not '" + type_name(a) + "'");
}

Json to_str(const Json& a) {
    // A text is returned as it is, without the quotes that its repr would add.
    if (a.is_string()) return a;
    try {
        std::string s = common::py_repr(a, MAX_VALUE_DEPTH);
        // The text is already built when it is measured, so this limits what is handed on rather
        // than the work of writing it.
        check_text(s.size());
        return s;
    } catch (const std::invalid_argument& e) {
        fail("ValueError", e.what());
    }
}

Json to_list(const Json& a) {
    // An object gives its keys alone, as iterating a Python dict does; a list comes back unchanged
    // and a text as its characters.
    if (a.is_object()) {
        Json out = Json::array();
        for (const auto& [k, v] : a.items()) out.push_back(k);
        return out;
    }
    return as_sequence(a, "list");
}

Json split_digits(const Json& a) {
    const std::int64_t n = need_int(a, "split_digits() argument");
    // Subtracting in unsigned arithmetic gives the right magnitude even for the smallest integer,
    // whose signed negation would overflow. The sign is dropped: -120 gives [1, 2, 0].
    const std::uint64_t mag = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
    Json out = Json::array();
    for (char c : std::to_string(mag)) out.push_back(c - '0');
    return out;
}

// Joins the items as text and reads the whole as one integer, so items need not be single digits:
// [1, 23] gives 123 and ["-", 5] gives -5. An empty list is a ValueError.
Json join_digits(const Json& a) {
    if (!a.is_array()) fail("TypeError", "join_digits() needs a list");
    std::string text;
    for (const Json& d : a) {
        const Json piece = to_str(d);
        text += piece.get_ref<const std::string&>();
        // 64-bit integers have at most 19 digits; a longer text cannot read and is refused before it grows.
        if (text.size() > 40) overflow();
    }
    if (const auto v = parse_int(text)) return *v;
    fail("ValueError", "invalid literal for int() with base 10: " + common::py_repr_text(text));
}

// Python's clipped slice bounds for a sequence of `len` elements.
std::size_t clip(const Json& pos, std::size_t len, std::size_t fallback) {
    if (pos.is_null()) return fallback;
    std::int64_t p = need_int(pos, "slice indices");
    const auto n = static_cast<std::int64_t>(len);
    // Negative positions count from the end and stop at 0, larger ones stop at the length. For
    // five elements -2 becomes 3, -9 becomes 0 and 9 becomes 5.
    if (p < 0) p = std::max<std::int64_t>(0, p + n);
    return static_cast<std::size_t>(std::min(p, n));
}

Json slice(const Args& a) {
    arity("slice", a, 2, 3);
    const Json items = as_sequence(a[0], "slice");
    const std::size_t start = clip(a[1], items.size(), 0);
    // A missing end is passed on as null, which clip reads as the end of the sequence. A start at
    // or past the end gives an empty result.
    const std::size_t end = clip(a.size() == 3 ? a[2] : Json(), items.size(), items.size());
    Json out = Json::array();
    for (std::size_t i = start; i < end; ++i) out.push_back(items[i]);
    // A slice of a text is put back together as a text, unlike reversed and sorted, which leave a
    // list.
    if (a[0].is_string()) {
        std::string s;
        for (const Json& c : out) s += c.get_ref<const std::string&>();
        return s;
    }
    return out;
}

Json index(const Json& seq, const Json& i) {
    if (seq.is_object()) {
        // Object keys are texts, so any other key is reported as not found rather than converted.
        if (!i.is_string()) fail("KeyError", common::py_repr(i, MAX_VALUE_DEPTH));
        const auto it = seq.find(i.get_ref<const std::string&>());
        if (it == seq.end()) fail("KeyError", common::py_repr_text(i.get_ref<const std::string&>()));
        return *it;
    }
    const Json items = as_sequence(seq, "index");
    std::int64_t p = need_int(i, "list indices");
    const auto n = static_cast<std::int64_t>(items.size());
    // With three items, -1 becomes 2, while -4 becomes -1 and is refused below; positions are not
    // clipped as they are in slice.
    if (p < 0) p += n;
    if (p < 0 || p >= n) fail("IndexError", std::string(seq.is_string() ? "string" : "list") + " index out of range");
    return items[static_cast<std::size_t>(p)];
}

Json append(const Json& list, const Json& item) {
    if (!list.is_array()) fail("TypeError", "append() needs a list, not '" + type_name(list) + "'");
    check_items(list.size() + 1);
    // Works on a copy, so the list passed in keeps its length and the caller must use the returned
    // one.
    Json out = list;
    out.push_back(item);
    return out;
}

}  // namespace

// Null, zero and empty texts, lists or objects are false. NaN is true, because it differs from
// 0.0.
bool truthy(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return false;
        case Json::value_t::boolean: return v.get<bool>();
        case Json::value_t::number_integer: return v.get<std::int64_t>() != 0;
        case Json::value_t::number_unsigned: return v.get<std::uint64_t>() != 0;
        case Json::value_t::number_float: return v.get<double>() != 0.0;
        case Json::value_t::string:
        case Json::value_t::array:
        case Json::value_t::object: return !v.empty();
        default: return true;
    }
}

bool values_equal(const Json& a, const Json& b) { return equal_at(a, b, 0); }

// Picks the operation by name. The comma in each return runs the arity check to its end before the
// arguments are indexed, so a short list raises TypeError instead of being read past its end.
// Operations without that check in their line count their own arguments.
Json apply_op(std::string_view op, const Args& a) {
    auto two = [&] { arity(op, a, 2, 2); };
    auto one = [&] { arity(op, a, 1, 1); };
    if (op == "add" || op == "concat") return two(), add(a[0], a[1]);
    if (op == "sub") return two(), sub(a[0], a[1]);
    if (op == "mul") return two(), mul(a[0], a[1]);
    if (op == "div") return two(), div(a[0], a[1]);
    if (op == "mod") return two(), mod(a[0], a[1]);
    if (op == "pow") return two(), power(a[0], a[1]);
    if (op == "neg") return one(), negate(a[0]);
    if (op == "abs") return one(), absolute(a[0]);
    // Equality never refuses a mix of types: 1 and "1" are simply unequal, where lt would raise
    // TypeError.
    if (op == "eq") return two(), values_equal(a[0], a[1]);
    if (op == "ne") return two(), !values_equal(a[0], a[1]);
    if (op == "lt") return two(), compare(a[0], a[1], "<") == -1;
    if (op == "le") {
        two();
        const int c = compare(a[0], a[1], "<=");
        // Tests for the accepted results by name because an unordered pair gives 2; this keeps all
        // four orderings false for a NaN.
        return c == -1 || c == 0;
    }
    if (op == "gt") return two(), compare(a[0], a[1], ">") == 1;
    if (op == "ge") {
        two();
        const int c = compare(a[0], a[1], ">=");
        return c == 1 || c == 0;
    }
    if (op == "len") return one(), length(a[0]);
    if (op == "sum") return one(), sum(a[0]);
    if (op == "min") return extreme(op, a, false);
    if (op == "max") return extreme(op, a, true);
    if (op == "sorted") return one(), sorted(a[0]);
    if (op == "reversed") return one(), reversed(a[0]);
    if (op == "range") return range(a);
    if (op == "int") return one(), to_int(a[0]);
    if (op == "float") return one(), to_float(a[0]);
    if (op == "str") return one(), to_str(a[0]);
    if (op == "list") return one(), to_list(a[0]);
    if (op == "split_digits") return one(), split_digits(a[0]);
    if (op == "join_digits") return one(), join_digits(a[0]);
    if (op == "slice") return slice(a);
    if (op == "index") return two(), index(a[0], a[1]);
    if (op == "append") return two(), append(a[0], a[1]);
    // Returns one of the operands rather than a boolean, as Python does: 0 and 5 gives 0, 0 or 5
    // gives 5. Both operands are already worked out by now, so neither is skipped.
    if (op == "and") return two(), truthy(a[0]) ? a[1] : a[0];
    if (op == "or") return two(), truthy(a[0]) ? a[0] : a[1];
    if (op == "not") return one(), !truthy(a[0]);
    fail("ValueError", "Unknown operation: " + std::string(op));
}

}  // namespace pipeline::brain::v2::store
