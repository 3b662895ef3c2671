/*
 * Turns a connection's bytes into one request at a time, as a state machine over phase_. read()
 * gathers head bytes until the scanner gives a verdict, and take_head() then fills request_ and
 * decides host, framing and keep-alive. The caller must next call begin_body(), which picks the
 * body phase, before read() takes any body bytes. Failures pass through refuse(), whose state
 * lasts until reset() prepares the reader for the next request.
 */
#include "velk/api/request_reader.h"

#include <algorithm>
#include <limits>

namespace velk::api {

namespace {

// Changes ASCII letters only and ignores the locale; other bytes pass unchanged.
char request_reader_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool request_reader_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (request_reader_lower(a[i]) != request_reader_lower(b[i])) return false;
    return true;
}

bool request_reader_digit(char c) { return c >= '0' && c <= '9'; }

// Whether a comma-separated list (Connection) holds `token`, in any case.
bool request_reader_has_token(std::string_view list, std::string_view token) {
    // For "keep-alive, Close" the items are "keep-alive" and, once trimmed, "Close". Whole items
    // are compared, so "closed" does not match "close".
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        std::string_view item = list.substr(0, comma);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
        if (request_reader_iequals(item, token)) return true;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

}  // namespace

// Expects digits only, since any other byte would give a meaningless d; an empty run gives 0. The
// test divides instead of multiplying, so it cannot overflow itself: with n at
// 1844674407370955161, a next digit 5 still fits exactly, while 6 saturates.
std::uint64_t read_decimal_length(std::string_view digits) {
    std::uint64_t n = 0;
    for (char c : digits) {
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Past the largest number it is certainly past every limit.
        if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::numeric_limits<std::uint64_t>::max();
        n = n * 10 + d;
    }
    return n;
}

// The scanner takes its caps from limits_, not from the moved-from parameter, which works because
// limits_ is declared before scan_.
RequestReader::RequestReader(RequestLimits limits)
    : limits_(std::move(limits)), scan_(limits_.max_header_fields, limits_.header_limit, limits_.target_limit) {}

// Clears everything but the limits and chunks_, which begin_body() resets when a chunked body
// starts. The caller must be done with request() by now, as its contents are dropped.
void RequestReader::reset() {
    scan_.reset();
    head_.clear();
    request_ = Request{};
    refusal_ = {};
    phase_ = Phase::Head;
    keep_alive_ = true;
    chunked_ = false;
    expects_continue_ = false;
    content_length_.reset();
    left_ = 0;
}

// Later calls to read() and begin_body() keep answering Refused, and read() takes no more bytes.
RequestReader::Step RequestReader::refuse(int status, std::string detail) {
    phase_ = Phase::Refused;
    refusal_ = {status, std::move(detail)};
    keep_alive_ = false;
    return Step::Refused;
}

RequestReader::Step RequestReader::read(std::string_view in, std::size_t& used) {
    // Phases that consume nothing return with this zero.
    used = 0;
    switch (phase_) {
        case Phase::Head: {
            // The scanner refuses a head at the byte past its cap (after at most one skipped empty line),
            // so no more than that is ever kept.
            const std::size_t room = limits_.header_limit + 3 - std::min(head_.size(), limits_.header_limit + 3);
            const std::string_view take = in.substr(0, room);
            // The scanner's end counts from the start of head_, so the earlier size is needed to
            // turn it into a count of bytes of `in`.
            const std::size_t before = head_.size();
            head_.append(take);
            using V = RequestHeadScanner::Verdict;
            const V verdict = scan_.scan(head_);
            used = take.size();
            switch (verdict) {
                case V::NeedMore:
                    return Step::NeedMore;
                case V::Whole:
                    // With 40 bytes held before and a head ending at 60, an `in` of 50 bytes gives
                    // used = 20; the other 30 belong to the body or the next request and are cut
                    // from head_ below.
                    used = scan_.end() - before;
                    head_.resize(scan_.end());
                    return take_head();
                case V::Malformed:
                    return refuse(400, reader_text::kBadRequest);
                case V::TooManyFields:
                    return refuse(431, reader_text::kTooManyFields + std::to_string(limits_.max_header_fields) + ")");
                case V::Folded:
                    return refuse(400, reader_text::kFolded);
                case V::TooLarge:
                    return refuse(431, reader_text::kHeadTooLarge);
                case V::TargetTooLong:
                    return refuse(414, reader_text::kTargetTooLong);
                case V::UnknownMethod:
                    return refuse(501, reader_text::kNotImplemented);
            }
            return refuse(400, reader_text::kBadRequest);
        }
        case Phase::Length: {
            // The minimum is taken in 64 bits before the cast, so a large left_ is not truncated
            // where size_t is narrower.
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left_, in.size()));
            request_.body.append(in.data(), n);
            used = n;
            left_ -= n;
            if (left_ > 0) return Step::NeedMore;
            phase_ = Phase::Done;
            return Step::Whole;
        }
        case Phase::Chunked:
            switch (chunks_.feed(in, request_.body, used)) {
                case ChunkedBodyDecoder::Verdict::NeedMore:
                    return Step::NeedMore;
                case ChunkedBodyDecoder::Verdict::Whole:
                    phase_ = Phase::Done;
                    return Step::Whole;
                case ChunkedBodyDecoder::Verdict::TooLarge:
                    return refuse(413, limits_.body_limit_detail);
                case ChunkedBodyDecoder::Verdict::Malformed:
                    return refuse(400, chunks_.detail());
            }
            return refuse(400, reader_text::kBadChunk);
        // Takes nothing until begin_body() is called, so a caller that only repeats read() makes
        // no progress.
        case Phase::HeadRead:
            return Step::NeedMore;
        case Phase::Done:
            return Step::Whole;
        case Phase::Refused:
            return Step::Refused;
    }
    return Step::Refused;
}

// Needs a non-empty target and request_.method already set, because "*" is accepted for OPTIONS
// alone.
bool RequestReader::take_target(std::string_view target) {
    if (target.front() == '/') {
        request_.target = std::string(target);
        return true;
    }
    if (target == "*") {
        request_.target = "*";
        return request_.method == "OPTIONS";
    }
    // The absolute form a proxy sends: http or https, a host without user information, then the path
    // (and query) by which the request is routed.
    const std::size_t sep = target.find("://");
    if (sep == std::string_view::npos) return false;
    const std::string_view scheme = target.substr(0, sep);
    if (!request_reader_iequals(scheme, "http") && !request_reader_iequals(scheme, "https")) return false;
    const std::string_view rest = target.substr(sep + 3);
    // npos is the largest value, so the minimum picks whichever mark was found, or npos when the
    // host is all there is.
    const std::size_t path_at = std::min(rest.find('/'), rest.find('?'));
    const std::string_view authority = rest.substr(0, path_at);
    if (!is_valid_authority(authority)) return false;
    request_.authority = std::string(authority);
    const std::string_view path = path_at == std::string_view::npos ? std::string_view() : rest.substr(path_at);
    request_.target = path.empty() || path.front() != '/' ? "/" + std::string(path) : std::string(path);
    return true;
}

RequestReader::Step RequestReader::take_head() {
    // Set first so that a refusal further down can replace it.
    phase_ = Phase::HeadRead;
    const std::string_view head = head_;
    request_.method = std::string(scan_.method());
    // Never tunnelled: a node is no proxy.
    if (request_.method == "CONNECT") return refuse(501, reader_text::kNotImplemented);
    if (!take_target(head.substr(scan_.target_at(), scan_.target_len()))) return refuse(400, reader_text::kBadTarget);
    split_target(request_.target, request_.path, request_.query);
    const bool http11 = scan_.minor_version() == 1;
    // Must be read before the Host value is copied into authority below, after which the two cases
    // look alike.
    const bool absolute = !request_.authority.empty();
    std::string_view host_field;
    std::size_t hosts = 0, lengths = 0;
    bool host_ok = true, length_ok = true;
    std::uint64_t length = 0;
    for (const auto& f : scan_.fields()) {
        std::string name(head.substr(f.name_at, f.name_len));
        for (char& c : name) c = request_reader_lower(c);
        const std::string_view value = head.substr(f.value_at, f.value_len);
        if (name == "host") {
            ++hosts;
            host_ok = host_ok && is_valid_request_host(value);
            host_field = value;
        } else if (name == "content-length") {
            ++lengths;
            // Stays false once one value fails. Signs, spaces and lists such as "5, 5" fail the
            // digit test, so read_decimal_length() sees digits only.
            length_ok = length_ok && !value.empty() &&
                        std::all_of(value.begin(), value.end(), request_reader_digit);
            if (length_ok) length = read_decimal_length(value);
        }
        // Repeated fields are joined in order: "a" and then "b" become "a, b". The lookups below
        // rely on the lowercased names.
        auto [it, inserted] = request_.headers.try_emplace(std::move(name), value);
        if (!inserted) {
            it->second += ", ";
            it->second.append(value);
        }
    }
    // HTTP/1.0 may leave Host out; authority then stays empty unless the target named one.
    if (http11 && hosts == 0) return refuse(400, reader_text::kNoHost);
    if (hosts > 1) return refuse(400, reader_text::kTwoHosts);
    if (!host_ok) return refuse(400, reader_text::kBadHost);
    // The host an absolute target names is the one the request is for; the field is then ignored.
    if (!absolute) request_.authority = std::string(host_field);
    const BodyFraming framing = judge_body_framing(scan_);
    if (framing.status != 0) return refuse(framing.status, framing.detail);
    // Two Content-Length fields are refused even when they agree.
    if (lengths > 1 || !length_ok) return refuse(400, reader_text::kBadLength);
    if (lengths == 1) content_length_ = length;
    chunked_ = scan_.has_transfer_encoding();
    const auto connection = request_.headers.find("connection");
    const std::string_view tokens = connection == request_.headers.end() ? "" : std::string_view(connection->second);
    // "close" wins over "keep-alive". Without either, HTTP/1.1 stays open and HTTP/1.0 closes.
    keep_alive_ = !request_reader_has_token(tokens, "close") &&
                  (http11 || request_reader_has_token(tokens, "keep-alive"));
    const auto expect = request_.headers.find("expect");
    expects_continue_ = http11 && expect != request_.headers.end() &&
                        request_reader_iequals(expect->second, "100-continue");
    // Handlers then see GET, while head_only() still answers true because it asks the scanner.
    if (request_.method == "HEAD") request_.method = "GET";
    return Step::Head;
}

RequestReader::Step RequestReader::begin_body() {
    // A call in any other phase changes nothing, so a second one cannot restart a body.
    if (phase_ != Phase::HeadRead) return phase_ == Phase::Refused ? Step::Refused : Step::NeedMore;
    if (chunked_) {
        chunks_.reset(limits_.body_limit);
        phase_ = Phase::Chunked;
        return Step::NeedMore;
    }
    left_ = content_length_.value_or(0);
    // Checked before the reserve below, so a huge announced length, saturated ones included,
    // claims no memory.
    if (left_ > limits_.body_limit) return refuse(413, limits_.body_limit_detail);
    if (left_ == 0) {
        phase_ = Phase::Done;
        return Step::Whole;
    }
    request_.body.reserve(static_cast<std::size_t>(left_));
    phase_ = Phase::Length;
    return Step::NeedMore;
}

}  // namespace velk::api
