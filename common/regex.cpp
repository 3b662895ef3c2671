/*
 * Gives PCRE2 the interface and matching habits of Python's re module. The constructor rewrites
 * the pattern, compiles it and keeps the code, group count and group names in Impl. Matching goes
 * through Impl::exec, which keeps "no match" apart from errors, and to_match copies the result
 * out, so a Match does not point into the subject. finditer, findall, sub and split share
 * each_match and so step over empty matches alike. Match data is made per call and the match
 * context per thread, so matching leaves the Regex unchanged.
 */
#include "common/regex.h"

// Must come before pcre2.h: it makes the unsuffixed PCRE2 names stand for the 8-bit library.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <stdexcept>

#include "common/regex_translate.h"
#include "common/text.h"

namespace common {

namespace {

// Limits that stop catastrophic backtracking long before it could stall a thread noticeably.
constexpr uint32_t MATCH_LIMIT = 10'000'000;
// The depth and heap limits bind the interpreter; JIT code is held by the match limit and by the
// size of its stack.
constexpr uint32_t DEPTH_LIMIT = 250'000;
// PCRE2 takes this limit in KiB, so the value is 256 MiB.
constexpr uint32_t HEAP_LIMIT_KIB = 256 * 1024;
constexpr std::size_t JIT_STACK_MAX = 8 * 1024 * 1024;

std::string pcre2_message(int code) {
    PCRE2_UCHAR buf[256];
    const int n = pcre2_get_error_message(code, buf, sizeof buf);
    // A negative result means an unknown code or a buffer too small, so the bare number is
    // reported instead.
    if (n < 0) return "PCRE2 error " + std::to_string(code);
    return std::string(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

// A match context carries a JIT stack, which the matcher writes to, so each thread has its own.
struct ThreadMatchContext {
    pcre2_match_context* ctx = nullptr;
    pcre2_jit_stack* stack = nullptr;
    ThreadMatchContext() {
        ctx = pcre2_match_context_create(nullptr);
        if (!ctx) throw std::bad_alloc();
        pcre2_set_match_limit(ctx, MATCH_LIMIT);
        pcre2_set_depth_limit(ctx, DEPTH_LIMIT);
        pcre2_set_heap_limit(ctx, HEAP_LIMIT_KIB);
        stack = pcre2_jit_stack_create(32 * 1024, JIT_STACK_MAX, nullptr);
        // With no stack assigned, JIT code falls back to 32 KiB of the machine stack, so a failed
        // allocation lowers the ceiling without stopping matching.
        if (stack) pcre2_jit_stack_assign(ctx, nullptr, stack);
    }
    ~ThreadMatchContext() {
        // The context only refers to the stack and does not own it, so both are freed here.
        if (stack) pcre2_jit_stack_free(stack);
        pcre2_match_context_free(ctx);
    }
    ThreadMatchContext(const ThreadMatchContext&) = delete;
    ThreadMatchContext& operator=(const ThreadMatchContext&) = delete;
};

pcre2_match_context* match_context() {
    // Built at a thread's first match and freed when the thread ends. The pointer is borrowed and
    // must not be handed to another thread.
    thread_local ThreadMatchContext tmc;
    return tmc.ctx;
}

struct MatchData {
    pcre2_match_data* md;
    // Sized from the pattern, so there is an offset pair for every group; to_match relies on this
    // when it reads captures + 1 pairs.
    explicit MatchData(const pcre2_code* code) : md(pcre2_match_data_create_from_pattern(code, nullptr)) {
        if (!md) throw std::bad_alloc();
    }
    ~MatchData() { pcre2_match_data_free(md); }
    MatchData(const MatchData&) = delete;
    MatchData& operator=(const MatchData&) = delete;
};

// One piece of a parsed replacement template: literal text, or a group's text when group >= 0.
struct TemplatePiece {
    std::string literal;
    int group = -1;
};

}  // namespace

struct Regex::Impl {
    pcre2_code* code = nullptr;
    uint32_t captures = 0;
    std::vector<std::pair<std::string, int>> names;

    // Freeing a null code does nothing, which covers a constructor that throws because the pattern
    // did not compile.
    ~Impl() { pcre2_code_free(code); }

    // Runs one match; false when there is none. Limit breaches throw rather than return "no match".
    bool exec(std::string_view subject, std::size_t start, uint32_t options, pcre2_match_data* md) const {
        static const char kEmpty[] = "";
        // A default-made string_view has a null data pointer, so an empty buffer stands in for it.
        const auto* data = reinterpret_cast<PCRE2_SPTR>(subject.data() ? subject.data() : kEmpty);
        int rc = pcre2_match(code, data, subject.size(), start, options, md, match_context());
        // The JIT stack ran out, which says nothing about the subject. The interpreter tries
        // again, more slowly, keeping its backtracking data on the heap.
        if (rc == PCRE2_ERROR_JIT_STACKLIMIT)
            rc = pcre2_match(code, data, subject.size(), start, options | PCRE2_NO_JIT, md, match_context());
        if (rc == PCRE2_ERROR_NOMATCH) return false;
        if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT ||
            rc == PCRE2_ERROR_JIT_STACKLIMIT)
            throw std::runtime_error("regular expression match limit exceeded");
        if (rc < 0) throw std::runtime_error("regular expression match failed: " + pcre2_message(rc));
        return true;
    }

    // Group 0 is the whole match. A group that took no part is nullopt with npos offsets, unlike
    // one that matched empty text: for (a)|(b) on "b", group 1 is unset and group 2 is "b".
    Match to_match(std::string_view subject, pcre2_match_data* md) const {
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
        Match m;
        const std::size_t n = captures + 1;
        m.groups.reserve(n);
        m.starts.reserve(n);
        m.ends.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            const PCRE2_SIZE s = ov[2 * i], e = ov[2 * i + 1];
            if (s == PCRE2_UNSET || e < s) {
                m.groups.emplace_back(std::nullopt);
                m.starts.push_back(std::string::npos);
                m.ends.push_back(std::string::npos);
            } else {
                m.groups.emplace_back(std::string(subject.substr(s, e - s)));
                m.starts.push_back(s);
                m.ends.push_back(e);
            }
        }
        m.names = names;
        return m;
    }

    // Visits successive non-overlapping matches as Python's finditer does: after an empty match, the next
    // one may not be empty at the same place; an empty match right after a non-empty one is allowed.
    template <typename Fn>
    void each_match(std::string_view subject, std::size_t max_count, Fn&& fn) const {
        // One block serves all the rounds and each exec overwrites it, so to_match must copy the
        // offsets out first.
        MatchData md(code);
        std::size_t pos = 0, found = 0;
        uint32_t options = 0;
        // The end position itself is allowed, so an empty match after the last character is found.
        // A max_count of 0 means no limit.
        while (pos <= subject.size() && (max_count == 0 || found < max_count)) {
            if (!exec(subject, pos, options, md.md)) break;
            const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.md);
            const std::size_t s = ov[0], e = ov[1] < ov[0] ? ov[0] : ov[1];
            fn(to_match(subject, md.md));
            ++found;
            pos = e;
            // For x* on "axb" this gives an empty match at 0, "x" at 1, and empty matches at 2 and
            // 3. Without the option the search at 0 would return the same empty match forever.
            options = (e == s) ? PCRE2_NOTEMPTY_ATSTART : 0;
        }
    }
};

// An unset group reads as empty text; an index past the last group throws std::out_of_range.
std::string Match::str(std::size_t i) const {
    const auto& g = groups.at(i);
    return g ? *g : std::string();
}

// An empty optional means the group exists but took no part; a name the pattern lacks throws.
std::optional<std::string> Match::group(std::string_view name) const {
    for (const auto& [n, idx] : names)
        if (n == name) return groups.at(static_cast<std::size_t>(idx));
    throw std::out_of_range("no group named " + std::string(name));
}

Regex::Regex(std::string_view pattern, unsigned flags) : pattern_(pattern), impl_(std::make_unique<Impl>()) {
    // Python's spellings are rewritten first; leading global flags such as "(?i)" or "(?a)" become options.
    const detail::TranslatedPattern tp = detail::translate_python_pattern(pattern, flags);
    // The translator's flags replace the caller's, so flags written inside the pattern count from
    // here on.
    flags = tp.flags;
    // With invalid UTF allowed, broken bytes in a subject do not make the match fail with an
    // error; they simply match nothing.
    uint32_t options = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF;
    // Makes \w, \d, \s and \b follow Unicode properties instead of ASCII.
    if (!tp.ascii) options |= PCRE2_UCP;
    if (flags & RE_IGNORECASE) options |= PCRE2_CASELESS;
    if (flags & RE_MULTILINE) options |= PCRE2_MULTILINE;
    if (flags & RE_DOTALL) options |= PCRE2_DOTALL;
    if (flags & RE_VERBOSE) options |= PCRE2_EXTENDED;
    const std::string& translated = tp.text;
    int err = 0;
    PCRE2_SIZE offset = 0;
    impl_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated.c_str()), translated.size(), options,
                                &err, &offset, nullptr);
    if (!impl_->code)
        throw std::invalid_argument("bad regular expression at offset " + std::to_string(offset) + ": " +
                                    pcre2_message(err));
    pcre2_jit_compile(impl_->code, PCRE2_JIT_COMPLETE);  // on failure the interpreter is used
    pcre2_pattern_info(impl_->code, PCRE2_INFO_CAPTURECOUNT, &impl_->captures);
    uint32_t name_count = 0, entry_size = 0;
    PCRE2_SPTR table = nullptr;
    pcre2_pattern_info(impl_->code, PCRE2_INFO_NAMECOUNT, &name_count);
    pcre2_pattern_info(impl_->code, PCRE2_INFO_NAMEENTRYSIZE, &entry_size);
    pcre2_pattern_info(impl_->code, PCRE2_INFO_NAMETABLE, &table);
    for (uint32_t i = 0; i < name_count; ++i) {
        // Entries lie entry_size bytes apart: two bytes of group number, high byte first, then the
        // zero-terminated name. Bytes 0 and 3 followed by "year" mean that group 3 is called year.
        const PCRE2_SPTR entry = table + static_cast<std::size_t>(i) * entry_size;
        const int number = (entry[0] << 8) | entry[1];
        impl_->names.emplace_back(std::string(reinterpret_cast<const char*>(entry + 2)), number);
    }
}

// Defaulted here, where Impl is a complete type, as the owning pointer needs it to destroy one.
Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

std::size_t Regex::group_count() const { return impl_->captures; }

std::optional<Match> Regex::search(std::string_view subject, std::size_t start) const {
    // PCRE2 reports a start past the end as an error, which exec would throw. The subject is not
    // cut at start, so lookbehind still sees the text before it.
    if (start > subject.size()) return std::nullopt;
    MatchData md(impl_->code);
    if (!impl_->exec(subject, start, 0, md.md)) return std::nullopt;
    return impl_->to_match(subject, md.md);
}

std::optional<Match> Regex::match(std::string_view subject) const {
    MatchData md(impl_->code);
    if (!impl_->exec(subject, 0, PCRE2_ANCHORED, md.md)) return std::nullopt;
    return impl_->to_match(subject, md.md);
}

// The end condition is part of the match, so PCRE2 backtracks to meet it: a|ab on "ab" succeeds
// through the second branch, where checking the end of an ordinary match would find only "a".
std::optional<Match> Regex::fullmatch(std::string_view subject) const {
    MatchData md(impl_->code);
    if (!impl_->exec(subject, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED, md.md)) return std::nullopt;
    return impl_->to_match(subject, md.md);
}

std::vector<Match> Regex::finditer(std::string_view subject) const {
    std::vector<Match> out;
    impl_->each_match(subject, 0, [&](Match&& m) { out.push_back(std::move(m)); });
    return out;
}

std::vector<std::string> Regex::findall(std::string_view subject) const {
    // Python returns tuples in this case, which a list of strings cannot hold.
    if (impl_->captures > 1)
        throw std::logic_error("findall on a pattern with several groups: use finditer (" + pattern_ + ")");
    const std::size_t g = impl_->captures;  // 0: whole match, 1: the group
    std::vector<std::string> out;
    impl_->each_match(subject, 0, [&](Match&& m) { out.push_back(m.str(g)); });
    return out;
}

namespace {

bool is_digit_ch(char c) { return c >= '0' && c <= '9'; }
bool is_octal_ch(char c) { return c >= '0' && c <= '7'; }

// Parses a replacement template with Python's rules: \1..\99 and \g<n>/\g<name> refer to groups, \0 and
// three-digit \ooo are octal, the usual letter escapes are control characters, an unknown ASCII-letter
// escape is an error and any other escaped character stays as written (backslash included).
std::vector<TemplatePiece> parse_template(std::string_view t, std::size_t captures,
                                          const std::vector<std::pair<std::string, int>>& names) {
    // Starts with one empty literal so that back() is valid from the first character.
    std::vector<TemplatePiece> pieces(1);
    auto literal = [&](std::string_view text) {
        // Only a group reference closes a literal piece, so neighbouring characters gather in one.
        if (pieces.back().group >= 0) pieces.emplace_back();
        pieces.back().literal += text;
    };
    auto group = [&](long n) {
        // References are checked while parsing, so sub can index the groups of every match without
        // going out of range.
        if (n < 0 || static_cast<std::size_t>(n) > captures)
            throw std::invalid_argument("invalid group reference " + std::to_string(n));
        pieces.push_back({"", static_cast<int>(n)});
    };
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i] != '\\') {
            literal(t.substr(i, 1));
            continue;
        }
        if (i + 1 >= t.size()) throw std::invalid_argument("bad escape (end of pattern)");
        const char c = t[++i];
        if (c == 'g') {
            const std::size_t close = t.find('>', i);
            if (i + 1 >= t.size() || t[i + 1] != '<' || close == std::string_view::npos)
                throw std::invalid_argument("missing group name in \\g<...>");
            const std::string_view name = t.substr(i + 2, close - i - 2);
            if (name.empty()) throw std::invalid_argument("missing group name in \\g<...>");
            if (std::all_of(name.begin(), name.end(), is_digit_ch)) {
                // A number of more than nine digits is passed as -1, which group refuses, so
                // std::stol and the cast to int cannot overflow.
                group(name.size() > 9 ? -1 : std::stol(std::string(name)));
            } else {
                const auto it =
                    std::find_if(names.begin(), names.end(), [&](const auto& e) { return e.first == name; });
                if (it == names.end())
                    throw std::invalid_argument("unknown group name '" + std::string(name) + "'");
                group(it->second);
            }
            i = close;
        } else if (c == '0') {
            // Takes at most two more octal digits: \012 is a newline, while \08 is a NUL followed
            // by the character 8.
            int v = 0, k = 0;
            while (k < 2 && i + 1 < t.size() && is_octal_ch(t[i + 1])) v = v * 8 + (t[++i] - '0'), ++k;
            literal(from_cp(static_cast<char32_t>(v)));
        } else if (is_digit_ch(c)) {
            // Three octal digits win over a group number: \101 is the letter A (65), but \128 is
            // group 12 followed by the character 8.
            if (i + 2 < t.size() && is_octal_ch(c) && is_octal_ch(t[i + 1]) && is_octal_ch(t[i + 2])) {
                const int v = (c - '0') * 64 + (t[i + 1] - '0') * 8 + (t[i + 2] - '0');
                if (v > 0377) throw std::invalid_argument("octal escape value outside of range 0-0o377");
                // The value is a code point and not a raw byte, so \351 (233) is added as the two
                // UTF-8 bytes of é.
                literal(from_cp(static_cast<char32_t>(v)));
                i += 2;
            } else {
                long n = c - '0';
                if (i + 1 < t.size() && is_digit_ch(t[i + 1])) n = n * 10 + (t[++i] - '0');
                group(n);
            }
        } else {
            switch (c) {
                case 'a':
                    literal("\a");
                    break;
                case 'b':
                    literal("\b");
                    break;
                case 'f':
                    literal("\f");
                    break;
                case 'n':
                    literal("\n");
                    break;
                case 'r':
                    literal("\r");
                    break;
                case 't':
                    literal("\t");
                    break;
                case 'v':
                    literal("\v");
                    break;
                case '\\':
                    literal("\\");
                    break;
                default:
                    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
                        throw std::invalid_argument(std::string("bad escape \\") + c);
                    // Steps back to the backslash and keeps both characters, so \. stays \. in the
                    // result.
                    literal(t.substr(i - 1, 2));
            }
        }
    }
    return pieces;
}

}  // namespace

std::string Regex::sub(std::string_view subject, std::string_view repl, std::size_t count) const {
    // Parsed once, before any matching, so a bad template throws even when the subject has no
    // match.
    const auto pieces = parse_template(repl, impl_->captures, impl_->names);
    return sub(
        subject,
        [&](const Match& m) {
            std::string out;
            for (const auto& p : pieces)
                out += p.group >= 0 ? m.str(static_cast<std::size_t>(p.group)) : p.literal;
            return out;
        },
        count);
}

std::string Regex::sub(std::string_view subject, const std::function<std::string(const Match&)>& fn,
                       std::size_t count) const {
    std::string out;
    std::size_t last = 0;
    impl_->each_match(subject, count, [&](Match&& m) {
        // Copies the text between the previous match and this one unchanged; fn supplies only the
        // replacement.
        out.append(subject.substr(last, m.start() - last));
        out += fn(m);
        last = std::max(m.end(), m.start());
    });
    out.append(subject.substr(std::min(last, subject.size())));
    return out;
}

// maxsplit counts matches, not pieces, and 0 means all. Without a match the result is the whole
// subject as one piece.
std::vector<std::string> Regex::split(std::string_view subject, std::size_t maxsplit) const {
    std::vector<std::string> out;
    std::size_t last = 0;
    impl_->each_match(subject, maxsplit, [&](Match&& m) {
        out.emplace_back(subject.substr(last, m.start() - last));
        // Captured separators are kept between the pieces: (,) on "a,b" gives "a", "," and "b". An
        // unset group adds an empty string.
        for (std::size_t i = 1; i < m.size(); ++i) out.push_back(m.str(i));
        last = std::max(m.end(), m.start());
    });
    out.emplace_back(subject.substr(std::min(last, subject.size())));
    return out;
}

std::string regex_escape(std::string_view s) {
    // Blanks and # are listed because verbose mode would otherwise skip them. Bytes of non-ASCII
    // characters are not in the list, so UTF-8 sequences stay whole.
    static constexpr std::string_view kSpecial = "()[]{}?*+-|^$\\.&~# \t\n\r\v\f";
    std::string out;
    out.reserve(s.size() * 2);
    for (char c : s) {
        if (kSpecial.find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

}  // namespace common
