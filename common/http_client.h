#pragma once
// The HTTP client every outside call goes through (libcurl): explicit time-out per call, the
// "VELK-Node/<version>" user agent, http and https only, redirects never change scheme. Thread-safe.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace common {

struct HttpResponse {
    long status = 0;      // 0 when no answer came (see error)
    std::string body;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string error;    // transport error text, empty on an answer
    bool truncated = false;  // the body reached HttpRequest::max_body_bytes and the transfer was stopped there
    bool ok() const { return error.empty() && status >= 200 && status < 300; }
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::string body;
    std::map<std::string, std::string> headers;
    double timeout_s = 10.0;
    bool follow_redirects = false;
    // > 0: the body is cut off at this many bytes and the transfer stopped (`truncated` set, no error), so
    // an oversized answer from outside never fills memory.
    std::size_t max_body_bytes = 0;
};

std::string user_agent();  // "VELK-Node/1.5.7"

// Refuses (error set, status 0) any URL whose scheme is not http or https.
HttpResponse http_request(const HttpRequest& request);
HttpResponse http_get(std::string_view url, double timeout_s,
                      const std::map<std::string, std::string>& headers = {});
// POSTs `json_body` with Content-Type: application/json.
HttpResponse http_post_json(std::string_view url, std::string_view json_body, double timeout_s,
                            const std::map<std::string, std::string>& headers = {});

// A download streamed to a file with a byte cap. Nothing is written (the file is not even created) when the
// answer is not 2xx or announces a Content-Length above the cap; a body that grows past the cap is cut off
// and its file removed. `progress(received, total)` runs after each chunk (total -1 when unknown).
struct DownloadOptions {
    double timeout_s = 120.0;
    int64_t max_bytes = 0;  // 0: no cap
    std::map<std::string, std::string> headers;
    std::function<void(int64_t received, int64_t total)> progress;
};

struct DownloadResult {
    long status = 0;
    int64_t bytes = 0;            // bytes written
    int64_t content_length = -1;  // as announced, -1 when not
    bool too_large = false;       // refused by the cap (announced or received)
    std::string error;            // empty on a complete 2xx download
    bool ok() const { return error.empty(); }
};

DownloadResult http_download(std::string_view url, const std::filesystem::path& dest,
                             const DownloadOptions& options);

// Percent-encodes a query-string component.
std::string url_encode(std::string_view s);
// Percent-decoding (with `plus_is_space`, '+' is a blank as in query strings); bad escapes are kept as they stand.
std::string url_decode(std::string_view s, bool plus_is_space = true);

}  // namespace common
