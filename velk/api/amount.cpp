/*
 * Converts coin amounts between JSON numbers and whole micro-kerit held in 64 bits. Integers are
 * multiplied with an overflow check; floating-point values go through their decimal text, which is
 * cut digit by digit so that binary rounding cannot shift the result. Refused values leave as
 * std::invalid_argument.
 */
#include "velk/api/amount.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "common/num.h"
#include "velk/config.h"

namespace velk::api {

namespace {

[[noreturn]] void out_of_range() { throw std::invalid_argument("Amount out of range"); }

int64_t checked_mul(int64_t a, int64_t b) {
    int64_t r = 0;
    if (__builtin_mul_overflow(a, b, &r)) out_of_range();
    return r;
}

// Digits and decimal exponent of a shortest float text ("0.000249", "1.5e-06", "1e+16"): value = digits x
// 10^exponent. Cutting the digits, not multiplying doubles, is what makes the truncation exact.
int64_t decimal_ukerit(const std::string& text) {
    bool negative = false;
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    std::string digits;
    int exponent = 0;
    bool after_point = false;
    for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
        char c = text[i];
        if (c == '.') {
            after_point = true;
        } else if (c >= '0' && c <= '9') {
            digits.push_back(c);
            if (after_point) --exponent;
        } else {
            throw std::invalid_argument("Amount must be a number");
        }
    }
    if (i < text.size()) exponent += std::stoi(text.substr(i + 1));
    exponent += 6;  // micro-kerit
    while (digits.size() > 1 && digits.front() == '0') digits.erase(digits.begin());
    // 0.0000015 written as "1.5e-06" has digits 15 and exponent -7 + 6 = -1, so one digit is
    // dropped and 1 remains; dropping all of them, as for 1e-12, leaves 0.
    if (exponent < 0) {
        std::size_t drop = static_cast<std::size_t>(-exponent);
        digits = drop >= digits.size() ? "0" : digits.substr(0, digits.size() - drop);
        exponent = 0;
    }
    if (digits.size() > 19) out_of_range();
    int64_t value = 0;
    for (char c : digits) value = checked_mul(value, 10) + (c - '0');
    if (value < 0) out_of_range();
    // 0.1 leaves digit 1 with exponent -1 + 6 = 5, so five zeros are added: 100,000.
    for (int k = 0; k < exponent; ++k) value = checked_mul(value, 10);
    // Applying the sign last makes negative amounts cut towards zero too.
    return negative ? -value : value;
}

}  // namespace

int64_t coins_to_ukerit(const common::Json& amount) {
    if (amount.is_number_integer()) {
        // Above INT64_MAX there is no signed value to read, so refuse before get<int64_t>.
        if (amount.is_number_unsigned() && amount.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
            out_of_range();
        }
        return checked_mul(amount.get<int64_t>(), UKERIT_PER_KERIT);
    }
    if (!amount.is_number_float()) throw std::invalid_argument("Amount must be a number");
    const double d = amount.get<double>();
    if (!std::isfinite(d)) throw std::invalid_argument("Amount must be a finite number");
    // INT64_MAX micro-kerit is about 9.22e12 coins; the bound stays just under it.
    if (std::fabs(d) >= 9.2e12) out_of_range();
    return decimal_ukerit(common::float_text(d));
}

double to_kerit(int64_t ukerit) {
    return common::py_round(static_cast<double>(ukerit) / static_cast<double>(UKERIT_PER_KERIT), 6);
}

}  // namespace velk::api
