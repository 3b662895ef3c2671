#pragma once
// PCRE2 regular expressions with UTF and UCP on, so \w, \d, \s and \b follow Unicode (Thai digits are \d,
// Thai combining vowels and tone marks are not \w). Patterns compile once; matching has a match limit so
// hostile input cannot hang a thread. A compiled Regex is immutable and may be shared between threads.
//
// Offsets in Match are byte offsets into the subject (UTF-8); use common/text for code-point positions.
// Patterns are written in Python's dialect: \uXXXX, \UXXXXXXXX, \Z and {,n} mean what they mean there.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace common {

enum RegexFlags : unsigned {
    RE_NONE = 0,
    RE_IGNORECASE = 1u << 0,
    RE_MULTILINE = 1u << 1,
    RE_DOTALL = 1u << 2,
    RE_VERBOSE = 1u << 3,
};

struct Match {
    // groups[0] is the whole match; an unmatched optional group is nullopt.
    std::vector<std::optional<std::string>> groups;
    std::vector<std::size_t> starts;  // byte offsets, npos for unmatched groups
    std::vector<std::size_t> ends;
    std::vector<std::pair<std::string, int>> names;  // named group -> number

    std::string str(std::size_t i = 0) const;  // "" for an unmatched group
    std::optional<std::string> group(std::string_view name) const;
    std::size_t start(std::size_t i = 0) const { return starts.at(i); }
    std::size_t end(std::size_t i = 0) const { return ends.at(i); }
    std::size_t size() const { return groups.size(); }
};

class Regex {
public:
    // Throws std::invalid_argument with PCRE2's message when the pattern does not compile.
    explicit Regex(std::string_view pattern, unsigned flags = RE_NONE);
    ~Regex();
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;

    // Python re.search / re.match (anchored at the start) / re.fullmatch.
    std::optional<Match> search(std::string_view subject, std::size_t start = 0) const;
    std::optional<Match> match(std::string_view subject) const;
    std::optional<Match> fullmatch(std::string_view subject) const;
    bool test(std::string_view subject) const { return search(subject).has_value(); }

    std::vector<Match> finditer(std::string_view subject) const;
    // Python re.findall: the whole match with no groups, group 1 with one group, else groups joined by
    // "\x1f" is NOT done: with several groups use finditer.
    std::vector<std::string> findall(std::string_view subject) const;
    // Python re.sub with a template: \1 .. \99, \g<1>, \g<name>, \\ and the usual escapes.
    std::string sub(std::string_view subject, std::string_view repl, std::size_t count = 0) const;
    std::string sub(std::string_view subject, const std::function<std::string(const Match&)>& fn,
                    std::size_t count = 0) const;
    // Python re.split: captured groups are included in the result.
    std::vector<std::string> split(std::string_view subject, std::size_t maxsplit = 0) const;

    const std::string& pattern() const { return pattern_; }
    std::size_t group_count() const;

private:
    struct Impl;
    std::string pattern_;
    std::unique_ptr<Impl> impl_;
};

// Escapes every regex metacharacter (Python re.escape).
std::string regex_escape(std::string_view s);

}  // namespace common
