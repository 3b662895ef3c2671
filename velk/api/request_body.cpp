/*
 * Decodes an HTTP chunked body that may arrive split at any byte. feed() copies chunk data in runs
 * and passes every other byte to step(), a state machine that checks size lines, extensions, line
 * ends and trailers, so all progress lives in the members between calls. Extensions and trailer
 * fields are checked and counted against caps but not kept. The first verdict other than NeedMore
 * sticks until reset(), which must come before the next body.
 */
#include "velk/api/request_body.h"

#include <algorithm>

#include "velk/api/request_head.h"
#include "velk/api/request_reader.h"

namespace velk::api {

namespace {

// Answers -1 for a byte that is not a hex digit, which step() takes as the end of the size.
int request_body_hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// qdtext: the bytes of a quoted string other than '"' and '\'.
bool request_body_is_qdtext(char c) {
    // Plain char may be signed; without the cast, bytes from 0x80 up would compare as negative and
    // fail the range tests.
    const auto u = static_cast<unsigned char>(c);
    return c == '\t' || c == ' ' || c == 0x21 || (u >= 0x23 && u <= 0x5b) || (u >= 0x5d && u <= 0x7e) || u >= 0x80;
}

// What may follow a backslash in a quoted string: a tab, a space, a visible byte or 0x80 and above.
bool request_body_is_escaped(char c) {
    const auto u = static_cast<unsigned char>(c);
    return c == '\t' || (u >= 0x20 && u != 0x7f);
}

bool request_body_is_space(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// The limit is set after the assignment, which would otherwise overwrite it along with the
// counters, state and verdict.
void ChunkedBodyDecoder::reset(std::uint64_t body_limit) {
    *this = ChunkedBodyDecoder();
    body_limit_ = body_limit;
}

ChunkedBodyDecoder::Verdict ChunkedBodyDecoder::malformed(const char* detail) {
    detail_ = detail;
    return Verdict::Malformed;
}

// Appends to body without clearing it, and sets used to the bytes consumed, so anything after the
// final line feed is left to the caller. For "5\r\nhello\r\n0\r\n\r\n" body gains "hello", used is
// 15 and the verdict is Whole. Once a verdict is final, further calls consume nothing and repeat
// it.
ChunkedBodyDecoder::Verdict ChunkedBodyDecoder::feed(std::string_view in, std::string& body, std::size_t& used) {
    std::size_t i = 0;
    while (verdict_ == Verdict::NeedMore && i < in.size()) {
        // size_ is above 0 in this state, because a zero size goes to the trailer instead, so each
        // pass takes at least one byte.
        if (state_ == State::Data) {
            // Data is taken in runs, as far as the chunk and the bytes at hand go.
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(size_, in.size() - i));
            body.append(in.data() + i, n);
            i += n;
            size_ -= n;
            if (size_ == 0) state_ = State::DataCr;
            continue;
        }
        verdict_ = step(in[i]);
        ++i;
    }
    used = i;
    return verdict_;
}

ChunkedBodyDecoder::Verdict ChunkedBodyDecoder::step(char c) {
    using V = Verdict;
    // A chunk-size line's CR ends it (or is malformed): neither cap counts it.
    const bool in_line = state_ <= State::ExtAfterQuote && c != '\r';
    if (in_line && ++line_ > kLineCap) return malformed(reader_text::kChunkLineTooLong);
    // extensions_ is not cleared at the end of a line as line_ is, so its cap covers the
    // extensions of all chunks together. These range tests depend on the order in which the State
    // values are declared.
    if (in_line && state_ > State::SizeDigits && ++extensions_ > kExtensionCap)
        return malformed(reader_text::kExtensionsTooLong);
    const bool in_trailer = state_ >= State::TrailerStart && state_ <= State::FinalLf;
    if (in_trailer && ++trailer_ > kTrailerCap) return malformed(reader_text::kTrailerTooLarge);
    // The end of a chunk-size line, from any state that may end one.
    auto line_end = [this] {
        state_ = State::SizeLf;
        return V::NeedMore;
    };
    // The bytes that may start or continue an extension, after a name or a value has ended.
    auto after_element = [this, &line_end](char b) {
        if (b == '\r') return line_end();
        if (b == ';') {
            state_ = State::ExtSemiBws;
            return V::NeedMore;
        }
        if (request_body_is_space(b)) {
            state_ = State::ExtBws;
            return V::NeedMore;
        }
        return malformed(reader_text::kBadChunk);
    };
    switch (state_) {
        case State::Size:
        case State::SizeDigits: {
            const int d = request_body_hex(c);
            if (d >= 0) {
                // Judged digit by digit, so the size can never overflow.
                size_ = size_ * 16 + static_cast<std::uint64_t>(d);
                // data_ is the sum of the chunk sizes already accepted and never passes the limit,
                // so the subtraction cannot wrap. With a limit of 100 and 90 accepted, size "a"
                // (10) fits and "b" (11) is TooLarge before any of its data is read.
                if (size_ > body_limit_ - data_) return V::TooLarge;
                state_ = State::SizeDigits;
                return V::NeedMore;
            }
            // A size line needs at least one digit, so an empty line is not read as size 0.
            if (state_ == State::Size) return malformed(reader_text::kBadChunk);
            if (c == '\r') return line_end();
            if (c != ';' && !request_body_is_space(c)) return malformed(reader_text::kBadChunk);
            // The first byte after the size begins the line's extensions.
            if (++extensions_ > kExtensionCap) return malformed(reader_text::kExtensionsTooLong);
            state_ = c == ';' ? State::ExtSemiBws : State::ExtBws;
            return V::NeedMore;
        }
        // Blanks here must lead to another extension: "5 ;a" goes on, while "5 \r" is malformed.
        case State::ExtBws:
            if (request_body_is_space(c)) return V::NeedMore;
            if (c == ';') {
                state_ = State::ExtSemiBws;
                return V::NeedMore;
            }
            return malformed(reader_text::kBadChunk);
        case State::ExtSemiBws:
            if (request_body_is_space(c)) return V::NeedMore;
            if (!is_http_token_char(c)) return malformed(reader_text::kBadChunk);
            state_ = State::ExtName;
            return V::NeedMore;
        case State::ExtName:
            if (is_http_token_char(c)) return V::NeedMore;
            if (c == '=') {
                state_ = State::ExtEqBws;
                return V::NeedMore;
            }
            // Blanks after a name get their own state, since '=' may still follow; after_element()
            // would move to ExtBws, which accepts only ';'.
            if (request_body_is_space(c)) {
                state_ = State::ExtNameBws;
                return V::NeedMore;
            }
            return after_element(c);
        case State::ExtNameBws:
            if (request_body_is_space(c)) return V::NeedMore;
            if (c == '=') {
                state_ = State::ExtEqBws;
                return V::NeedMore;
            }
            if (c == ';') {
                state_ = State::ExtSemiBws;
                return V::NeedMore;
            }
            return malformed(reader_text::kBadChunk);
        // An '=' must be followed by a token or a quoted string, so "5;a=\r" is malformed.
        case State::ExtEqBws:
            if (request_body_is_space(c)) return V::NeedMore;
            if (c == '"') {
                state_ = State::ExtQuoted;
                return V::NeedMore;
            }
            if (!is_http_token_char(c)) return malformed(reader_text::kBadChunk);
            state_ = State::ExtToken;
            return V::NeedMore;
        case State::ExtToken:
            if (is_http_token_char(c)) return V::NeedMore;
            return after_element(c);
        // A ';' in here is plain text and starts no extension. A CR is not qdtext, so a quoted
        // string cannot run past its line.
        case State::ExtQuoted:
            if (c == '"') {
                state_ = State::ExtAfterQuote;
                return V::NeedMore;
            }
            if (c == '\\') {
                state_ = State::ExtQuotedEsc;
                return V::NeedMore;
            }
            if (!request_body_is_qdtext(c)) return malformed(reader_text::kBadChunk);
            return V::NeedMore;
        // The escaped byte is consumed here, so an escaped quote does not close the string.
        case State::ExtQuotedEsc:
            if (!request_body_is_escaped(c)) return malformed(reader_text::kBadChunk);
            state_ = State::ExtQuoted;
            return V::NeedMore;
        case State::ExtAfterQuote:
            return after_element(c);
        case State::SizeLf:
            if (c != '\n') return malformed(reader_text::kBadChunk);
            line_ = 0;
            if (size_ == 0) {
                state_ = State::TrailerStart;
                return V::NeedMore;
            }
            // The whole chunk is charged before its data arrives, so the next size is judged
            // against what is left of the limit. feed() counts size_ back down to 0, which is
            // where the next size line starts from.
            data_ += size_;
            state_ = State::Data;
            return V::NeedMore;
        case State::Data:
            return V::NeedMore;  // taken in runs by feed()
        // The data must be followed by exactly CR LF; a chunk longer than its stated size fails
        // here, at its first extra byte unless that byte is a CR.
        case State::DataCr:
            if (c != '\r') return malformed(reader_text::kBadChunk);
            state_ = State::DataLf;
            return V::NeedMore;
        case State::DataLf:
            if (c != '\n') return malformed(reader_text::kBadChunk);
            state_ = State::Size;
            return V::NeedMore;
        // Reached after the zero-size line and again after each trailer line. A CR here means an
        // empty line, which ends the body.
        case State::TrailerStart:
            if (c == '\r') {
                state_ = State::FinalLf;
                return V::NeedMore;
            }
            // A folded trailer line, like a folded header line, is refused.
            if (!is_http_token_char(c)) return malformed(reader_text::kBadChunk);
            state_ = State::TrailerName;
            return V::NeedMore;
        case State::TrailerName:
            if (is_http_token_char(c)) return V::NeedMore;
            // The colon must follow the name directly, with no blank between them.
            if (c != ':') return malformed(reader_text::kBadChunk);
            state_ = State::TrailerValue;
            return V::NeedMore;
        case State::TrailerValue:
            if (c == '\r') {
                state_ = State::TrailerLf;
                return V::NeedMore;
            }
            if (!is_http_value_char(c)) return malformed(reader_text::kBadChunk);
            return V::NeedMore;
        case State::TrailerLf:
            if (c != '\n') return malformed(reader_text::kBadChunk);
            state_ = State::TrailerStart;
            return V::NeedMore;
        case State::FinalLf:
            if (c != '\n') return malformed(reader_text::kBadChunk);
            state_ = State::Done;
            return V::Whole;
        // feed() does not get here, as its loop stops once the verdict is Whole.
        case State::Done:
            return V::Whole;
    }
    return malformed(reader_text::kBadChunk);
}

}  // namespace velk::api
