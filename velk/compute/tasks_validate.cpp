// data_validate: rule checks on a data value written as text.

#include "velk/compute/tasks_validate.h"

#include <unicode/uchar.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "common/num.h"
#include "common/py_repr.h"
#include "common/regex.h"
#include "common/text.h"
#include "velk/compute/tasks.h"
#include "velk/compute/tasks_tables.h"
#include "velk/compute/tasks_util.h"

namespace velk::compute {

using common::Json;
namespace tb = tables;

namespace {

// Python json.loads acceptance, without building the value: JSON plus NaN, Infinity and -Infinity,
// control characters refused inside strings.
class JsonChecker {
  public:
    // Keeps a view, so the text must outlive the checker. The cursor is never reset, so one object
    // checks one text once.
    explicit JsonChecker(std::string_view s) : s_(s) {}

    // Anything but white space after the value fails the check, so "[1] x" is refused. The readers
    // below rely on this: they may stop early and leave the odd characters for their caller to
    // reject.
    bool valid() {
        ws();
        if (!value()) return false;
        ws();
        return i_ == s_.size();
    }

  private:
    // Each outer turn reads the start of one value, and the inner loop handles what follows a
    // finished value. In "[1,{}]" the '[' is pushed, 1 is read, the comma returns to the outer
    // loop, "{}" is consumed whole, and the ']' pops the stack to empty, which ends the value.
    bool value() {
        // Containers are walked with an explicit stack so deep nesting cannot exhaust the thread's stack.
        std::vector<char> stack;
        for (;;) {
            ws();
            if (i_ >= s_.size()) return false;
            const char c = s_[i_];
            if (c == '{' || c == '[') {
                ++i_;
                ws();
                // An empty container counts as a finished value and is never pushed. This is the
                // one place where a closing bracket may directly follow an opening one.
                if (i_ < s_.size() && s_[i_] == (c == '{' ? '}' : ']')) {
                    ++i_;
                } else {
                    stack.push_back(c);
                    // The key and its colon are read now, so the next outer turn starts at the
                    // member's value, just as it does for a list item.
                    if (c == '{' && !key()) return false;
                    continue;
                }
            } else if (!scalar()) {
                return false;
            }
            // After a value: close containers or move to the next member.
            for (;;) {
                // With no container open, the value just finished was the outermost one.
                if (stack.empty()) return true;
                ws();
                if (i_ >= s_.size()) return false;
                const char open = stack.back();
                if (s_[i_] == ',') {
                    ++i_;
                    // After a comma another member is required: "{"a":1,}" fails here because '}'
                    // is no key, and "[1,]" fails in the outer loop because ']' is no scalar.
                    if (open == '{' && !key()) return false;
                    break;
                }
                // The closer must match the innermost open container, so "[1}" is refused.
                if (s_[i_] != (open == '{' ? '}' : ']')) return false;
                ++i_;
                stack.pop_back();
            }
        }
    }
    bool key() {
        ws();
        if (i_ >= s_.size() || s_[i_] != '"' || !string()) return false;
        ws();
        if (i_ >= s_.size() || s_[i_] != ':') return false;
        ++i_;
        return true;
    }
    // The caller has already checked that i_ is inside the text.
    bool scalar() {
        const char c = s_[i_];
        if (c == '"') return string();
        // The words are tried before number(), which would consume the '-' of "-Infinity" and then
        // fail. Only a prefix is compared: "nullx" passes here and is refused by the caller for
        // the leftover 'x'.
        for (std::string_view word : {"true", "false", "null", "NaN", "Infinity", "-Infinity"}) {
            if (s_.substr(i_, word.size()) == word) {
                i_ += word.size();
                return true;
            }
        }
        return number();
    }
    // Entered with i_ on the opening quote and left just after the closing one; running out of
    // text first is a failure.
    bool string() {
        ++i_;  // opening quote
        while (i_ < s_.size()) {
            const auto c = static_cast<unsigned char>(s_[i_++]);
            if (c == '"') return true;
            // The unsigned cast matters: as a signed char, UTF-8 bytes from 0x80 up would be
            // negative and be refused as control characters.
            if (c < 0x20) return false;
            if (c != '\\') continue;
            if (i_ >= s_.size()) return false;
            const char e = s_[i_++];
            if (e == 'u') {
                // Only the four hex digits are checked; surrogate halves are not paired up.
                for (int k = 0; k < 4; ++k, ++i_)
                    if (i_ >= s_.size() || !std::isxdigit(static_cast<unsigned char>(s_[i_]))) return false;
            } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
                return false;
            }
        }
        return false;
    }
    bool digits() {
        const std::size_t start = i_;
        while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
        return i_ > start;
    }
    bool number() {
        if (s_[i_] == '-') ++i_;
        if (i_ >= s_.size()) return false;
        // A leading zero ends the integer part, so "01" leaves the '1' unread and the caller
        // refuses it.
        if (s_[i_] == '0')
            ++i_;
        else if (!digits())
            return false;
        // The dot is taken only when a digit follows. In "1." it stays unread and fails later as a
        // leftover.
        if (i_ < s_.size() && s_[i_] == '.' && i_ + 1 < s_.size() &&
            std::isdigit(static_cast<unsigned char>(s_[i_ + 1]))) {
            ++i_;
            digits();
        }
        if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
            // Looks ahead with j and moves i_ only once an exponent digit is found, so "1e" leaves
            // the 'e' for the caller to refuse.
            std::size_t j = i_ + 1;
            if (j < s_.size() && (s_[j] == '+' || s_[j] == '-')) ++j;
            if (j < s_.size() && std::isdigit(static_cast<unsigned char>(s_[j]))) {
                i_ = j;
                digits();
            }
        }
        return true;
    }
    void ws() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
    }

    std::string_view s_;
    // Index of the next unread byte, shared by all the readers.
    std::size_t i_ = 0;
};

// The decimal text of a rule's length parameter (as Python's int() of an all-digits text), or nothing
// when the parameter is absent or not all digits.
std::optional<std::string> length_param(const std::optional<std::string>& param) {
    // The length stays a text, so a rule may carry a number of any size without overflow. A letter
    // or sign anywhere before an unreadable digit makes the whole parameter count as absent, and
    // the rule uses its default.
    if (!param || param->empty()) return std::nullopt;
    std::string ascii;
    for (char32_t c : common::to_u32(*param)) {
        // Keeps the cast to ICU's signed code point type within the Unicode range.
        if (c > 0x10FFFF) return std::nullopt;
        const auto t = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE);
        if (t != U_NT_DECIMAL && t != U_NT_DIGIT) return std::nullopt;
        // Digits that are not decimal (superscripts) pass the digit test but cannot be read as a number.
        if (t != U_NT_DECIMAL) throw TaskError("invalid length in rule: " + *param);
        // Digits of other scripts become ASCII here: Thai five (U+0E55) becomes '5'.
        ascii.push_back(static_cast<char>('0' + u_charDigitValue(static_cast<UChar32>(c))));
    }
    // "007" becomes "7" and "000" becomes "0". shorter_than judges size by digit count, so leading
    // zeros must go.
    const std::size_t nz = ascii.find_first_not_of('0');
    return nz == std::string::npos ? std::string("0") : ascii.substr(nz);
}

// len < N for N a decimal text without leading zeros.
bool shorter_than(std::size_t len, const std::string& n) {
    // Twenty or more digits mean at least 10^19, more than a text in memory can hold. Up to 19
    // digits stay below 2^64, so stoull cannot overflow.
    if (n.size() > 19) return true;
    return static_cast<uint64_t>(len) < std::stoull(n);
}

}  // namespace

bool py_json_valid(std::string_view text) { return JsonChecker(text).valid(); }

// First maps the text to ASCII, then checks the grammar while copying the accepted characters,
// without underscores, into plain. strtod therefore never sees forms it would take but Python
// refuses, such as "0x10".
std::optional<double> py_float(std::string_view text) {
    // Python's float(): Unicode decimal digits read as ASCII ones, '_' allowed between digits.
    std::string s;
    for (char32_t c : common::to_u32(common::strip(text))) {
        if (c < 0x80)
            s.push_back(static_cast<char>(c));
        else if (c <= 0x10FFFF && u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER)
            s.push_back(static_cast<char>('0' + u_charDigitValue(static_cast<UChar32>(c))));
        else
            return std::nullopt;
    }
    std::size_t i = 0;
    std::string plain;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) plain.push_back(s[i++]);
    std::string rest = common::lower(s.substr(i));
    // The words are matched whole and before any digits, with the sign already moved to plain.
    if (rest == "inf" || rest == "infinity" || rest == "nan") {
        const double v = rest == "nan" ? std::nan("") : HUGE_VAL;
        return !plain.empty() && plain[0] == '-' ? -v : v;
    }
    auto is_digit = [&](std::size_t k) { return k < s.size() && s[k] >= '0' && s[k] <= '9'; };
    // A run of digits with single underscores between them; returns the number of digits read.
    auto digit_run = [&]() {
        std::size_t n = 0;
        while (is_digit(i)) {
            plain.push_back(s[i++]);
            ++n;
            // An underscore is stepped over only between two digits. "1_000" yields 1000, while
            // "1__0" stops at the first underscore and fails the end check below.
            if (i < s.size() && s[i] == '_' && is_digit(i + 1)) ++i;
        }
        return n;
    };
    std::size_t mantissa = digit_run();
    if (i < s.size() && s[i] == '.') {
        plain.push_back(s[i++]);
        mantissa += digit_run();
    }
    // Digits on either side of the dot suffice: "5." and ".5" pass, "." does not.
    if (mantissa == 0) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        plain.push_back(s[i++]);
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) plain.push_back(s[i++]);
        if (digit_run() == 0) return std::nullopt;
    }
    if (i != s.size()) return std::nullopt;
    // A value too large for a double comes back as infinity, not as a failure: "1e999" still
    // counts as numeric.
    return std::strtod(plain.c_str(), nullptr);
}

// Brings the data to one text, runs the rules in order over it, and collects errors and warnings.
// Only errors make the result invalid. A malformed payload throws TaskError instead of being
// reported as a failed rule.
Json data_validate(const Json& payload) {
    util::require_map(payload);
    std::string data;
    Json::const_iterator it = payload.find("data");
    // Missing data takes this path too and becomes an empty text.
    if (it == payload.end() || it->is_string()) {
        data = util::get_text(payload, "data");
    } else {
        try {
            data = common::py_repr(*it, MAX_DATA_DEPTH);
        } catch (const std::invalid_argument& e) {
            // Rethrown so that data which cannot be rendered, for instance because it nests too
            // deeply, fails with the same exception type as other bad input.
            throw TaskError(e.what());
        }
        // get_text applies this cap to texts; a rendered value needs its own check.
        if (common::cp_length(data) > MAX_TEXT_CHARS)
            throw TaskError("data is too long (max " + std::to_string(MAX_TEXT_CHARS) + " characters)");
    }
    Json rules = Json::array({"not_empty"});
    if (const auto r = payload.find("rules"); r != payload.end()) {
        if (!r->is_array()) throw TaskError("rules must be a list of texts");
        if (r->size() > MAX_LIST_ITEMS)
            throw TaskError("rules has too many entries (max " + std::to_string(MAX_LIST_ITEMS) + ")");
        // An explicit empty list replaces the default, so no rule runs and the data counts as
        // valid.
        rules = *r;
    }

    // Compiled once, on the first call that gets this far, and shared by later calls; C++ makes
    // the initialisation of local statics thread-safe.
    static const common::Regex email(util::py_pattern(tb::EMAIL_PATTERN));
    static const common::Regex url(util::py_pattern(tb::URL_PATTERN));
    static const common::Regex date_iso(util::py_pattern(tb::DATE_ISO_PATTERN));
    static const common::Regex html(util::py_pattern(tb::HTML_TAG_PATTERN));

    // Format and number rules look at the trimmed text, while json, the length rules, no_html and
    // ascii_only see the data with its outer white space. Messages quote the untrimmed data.
    const std::string trimmed = common::strip(data);
    const std::size_t length = common::cp_length(data);
    std::vector<std::string> errors, warnings;
    for (const auto& rule : rules) {
        if (!rule.is_string()) throw TaskError("rules must be a list of texts");
        const auto parts = common::split(rule.get_ref<const std::string&>(), ":");
        const std::string& name = parts[0];
        // Only the second part is used: "not_empty:extra:parts" runs not_empty and ignores the
        // rest.
        const std::optional<std::string> param = parts.size() > 1 ? std::optional(parts[1]) : std::nullopt;
        // A name that matches no branch adds neither error nor warning, but still counts in
        // rules_checked.
        if (name == "not_empty") {
            if (trimmed.empty()) errors.push_back("Data is empty");
        } else if (name == "email") {
            if (!email.search(trimmed)) errors.push_back("Invalid email: " + common::cp_prefix(data, 50));
        } else if (name == "url") {
            if (!url.search(trimmed)) errors.push_back("Invalid URL: " + common::cp_prefix(data, 50));
        } else if (name == "json") {
            if (!py_json_valid(data)) errors.push_back("Invalid JSON");
        } else if (name == "min_length") {
            const std::string n = length_param(param).value_or("1");
            if (shorter_than(length, n)) errors.push_back("Too short: " + std::to_string(length) + " < " + n);
        } else if (name == "max_length") {
            const std::string n = length_param(param).value_or("10000");
            // Not shorter and not equal means longer. Comparing the texts is exact because n has
            // no leading zeros.
            if (!shorter_than(length, n) && std::to_string(length) != n)
                errors.push_back("Too long: " + std::to_string(length) + " > " + n);
        } else if (name == "numeric") {
            if (!py_float(trimmed)) errors.push_back("Not numeric: " + common::cp_prefix(data, 30));
        } else if (name == "positive") {
            const auto v = py_float(trimmed);
            if (!v)
                errors.push_back("Cannot check positive: not numeric");
            else if (!(*v > 0))
                errors.push_back("Value is not positive");
        } else if (name == "date_iso") {
            // Text after the date is accepted: "2024-01-15 and later" passes.
            if (!date_iso.match(trimmed)) errors.push_back("Not ISO date: " + common::cp_prefix(data, 30));
        } else if (name == "no_html") {
            if (html.test(data)) warnings.push_back("Contains HTML tags");
        } else if (name == "ascii_only") {
            std::size_t wide = 0;
            // Counts code points, not bytes, so one Thai character adds 1 and not 3.
            for (char32_t c : common::to_u32(data)) wide += c > 127;
            if (wide > 0) warnings.push_back("Contains " + std::to_string(wide) + " non-ASCII characters");
        }
    }

    // Counts top-level entries of the original value, not of its text: [1, 2, 3] gives 3, while a
    // text holding JSON gives 0.
    const std::size_t fields = it != payload.end() && (it->is_object() || it->is_array()) ? it->size() : 0;
    const bool valid = errors.empty();
    // The hash covers only the verdict and the two counts, for example "False:1:0". Changing this
    // format changes every hash.
    const std::string vs = std::string(valid ? "True" : "False") + ":" + std::to_string(errors.size()) + ":" +
                           std::to_string(warnings.size());
    return Json{{"valid", valid},        {"errors", errors},
                {"warnings", warnings},  {"rules_checked", rules.size()},
                {"field_count", fields}, {"verification_hash", verification_hash(vs)}};
}

}  // namespace velk::compute
