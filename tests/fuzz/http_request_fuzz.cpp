// The request reader of the HTTP server: the head scanner that judges a request's bytes as they come (the
// same verdict whether they come whole or in two pieces, and a coded body the parser frames exactly as the
// scanner allowed), the parser with the server's header and body limits, the split of the target into path
// and query, and the route table's matcher over every route.

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Boost 1.74's Asio/Beast need <utility> first under g++ 12 in C++20.
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/fuzz_target.h"
#include "velk/api/http_types.h"
#include "velk/api/request_head.h"
#include "velk/api/route_table.h"

namespace http = boost::beast::http;

namespace {

// Scans the bytes as the server's reader does, in two pieces split where the first byte says.
void http_request_fuzz_scan(std::string_view text) {
    using Scanner = velk::api::RequestHeadScanner;
    Scanner whole(100);
    const Scanner::Verdict once = whole.scan(text);
    Scanner pieces(100);
    const std::size_t cut = text.empty() ? 0 : static_cast<unsigned char>(text[0]) % (text.size() + 1);
    Scanner::Verdict twice = pieces.scan(text.substr(0, cut));
    if (twice == Scanner::Verdict::NeedMore) twice = pieces.scan(text);
    if (once != twice) __builtin_trap();
    if (once != Scanner::Verdict::Whole) return;
    if (whole.end() != pieces.end() || whole.end() > text.size()) __builtin_trap();
    if (velk::api::judge_body_framing(whole).status != 0 || !whole.has_transfer_encoding()) return;
    // A coded body the scanner let through must be framed as chunked by the parser, else its bytes would
    // be read as the next request.
    http::request_parser<http::string_body> parser;
    boost::beast::error_code ec;
    parser.put(boost::asio::buffer(text.data(), whole.end()), ec);
    if (!ec && parser.is_header_done() && !parser.chunked()) __builtin_trap();
}

}  // namespace

VELK_FUZZ_TARGET(http_request) {
    http_request_fuzz_scan(velk_fuzz::as_text(data, size));
    http::request_parser<http::string_body> parser;
    parser.header_limit(64 * 1024);
    parser.body_limit(1048576);
    parser.eager(true);
    boost::beast::error_code ec;
    const auto text = velk_fuzz::as_text(data, size);
    parser.put(boost::asio::buffer(text.data(), text.size()), ec);
    if (!parser.is_header_done()) return 0;
    const auto& h = parser.get();
    velk::api::Request r;
    r.method = std::string(h.method_string());
    r.target = std::string(h.target());
    velk::api::split_target(r.target, r.path, r.query);
    for (const auto& field : h) r.headers[std::string(field.name_string())] = std::string(field.value());
    (void)r.query_param("from_height");
    for (const auto& spec : velk::api::route_table()) {
        std::map<std::string, std::string> params;
        const bool matched = velk::api::match_route_path(spec.path, r.path, params);
        if (matched != velk::api::route_path_matches(spec.path, r.path)) __builtin_trap();
    }
    return 0;
}
