/*
 * Reads an arithmetic expression by recursive descent and computes it while reading, with no tree
 * in between. Each precedence level calls the next tighter one, from sums down to single numbers,
 * and a parenthesis starts again at the sum level. All levels move one shared read position
 * forward. Malformed text, excessive depth and exceeded bounds leave the parser as exceptions,
 * which the public function turns into an empty result.
 */
#include "pipeline/brain/v2/hub/fast_paths_eval.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace pipeline::brain::v2::hub {

namespace {

using v3::Num;

// Nesting deeper than this is refused rather than recursed into.
constexpr int MAX_DEPTH = 200;

class Parser {
  public:
    explicit Parser(std::string_view s) : s_(s) {}

    // A division by zero anywhere makes the whole expression undefined, but the rest is still read (and
    // its operands noted), so the undefined sum accounts for every number it holds.
    Num parse() {
        Num v = sum();
        skip();
        // Checked before the zero flag, so "1/0 abc" counts as malformed, not as a division by
        // zero.
        if (pos_ != s_.size()) throw std::invalid_argument("unexpected text");
        if (by_zero_) throw v3::DivisionByZero("division by zero");
        return v;
    }

  private:
    // Runs one step and, if it divides by zero, sets the flag and returns 0 as a placeholder. In
    // "1/0+5" the sum goes on as 0+5, but parse() throws before that 5 can get out. Other
    // exceptions pass through.
    template <typename F>
    Num defined(F&& step) {
        try {
            return step();
        } catch (const v3::DivisionByZero&) {
            by_zero_ = true;
            return Num::integer(mpz_class(0));
        }
    }

    void skip() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
            ++pos_;
    }
    // Skips blanks even when the token doesn't match, so after a match pos_ stands on the token
    // and callers can step over it directly.
    bool peek(std::string_view tok) {
        skip();
        return s_.substr(pos_, tok.size()) == tok;
    }
    // "*" but not "**".
    bool peek_times() { return peek("*") && !peek("**"); }

    Num sum() {
        Num v = product();
        while (true) {
            if (peek("+")) {
                ++pos_;
                v = v + product();
            } else if (peek("-")) {
                ++pos_;
                v = v - product();
            } else {
                return v;
            }
        }
    }
    Num product() {
        Num v = unary();
        while (true) {
            if (peek_times()) {
                ++pos_;
                v = v * unary();
            } else if (peek("/")) {
                ++pos_;
                if (peek("/")) throw std::invalid_argument("floor division is not accepted");
                const Num r = unary();
                v = defined([&] { return v3::true_div(v, r); });
            } else {
                return v;
            }
        }
    }
    // The sign is applied after the power has been read, so "-2**2" gives -4.
    Num unary() {
        if (peek("-")) {
            ++pos_;
            Guard g(depth_);
            return -unary();
        }
        if (peek("+")) {
            ++pos_;
            Guard g(depth_);
            return unary();
        }
        return power();
    }
    Num power() {
        Num base = atom();
        if (peek("**")) {
            pos_ += 2;
            Guard g(depth_);
            // Right to left: the exponent is itself a unary expression (which may hold another power).
            const Num e = unary();
            // "2**3**2" arrives here with e = 9 and gives 512.
            return defined([&] { return v3::power(base, e); });
        }
        return base;
    }
    Num atom() {
        skip();
        if (pos_ < s_.size() && s_[pos_] == '(') {
            ++pos_;
            Guard g(depth_);
            Num v = sum();
            skip();
            if (pos_ >= s_.size() || s_[pos_] != ')') throw std::invalid_argument("unbalanced parenthesis");
            ++pos_;
            return v;
        }
        const std::size_t start = pos_;
        while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
        if (pos_ == start) throw std::invalid_argument("a number was expected");
        bool fraction = false;
        // The point is taken only with a digit after it; in "5." it stays unread and parse()
        // refuses the text.
        if (pos_ + 1 < s_.size() && s_[pos_] == '.' && s_[pos_ + 1] >= '0' && s_[pos_ + 1] <= '9') {
            fraction = true;
            ++pos_;
            while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
        }
        const std::string_view text = s_.substr(start, pos_ - start);
        // The length includes the decimal point, hence the extra one.
        if (text.size() > v3::MAX_DIGIT_RUN + 1) throw v3::WorkBoundExceeded("number too long");
        if (fraction) return Num::real(v3::read_decimal(text));
        return Num::integer(v3::read_int(text));
    }

    // Signs, exponents and parentheses each hold one, so every recursive cycle is counted. If the
    // constructor throws, the destructor doesn't run and the count stays raised, so a Parser can't
    // be reused after a failure.
    struct Guard {
        explicit Guard(int& d) : d_(d) {
            if (++d_ > MAX_DEPTH) throw std::invalid_argument("expression nested too deeply");
        }
        ~Guard() { --d_; }
        int& d_;
    };

    // Not owned: the expression must outlive the parser.
    std::string_view s_;
    std::size_t pos_ = 0;
    int depth_ = 0;
    bool by_zero_ = false;
};

}  // namespace

std::optional<v3::Num> evaluate_arithmetic(std::string_view expression, bool* division_by_zero) {
    if (division_by_zero) *division_by_zero = false;
    try {
        Num v = Parser(expression).parse();
        // Exact integers skip the finiteness test, which reads the float value.
        if (!v.is_int() && !std::isfinite(v.real_value())) return std::nullopt;
        return v;
    } catch (const v3::DivisionByZero&) {
        if (division_by_zero) *division_by_zero = true;
        return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace pipeline::brain::v2::hub
