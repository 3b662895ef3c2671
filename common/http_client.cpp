/*
 * Runs blocking HTTP requests through libcurl and reports the outcome in an HttpResponse instead
 * of throwing for transport errors. http_get and http_post_json only fill an HttpRequest;
 * http_request checks the scheme, sets up a handle, runs the transfer, sorts the result and
 * releases what it took. During the transfer libcurl calls on_body and on_header, which write
 * straight into the response, so the response and the sink must outlive easy_perform. The URL
 * encoding functions work on their own.
 */
#include "common/http_client.h"
#include "common/settings_registry.h"

#include <algorithm>
#include <cctype>

#include "common/curl_library.h"
#include "common/version.h"

namespace common {
namespace {
// Before main, while one thread runs: libcurl reads the variable when it starts.
const bool tls_key_log_withheld = (withhold_tls_key_log(), true);
}  // namespace
namespace {

// Passed to on_body through CURLOPT_WRITEDATA. `body` points into the response and is not owned;
// `cut` tells a stop at the cap from other write errors.
struct BodySink {
    std::string* body;
    std::size_t cap;  // 0: none
    bool cut = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
    auto* sink = static_cast<BodySink*>(user);
    std::size_t len = size * n;
    // A body of exactly `cap` bytes passes uncut; only a chunk that would go beyond it is trimmed.
    // With a cap of 1000 and 900 bytes stored, a chunk of 300 adds 100 and ends the transfer.
    if (sink->cap > 0 && sink->body->size() + len > sink->cap) {
        sink->body->append(data, sink->cap - sink->body->size());
        sink->cut = true;
        return 0;  // stops the transfer (CURLE_WRITE_ERROR)
    }
    sink->body->append(data, len);
    return len;
}

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
    auto* headers = static_cast<std::map<std::string, std::string>*>(user);
    std::string line(data, size * n);
    auto colon = line.find(':');
    // libcurl hands over one header line per call, the status line included; that one, such as
    // "HTTP/1.1 200 OK", has no colon and is passed over.
    if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        std::string value = line.substr(colon + 1);
        // For "X-Extra: yes\r\n" the value starts as " yes\r\n", b is 1 and e is 3, so "yes" is
        // stored under "x-extra". A name that comes again overwrites the earlier value.
        auto b = value.find_first_not_of(" \t");
        auto e = value.find_last_not_of(" \t\r\n");
        (*headers)[name] = b == std::string::npos ? "" : value.substr(b, e - b + 1);
    }
    // Anything but the full size would make libcurl abort the transfer.
    return size * n;
}

bool scheme_allowed(std::string_view url) {
    auto starts = [&](std::string_view p) {
        if (url.size() < p.size()) return false;
        for (std::size_t i = 0; i < p.size(); ++i) {
            if (std::tolower(static_cast<unsigned char>(url[i])) != p[i]) return false;
        }
        return true;
    };
    return starts("http://") || starts("https://");
}

}  // namespace

std::string user_agent() { return "VELK-Node/" + std::string(VELK_VERSION); }

HttpResponse http_request(const HttpRequest& request) {
    HttpResponse response;
    if (!scheme_allowed(request.url)) {
        response.error = "only http and https URLs are fetched";
        return response;
    }
    CURL* curl = curl::easy_init();
    if (!curl) {
        response.error = "cannot create HTTP client" + (curl::ready() ? std::string() : ": " + curl::load_error());
        return response;
    }
    curl_slist* headers = nullptr;
    bool has_agent = false;
    for (const auto& [k, v] : request.headers) {
        std::string lower = k;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        // Header names are compared without regard to case, and an agent given by the caller
        // replaces the default one.
        if (lower == "user-agent") has_agent = true;
        headers = curl::slist_append(headers, (k + ": " + v).c_str());
    }
    // Without this curl would send "Expect: 100-continue" and wait on larger bodies.
    headers = curl::slist_append(headers, "Expect:");
    std::string agent = user_agent();

    curl::easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    // Limits libcurl itself to the two schemes, and the next option does the same for redirect
    // targets, which scheme_allowed never sees.
    curl::easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl::easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for time-outs, which would not suit a process with several
    // threads.
    curl::easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // libcurl reads a time-out of 0 as none, so zero and negative values are raised to 1 ms; 0.2 s
    // becomes 200. The limit covers the whole transfer, connecting included.
    long timeout_ms = static_cast<long>(std::max(0.001, request.timeout_s) * 1000.0);
    curl::easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms);
    curl::easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
    if (!has_agent) curl::easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
    curl::easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl::easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
    curl::easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl::easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    BodySink sink{&response.body, request.max_body_bytes};
    curl::easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl::easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl::easy_setopt(curl, CURLOPT_HEADERDATA, &response.headers);
    curl::easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    if (request.method == "GET") {
        curl::easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        curl::easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else {
        // Sends any other method with request.body; for GET and HEAD the body is ignored.
        curl::easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        // libcurl keeps this pointer instead of copying the bytes, so request.body must stay
        // unchanged until easy_perform returns. The explicit size below lets the body contain zero
        // bytes.
        curl::easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
        curl::easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }

    CURLcode rc = curl::easy_perform(curl);
    // A stop at the cap is no error: `error` stays empty and the real status is read, so ok() can
    // be true for a truncated body.
    if (rc == CURLE_WRITE_ERROR && sink.cut) {
        response.truncated = true;
        curl::easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    } else if (rc != CURLE_OK) {
        // The status is 0 even if a status line had arrived, but headers and body bytes received
        // before the failure stay in the response.
        response.error = curl::easy_strerror(rc);
        response.status = 0;
    } else {
        curl::easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    }
    // libcurl does not copy the header list, so it can be freed only after the transfer.
    curl::slist_free_all(headers);
    curl::easy_cleanup(curl);
    return response;
}

HttpResponse http_get(std::string_view url, double timeout_s, const std::map<std::string, std::string>& headers) {
    HttpRequest r;
    r.url = std::string(url);
    r.timeout_s = timeout_s;
    r.headers = headers;
    return http_request(r);
}

HttpResponse http_post_json(std::string_view url, std::string_view json_body, double timeout_s,
                            const std::map<std::string, std::string>& headers) {
    HttpRequest r;
    r.method = "POST";
    r.url = std::string(url);
    r.body = std::string(json_body);
    r.timeout_s = timeout_s;
    r.headers = headers;
    // A Content-Type entry from the caller is kept.
    if (!r.headers.count("Content-Type")) r.headers["Content-Type"] = "application/json";
    return http_request(r);
}

std::string url_decode(std::string_view s, bool plus_is_space) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Needs two hex digits after the '%': "%41" becomes 'A', while "%4" and "%zz" pass through
        // unchanged.
        if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
            // The decoded byte is not looked at again, so "%2B" yields a real '+' rather than a
            // blank, and "%2541" yields "%41".
            out.push_back(static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2])));
            i += 2;
        } else {
            out.push_back(plus_is_space && s[i] == '+' ? ' ' : s[i]);
        }
    }
    return out;
}

std::string url_encode(std::string_view s) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Works byte by byte and unsigned, so a UTF-8 character becomes one escape per byte and c >> 4
    // stays within the table. A blank becomes "%20", not '+'.
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

}  // namespace common
