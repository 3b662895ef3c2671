/*
 * Gives the machine's opcodes Python-like value rules over JSON values. Operands are first sorted
 * by kind: two integers are computed exactly and fault on overflow, other number pairs go through
 * double, and text or lists have rules of their own. The list operations build on the same
 * helpers, and matrix cells go through add and mul, so they inherit the overflow and type faults.
 * Size limits are tested before the result is built.
 */
#include "velk/vm/contract_vm_values.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "common/num.h"
#include "velk/vm/contract_vm.h"

namespace velk::vm::detail {

using common::Json;

namespace {

// Gives the Python type names used in fault texts. Booleans must be tested first because is_int
// accepts them; an unsigned value above the signed range is named "float", matching how it is
// calculated.
const char* kind_name(const Json& v) {
    if (v.is_boolean()) return "bool";
    if (is_int(v)) return "int";
    if (v.is_number()) return "float";
    if (v.is_string()) return "str";
    if (v.is_array()) return "list";
    if (v.is_object()) return "dict";
    return "NoneType";
}

// Being noreturn lets the operators end with this call instead of a return value.
[[noreturn]] void unsupported(const char* op, const Json& a, const Json& b) {
    throw VmFault(std::string("unsupported operand type(s) for ") + op + ": '" + kind_name(a) + "' and '" +
                  kind_name(b) + "'");
}

[[noreturn]] void overflow() { throw VmFault("Integer overflow"); }

// Takes the size of the planned result, so a caller can refuse before allocating. A text of
// exactly the maximum size is allowed.
void check_text(std::size_t bytes) {
    if (bytes > MAX_TEXT_BYTES)
        throw VmFault("Text too long (max " + std::to_string(MAX_TEXT_BYTES) + " bytes)");
}

void check_list(std::size_t n) {
    if (n > MAX_LIST_SIZE) throw VmFault("List too long (max " + std::to_string(MAX_LIST_SIZE) + " items)");
}

Json number_result(double x) { return Json(x); }

}  // namespace

// Null, zero, false and empty text, lists or objects are false. The text "0" is not empty and
// therefore true.
bool truthy(const Json& v) {
    if (v.is_null()) return false;
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number_float()) return v.get<double>() != 0.0;
    if (v.is_number()) return is_int(v) ? as_int(v) != 0 : as_double(v) != 0.0;
    if (v.is_string()) return !v.get_ref<const std::string&>().empty();
    return !v.empty();
}

bool is_int(const Json& v) {
    if (v.is_boolean() || v.is_number_integer()) {
        // The library reports unsigned values as integers too. 9223372036854775808 does not fit
        // int64_t, so it is refused here and later handled as a double.
        if (v.is_number_unsigned()) return v.get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max());
        return true;
    }
    return false;
}

bool is_number(const Json& v) { return v.is_boolean() || v.is_number(); }

// Call only after is_int has accepted the value: a larger unsigned number would turn negative in
// the cast.
int64_t as_int(const Json& v) {
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    if (v.is_number_unsigned()) return static_cast<int64_t>(v.get<uint64_t>());
    return v.get<int64_t>();
}

double as_double(const Json& v) {
    if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
    // Must come before the signed test, which is also true for unsigned values and would read
    // large ones as negative.
    if (v.is_number_unsigned()) return static_cast<double>(v.get<uint64_t>());
    if (v.is_number_integer()) return static_cast<double>(v.get<int64_t>());
    return v.get<double>();
}

// Booleans count as integers, so true + 1 is 2. Integer results never wrap: 9223372036854775807 +
// 1 faults. Two texts or two lists are joined, and other mixtures fault.
Json add(const Json& a, const Json& b) {
    if (is_int(a) && is_int(b)) {
        int64_t r;
        if (__builtin_add_overflow(as_int(a), as_int(b), &r)) overflow();
        return r;
    }
    if (is_number(a) && is_number(b)) return number_result(as_double(a) + as_double(b));
    if (a.is_string() && b.is_string()) {
        const auto& x = a.get_ref<const std::string&>();
        const auto& y = b.get_ref<const std::string&>();
        check_text(x.size() + y.size());
        return x + y;
    }
    if (a.is_array() && b.is_array()) {
        check_list(a.size() + b.size());
        Json r = a;
        for (const auto& e : b) r.push_back(e);
        return r;
    }
    unsupported("+", a, b);
}

Json sub(const Json& a, const Json& b) {
    if (is_int(a) && is_int(b)) {
        int64_t r;
        if (__builtin_sub_overflow(as_int(a), as_int(b), &r)) overflow();
        return r;
    }
    if (is_number(a) && is_number(b)) return number_result(as_double(a) - as_double(b));
    unsupported("-", a, b);
}

Json mul(const Json& a, const Json& b) {
    if (is_int(a) && is_int(b)) {
        int64_t r;
        if (__builtin_mul_overflow(as_int(a), as_int(b), &r)) overflow();
        return r;
    }
    if (is_number(a) && is_number(b)) return number_result(as_double(a) * as_double(b));
    // Text may stand on either side of the integer: "ab" * 3 and 3 * "ab" both give "ababab".
    const Json* text = a.is_string() && is_int(b) ? &a : (b.is_string() && is_int(a) ? &b : nullptr);
    if (text) {
        const int64_t count = text == &a ? as_int(b) : as_int(a);
        const auto& s = text->get_ref<const std::string&>();
        // Besides giving empty text for a count of zero or less, this keeps the division below
        // from having a zero divisor.
        if (count <= 0 || s.empty()) return std::string();
        // Dividing the limit avoids a product of count and size that could overflow. The argument
        // is simply one over the limit, to make check_text throw.
        if (uint64_t(count) > MAX_TEXT_BYTES / s.size()) check_text(MAX_TEXT_BYTES + 1);
        std::string r;
        r.reserve(s.size() * std::size_t(count));
        for (int64_t i = 0; i < count; ++i) r += s;
        return r;
    }
    unsupported("*", a, b);
}

// The result is a double even for two integers, so 7 / 2 is 3.5 and 4 / 2 is 2.0.
Json div(const Json& a, const Json& b) {
    if (!is_number(a) || !is_number(b)) unsupported("/", a, b);
    if (as_double(b) == 0.0) throw VmFault("Division by zero");
    return number_result(as_double(a) / as_double(b));
}

// The result takes the sign of the divisor: -7 mod 3 is 2, and -7.5 mod 2 is 0.5. Two integers
// stay in integer arithmetic.
Json mod(const Json& a, const Json& b) {
    if (!is_number(a) || !is_number(b)) unsupported("%", a, b);
    if (is_int(a) && is_int(b)) {
        const int64_t x = as_int(a), y = as_int(b);
        if (y == 0) throw VmFault("Modulo by zero");
        if (y == -1) return int64_t(0);  // also avoids the INT64_MIN % -1 trap
        return common::floor_mod(x, y);
    }
    if (as_double(b) == 0.0) throw VmFault("Modulo by zero");
    return number_result(common::floor_mod(as_double(a), as_double(b)));
}

// Numbers compare by value across types, so 1 equals 1.0 and true. Lists and objects recurse to
// apply the same rule inside, which the library's own comparison would not do for booleans.
bool equal(const Json& a, const Json& b) {
    if (is_number(a) && is_number(b)) {
        if (is_int(a) && is_int(b)) return as_int(a) == as_int(b);
        return as_double(a) == as_double(b);
    }
    if (a.is_array() && b.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!equal(a[i], b[i])) return false;
        return true;
    }
    if (a.is_object() && b.is_object()) {
        if (a.size() != b.size()) return false;
        for (auto it = a.begin(); it != a.end(); ++it) {
            auto jt = b.find(it.key());
            if (jt == b.end() || !equal(it.value(), *jt)) return false;
        }
        return true;
    }
    if (a.type() != b.type()) return false;
    return a == b;
}

bool less(const Json& a, const Json& b) {
    if (is_number(a) && is_number(b)) {
        if (is_int(a) && is_int(b)) return as_int(a) < as_int(b);
        return as_double(a) < as_double(b);
    }
    if (a.is_string() && b.is_string())  // UTF-8 byte order is code-point order
        return a.get_ref<const std::string&>() < b.get_ref<const std::string&>();
    if (a.is_array() && b.is_array()) {
        const std::size_t n = std::min(a.size(), b.size());
        for (std::size_t i = 0; i < n; ++i) {
            // The first unequal pair decides, and faults if it has no order. If no pair differs,
            // the shorter list is less: [1, 2] comes before [1, 2, 0].
            if (equal(a[i], b[i])) continue;
            return less(a[i], b[i]);
        }
        return a.size() < b.size();
    }
    throw VmFault(std::string("'<' not supported between instances of '") + kind_name(a) + "' and '" +
                  kind_name(b) + "'");
}

// Accepts any two kinds, unlike add, because both are turned into text first: "x" and 2.0 give
// "x2.0".
Json concat(const Json& a, const Json& b) {
    std::string r = value_text(a);
    const std::string y = value_text(b);
    check_text(r.size() + y.size());
    return r + y;
}

Json mat_mul(const Json& a, const Json& b) {
    if (!a.is_array() || !b.is_array()) return 0;
    const std::size_t rows = a.size();
    const std::size_t cols = b.empty() || !b[0].is_array() ? 0 : b[0].size();
    const std::size_t inner = a.empty() || !a[0].is_array() ? 0 : a[0].size();
    // Limits rows * cols * inner by division, so the products cannot overflow. The leading tests
    // keep zero out of the divisors.
    if (rows && cols && inner && (rows > MAX_MATRIX_WORK / cols || rows * cols > MAX_MATRIX_WORK / inner))
        throw VmFault("Matrix too large (max " + std::to_string(MAX_MATRIX_WORK) + " multiplications)");
    // The shape is taken from first rows only, so each access is checked; a short row, or too few
    // rows in b, faults.
    auto cell = [](const Json& m, std::size_t i, std::size_t j) -> const Json& {
        if (i >= m.size() || !m[i].is_array() || j >= m[i].size()) throw VmFault("list index out of range");
        return m[i][j];
    };
    Json out = Json::array();
    for (std::size_t i = 0; i < rows; ++i) {
        Json row = Json::array();
        for (std::size_t j = 0; j < cols; ++j) {
            // Starting from an integer keeps integer matrices exact: the first cell of the test's
            // product is 1 * 5 + 2 * 7 = 19.
            Json sum = int64_t(0);
            for (std::size_t k = 0; k < inner; ++k) sum = add(sum, mul(cell(a, i, k), cell(b, k, j)));
            if (!is_number(sum)) throw VmFault("Matrix cells must be numbers");
            row.push_back(std::move(sum));
        }
        out.push_back(std::move(row));
    }
    return out;
}

// Cosine similarity, rounded to six places. Values that are not lists, or lists of unequal length,
// score 0.0 instead of faulting.
Json vec_sim(const Json& a, const Json& b) {
    if (!a.is_array() || !b.is_array() || a.size() != b.size()) return 0.0;
    double dot = 0, na = 0, nb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!is_number(a[i]) || !is_number(b[i])) unsupported("*", a[i], b[i]);
        const double x = as_double(a[i]), y = as_double(b[i]);
        dot += x * y;
        na += x * x;
        nb += y * y;
    }
    double ma = std::sqrt(na), mb = std::sqrt(nb);
    // A zero vector has a zero dot product as well, so this small length gives 0 instead of 0 / 0.
    if (ma == 0) ma = 1e-10;
    if (mb == 0) mb = 1e-10;
    return common::py_round(dot / (ma * mb), 6);
}

Json prob_score(const Json& x) {
    if (!x.is_array() || x.empty()) return 0.5;
    double p = 1.0;
    for (const auto& e : x) {
        if (!is_number(e)) continue;
        const double v = as_double(e);
        // Values outside the open range are skipped, so a 0 does not wipe out the product. If none
        // qualifies, p stays 1 and the score is 0.9933.
        if (v > 0 && v < 1) p *= v;
    }
    return common::py_round(1.0 / (1.0 + std::exp(-10.0 * (p - 0.5))), 4);
}

Json cognitive_verify(const Json& expected, const Json& actual) {
    if (is_number(expected) && is_number(actual)) {
        const double e = as_double(expected), a = as_double(actual);
        // The tolerance is one percent of the expected value; the fixed minimum takes over when
        // that value is close to zero.
        return std::fabs(e - a) <= std::max(std::fabs(e) * 0.01, 0.000001) ? 1 : 0;
    }
    return value_text(expected) == value_text(actual) ? 1 : 0;
}

}  // namespace velk::vm::detail
