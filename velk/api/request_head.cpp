#include "velk/api/request_head.h"

#include <vector>

namespace velk::api {

namespace {

// tchar: the characters of a method, a field name and a transfer coding.
constexpr bool request_head_is_token(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
        case '-': case '.': case '^': case '_': case '`': case '|': case '~':
            return true;
        default:
            return false;
    }
}

// A byte of a request target: visible ASCII or any byte of 0x80 and above.
constexpr bool request_head_is_target(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u > 0x20 && u < 0x7f) || u >= 0x80;
}

// A byte of a field value other than its line end: visible, space, tab or 0x80 and above.
constexpr bool request_head_is_value(char c) {
    const auto u = static_cast<unsigned char>(c);
    return c == '\t' || (u >= 0x20 && u != 0x7f);
}

constexpr char request_head_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr std::string_view kVersionPrefix = "HTTP/1.";
constexpr std::string_view kContentLength = "content-length";
constexpr std::string_view kTransferEncoding = "transfer-encoding";

std::string_view request_head_trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool request_head_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (request_head_lower(a[i]) != request_head_lower(b[i])) return false;
    return true;
}

}  // namespace

bool is_http_token_char(char c) { return request_head_is_token(c); }
bool is_http_value_char(char c) { return request_head_is_value(c); }

void RequestHeadScanner::reset() {
    // The spans and codings keep their room for the next request on the connection.
    std::vector<FieldSpan> spans = std::move(spans_);
    std::string codings = std::move(codings_);
    spans.clear();
    codings.clear();
    *this = RequestHeadScanner(max_fields_, header_limit_, target_limit_);
    spans_ = std::move(spans);
    codings_ = std::move(codings);
}

RequestHeadScanner::Verdict RequestHeadScanner::scan(std::string_view have) {
    while (verdict_ == Verdict::NeedMore && at_ < have.size()) {
        if (at_ - begin_ >= header_limit_) {
            verdict_ = Verdict::TooLarge;
            break;
        }
        verdict_ = step(have[at_]);
        ++at_;
    }
    if (verdict_ == Verdict::Whole) end_ = at_;
    return verdict_;
}

RequestHeadScanner::Verdict RequestHeadScanner::step(char c) {
    switch (state_) {
        case State::Method:
            if (request_head_is_token(c)) {
                if (run_ == kLongestRequestMethod) return Verdict::UnknownMethod;
                method_[run_++] = c;
                method_len_ = run_;
                return Verdict::NeedMore;
            }
            // One empty line before the request line is skipped (a stray CRLF after a body).
            if (c == '\r' && run_ == 0 && !lead_skipped_) {
                state_ = State::LeadLf;
                return Verdict::NeedMore;
            }
            if (c != ' ' || run_ == 0) return Verdict::Malformed;
            // Judged once the request line is whole, so that bytes which are no request at all get 400.
            unknown_method_ = !is_known_request_method(method());
            state_ = State::Target;
            run_ = 0;
            target_at_ = at_ + 1;
            return Verdict::NeedMore;
        case State::LeadLf:
            if (c != '\n') return Verdict::Malformed;
            lead_skipped_ = true;
            begin_ = at_ + 1;
            state_ = State::Method;
            return Verdict::NeedMore;
        case State::Target:
            if (request_head_is_target(c)) {
                if (++run_ > target_limit_) return Verdict::TargetTooLong;
                return Verdict::NeedMore;
            }
            if (c != ' ' || run_ == 0) return Verdict::Malformed;
            target_len_ = run_;
            state_ = State::Version;
            run_ = 0;
            return Verdict::NeedMore;
        case State::Version:
            // "HTTP/1." and one digit of minor version (above 1 read as 1), then the line end.
            if (run_ < kVersionPrefix.size()) {
                if (c != kVersionPrefix[run_]) return Verdict::Malformed;
                ++run_;
                return Verdict::NeedMore;
            }
            if (run_ == kVersionPrefix.size() && c >= '0' && c <= '9') {
                minor_ = c == '0' ? 0 : 1;
                ++run_;
                return Verdict::NeedMore;
            }
            if (run_ > kVersionPrefix.size() && c == '\r') {
                if (unknown_method_) return Verdict::UnknownMethod;
                state_ = State::LineCr;
                return Verdict::NeedMore;
            }
            return Verdict::Malformed;
        case State::LineCr:
        case State::ValueCr:
            if (c != '\n') return Verdict::Malformed;
            state_ = State::LineStart;
            return Verdict::NeedMore;
        case State::LineStart:
            if (c == '\r') {
                state_ = State::EndCr;
                return Verdict::NeedMore;
            }
            if (c == ' ' || c == '\t') return Verdict::Folded;
            if (!request_head_is_token(c)) return Verdict::Malformed;
            if (++fields_ > max_fields_) return Verdict::TooManyFields;
            state_ = State::Name;
            name_at_ = at_;
            name_[0] = request_head_lower(c);
            name_len_ = 1;
            return Verdict::NeedMore;
        case State::Name:
            if (request_head_is_token(c)) {
                // Only names as long as the framing's own are kept: those are the only ones looked at.
                if (name_len_ < kNameKept) name_[name_len_++] = request_head_lower(c);
                return Verdict::NeedMore;
            }
            // No space between a name and its colon: a recipient that trims it would read another field.
            if (c != ':') return Verdict::Malformed;
            name_size_ = at_ - name_at_;
            value_at_ = value_end_ = at_ + 1;
            name_ended();
            state_ = State::Value;
            return Verdict::NeedMore;
        case State::Value:
            if (c == '\r') {
                spans_.push_back({name_at_, name_size_, value_at_, value_end_ - value_at_});
                state_ = State::ValueCr;
                return Verdict::NeedMore;
            }
            if (!request_head_is_value(c)) return Verdict::Malformed;
            if (c == ' ' || c == '\t') {
                if (value_at_ == at_) value_at_ = value_end_ = at_ + 1;  // before the value
            } else {
                value_end_ = at_ + 1;
            }
            if (in_coding_) codings_ += c;
            return Verdict::NeedMore;
        case State::EndCr:
            if (c != '\n') return Verdict::Malformed;
            state_ = State::Done;
            return Verdict::Whole;
        case State::Done:
            return Verdict::Whole;
    }
    return Verdict::Malformed;
}

void RequestHeadScanner::name_ended() {
    const std::string_view name(name_, name_len_);
    in_coding_ = name == kTransferEncoding;
    if (name == kContentLength) content_length_ = true;
    if (!in_coding_) return;
    if (transfer_encoding_) codings_ += ", ";
    transfer_encoding_ = true;
}

BodyFraming judge_body_framing(const RequestHeadScanner& head) {
    if (!head.has_transfer_encoding()) return {};
    if (head.has_content_length())
        return {400, "Content-Length and Transfer-Encoding together are not accepted"};
    if (head.minor_version() == 0) return {400, "Transfer-Encoding is not accepted in HTTP/1.0"};
    // The list's elements, empty ones skipped; each a coding name with optional parameters.
    std::vector<std::string_view> codings;
    std::string_view rest = head.transfer_encoding();
    bool has_parameters_last = false;
    while (true) {
        const std::size_t comma = rest.find(',');
        std::string_view element = request_head_trim(rest.substr(0, comma));
        if (!element.empty()) {
            const std::size_t semi = element.find(';');
            const std::string_view name = request_head_trim(element.substr(0, semi));
            if (name.empty()) return {400, "Malformed Transfer-Encoding"};
            for (char c : name)
                if (!request_head_is_token(c)) return {400, "Malformed Transfer-Encoding"};
            codings.push_back(name);
            has_parameters_last = semi != std::string_view::npos;
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    // Without chunked last, the body's end cannot be told from its bytes: whatever follows the head
    // would be read as the next request.
    if (codings.empty() || !request_head_iequals(codings.back(), "chunked") || has_parameters_last)
        return {400, "Transfer-Encoding must end with chunked"};
    for (std::size_t i = 0; i + 1 < codings.size(); ++i) {
        if (request_head_iequals(codings[i], "chunked")) return {400, "chunked may be applied only once"};
    }
    if (codings.size() > 1) {
        constexpr std::size_t kShown = 40;
        std::string name(codings.front().substr(0, kShown));
        return {501, "Transfer coding not supported: " + name};
    }
    return {};
}

}  // namespace velk::api
