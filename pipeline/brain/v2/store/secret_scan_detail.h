#pragma once
// The shape judgments of secret_scan: how the text is cut into runs, and what makes a run a number, an
// address, a word of code or an opaque value. Internal to secret_scan; pure, any thread.

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pipeline/brain/v2/store/secret_scan.h"

namespace pipeline::brain::v2::store::secret_scan_detail {

inline constexpr std::string_view MASK = "***";

template <std::size_t N>
inline bool secret_scan_in(const std::array<std::string_view, N>& table, std::string_view word) {
    return std::find(table.begin(), table.end(), word) != table.end();
}

// A run of the text between white space: a word of printable ASCII and the letters of other alphabets
// written like it ("Pässwört9", "пароль123"), or anything else (Thai text, marks, other scripts).
struct Seg {
    std::size_t b = 0, e = 0;
    bool ascii = false;
    bool line_start = false;  // the first run after a line break
};

// The run without the quotes and sentence marks around it; `assigns` when it ended in ":" or "=".
struct Core {
    std::size_t b = 0, e = 0;
    bool assigns = false;
    bool clause_end = false;  // it ended in a sentence mark (",", ".", "?", ";")
};

struct Counts {
    int upper = 0, lower = 0, digit = 0, special = 0, other = 0;
    int intl = 0;  // letters of other Latin, Greek and Cyrillic alphabets ("ä", "ñ", "п")
    int letters() const { return upper + lower + intl; }
};

// A word after a marker that is no value: it describes ("wrong", "required") or builds the sentence ("the").
bool stop_value(std::string_view lw);
// ASCII classes; "special" marks make a run look chosen, "_", "-", "." and "/" join words.
bool is_upper(char c);
bool is_lower(char c);
bool is_letter(char c);
bool is_digit(char c);
bool is_hex(char c);
bool is_ascii_space(unsigned char c);
bool is_printable(unsigned char c);
bool is_special(char c);
// The length of the letter of another Latin, Greek or Cyrillic alphabet at byte `i` (0: none), which a word
// run takes as it takes an ASCII letter.
std::size_t intl_letter_at(std::string_view s, std::size_t i);
std::string ascii_lower(std::string_view s);
// The runs of a text, and a run without its quotes and sentence marks.
std::vector<Seg> segments_of(std::string_view t);
Core core_of(std::string_view t, const Seg& s);
Counts counts_of(std::string_view w);
// Sums, dates and amounts; mail addresses; URLs; "AbCd" inside a run.
bool number_like(std::string_view w);
bool is_email(std::string_view w);
bool is_url(std::string_view w);
bool inner_mixed_case(std::string_view w);
bool plain(std::string_view w);  // none of the three above
// Opaque enough to be the value beside a word that surely (strong) or only sometimes (weak) names a secret.
bool opaque_near_strong(std::string_view w);
bool opaque_near_weak(std::string_view w);
// The words code joins into one run, and whether a run is made of them; the Shannon entropy per character.
std::vector<std::string_view> word_pieces(std::string_view w);
bool has_vowel(std::string_view piece);
bool word_like(std::string_view w);
double entropy_bits(std::string_view w);

// `t` with each byte range [b, e) replaced by MASK, in order (one starting inside another is dropped);
// the text of each range replaced goes to `values` when given.
std::string replace_ranges(std::string_view t, std::vector<std::pair<std::size_t, std::size_t>> ranges,
                           std::vector<std::string>* values = nullptr);

// ---- where a value stands and where it ends (secret_scan_value.cpp) ----

// A word that joins a sentence (a pronoun, an auxiliary, "please", a marker, a word about a secret): it
// neither starts a value nor goes on with one.
bool joining_word(std::string_view lw);
// A word that ends a phrase of several words: joining_word, but for the words that only describe
// ("correct", "simple"), which a passphrase may hold.
bool breaks_phrase(std::string_view lw);
// Whether the describing word at run `k` opens a passphrase: two words at least follow it in its clause,
// none of them a joining word ("correct horse battery staple", not "wrong again").
bool opens_phrase(std::string_view t, const std::vector<Seg>& segs, std::size_t k);
// Digits of either script: "4821", "๔๘๒๑"; a PIN or one-time code is four of them or more, nothing else.
bool is_thai_digit_at(std::string_view s, std::size_t i);
bool has_any_digit(std::string_view w);
bool pin_code(std::string_view w);
// A run written wholly of spelled digits, English or Thai ("four", "สี่แปดสองหนึ่ง"); `count` gets how many.
bool spelled_digits(std::string_view run, std::size_t& count);
// The Thai text with the particles and question tags at its end taken off.
std::string_view thai_strip_particles(std::string_view run);
template <std::size_t N>
inline bool thai_starts_with(std::string_view run, const std::array<std::string_view, N>& table) {
    return std::any_of(table.begin(), table.end(),
                       [&](std::string_view w) { return run.substr(0, w.size()) == w; });
}
template <std::size_t N>
inline bool thai_holds(std::string_view run, const std::array<std::string_view, N>& table) {
    return std::any_of(table.begin(), table.end(),
                       [&](std::string_view w) { return run.find(w) != std::string_view::npos; });
}
// Where the first word of `table` found in `run` begins, or npos.
template <std::size_t N>
inline std::size_t thai_find(std::string_view run, const std::array<std::string_view, N>& table) {
    std::size_t at = std::string_view::npos;
    for (std::string_view w : table) at = std::min(at, run.find(w));
    return at;
}
template <std::size_t N>
inline bool thai_ends_with(std::string_view run, const std::array<std::string_view, N>& table) {
    return std::any_of(table.begin(), table.end(), [&](std::string_view w) {
        return run.size() >= w.size() && run.substr(run.size() - w.size()) == w;
    });
}

// A value's bytes [b, e) and the index of the last run it took.
struct ValueSpan {
    std::size_t b = 0, e = 0, last = 0;
};
// The value that starts at byte `from` of run `k`: the runs written together with it, and with `several`
// the words after it up to the end of the clause (a passphrase), at most 24. A value never starts or goes
// on with a word that only joins a sentence, except with `whole_clause` (a seed phrase, whose words are
// any words); one with Thai words is taken only with `thai_ok` or when it holds digits. Nothing when no
// value starts there.
std::optional<ValueSpan> value_span(std::string_view t, const std::vector<Seg>& segs, std::size_t k,
                                    std::size_t from, bool several, bool thai_ok, bool whole_clause = false);
// Digits or letters given one by one from run `k` ("4 8 2 1", "four eight two one", "h u n t e r 2"),
// four at least.
std::optional<ValueSpan> spelled_span(std::string_view t, const std::vector<Seg>& segs, std::size_t k);
// The value written before the name at run `k`: "hunter2 is my password", "use X as the token"; with
// `phrase` the words before it too ("correct horse battery staple is my passphrase").
std::optional<ValueSpan> value_before(std::string_view t, const std::vector<Seg>& segs, std::size_t k,
                                      int strength, bool phrase);
// A message that answers one asking for a secret: short, no question, and not opening with a word that
// only joins a sentence ("I forgot it", "ไม่บอก").
bool short_answer(std::string_view t, const std::vector<Seg>& segs);
// Whether the name at run `k` is asked for ("what is your password?", "enter your PIN"): an asking word
// a few runs before it, the name last in its clause, and no "a" that makes it a question about the word.
bool asked_for(std::string_view t, const std::vector<Seg>& segs, std::size_t k);
// A login word among the few runs before run `k` on its line ("login admin:pw", "ล็อกอิน root:toor").
bool login_context(std::string_view t, const std::vector<Seg>& segs, std::size_t k);

// ---- words that name a secret (secret_scan_names.cpp) ----

// How surely an English word names a secret: 0 not, 1 sometimes ("key", "pass"), 2 surely ("token"), 3 a
// password ("password", "passphrase", "seed phrase"); `prev_lw` is the word before it ("api key").
int english_strength(std::string_view lw, std::string_view prev_lw);
// The last Thai word in a run that names a secret, with the run before and after it.
struct ThaiSecret {
    int strength = 0;
    std::string_view before, rest;  // the run before and after the word
    bool pin = false;               // a word for a code of digits ("รหัส ATM 4821")
};
ThaiSecret thai_secret(std::string_view run);
// Where the first Thai marker after a secret's name ends ("ของผมคือ|"), when only a few words come before it.
std::optional<std::size_t> thai_marker_end(std::string_view rest);
bool thai_ends_with_marker(std::string_view run);
std::size_t utf8_length(std::string_view s);

}  // namespace pipeline::brain::v2::store::secret_scan_detail
