#pragma once
// The HTTP client every outside call goes through (libcurl): explicit time-out per call, the
// "VELK-Node/<version>" user agent, http and https only, redirects never change scheme. Thread-safe.

#include <map>
#include <string>
#include <string_view>

namespace common {

struct HttpResponse {
    long status = 0;      // 0 when no answer came (see error)
    std::string body;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string error;    // transport error text, empty on an answer
    bool ok() const { return error.empty() && status >= 200 && status < 300; }
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::string body;
    std::map<std::string, std::string> headers;
    double timeout_s = 10.0;
    bool follow_redirects = false;
};

std::string user_agent();  // "VELK-Node/1.5.7"

// Refuses (error set, status 0) any URL whose scheme is not http or https.
HttpResponse http_request(const HttpRequest& request);
HttpResponse http_get(std::string_view url, double timeout_s,
                      const std::map<std::string, std::string>& headers = {});
// POSTs `json_body` with Content-Type: application/json.
HttpResponse http_post_json(std::string_view url, std::string_view json_body, double timeout_s,
                            const std::map<std::string, std::string>& headers = {});

// Percent-encodes a query-string component.
std::string url_encode(std::string_view s);

}  // namespace common
