#pragma once
// One connection's requests read from its bytes, without any I/O of its own: the head judged byte by byte
// (RequestHeadScanner) and then read from the places the scanner noted, the request line and Host judged,
// and the body read to its framing (a Content-Length, or chunked through ChunkedBodyDecoder). Every byte of a
// request passes a bounded judge; the reader keeps no more than the head's cap and the body's limit. The
// server's sessions feed it what they read, and the fuzz target feeds it the same way.
// Any thread; one reader per connection.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "velk/api/http_types.h"
#include "velk/api/request_body.h"
#include "velk/api/request_head.h"
#include "velk/api/request_host.h"

namespace velk::api {

struct RequestLimits {
    std::size_t header_limit = 64 * 1024;  // bytes of the whole head, line ends and its final empty line included
    std::size_t max_header_fields = 100;
    std::size_t target_limit = 8192;  // bytes of the request target
    std::uint64_t body_limit = 1048576;
    std::string body_limit_detail = "Payload too large. Max 1 MB.";
};

// The texts of the reader's refusals (request_reader_tables.cpp).
namespace reader_text {
extern const char* const kBadRequest;
extern const char* const kTooManyFields;
extern const char* const kFolded;
extern const char* const kHeadTooLarge;
extern const char* const kTargetTooLong;
extern const char* const kNotImplemented;
extern const char* const kNoHost;
extern const char* const kTwoHosts;
extern const char* const kBadHost;
extern const char* const kBadTarget;
extern const char* const kBadLength;
extern const char* const kBadChunk;
extern const char* const kChunkLineTooLong;
extern const char* const kExtensionsTooLong;
extern const char* const kTrailerTooLarge;
}  // namespace reader_text

// The value of a run of decimal digits (leading zeros read as the number they are), saturating at the
// largest 64-bit value, which is past every limit.
std::uint64_t read_decimal_length(std::string_view digits);

class RequestReader {
  public:
    enum class Step {
        NeedMore,
        Head,     // the head is read and judged: request() holds all but the body; call begin_body()
        Whole,    // the body is read too
        Refused,  // refusal() says how to answer; the connection ends after it
    };
    struct Refusal {
        int status = 0;
        std::string detail;
    };

    explicit RequestReader(RequestLimits limits = {});

    // Starts over for the next request on the connection.
    void reset();
    // Reads from `in`, the bytes that follow those given before; `used` is how many it took (bytes past
    // the request's end are left for the next one). Returns Head once, then NeedMore until begin_body().
    Step read(std::string_view in, std::size_t& used);
    // After Head: reads the body from here on. Whole at once when there is none; Refused (413) when its
    // Content-Length passes the limit.
    Step begin_body();

    Request& request() { return request_; }
    const Refusal& refusal() const { return refusal_; }
    // Whether any byte of this request has been read (a skipped empty line included).
    bool started() const { return !head_.empty(); }
    bool keep_alive() const { return keep_alive_; }
    bool has_body() const { return chunked_ || content_length_.value_or(0) > 0; }
    std::optional<std::uint64_t> content_length() const { return content_length_; }
    // "Expect: 100-continue" in HTTP/1.1 with a body to come (it means nothing in HTTP/1.0).
    bool expects_continue() const { return expects_continue_ && has_body(); }
    // A HEAD request: handled as GET would be, answered without the body (whatever the answer, a refusal
    // of a request cut short included). Known as soon as the method's bytes read "HEAD".
    bool head_only() const { return scan_.method() == "HEAD"; }

  private:
    enum class Phase { Head, HeadRead, Length, Chunked, Done, Refused };
    Step refuse(int status, std::string detail);
    Step take_head();
    bool take_target(std::string_view target);

    RequestLimits limits_;
    RequestHeadScanner scan_;
    ChunkedBodyDecoder chunks_;
    std::string head_;  // the head's bytes as read, at most its cap and a few bytes more
    Request request_;
    Refusal refusal_;
    Phase phase_ = Phase::Head;
    bool keep_alive_ = true;
    bool chunked_ = false;
    bool expects_continue_ = false;
    std::optional<std::uint64_t> content_length_;
    std::uint64_t left_ = 0;  // of a Content-Length body
};

}  // namespace velk::api
