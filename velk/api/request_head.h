#pragma once
// A request's head (request line and header fields) judged byte by byte as it arrives: bytes that can no
// longer become a request are refused at once instead of waiting for an empty line that never comes, a head
// past its caps is refused at the byte that passes them, and the place of the method, the target and each
// field is noted on the way, so the head is read from those places without a second parser. Line ends are
// CRLF only: a bare LF (which some recipients take as a line end and others do not) is malformed. One empty
// line (CRLF) before the request line is skipped. Any thread; one scanner per connection.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velk::api {

// tchar: the characters of a method, a field name and a transfer coding.
bool is_http_token_char(char c);
// A byte of a field value other than its line end: visible, space, tab or 0x80 and above.
bool is_http_value_char(char c);

// The methods the node knows (RFC 9110's and PATCH); any other is answered 501.
bool is_known_request_method(std::string_view method);
// The longest known method: a method token past it is refused as soon as it is.
constexpr std::size_t kLongestRequestMethod = 7;

class RequestHeadScanner {
  public:
    enum class Verdict {
        NeedMore,       // a head so far; more bytes are needed
        Whole,          // the head ends at end()
        Malformed,      // the bytes can no longer form a request line or header field
        TooManyFields,  // more field lines than allowed
        Folded,         // a line after the request line begins with a space or a tab
        TooLarge,       // the head passes its byte cap
        TargetTooLong,  // the request target passes its cap
        // A method the node does not know, once the request line is whole; or, at once, a method longer
        // than any it knows.
        UnknownMethod,
    };
    // Where a field's name and its value (without surrounding spaces and tabs) lie in the head.
    struct FieldSpan {
        std::size_t name_at;
        std::size_t name_len;
        std::size_t value_at;
        std::size_t value_len;
    };

    explicit RequestHeadScanner(std::size_t max_fields = 100, std::size_t header_limit = 64 * 1024,
                                std::size_t target_limit = 8192)
        : max_fields_(max_fields), header_limit_(header_limit), target_limit_(target_limit) {}

    // Starts over for the next request.
    void reset();
    // Scans `have`, every byte of this request so far (what an earlier call was given must be its prefix),
    // from where the last call stopped; once a verdict other than NeedMore is reached it stays.
    Verdict scan(std::string_view have);

    // After Whole: the length of the head, its empty line included (and the skipped empty line before it).
    std::size_t end() const { return end_; }
    // Where the request line begins (2 when an empty line came first).
    std::size_t begin() const { return begin_; }
    // After Whole: the minor version of HTTP/1.x (any above 1 is read as 1).
    int minor_version() const { return minor_; }
    // The method as far as it is kept (all of it once the request line is whole).
    std::string_view method() const { return {method_, method_len_}; }
    std::size_t target_at() const { return target_at_; }
    std::size_t target_len() const { return target_len_; }
    const std::vector<FieldSpan>& fields() const { return spans_; }
    bool has_content_length() const { return content_length_; }
    bool has_transfer_encoding() const { return transfer_encoding_; }
    // The values of every Transfer-Encoding field, in order, joined by ", ".
    const std::string& transfer_encoding() const { return codings_; }

  private:
    enum class State {
        Method,
        LeadLf,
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
    std::size_t header_limit_;
    std::size_t target_limit_;
    State state_ = State::Method;
    Verdict verdict_ = Verdict::NeedMore;
    std::size_t at_ = 0;      // bytes of the head already scanned
    std::size_t run_ = 0;     // bytes of the current method, target, version or field name
    std::size_t fields_ = 0;  // field lines so far
    std::size_t end_ = 0;
    std::size_t begin_ = 0;
    bool lead_skipped_ = false;
    bool unknown_method_ = false;
    int minor_ = 1;
    char method_[kLongestRequestMethod] = {};
    std::size_t method_len_ = 0;
    std::size_t target_at_ = 0;
    std::size_t target_len_ = 0;
    std::vector<FieldSpan> spans_;
    std::size_t name_at_ = 0;    // the current field's name and value
    std::size_t name_size_ = 0;
    std::size_t value_at_ = 0;
    std::size_t value_end_ = 0;  // just past the current value's last byte that is no space or tab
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
