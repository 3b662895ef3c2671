/*
 * Turns raw request targets into decoded paths and parameters, looks values up in a parsed
 * Request, and builds JSON and HTML responses. split_target cuts the target at its separators
 * while it is still encoded and decodes each piece afterwards, so an escaped separator stays data:
 * "/a%3Fb" is the path "/a?b" with no query. Nothing here keeps state between calls.
 */
#include "velk/api/http_types.h"

#include "common/http_client.h"
#include "common/text.h"
#include "velk/api/respond.h"

namespace velk::api {

std::optional<std::string> Request::header(std::string_view name) const {
    auto it = headers.find(std::string(name));
    if (it == headers.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> Request::query_param(std::string_view name) const {
    for (const auto& [k, v] : query) {
        if (k == name) return v;
    }
    return std::nullopt;
}

// An absent parameter and an empty one both come back as "".
std::string Request::path_param(std::string_view name) const {
    auto it = path_params.find(std::string(name));
    return it == path_params.end() ? std::string() : it->second;
}

// Replaces the first entry whose name matches byte for byte, keeping its position; a name in
// different case is added as a new entry.
void Response::set_header(std::string name, std::string value) {
    for (auto& [k, v] : headers) {
        if (k == name) {
            v = std::move(value);
            return;
        }
    }
    headers.emplace_back(std::move(name), std::move(value));
}

std::string percent_decode(std::string_view text, bool plus_is_space) {
    // Most paths and parameters are plain ASCII with nothing to decode: copied as they are, once.
    bool plain = true;
    // Bytes from 0x80 up leave the short path because they may be invalid UTF-8. The cast matters
    // where char is signed: such bytes would compare as negative.
    for (char c : text) {
        if (c == '%' || (c == '+' && plus_is_space) || static_cast<unsigned char>(c) >= 0x80) {
            plain = false;
            break;
        }
    }
    if (plain) return std::string(text);
    // Decoding comes first because an escape such as %FF yields an invalid byte only once decoded.
    return common::sanitize_utf8(common::url_decode(text, plus_is_space));
}

void split_target(std::string_view target, std::string& path,
                  std::vector<std::pair<std::string, std::string>>& query) {
    auto qpos = target.find('?');
    std::string_view raw_path = target.substr(0, qpos);
    auto hash = raw_path.find('#');
    if (hash != std::string_view::npos) raw_path = raw_path.substr(0, hash);
    path = percent_decode(raw_path, false);
    if (path.empty()) path = "/";
    // Cleared before the early return, so a reused vector keeps no parameters from an earlier
    // target.
    query.clear();
    if (qpos == std::string_view::npos) return;
    std::string_view rest = target.substr(qpos + 1);
    auto frag = rest.find('#');
    if (frag != std::string_view::npos) rest = rest.substr(0, frag);
    // "a=1&&b&c=x=y" gives (a, "1"), (b, "") and (c, "x=y"): empty items are skipped and only the
    // first '=' splits.
    while (!rest.empty()) {
        auto amp = rest.find('&');
        std::string_view item = rest.substr(0, amp);
        if (!item.empty()) {
            auto eq = item.find('=');
            std::string key = percent_decode(item.substr(0, eq), true);
            std::string value =
                eq == std::string_view::npos ? std::string() : percent_decode(item.substr(eq + 1), true);
            query.emplace_back(std::move(key), std::move(value));
        }
        // Without this break, npos + 1 would wrap to 0 and the last item would repeat forever.
        if (amp == std::string_view::npos) break;
        rest = rest.substr(amp + 1);
    }
}

Response json_response(const common::Json& body, int status) {
    Response r;
    r.status = status;
    common::DumpOptions opts;
    opts.ensure_ascii = false;
    opts.compact = true;
    r.body = common::dumps(body, opts);
    return r;
}

Response detail_response(int status, std::string_view detail) {
    common::Json body = common::Json::object();
    body["detail"] = std::string(detail);
    return json_response(body, status);
}

Response html_response(std::string body, int status) {
    Response r;
    r.status = status;
    r.body = std::move(body);
    r.content_type = "text/html; charset=utf-8";
    return r;
}

}  // namespace velk::api
