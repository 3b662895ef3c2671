#pragma once
// A chunked request body decoded as its bytes arrive, every byte judged: chunk-size lines and their
// extensions, the data's line ends, the trailer fields and the final empty line. Line ends are CRLF only.
// Each chunk-size line, the extensions of the whole body and the trailer section have small caps of their
// own, and the data the body limit: past a cap the body is refused at that byte, so nothing of a request is
// held without a bound. Trailer fields are judged and then dropped: none reaches the request, whose fields
// were read and filtered with the head. Any thread; one decoder per connection.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velk::api {

class ChunkedBodyDecoder {
  public:
    enum class Verdict {
        NeedMore,
        Whole,      // the body ended (its final empty line included)
        Malformed,  // 400: detail() says why
        TooLarge,   // 413: the data would pass the body limit
    };
    // A chunk-size line (size and extensions, without its CRLF).
    static constexpr std::size_t kLineCap = 4096;
    // Extension bytes of one body (those after each chunk size, up to its line's CRLF), in all its lines.
    static constexpr std::size_t kExtensionCap = 16384;
    // The trailer section, its lines and final CRLF included.
    static constexpr std::size_t kTrailerCap = 8192;

    // Starts a body whose data may be at most `body_limit` bytes.
    void reset(std::uint64_t body_limit);
    // Decodes bytes that follow those given before, appending the data to `body`; `used` is how many it
    // took (after Whole the rest belong to the next request). Once a verdict other than NeedMore is
    // reached it stays.
    Verdict feed(std::string_view in, std::string& body, std::size_t& used);
    const char* detail() const { return detail_; }

  private:
    enum class State {
        Size,          // the first hex digit of a chunk size
        SizeDigits,    // more hex digits, or what follows them
        ExtBws,        // spaces before a ';'
        ExtSemiBws,    // after a ';': spaces, then an extension's name
        ExtName,       //
        ExtNameBws,    // spaces after a name: then '=' or ';'
        ExtEqBws,      // after '=': spaces, then a token or a quoted string
        ExtToken,      //
        ExtQuoted,     //
        ExtQuotedEsc,  // after a backslash in a quoted string
        ExtAfterQuote,
        SizeLf,        // after the chunk-size line's CR
        Data,
        DataCr,
        DataLf,
        TrailerStart,  // a trailer field line, or the final CR
        TrailerName,
        TrailerValue,
        TrailerLf,     // after a trailer field line's CR
        FinalLf,
        Done,
    };
    Verdict step(char c);
    Verdict malformed(const char* detail);

    std::uint64_t body_limit_ = 0;
    std::uint64_t size_ = 0;       // of the chunk whose line is read, then what is left of its data
    std::uint64_t data_ = 0;       // data bytes of the body so far
    std::size_t line_ = 0;         // bytes of the current chunk-size line
    std::size_t extensions_ = 0;   // extension bytes so far
    std::size_t trailer_ = 0;      // trailer section bytes so far
    State state_ = State::Size;
    Verdict verdict_ = Verdict::NeedMore;
    const char* detail_ = "";
};

}  // namespace velk::api
