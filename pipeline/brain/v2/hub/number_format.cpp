#include "pipeline/brain/v2/hub/number_format.h"

#include <cmath>

#include "common/num.h"

namespace pipeline::brain::v2::hub {

std::string format_f(double x) {
    if (std::isfinite(x) && x == std::floor(x)) {
        // The exact integer value of the double, however large: a double's integral value always has an
        // exact binary form, so the digits are those of that value, not of a rounded print.
        const mpz_class whole(x);
        return whole.get_str();
    }
    return common::float_text(x);
}

std::string format_f(const mpz_class& v) { return v.get_str(); }

std::string format_f(int64_t v) { return std::to_string(v); }

std::string format_f(const v3::Num& n) { return n.is_int() ? n.int_value().get_str() : format_f(n.real_value()); }

std::string format_plain(double x) { return common::float_text(x); }

std::string thousands_text(const mpz_class& v) {
    const mpz_class magnitude = abs(v);
    const std::string digits = magnitude.get_str();
    std::string out;
    out.reserve(digits.size() + digits.size() / 3 + 1);
    const std::size_t lead = digits.size() % 3 == 0 ? 3 : digits.size() % 3;
    out.append(digits, 0, lead);
    for (std::size_t i = lead; i < digits.size(); i += 3) {
        out.push_back(',');
        out.append(digits, i, 3);
    }
    return v < 0 ? "-" + out : out;
}

}  // namespace pipeline::brain::v2::hub
