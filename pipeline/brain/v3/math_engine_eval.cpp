// The solver's own arithmetic parser: a question's expression is evaluated here and nowhere else, so no
// text from a question ever reaches anything that could run it.

#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/text.h"
#include "pipeline/brain/v2/store/computation_record.h"
#include "pipeline/brain/v3/math_engine.h"

namespace pipeline::brain::v3 {

namespace {

// Counted in characters of the filtered text, after "^" has grown to "**". The parser uses the
// same number as its nesting limit: a level of depth costs at least one character, so text that
// passes the length check keeps the recursion bounded.
constexpr std::size_t MAX_EXPRESSION_CHARS = 200;

// Internal to this file's parsing: both public entry points catch it as a std::exception and
// answer with nothing or an empty string.
struct Malformed : std::runtime_error {
    Malformed() : std::runtime_error("malformed expression") {}
};

enum class Tok { Num, Op, LParen, RParen, End };

// `text` holds the digits of a number or the spelling of an operator; for parentheses and the end
// mark `kind` says it all and `text` stays empty.
struct Token {
    Tok kind = Tok::End;
    std::string text;
};

bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

// Splits the filtered text into tokens; anything that is not a well-formed number, operator or
// parenthesis (a digit other than 0-9, "08", a lone ".") makes the whole text malformed.
std::vector<Token> tokenize(const std::u32string& s) {
    std::vector<Token> out;
    std::size_t i = 0;
    while (i < s.size()) {
        const char32_t c = s[i];
        // A line break is not skipped here; it falls through to the throw at the bottom of the
        // loop.
        if (c == U' ' || c == U'\t' || c == U'\f') {
            ++i;
            continue;
        }
        // ".5" and "5." are both numbers, a lone "." is not. "1.2.3" splits into "1.2" and ".3",
        // and the parser then refuses two numbers in a row.
        if (is_ascii_digit(c) || (c == U'.' && i + 1 < s.size() && is_ascii_digit(s[i + 1]))) {
            std::string num;
            bool has_dot = false;
            while (i < s.size() && is_ascii_digit(s[i])) num += static_cast<char>(s[i++]);
            if (i < s.size() && s[i] == U'.') {
                has_dot = true;
                num += '.';
                ++i;
                while (i < s.size() && is_ascii_digit(s[i])) num += static_cast<char>(s[i++]);
            }
            // "007" is refused, while "0", "00" and "08.5" pass: only a dotless number with a
            // non-zero digit after its leading zero is malformed.
            if (!has_dot && num.size() > 1 && num[0] == '0' &&
                num.find_first_not_of('0') != std::string::npos)
                throw Malformed();  // leading zeros are not a decimal integer
            out.push_back({Tok::Num, num});
            continue;
        }
        // Doubling needs the two signs side by side: "2**3" gives one power operator, "2 * * 3"
        // gives two multiplications that the parser rejects.
        if (c == U'*' || c == U'/') {
            std::string op(1, static_cast<char>(c));
            if (i + 1 < s.size() && s[i + 1] == c) {
                op += op;
                ++i;
            }
            ++i;
            out.push_back({Tok::Op, op});
            continue;
        }
        if (c == U'+' || c == U'-' || c == U'%') {
            out.push_back({Tok::Op, std::string(1, static_cast<char>(c))});
            ++i;
            continue;
        }
        if (c == U'(' || c == U')') {
            out.push_back({c == U'(' ? Tok::LParen : Tok::RParen, ""});
            ++i;
            continue;
        }
        throw Malformed();
    }
    // The end mark lets the parser look at the current token without a bounds check, since no rule
    // steps past it.
    out.push_back({Tok::End, ""});
    return out;
}

// Recursive descent with one method per precedence level: expr (+ -), term (* / // %), factor
// (signs), power_ (**), atom (numbers, brackets). It reports operands and operators to the
// computation record as it reads them. An instance serves one parse, because the position and the
// zero flag are not reset.
class Parser {
  public:
    explicit Parser(std::vector<Token> toks) : toks_(std::move(toks)) {}

    // A division by zero anywhere makes the whole expression undefined, but the parser still reads it to
    // its end, so every operand after it is read (and noted) too.
    Num parse() {
        Num v = expr();
        // Checked before the zero flag, so "1 / 0 )" counts as malformed and not as a division by
        // zero.
        if (peek().kind != Tok::End) throw Malformed();
        if (by_zero_) throw DivisionByZero("division by zero");
        return v;
    }

  private:
    // Runs one arithmetic step; on a division by zero it sets the flag and carries on with 0. In
    // "10 / (5 - 5) + 2" the sum becomes 2, but parse() throws because of the flag, so that 2 is
    // never returned. Other exceptions pass through.
    template <typename F>
    Num defined(F&& step) {
        try {
            return step();
        } catch (const DivisionByZero&) {
            by_zero_ = true;
            return Num::integer(mpz_class(0));
        }
    }

    const Token& peek() const { return toks_[pos_]; }
    bool at_op(const char* op) const { return peek().kind == Tok::Op && peek().text == op; }

    Num expr() {
        Num v = term();
        // The loop makes the operators left-associative: 10 - 4 - 3 is (10 - 4) - 3 = 3.
        while (at_op("+") || at_op("-")) {
            const bool plus = peek().text == "+";
            v2::store::note_operation(peek().text);
            ++pos_;
            Num r = term();
            v = plus ? v + r : v - r;
        }
        return v;
    }

    Num term() {
        Num v = factor();
        while (at_op("*") || at_op("/") || at_op("//") || at_op("%")) {
            // Copied before the position moves on, because the choice of operation below comes
            // after the right operand has been read.
            const std::string op = peek().text;
            v2::store::note_operation(op);
            ++pos_;
            Num r = factor();
            if (op == "*")
                v = v * r;
            else if (op == "/")
                v = defined([&] { return true_div(v, r); });
            else if (op == "//")
                v = defined([&] { return floor_div(v, r); });
            else
                v = defined([&] { return modulo(v, r); });
        }
        return v;
    }

    // A sign binds looser than "**" on its right: -2**2 is -(2**2).
    Num factor() {
        // The sign recurses into factor, so "--5" is 5 and "2 ** -1" has a legal exponent. The
        // operand noted is the bare number; its sign is not recorded as an operation.
        if (at_op("+") || at_op("-")) {
            const bool minus = peek().text == "-";
            ++pos_;
            if (++depth_ > MAX_EXPRESSION_CHARS) throw Malformed();
            Num v = factor();
            --depth_;
            return minus ? -v : v;
        }
        return power_();
    }

    // "**" is right-associative: its right operand is a whole factor.
    Num power_() {
        Num base = atom();
        if (at_op("**")) {
            v2::store::note_operation("**");
            ++pos_;
            if (++depth_ > MAX_EXPRESSION_CHARS) throw Malformed();
            // 2 ** 3 ** 2 reads 3 ** 2 first and gives 2 ** 9 = 512.
            Num e = factor();
            --depth_;
            return defined([&] { return power(base, e); });
        }
        return base;
    }

    Num atom() {
        const Token& t = peek();
        if (t.kind == Tok::Num) {
            ++pos_;
            v2::store::note_operand(t.text);  // the evaluator's operands are the numbers it reads
            // The dot alone decides the kind: "3" is an exact integer, "3." is a real.
            if (t.text.find('.') == std::string::npos) return Num::integer(mpz_class(t.text, 10));
            return Num::real(std::strtod(t.text.c_str(), nullptr));
        }
        if (t.kind == Tok::LParen) {
            ++pos_;
            if (++depth_ > MAX_EXPRESSION_CHARS) throw Malformed();
            Num v = expr();
            --depth_;
            // "(2 + 3" ends here; an empty "()" already fails inside expr, when atom meets the
            // closing bracket.
            if (peek().kind != Tok::RParen) throw Malformed();
            ++pos_;
            return v;
        }
        throw Malformed();
    }

    std::vector<Token> toks_;
    std::size_t pos_ = 0;
    // Open brackets, pending signs and pending exponents together. It is not wound back on a
    // throw, which ends the parse anyway.
    std::size_t depth_ = 0;
    bool by_zero_ = false;
};

// Characters outside this set are dropped, not refused, so "2 + 3 = ?" is read as "2 + 3". "×" and
// "÷" are not in it and must already be "*" and "/" when the text arrives.
bool kept_char(char32_t c) {
    if (common::is_digit(c) || common::is_space(c)) return true;
    switch (c) {
        case U'+':
        case U'-':
        case U'*':
        case U'/':
        case U'(':
        case U')':
        case U'.':
        case U'%':
        case U'^':
            return true;
        default:
            return false;
    }
}

// The text the evaluator reads: the kept characters, "^" as "**".
std::u32string evaluated_text(std::string_view expression) {
    std::u32string text;
    for (char32_t c : common::to_u32(expression)) {
        if (!kept_char(c)) continue;
        if (c == U'^')
            text += U"**";
        else
            text += c;
    }
    return text;
}

}  // namespace

std::string expression_formula(std::string_view expression, std::size_t first_slot) {
    const std::u32string text = evaluated_text(expression);
    if (text.empty() || text.size() > MAX_EXPRESSION_CHARS) return "";
    try {
        std::string out;
        std::size_t slot = first_slot;
        // Slots are handed out in the order in which atom() notes operands, so both numberings
        // agree when `first_slot` is the count noted before. Signs stay operators: "-2 * 3"
        // becomes "- #0 * #1".
        for (const Token& t : tokenize(text)) {
            if (!out.empty() && t.kind != Tok::End) out += ' ';
            switch (t.kind) {
                case Tok::Num: out += "#" + std::to_string(slot++); break;
                case Tok::Op: out += t.text; break;
                case Tok::LParen: out += '('; break;
                case Tok::RParen: out += ')'; break;
                case Tok::End: break;
            }
        }
        return out;
    } catch (const std::exception&) {
        return "";
    }
}

// The text is tokenized in full before parsing starts, so a bad character notes nothing; a failure
// during parsing leaves the operands read so far in the record.
std::optional<Num> safe_eval(std::string_view expression, bool* division_by_zero) {
    if (division_by_zero) *division_by_zero = false;
    const std::u32string text = evaluated_text(expression);
    if (text.empty()) return std::nullopt;
    if (text.size() > MAX_EXPRESSION_CHARS) return std::nullopt;
    try {
        Num v = Parser(tokenize(text)).parse();
        // Real arithmetic can end in infinity or NaN without throwing; an exact integer cannot, so
        // only reals are tested.
        if (!v.is_int() && !std::isfinite(v.real_value())) return std::nullopt;
        return v;
    } catch (const DivisionByZero&) {
        // This handler has to come first, as the general one below leaves the flag false.
        if (division_by_zero) *division_by_zero = true;
        return std::nullopt;
    } catch (const std::exception&) {
        // Malformed text, division by zero, overflow, a non-real power, or work past the bounds.
        return std::nullopt;
    }
}

std::optional<Num> safe_eval(std::string_view expression) { return safe_eval(expression, nullptr); }

std::string format_expr(std::string_view expression) {
    // "**" has to go before "*", or "2 ** 3" would come out as "2 ×× 3".
    std::string s = common::replace_all(expression, "**", "^");
    s = common::replace_all(s, "*", "×");
    s = common::replace_all(s, "/", "÷");
    return common::join(common::split(s), " ");
}

}  // namespace pipeline::brain::v3
