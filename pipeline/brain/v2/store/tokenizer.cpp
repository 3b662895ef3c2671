/*
 * Cuts mixed Thai and English text into tokens, packs them into a byte code against a vocabulary
 * held in memory, and turns such bytes back into text. Text passes through tokenize_text, then
 * number_token decides whether a token is packed as digits or looked up as an id. encode,
 * learn_from_text and optimize_codes change the vocabulary and its counts, while encoded_size and
 * decode leave both unchanged. Bytes that carry ids depend on the id assignment they were encoded
 * with, so codes made before optimize_codes moves ids must be encoded again. to_bytes and
 * from_bytes carry ids and counts, but not the running totals.
 */
#include "pipeline/brain/v2/store/tokenizer.h"

#include <gmpxx.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>

#include "common/fs.h"
#include "common/num.h"
#include "common/text.h"
#include "pipeline/brain/v2/store/tokenizer_tables.h"

namespace pipeline::brain::v2::store {

using common::Json;

namespace {

// Decoding refuses integers longer than this many LEB128 bytes (about 2,400 decimal digits).
constexpr std::size_t MAX_LEB128_BYTES = 1024;

// Accepts decimal digits of any script, so Thai digits form numbers just as ASCII ones do.
bool is_digit(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER; }
// Gives 0 to 9 for characters that pass is_digit; ICU returns -1 for others, so test first.
int digit_value(char32_t c) { return u_charDigitValue(static_cast<UChar32>(c)); }
bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// The whole Thai block, which includes the Thai digits; tokenize_text therefore has to try numbers
// before Thai runs.
bool is_thai(char32_t c) { return c >= 0x0E00 && c <= 0x0E7F; }

// Length of the number that starts at `i` (an optional "-", digits, an optional ".", digits), or 0.
std::size_t number_at(const std::u32string& s, std::size_t i) {
    std::size_t j = i;
    if (j < s.size() && s[j] == U'-') ++j;
    const std::size_t first = j;
    while (j < s.size() && is_digit(s[j])) ++j;
    // A lone "-" or a leading "." is no number, and 0 tells the caller to try its other branches.
    // For "-12.5kg" the result is 5.
    if (j == first) return 0;
    if (j < s.size() && s[j] == U'.') {
        ++j;
        while (j < s.size() && is_digit(s[j])) ++j;
    }
    return j - i;
}

// Digits stay as text because the fraction's leading zeros matter: "3.05" has the fraction "05",
// whose width is stored beside its value.
struct NumberParts {
    bool negative = false;
    bool has_point = false;
    std::string integer;   // ASCII digits
    std::string fraction;  // ASCII digits
};

// The parts of a token that is wholly a number and fits the code; nothing for any other token.
std::optional<NumberParts> number_token(std::string_view token) {
    const std::u32string s = common::to_u32(token);
    // A number that covers just part of the token, as in "12ab", does not count.
    if (s.empty() || number_at(s, 0) != s.size()) return std::nullopt;
    NumberParts p;
    std::size_t i = 0;
    if (s[0] == U'-') p.negative = true, i = 1;
    for (; i < s.size(); ++i) {
        if (s[i] == U'.') {
            p.has_point = true;
            continue;
        }
        (p.has_point ? p.fraction : p.integer).push_back(static_cast<char>('0' + digit_value(s[i])));
    }
    // 1000 digits need about 3,322 bits, or 475 LEB128 bytes, so whatever passes here stays well
    // under the limit read_leb128 enforces. A refused number goes through the vocabulary like a
    // word.
    if (p.fraction.size() > MAX_FRACTION_DIGITS || p.integer.size() + p.fraction.size() > MAX_NUMBER_DIGITS)
        return std::nullopt;
    return p;
}

// Writes seven bits per byte, lowest group first, with the top bit set while more follow: "300"
// becomes AC 02. GMP carries the value because it can exceed 64 bits.
void put_leb128(Bytes& out, const std::string& digits) {
    // mpz_class throws on an empty string, so missing digits are written as zero.
    mpz_class v(digits.empty() ? std::string("0") : digits, 10);
    // The body runs before the test so that zero still produces one byte.
    do {
        const unsigned long low = mpz_class(v & 0x7F).get_ui();
        v >>= 7;
        // The continuation bit looks at v after the shift, when it holds just the groups still to
        // be written.
        out.push_back(static_cast<std::uint8_t>(low | (v != 0 ? 0x80 : 0)));
    } while (v != 0);
}

// Reverses put_leb128 and leaves i just past the number. AC 02 gives 0x2C + (2 << 7) = 300. The
// text has no leading zeros, so decode must pad fractions itself.
std::string read_leb128(ByteView b, std::size_t& i) {
    mpz_class v = 0;
    std::size_t shift = 0;
    for (std::size_t n = 0;; ++n) {
        if (i >= b.size()) throw FormatError("Token code ends inside a number");
        // Bounds the work on a run of continuation bytes: 1024 bytes are accepted, and needing one
        // more throws.
        if (n >= MAX_LEB128_BYTES) throw FormatError("Number in token code is too long");
        const std::uint8_t byte = b[i++];
        mpz_class part = byte & 0x7F;
        part <<= shift;
        v |= part;
        shift += 7;
        if (!(byte & 0x80)) break;
    }
    return v.get_str(10);
}

// Writes the lowest n bytes of v, highest first; bits above them are dropped silently.
void put_be(Bytes& out, std::uint64_t v, std::size_t n) {
    for (std::size_t k = n; k-- > 0;) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}

std::uint64_t read_be(ByteView b, std::size_t& i, std::size_t n, const char* what) {
    // The subtraction is unsigned, so i must not be past the end. On failure i has not moved.
    if (b.size() - i < n) throw FormatError(std::string("Tokenizer file truncated in ") + what);
    std::uint64_t v = 0;
    for (std::size_t k = 0; k < n; ++k) v = (v << 8) | b[i + k];
    i += n;
    return v;
}

// Built on the first call and never freed, so the returned reference stays valid until the program
// ends.
const std::vector<std::u32string>& segment_words() {
    static const auto* words = [] {
        auto* w = new std::vector<std::u32string>;
        for (std::string_view s : tables::THAI_SEGMENT_WORDS) w->push_back(common::to_u32(s));
        // Longest first lets segment_thai stop at its first match. Lengths are in code points, not
        // UTF-8 bytes.
        std::stable_sort(w->begin(), w->end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
        return w;
    }();
    return *words;
}

// Makes arbitrary bytes printable for error messages; quotes and backslashes are escaped too, so
// 42 00 shows as 'B\x00'.
std::string show_bytes(ByteView m) {
    std::string out = "'";
    for (std::uint8_t c : m) {
        if (c >= 0x20 && c < 0x7F && c != '\'' && c != '\\') {
            out.push_back(static_cast<char>(c));
        } else {
            static constexpr char HEX[] = "0123456789abcdef";
            out += "\\x";
            out.push_back(HEX[c >> 4]);
            out.push_back(HEX[c & 0xF]);
        }
    }
    return out + "'";
}

}  // namespace

// Greedy and without backtracking: once a word is taken, the rest is cut from its end, even if a
// shorter word would have left a better match. The word list must hold no empty entry, since a
// match of length 0 would not advance i.
std::vector<std::string> segment_thai(std::string_view run) {
    const std::u32string s = common::to_u32(run);
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t take = 1;
        for (const std::u32string& w : segment_words()) {
            if (w.size() <= s.size() - i && s.compare(i, w.size(), w) == 0) {
                take = w.size();
                break;
            }
        }
        std::string piece;
        for (std::size_t k = i; k < i + take; ++k) piece += common::from_cp(s[k]);
        out.push_back(std::move(piece));
        i += take;
    }
    return out;
}

// The order of the branches decides the cut. Numbers come first, so "x-5" gives "x" and "-5".
// Digits inside an identifier or a Thai run stay with it, because those loops consume them before
// number_at sees them: "a1" is one token, "1a" is two.
std::vector<std::string> tokenize_text(std::string_view text) {
    std::vector<std::string> out;
    for (const std::string& chunk : common::split(common::strip(text))) {
        const std::u32string s = common::to_u32(chunk);
        std::size_t i = 0;
        // Indexes count code points, so a cut can never fall inside a UTF-8 sequence.
        auto piece = [&](std::size_t from, std::size_t to) {
            std::string t;
            for (std::size_t k = from; k < to; ++k) t += common::from_cp(s[k]);
            return t;
        };
        while (i < s.size()) {
            if (const std::size_t n = number_at(s, i)) {
                out.push_back(piece(i, i + n));
                i += n;
            } else if (is_ascii_letter(s[i]) || s[i] == U'_') {
                std::size_t j = i + 1;
                while (j < s.size() && (is_ascii_letter(s[j]) || (s[j] >= '0' && s[j] <= '9') || s[j] == U'_')) ++j;
                out.push_back(piece(i, j));
                i = j;
            } else if (is_thai(s[i])) {
                std::size_t j = i + 1;
                while (j < s.size() && is_thai(s[j])) ++j;
                for (std::string& p : segment_thai(piece(i, j))) out.push_back(std::move(p));
                i = j;
            } else {
                // Anything else goes out as a single code point, which also guarantees that the
                // loop advances.
                out.push_back(piece(i, i + 1));
                ++i;
            }
        }
    }
    return out;
}

// Ids follow the order of the table, so inserting or moving an entry shifts the ids after it.
BrainTokenizer::BrainTokenizer() {
    for (std::string_view t : tables::PRE_REGISTERED) register_token(std::string(t));
}

// Registering a known token returns its id and changes nothing, which optimize_codes relies on.
// Both maps are updated together so that each id leads back to its token. The token is not counted
// here.
std::int64_t BrainTokenizer::register_token(const std::string& token) {
    if (const auto it = token_to_id_.find(token); it != token_to_id_.end()) return it->second;
    const std::int64_t id = next_id_++;
    token_to_id_[token] = id;
    id_to_token_[id] = token;
    return id;
}

std::int64_t BrainTokenizer::id_of(const std::string& token) const {
    const auto it = token_to_id_.find(token);
    return it == token_to_id_.end() ? -1 : it->second;
}

// The first count of a token also fixes its place in frequency_, which later breaks ties between
// equal counts.
void BrainTokenizer::count(const std::string& token) { ++frequency_[token]; }

// Numbers are neither registered nor counted. Empty text returns before the totals change, and a
// throw leaves the totals alone too, though tokens handled before it stay registered and counted.
Bytes BrainTokenizer::encode(std::string_view text) {
    Bytes out;
    if (text.empty()) return out;
    for (const std::string& token : tokenize_text(text)) {
        if (const auto num = number_token(token)) {
            const auto digits = static_cast<std::uint8_t>(num->fraction.size() % 64);
            out.push_back(NUM);
            // Bit 0x80 is the sign, 0x40 the point, and the low six bits the fraction's width.
            // "-3.05" becomes 05 C2 03 05: NUM, flag, 3, then 5 with width 2.
            out.push_back(static_cast<std::uint8_t>((num->negative ? 0x80 : 0) | (num->has_point ? 0x40 : 0) | digits));
            put_leb128(out, num->integer);
            if (num->has_point) put_leb128(out, num->fraction);
            continue;
        }
        const bool known = token_to_id_.count(token) > 0;
        // A new token would receive next_id_, so this can be tested before registering; a refused
        // token then never enters the vocabulary.
        if (!known && next_id_ > MAX_2BYTE && token.size() > MAX_RAW_BYTES)
            throw FormatError("Token too long for a raw code: " + std::to_string(token.size()) + " bytes (max " +
                              std::to_string(MAX_RAW_BYTES) + ")");
        const std::int64_t id = known ? token_to_id_[token] : register_token(token);
        count(token);
        if (id <= MAX_1BYTE) {
            out.push_back(static_cast<std::uint8_t>(id));
        } else if (id <= MAX_2BYTE) {
            // Id 300 becomes 07 01 2C.
            out.push_back(EXT2);
            put_be(out, static_cast<std::uint64_t>(id), 2);
        } else {
            // Still needed for tokens that were already known, for example through
            // learn_from_text, which sets no length limit.
            if (token.size() > MAX_RAW_BYTES)
                throw FormatError("Token too long for a raw code: " + std::to_string(token.size()) + " bytes (max " +
                                  std::to_string(MAX_RAW_BYTES) + ")");
            // Ids past 65535 are not written at all; the token's own bytes are, so decode needs no
            // vocabulary entry for them.
            out.push_back(RAW);
            if (token.size() <= 127) {
                out.push_back(static_cast<std::uint8_t>(token.size()));
            } else {
                // The top bit marks a two-byte length: 300 bytes gives 81 2C. MAX_RAW_BYTES keeps
                // the high part within seven bits.
                out.push_back(static_cast<std::uint8_t>(0x80 | (token.size() >> 8)));
                out.push_back(static_cast<std::uint8_t>(token.size() & 0xFF));
            }
            out.insert(out.end(), token.begin(), token.end());
        }
    }
    ++total_encoded_;
    total_raw_bytes_ += text.size();
    total_compressed_bytes_ += out.size();
    return out;
}

// Follows the same branches as encode, with a local id counter in place of registration. Any
// change to the code layout in encode has to be repeated here.
std::size_t BrainTokenizer::encoded_size(std::string_view text) const {
    std::size_t size = 0;
    std::int64_t next = next_id_;
    std::unordered_map<std::string, std::int64_t> fresh;  // tokens this text would register
    for (const std::string& token : tokenize_text(text)) {
        if (const auto num = number_token(token)) {
            Bytes b;
            put_leb128(b, num->integer);
            if (num->has_point) put_leb128(b, num->fraction);
            // The 2 covers the NUM byte and the flag byte.
            size += 2 + b.size();
            continue;
        }
        std::int64_t id = id_of(token);
        if (id < 0) {
            // A new token that repeats must keep its first id. With next_id_ at 255, the new
            // tokens a, b, a take ids 255, 256, 255 and cost 1 + 3 + 1 = 5 bytes.
            const auto [it, added] = fresh.try_emplace(token, next);
            if (added) ++next;
            id = it->second;
        }
        if (id <= MAX_1BYTE) size += 1;
        else if (id <= MAX_2BYTE) size += 3;
        else size += 1 + (token.size() <= 127 ? 1 : 2) + token.size();
    }
    return size;
}

// Appends each piece with no separator in between. An id that the vocabulary lacks yields "?"
// instead of an error, while bytes that stop short throw.
std::string BrainTokenizer::decode(ByteView b) const {
    std::string out;
    std::size_t i = 0;
    // Has to run before each direct read; i never exceeds b.size(), so the subtraction cannot
    // wrap.
    auto need = [&](std::size_t n) {
        if (b.size() - i < n) throw FormatError("Token code ends inside a code at byte " + std::to_string(i));
    };
    while (i < b.size()) {
        // Codes below FIRST_TOKEN other than NUM, RAW and EXT2 match no branch and add nothing to
        // the text.
        const std::uint8_t code = b[i++];
        if (code == NUM) {
            need(1);
            const std::uint8_t flag = b[i++];
            std::string text = read_leb128(b, i);
            if (flag & 0x40) {
                std::string frac = read_leb128(b, i);
                const std::size_t width = flag & 0x3F;
                // Restores the leading zeros lost in the integer form: "5" with width 2 becomes
                // "05".
                if (frac.size() < width) frac.insert(0, width - frac.size(), '0');
                text += "." + frac;
            }
            // The sign comes from the flag because a zero integer part cannot carry it, as in
            // "-0.5".
            if (flag & 0x80) text.insert(0, "-");
            out += text;
        } else if (code == RAW) {
            need(1);
            std::size_t len = b[i++];
            if (len & 0x80) {
                need(1);
                len = ((len & 0x7F) << 8) | b[i++];
            }
            need(len);
            out.append(reinterpret_cast<const char*>(b.data() + i), len);
            i += len;
        } else if (code == EXT2) {
            need(2);
            const std::int64_t id = (std::int64_t{b[i]} << 8) | b[i + 1];
            i += 2;
            const auto it = id_to_token_.find(id);
            out += it == id_to_token_.end() ? "?" : it->second;
        } else if (code >= FIRST_TOKEN) {
            const auto it = id_to_token_.find(code);
            out += it == id_to_token_.end() ? "?" : it->second;
        }
    }
    return out;
}

// Grows the vocabulary and the counts without producing bytes or touching the encode totals.
// Repeats raise the count, but the result covers just the newly registered tokens.
std::size_t BrainTokenizer::learn_from_text(std::string_view text) {
    std::size_t added = 0;
    for (const std::string& token : tokenize_text(text)) {
        if (number_token(token)) continue;
        count(token);
        if (!token_to_id_.count(token)) {
            register_token(token);
            ++added;
        }
    }
    return added;
}

// Reassigns ids from FIRST_TOKEN by falling count and returns how many tokens got a different one.
// If a with id 300 was counted 5 times and b with id 16 twice, a takes 16 and b 17. With no counts
// nothing changes.
std::size_t BrainTokenizer::optimize_codes() {
    if (frequency_.empty()) return 0;
    // Both copies must be taken before the maps are cleared: one supplies the tokens never
    // counted, the other the ids to compare with.
    const std::map<std::int64_t, std::string> old = id_to_token_;
    const std::unordered_map<std::string, std::int64_t> old_ids = token_to_id_;
    std::vector<std::pair<std::string, std::uint64_t>> ranked(frequency_.begin(), frequency_.end());
    // The stable sort keeps equal counts in the order first counted, so the ranking is repeatable.
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    token_to_id_.clear();
    id_to_token_.clear();
    next_id_ = FIRST_TOKEN;
    for (const auto& [token, n] : ranked) register_token(token);
    // Appends the uncounted tokens in their old id order; those already ranked are left as they
    // are.
    for (const auto& [id, token] : old) register_token(token);
    std::size_t moved = 0;
    for (const auto& [token, id] : token_to_id_) moved += old_ids.at(token) != id;
    return moved;
}

// Layout: magic, a 4-byte count, then per token its id (4), length (2), bytes and frequency (4),
// big-endian and in id order. from_bytes must read the same sequence.
Bytes BrainTokenizer::to_bytes() const {
    Bytes out(MAGIC.begin(), MAGIC.end());
    put_be(out, id_to_token_.size(), 4);
    for (const auto& [id, token] : id_to_token_) {
        // The length field has two bytes; put_be would cut a larger size and misalign everything
        // after it.
        if (token.size() > 65535) throw FormatError("Token too long to save: " + std::to_string(token.size()) + " bytes");
        const auto it = frequency_.find(token);
        const std::uint64_t freq = it == frequency_.end() ? 0 : it->second;
        if (freq > 0xFFFFFFFFull || static_cast<std::uint64_t>(id) > 0xFFFFFFFFull)
            throw FormatError("Token id or frequency does not fit in 32 bits");
        put_be(out, static_cast<std::uint64_t>(id), 4);
        put_be(out, token.size(), 2);
        out.insert(out.end(), token.begin(), token.end());
        put_be(out, freq, 4);
    }
    return out;
}

std::size_t BrainTokenizer::save(const std::filesystem::path& path) const {
    // Serializing first means a token that cannot be stored throws before the path is written.
    const Bytes b = to_bytes();
    common::write_atomic(path, std::string_view(reinterpret_cast<const char*>(b.data()), b.size()), 0600);
    return b.size();
}

BrainTokenizer BrainTokenizer::from_bytes(ByteView b) {
    // The size test must come first, since std::equal reads four bytes from b.
    if (b.size() < 4 || !std::equal(MAGIC.begin(), MAGIC.end(), b.begin()))
        throw FormatError("Invalid tokenizer file magic: " + show_bytes(b.first(std::min<std::size_t>(4, b.size()))));
    std::size_t i = 4;
    const std::uint64_t count = read_be(b, i, 4, "the token count");
    // Each entry takes at least 10 bytes, so the count cannot claim more than the file holds.
    if (count > (b.size() - i) / 10) throw FormatError("Tokenizer file claims " + std::to_string(count) + " tokens but is too short");
    // Starts without the built-in tokens, so the vocabulary holds just what the file lists, under
    // the file's ids.
    BrainTokenizer t{Empty{}};
    std::int64_t top = FIRST_TOKEN - 1;
    for (std::uint64_t k = 0; k < count; ++k) {
        const auto id = static_cast<std::int64_t>(read_be(b, i, 4, "a token id"));
        const std::size_t len = read_be(b, i, 2, "a token length");
        if (b.size() - i < len) throw FormatError("Tokenizer file truncated in a token");
        const std::string token(reinterpret_cast<const char*>(b.data() + i), len);
        i += len;
        const std::uint64_t freq = read_be(b, i, 4, "a frequency");
        t.token_to_id_[token] = id;
        t.id_to_token_[id] = token;
        // Zero stands for a token never counted, mirroring to_bytes, so it gets no entry in
        // frequency_.
        if (freq) t.frequency_[token] = freq;
        top = std::max(top, id);
    }
    // Continuing above the highest id keeps new tokens off loaded ones even when the ids have
    // gaps. An empty list gives FIRST_TOKEN.
    t.next_id_ = top + 1;
    return t;
}

BrainTokenizer BrainTokenizer::load(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("File not found: " + path.string());
    // The extra parentheses keep this from being parsed as a function declaration.
    const Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return from_bytes(b);
}

// Lists up to ten tokens by falling count, with ties in the order first counted.
Json BrainTokenizer::stats() const {
    std::vector<std::pair<std::string, std::uint64_t>> ranked(frequency_.begin(), frequency_.end());
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    Json top = Json::array();
    for (std::size_t k = 0; k < ranked.size() && k < 10; ++k) top.push_back({ranked[k].first, ranked[k].second});
    // The ratio is input bytes per output byte, so 300 bytes packed into 120 gives 2.5; before any
    // output it is 0.
    const double ratio = total_compressed_bytes_
                             ? common::py_round(static_cast<double>(total_raw_bytes_) / static_cast<double>(total_compressed_bytes_), 2)
                             : 0.0;
    // 240 is the number of one-byte ids, 16 to 255, so a vocabulary of 300 reports 240.
    return {{"vocab_size", vocab_size()},
            {"single_byte_tokens", std::min<std::size_t>(vocab_size(), 240)},
            {"total_encoded", total_encoded_},
            {"total_raw_bytes", total_raw_bytes_},
            {"total_compressed_bytes", total_compressed_bytes_},
            {"compression_ratio", ratio},
            {"top_tokens", std::move(top)}};
}

std::string BrainTokenizer::to_string() const { return "BrainTokenizer(vocab=" + std::to_string(vocab_size()) + ")"; }

}  // namespace pipeline::brain::v2::store
