// The head of an answer as the server writes it: status line, the handler's header fields (a later setting
// of a name replacing an earlier one) and the frame's own framing fields.

#include "velk/api/server.h"

// Boost 1.74's Beast headers need <utility> first under g++ 12 in C++20.
#include <utility>

#include <boost/beast/http/status.hpp>
#include <string>
#include <string_view>

namespace velk::api {

namespace http = boost::beast::http;

namespace {

bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Header values lose surrounding spaces and tabs, as the parser on the other side would drop them.
std::string_view trim_ows(std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    return v;
}

void append_field(std::string& out, std::string_view name, std::string_view value) {
    out.append(name);
    out.append(": ");
    out.append(trim_ows(value));
    out.append("\r\n");
}

}  // namespace

bool response_allows_body(int status) { return status >= 200 && status != 204 && status != 304; }

void write_response_head(const Response& res, bool keep_alive, std::string& out) {
    const unsigned code = res.status >= 0 && res.status <= 999 ? static_cast<unsigned>(res.status) : 500u;
    const char status_digits[] = {static_cast<char>('0' + code / 100), static_cast<char>('0' + code / 10 % 10),
                                  static_cast<char>('0' + code % 10)};
    const boost::beast::string_view reason = http::obsolete_reason(static_cast<http::status>(code));
    out.append("HTTP/1.1 ");
    out.append(status_digits, 3);
    out.push_back(' ');
    out.append(reason.data(), reason.size());
    out.append("\r\n");
    // A header set again replaces the earlier one, wherever it stood: each name is written at the place of
    // its last setting.
    const auto& headers = res.headers;
    auto set_later = [&headers](std::size_t from, std::string_view name) {
        for (std::size_t j = from; j < headers.size(); ++j)
            if (iequals_ascii(headers[j].first, name)) return true;
        return false;
    };
    if (!res.content_type.empty() && !set_later(0, "content-type"))
        append_field(out, "Content-Type", res.content_type);
    for (std::size_t i = 0; i < headers.size(); ++i) {
        const std::string_view name = headers[i].first;
        if (iequals_ascii(name, "connection") || iequals_ascii(name, "content-length") ||
            iequals_ascii(name, "transfer-encoding") || set_later(i + 1, name))
            continue;
        append_field(out, name, headers[i].second);
    }
    if (!keep_alive) out.append("Connection: close\r\n");
    out.append("Content-Length: ");
    out.append(std::to_string(response_allows_body(res.status) ? res.body.size() : 0));
    out.append("\r\n\r\n");
}

}  // namespace velk::api
