// The gate's own working of a computed value: the record's formula evaluated over its operands, exactly
// (rationals) wherever it can be (the roles of the numbers a solver set aside are looked for in
// computation_roles.cpp).
// Nothing here trusts the solver's arithmetic: the formula is read and worked out again.

#include <gmpxx.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "common/text.h"
#include "pipeline/brain/v2/store/computation_record.h"
#include "pipeline/brain/v2/store/computation_record_internal.h"
#include "pipeline/brain/v2/store/computation_record_tables.h"

namespace pipeline::brain::v2::store {

namespace ct = computation_tables;

namespace {

constexpr std::size_t MAX_FORMULA_CHARS = 400;
constexpr unsigned long MAX_EXACT_EXPONENT = 1UL << 20;
constexpr std::size_t MAX_EXACT_BITS = 1UL << 16;  // about 19,700 digits
constexpr unsigned long MAX_FACTORIAL = 1000;
constexpr std::size_t MAX_DEPTH = 64;
constexpr unsigned long MAX_CHOOSE = 100000;
constexpr long MAX_PRIME_RANGE = 10000;
constexpr std::size_t MAX_PRIME_BITS = 256;
constexpr std::size_t MAX_BASE_DIGITS = 4096;
constexpr const char* MAX_DIGITCOUNT_BOUND = "1000000000000000000000000000000";

struct Unreadable : std::runtime_error {
    Unreadable() : std::runtime_error("unreadable formula") {}
};

// A value of the working: exact while only exact steps made it, a double once pi, a root or a
// fractional power entered; `undefined` once anything divided by zero, carried to the end so that the
// whole formula is still read.
struct Value {
    bool exact = true;
    mpq_class q;
    double d = 0;
    bool undefined = false;

    double approx() const { return exact ? q.get_d() : d; }
    static Value of(const mpq_class& v) {
        Value r;
        r.q = v;
        r.q.canonicalize();
        return r;
    }
    static Value of_double(double v) {
        Value r;
        r.exact = false;
        r.d = v;
        return r;
    }
};

// How often the digit stands in the numbers 0 to n written out, place by place: at the place of 10^k, each
// full run of 10^(k+1) numbers holds it 10^k times, and the part run holds what is left; no leading zero
// counts.
mpz_class digits_up_to(const mpz_class& n, unsigned long digit) {
    mpz_class count = digit == 0 ? 1 : 0;  // "0" itself
    for (mpz_class place = 1; place <= n; place *= 10) {
        const mpz_class run = place * 10;
        const mpz_class runs = n / run, part = n % run;  // part is below run
        mpz_class in_part = part - digit * place + 1;    // numbers of the part run showing the digit here
        if (in_part < 0) in_part = 0;
        if (in_part > place) in_part = place;
        count += runs * place + in_part;
        if (digit == 0) count -= place;  // the run that starts at 0 shows a leading zero, not a digit
    }
    return count;
}

Value undefined_value() {
    Value v;
    v.undefined = true;
    return v;
}

bool is_zero(const Value& v) { return v.exact ? v.q == 0 : v.d == 0; }

mpq_class exact_number(std::string_view text) {
    // "2.5" as 25/10; the text is a plain number as normal_number writes it.
    const std::size_t dot = text.find('.');
    std::string digits(text.substr(0, dot));
    std::string fraction = dot == std::string_view::npos ? "" : std::string(text.substr(dot + 1));
    if (digits.empty()) digits = "0";
    mpz_class num(digits + fraction, 10);
    mpz_class den = 1;
    for (std::size_t i = 0; i < fraction.size(); ++i) den *= 10;
    mpq_class q(num, den);
    q.canonicalize();
    return q;
}

class FormulaReader {
  public:
    FormulaReader(std::u32string text, const std::vector<std::string>& operands)
        : s_(std::move(text)), operands_(operands) {}

    Value read() {
        Value v = expr();
        skip();
        if (i_ != s_.size()) throw Unreadable();
        return v;
    }

  private:
    void skip() {
        while (i_ < s_.size() && common::is_space(s_[i_])) ++i_;
    }
    bool take(std::u32string_view op) {
        skip();
        if (s_.compare(i_, op.size(), op) != 0) return false;
        i_ += op.size();
        return true;
    }
    void deeper() {
        if (++depth_ > MAX_DEPTH) throw Unreadable();
    }

    static Value arith(const Value& a, const Value& b, char op) {
        if (a.undefined || b.undefined) return undefined_value();
        if ((op == '/' || op == 'f' || op == '%') && is_zero(b)) return undefined_value();
        if (a.exact && b.exact) {
            switch (op) {
                case '+': return Value::of(a.q + b.q);
                case '-': return Value::of(a.q - b.q);
                case '*': return Value::of(a.q * b.q);
                case '/': return Value::of(a.q / b.q);
                case 'f':
                case '%': {
                    mpz_class fl;
                    const mpq_class ratio = a.q / b.q;
                    mpz_fdiv_q(fl.get_mpz_t(), ratio.get_num_mpz_t(), ratio.get_den_mpz_t());
                    return op == 'f' ? Value::of(mpq_class(fl)) : Value::of(a.q - b.q * mpq_class(fl));
                }
            }
        }
        const double x = a.approx(), y = b.approx();
        switch (op) {
            case '+': return Value::of_double(x + y);
            case '-': return Value::of_double(x - y);
            case '*': return Value::of_double(x * y);
            case '/': return Value::of_double(x / y);
            case 'f': return Value::of_double(std::floor(x / y));
            default: return Value::of_double(x - y * std::floor(x / y));
        }
    }

    static Value raise(const Value& base, const Value& exp) {
        if (base.undefined || exp.undefined) return undefined_value();
        if (exp.exact && exp.q.get_den() == 1 && base.exact) {
            const mpz_class e = exp.q.get_num();
            if (abs(e) > MAX_EXACT_EXPONENT) throw Unreadable();
            const unsigned long n = mpz_class(abs(e)).get_ui();
            // Bounded by the size of the result, as the solvers' own powers are.
            const std::size_t bits = std::max(mpz_sizeinbase(base.q.get_num_mpz_t(), 2),
                                              mpz_sizeinbase(base.q.get_den_mpz_t(), 2));
            if (bits * n > MAX_EXACT_BITS) throw Unreadable();
            if (e < 0 && base.q == 0) return undefined_value();
            mpz_class num, den;
            mpz_pow_ui(num.get_mpz_t(), base.q.get_num_mpz_t(), n);
            mpz_pow_ui(den.get_mpz_t(), base.q.get_den_mpz_t(), n);
            mpq_class r(num, den);
            r.canonicalize();
            return Value::of(e < 0 ? mpq_class(1) / r : r);
        }
        const double r = std::pow(base.approx(), exp.approx());
        if (!std::isfinite(r)) return undefined_value();
        return Value::of_double(r);
    }

    Value expr() {
        Value v = term();
        for (;;) {
            if (take(U"+")) v = arith(v, term(), '+');
            else if (take(U"-") || take(U"−")) v = arith(v, term(), '-');
            else return v;
        }
    }

    Value term() {
        Value v = unary();
        for (;;) {
            if (take(U"//")) v = arith(v, unary(), 'f');
            else if (take(U"**")) throw Unreadable();  // never here: power binds tighter
            else if (take(U"*") || take(U"×")) v = arith(v, unary(), '*');
            else if (take(U"/") || take(U"÷")) v = arith(v, unary(), '/');
            else if (take(U"%")) v = arith(v, unary(), '%');
            else return v;
        }
    }

    Value unary() {
        if (take(U"-") || take(U"−")) {
            deeper();
            Value v = unary();
            --depth_;
            return arith(Value::of(mpq_class(0)), v, '-');
        }
        if (take(U"+")) {
            deeper();
            Value v = unary();
            --depth_;
            return v;
        }
        return power();
    }

    // "^" and "**" bind tighter than a sign on their left and take a whole signed factor on their right.
    Value power() {
        Value base = postfix();
        skip();
        if (s_.compare(i_, 2, U"**") == 0 || s_.compare(i_, 1, U"^") == 0) {
            i_ += s_[i_] == U'^' ? 1 : 2;
            deeper();
            Value e = unary();
            --depth_;
            return raise(base, e);
        }
        return base;
    }

    Value postfix() {
        Value v = atom();
        while (take(U"!")) {
            if (v.undefined) continue;
            if (!v.exact || v.q.get_den() != 1 || v.q < 0 || v.q > MAX_FACTORIAL) throw Unreadable();
            mpz_class f;
            mpz_fac_ui(f.get_mpz_t(), v.q.get_num().get_ui());
            v = Value::of(mpq_class(f));
        }
        return v;
    }

    Value atom() {
        skip();
        if (i_ >= s_.size()) throw Unreadable();
        const char32_t c = s_[i_];
        if (c == U'(') {
            ++i_;
            deeper();
            Value v = expr();
            --depth_;
            if (!take(U")")) throw Unreadable();
            return v;
        }
        if (c == U'#') {
            ++i_;
            std::size_t k = 0, digits = 0;
            while (i_ < s_.size() && s_[i_] >= U'0' && s_[i_] <= U'9' && digits < 4) {
                k = k * 10 + static_cast<std::size_t>(s_[i_++] - U'0');
                ++digits;
            }
            if (digits == 0 || k >= operands_.size()) throw Unreadable();
            std::string n = normal_number(operands_[k]);
            if (n.empty()) {
                // An operand the message wrote as a word ("สอง", "three") is the number it names.
                const std::vector<MessageNumber> named = message_number_places(operands_[k]);
                if (named.size() != 1) throw Unreadable();
                n = named.front().text;
            }
            const bool negative = common::strip(operands_[k]).rfind('-', 0) == 0;
            const mpq_class q = exact_number(n);
            return Value::of(negative ? mpq_class(-q) : q);
        }
        if (take(U"pi") || take(U"π")) return Value::of_double(std::numbers::pi);
        for (const Function& f : FUNCTIONS)
            if (take(f.name)) return call(f);
        if (take(U"sqrt")) {
            const Value v = atom();
            if (v.undefined || v.approx() < 0) return undefined_value();
            if (v.exact && mpz_perfect_square_p(v.q.get_num_mpz_t()) && mpz_perfect_square_p(v.q.get_den_mpz_t())) {
                mpz_class n, d;
                mpz_sqrt(n.get_mpz_t(), v.q.get_num_mpz_t());
                mpz_sqrt(d.get_mpz_t(), v.q.get_den_mpz_t());
                return Value::of(mpq_class(n, d));
            }
            return Value::of_double(std::sqrt(v.approx()));
        }
        if (c >= U'0' && c <= U'9') {
            std::string n;
            while (i_ < s_.size() && ((s_[i_] >= U'0' && s_[i_] <= U'9') || s_[i_] == U'.'))
                n.push_back(static_cast<char>(s_[i_++]));
            if (std::count(n.begin(), n.end(), '.') > 1 || n.back() == '.') throw Unreadable();
            return Value::of(exact_number(n));
        }
        throw Unreadable();
    }

    // The functions a working may call on whole numbers (and log, min, max and median on any); an arity of
    // 0 takes one argument or more. frombase(n, b) reads the decimal digits of n as digits of base b and
    // tobase(n, b) writes n in base b (2 to 16) as decimal digits, when it needs no letter; digitcount(a, b,
    // d) counts the digit d in the numbers a to b.
    enum class Fn {
        Gcd,
        Lcm,
        Choose,
        PrimeCount,
        NextPrime,
        Abs,
        Ceil,
        Floor,
        Log,
        Min,
        Max,
        Median,
        FromBase,
        ToBase,
        DigitCount
    };
    struct Function {
        std::u32string_view name;
        Fn fn;
        std::size_t arity;
    };
    static constexpr Function FUNCTIONS[] = {
        {U"gcd", Fn::Gcd, 2},           {U"lcm", Fn::Lcm, 2},       {U"choose", Fn::Choose, 2},
        {U"primes", Fn::PrimeCount, 2}, {U"abs", Fn::Abs, 1},       {U"ceil", Fn::Ceil, 1},
        {U"floor", Fn::Floor, 1},       {U"log", Fn::Log, 2},       {U"nextprime", Fn::NextPrime, 1},
        {U"min", Fn::Min, 0},           {U"max", Fn::Max, 0},       {U"median", Fn::Median, 0},
        {U"frombase", Fn::FromBase, 2}, {U"tobase", Fn::ToBase, 2}, {U"digitcount", Fn::DigitCount, 3},
    };

    static bool less(const Value& a, const Value& b) {
        return a.exact && b.exact ? a.q < b.q : a.approx() < b.approx();
    }

    static unsigned long base_of(const Value& v, unsigned long most) {
        const mpz_class b = whole_of(v);
        if (b < 2 || b > most) throw Unreadable();
        return b.get_ui();
    }

    static mpz_class whole_of(const Value& v) {
        if (!v.exact || v.q.get_den() != 1) throw Unreadable();
        return v.q.get_num();
    }

    Value call(const Function& f) {
        if (!take(U"(")) throw Unreadable();
        deeper();
        std::vector<Value> args{expr()};
        while (take(U",")) args.push_back(expr());
        --depth_;
        if (!take(U")") || (f.arity != 0 && args.size() != f.arity)) throw Unreadable();
        for (const Value& a : args)
            if (a.undefined) return undefined_value();
        switch (f.fn) {
            case Fn::Gcd:
            case Fn::Lcm: {
                const mpz_class a = whole_of(args[0]), b = whole_of(args[1]);
                mpz_class r;
                if (f.fn == Fn::Gcd)
                    mpz_gcd(r.get_mpz_t(), a.get_mpz_t(), b.get_mpz_t());
                else
                    mpz_lcm(r.get_mpz_t(), a.get_mpz_t(), b.get_mpz_t());
                return Value::of(mpq_class(r));
            }
            case Fn::Choose: {
                const mpz_class n = whole_of(args[0]), k = whole_of(args[1]);
                if (n < 0 || k < 0 || n > MAX_CHOOSE) throw Unreadable();
                if (k > n) return Value::of(mpq_class(0));
                mpz_class r;
                mpz_bin_uiui(r.get_mpz_t(), n.get_ui(), k.get_ui());
                return Value::of(mpq_class(r));
            }
            case Fn::PrimeCount: {
                const mpz_class a = whole_of(args[0]), b = whole_of(args[1]);
                if (b - a > MAX_PRIME_RANGE) throw Unreadable();
                long count = 0;
                for (mpz_class i = a < 2 ? mpz_class(2) : a; i <= b; ++i)
                    if (mpz_probab_prime_p(i.get_mpz_t(), 30) > 0) ++count;
                return Value::of(mpq_class(count));
            }
            case Fn::NextPrime: {
                const mpz_class a = whole_of(args[0]);
                if (mpz_sizeinbase(a.get_mpz_t(), 2) > MAX_PRIME_BITS) throw Unreadable();
                mpz_class r;
                mpz_nextprime(r.get_mpz_t(), a.get_mpz_t());
                return Value::of(mpq_class(r));
            }
            case Fn::Abs:
                return args[0].exact ? Value::of(abs(args[0].q)) : Value::of_double(std::fabs(args[0].d));
            case Fn::Ceil:
            case Fn::Floor: {
                if (!args[0].exact) {
                    const double d = args[0].d;
                    return Value::of_double(f.fn == Fn::Ceil ? std::ceil(d) : std::floor(d));
                }
                mpz_class r;
                if (f.fn == Fn::Ceil)
                    mpz_cdiv_q(r.get_mpz_t(), args[0].q.get_num_mpz_t(), args[0].q.get_den_mpz_t());
                else
                    mpz_fdiv_q(r.get_mpz_t(), args[0].q.get_num_mpz_t(), args[0].q.get_den_mpz_t());
                return Value::of(mpq_class(r));
            }
            case Fn::Log: {
                // log(base, x): exact where x is a whole power of a whole base ("log(2, 8)" is 3).
                const Value& base = args[0];
                const Value& x = args[1];
                if (base.approx() <= 0 || base.approx() == 1 || x.approx() <= 0) return undefined_value();
                if (base.exact && x.exact && base.q.get_den() == 1 && x.q.get_den() == 1 && base.q > 1) {
                    mpz_class p = 1;
                    unsigned long n = 0;
                    while (p < x.q.get_num() && n < MAX_EXACT_BITS) {
                        p *= base.q.get_num();
                        ++n;
                    }
                    if (p == x.q.get_num()) return Value::of(mpq_class(static_cast<long>(n)));
                }
                return Value::of_double(std::log(x.approx()) / std::log(base.approx()));
            }
            case Fn::Min:
                return *std::min_element(args.begin(), args.end(), less);
            case Fn::Max:
                return *std::max_element(args.begin(), args.end(), less);
            case Fn::Median: {
                std::sort(args.begin(), args.end(), less);
                const std::size_t n = args.size();
                if (n % 2 == 1) return args[n / 2];
                return arith(arith(args[n / 2 - 1], args[n / 2], '+'), Value::of(mpq_class(2)), '/');
            }
            case Fn::FromBase: {
                const mpz_class n = whole_of(args[0]);
                const unsigned long b = base_of(args[1], 10);
                const std::string digits = n.get_str();
                if (n < 0 || digits.size() > MAX_BASE_DIGITS) throw Unreadable();
                for (char d : digits)
                    if (static_cast<unsigned long>(d - '0') >= b) throw Unreadable();
                return Value::of(mpq_class(mpz_class(digits, static_cast<int>(b))));
            }
            case Fn::ToBase: {
                const mpz_class n = whole_of(args[0]);
                const unsigned long b = base_of(args[1], 16);
                if (n < 0 || mpz_sizeinbase(n.get_mpz_t(), 2) > MAX_BASE_DIGITS) throw Unreadable();
                const std::string digits = n.get_str(static_cast<int>(b));
                // Only digits a decimal number can write: a letter digit is no number.
                if (digits.find_first_not_of("0123456789") != std::string::npos) throw Unreadable();
                return Value::of(mpq_class(mpz_class(digits, 10)));
            }
            case Fn::DigitCount: {
                const mpz_class a = whole_of(args[0]), b = whole_of(args[1]), d = whole_of(args[2]);
                if (a < 0 || d < 0 || d > 9) throw Unreadable();
                if (b < a) return Value::of(mpq_class(0));
                if (b >= mpz_class(MAX_DIGITCOUNT_BOUND)) throw Unreadable();
                return Value::of(mpq_class(digits_up_to(b, d.get_ui()) -
                                           (a == 0 ? mpz_class(0) : digits_up_to(a - 1, d.get_ui()))));
            }
        }
        throw Unreadable();
    }

    std::u32string s_;
    const std::vector<std::string>& operands_;
    std::size_t i_ = 0;
    std::size_t depth_ = 0;
};

// The working the record carries: its formula, or the one its single arithmetic operation on two
// operands makes by itself ("7", "8" and "×" can only be 7 × 8).
std::string computation_formula(const ReplyProvenance& p) {
    if (!p.formula.empty()) return p.formula;
    static const std::array<std::string_view, 9> ops = {"+", "-", "−", "*", "×", "/", "÷", "^", "**"};
    if (p.operands.size() == 2 && p.operations.size() == 1 &&
        std::find(ops.begin(), ops.end(), p.operations.front()) != ops.end())
        return "#0 " + p.operations.front() + " #1";
    return "";
}

// A number as normal_number writes it, or a fraction of two such whole numbers ("5/6"), exactly.
std::optional<mpq_class> shown_number(const std::string& number) {
    const std::size_t slash = number.find('/');
    if (slash == std::string::npos) return exact_number(number);
    const std::string num = number.substr(0, slash), den = number.substr(slash + 1);
    if (num.empty() || den.empty() || num.find('.') != std::string::npos ||
        den.find('.') != std::string::npos)
        return std::nullopt;
    const mpz_class d(den, 10);
    if (d == 0) return std::nullopt;
    mpq_class q(mpz_class(num, 10), d);
    q.canonicalize();
    return q;
}

// Whether a number as written (with the places it shows) is the working's value: exactly for an exact
// integer or fraction, else within half a unit of the last place the text shows. A whole number states
// only a whole value: "10 ÷ 3 = 3" and "2^0.5 = 1" round a fraction away.
bool states_value(const std::string& number, bool negative, const Value& v) {
    if (number.empty()) return false;
    std::optional<mpq_class> read = shown_number(number);
    if (!read) return false;
    mpq_class shown = negative ? mpq_class(-*read) : *read;
    if (v.exact && shown == v.q) return true;
    if (number.find('/') != std::string::npos)
        return false;  // a fraction states its value exactly or not at all
    const std::size_t dot = number.find('.');
    const int places = dot == std::string::npos ? 0 : static_cast<int>(number.size() - dot - 1);
    const double x = v.approx();
    if (places == 0) {
        // A whole number the working makes exactly is stated only by itself: no rounding hides a wrong digit.
        if (v.exact) return false;
        // An approximate value is whole only up to the error of its doubles.
        return std::fabs(x - std::round(x)) <= 1e-9 * std::max(1.0, std::fabs(x)) &&
               shown.get_d() == std::round(x);
    }
    const double diff = std::fabs(shown.get_d() - x);
    const double tolerance = 0.5 * std::pow(10.0, -places);
    // A value printed from a double in full ("0.30000000000000004") is off by the double's own rounding.
    if (v.exact) return diff < tolerance || (places >= 15 && diff <= 4e-16 * std::fabs(x));
    return diff <= tolerance * (1 + 1e-9) + 1e-12 * std::fabs(x);
}

bool says_undefined(std::string_view reply) {
    const std::string lowered = common::lower(std::string(reply));
    return std::any_of(ct::UNDEFINED_WORDS.begin(), ct::UNDEFINED_WORDS.end(),
                       [&](std::string_view w) { return lowered.find(w) != std::string::npos; });
}

}  // namespace

std::optional<RecomputedValue> recompute(const ReplyProvenance& p) {
    const std::string formula = computation_formula(p);
    if (formula.empty() || formula.size() > MAX_FORMULA_CHARS) return std::nullopt;
    try {
        const Value v = FormulaReader(common::to_u32(formula), p.operands).read();
        RecomputedValue r;
        r.undefined = v.undefined;
        if (!v.undefined) {
            r.approx = v.approx();
            r.exact = v.exact;
            if (v.exact) r.exact_text = v.q.get_str();
        }
        return r;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

Recomputation check_recomputed(const ReplyProvenance& p, std::string_view message, std::string_view reply) {
    const std::string formula = computation_formula(p);
    if (formula.empty()) return Recomputation::NoFormula;
    const std::optional<RecomputedValue> r = recompute(p);
    if (!r) return Recomputation::Unreadable;
    // A working that joins two numbers of the message by another operator than the one written between
    // them answers another sum, whatever it comes to.
    if (!computation_detail::operations_as_asked(p, formula, message)) return Recomputation::Disagrees;
    if (r->undefined)
        return common::strip(p.value) == UNDEFINED_VALUE && says_undefined(reply) ? Recomputation::Agrees
                                                                                  : Recomputation::Disagrees;
    Value v;
    if (r->exact) {
        v = Value::of(mpq_class(r->exact_text));
    } else {
        v = Value::of_double(r->approx);
    }
    // The value the solver states must be the working's, and the reply must say it where it states its
    // result: an operand or a step the reply restates is no statement of the value.
    const std::string stated = common::strip(p.value);
    std::string stated_number = normal_number(stated);
    if (const std::size_t slash = stated.find('/'); slash != std::string::npos && !stated_number.empty())
        stated_number += "/" + normal_number(stated.substr(slash + 1));
    const bool stated_negative = stated.rfind('-', 0) == 0 || stated.rfind("−", 0) == 0;
    if (stated_number.empty() || !states_value(stated_number, stated_negative, v)) return Recomputation::Disagrees;
    for (const computation_detail::StatedResult& n : computation_detail::stated_results(reply))
        if (states_value(n.text, n.negative, v)) return Recomputation::Agrees;
    return Recomputation::Disagrees;
}

}  // namespace pipeline::brain::v2::store
