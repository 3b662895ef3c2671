#pragma once
// A request's head (request line and header fields) judged byte by byte as it arrives, before the HTTP
// parser sees it: bytes that can no longer become a request are refused at once instead of waiting for an
// empty line that never comes, and the fields that decide how the body is framed are collected on the way,
// so that a body the node would read differently from a proxy in front of it is refused, never answered.
// Line ends are CRLF only: a bare LF (which some recipients take as a line end and others do not) is
// malformed. Any thread; one scanner per connection.

#include <cstddef>
#include <string>
#include <string_view>

namespace velk::api {

class RequestHeadScanner {
  public:
    enum class Verdict {
        NeedMore,       // a head so far; more bytes are needed
        Whole,          // the head ends at end()
        Malformed,      // the bytes can no longer form a request line or header field
        TooManyFields,  // more field lines than allowed
        Folded,         // a line after the request line begins with a space or a tab
    };

    explicit RequestHeadScanner(std::size_t max_fields = 100) : max_fields_(max_fields) {}

    // Starts over for the next request.
    void reset();
    // Scans `have`, every byte of this request so far (what an earlier call was given must be its prefix),
    // from where the last call stopped; once a verdict other than NeedMore is reached it stays.
    Verdict scan(std::string_view have);

    // After Whole: the length of the head, its empty line included.
    std::size_t end() const { return end_; }
    // After Whole: the minor version of HTTP/1.x.
    int minor_version() const { return minor_; }
    bool has_content_length() const { return content_length_; }
    bool has_transfer_encoding() const { return transfer_encoding_; }
    // The values of every Transfer-Encoding field, in order, joined by ", ".
    const std::string& transfer_encoding() const { return codings_; }

  private:
    enum class State {
        Method,
        Target,
        Version,
        LineCr,
        LineStart,
        Name,
        Value,
        ValueCr,
        EndCr,
        Done,
    };
    Verdict step(char c);
    void name_ended();

    std::size_t max_fields_;
    State state_ = State::Method;
    Verdict verdict_ = Verdict::NeedMore;
    std::size_t at_ = 0;      // bytes of the head already scanned
    std::size_t run_ = 0;     // bytes of the current method, target, version or field name
    std::size_t fields_ = 0;  // field lines so far
    std::size_t end_ = 0;
    int minor_ = 1;
    // The current field name, lower case, as far as it may still be one the framing reads.
    static constexpr std::size_t kNameKept = 18;
    char name_[kNameKept] = {};
    std::size_t name_len_ = 0;
    bool in_coding_ = false;  // the current field is Transfer-Encoding
    bool content_length_ = false;
    bool transfer_encoding_ = false;
    std::string codings_;
};

// How the body of a whole head is framed, as far as the head's own fields decide it.
struct BodyFraming {
    int status = 0;      // 0: the framing is sound; else the refusal (400 or 501), and the connection ends
    std::string detail;  // the refusal's text
};
// Transfer-Encoding is taken only from HTTP/1.1, never beside Content-Length, and only as a list that ends
// in chunked (applied once); any other coding before it is one the node does not decode.
BodyFraming judge_body_framing(const RequestHeadScanner& head);

}  // namespace velk::api
