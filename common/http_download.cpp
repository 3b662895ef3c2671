// Streamed downloads with a byte cap (release archives), beside the buffered client.

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "common/curl_library.h"
#include "common/http_client.h"
#include "common/settings_registry.h"

namespace common {
namespace {
// Before main, while one thread runs: libcurl reads the variable when it starts.
const bool tls_key_log_withheld = (withhold_tls_key_log(), true);
}  // namespace
namespace {

bool http_url(std::string_view url) {
    std::string head(url.substr(0, 8));
    std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
    return head.rfind("http://", 0) == 0 || head.rfind("https://", 0) == 0;
}

// State shared by http_download and the two callbacks. The pointers are borrowed from that call's
// frame, so they hold only while it runs. A null file also means that no body has been accepted
// yet.
struct Sink {
    CURL* curl = nullptr;
    const std::filesystem::path* dest = nullptr;
    const DownloadOptions* options = nullptr;
    DownloadResult* result = nullptr;
    std::FILE* file = nullptr;
    bool refused = false;  // stopped on purpose (cap or error status), not a transport fault
};

// Runs once per header line. Returning any count other than the one received would make libcurl
// abort the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
    auto* sink = static_cast<Sink*>(user);
    std::string line(data, size * n);
    auto colon = line.find(':');
    if (colon == std::string::npos) {
        // A new status line (after a 100 Continue or a redirect) starts a new set of headers.
        if (line.rfind("HTTP/", 0) == 0) sink->result->content_length = -1;
        return size * n;
    }
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    if (name == "content-length") {
        // stoll skips the space after the colon and stops at the line end. It throws on text
        // without a number or out of range, and the length then counts as unknown (-1).
        try {
            sink->result->content_length = std::stoll(line.substr(colon + 1));
        } catch (const std::exception&) {
            sink->result->content_length = -1;
        }
    }
    return size * n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
    auto* sink = static_cast<Sink*>(user);
    DownloadResult& r = *sink->result;
    const std::size_t len = size * n;
    // The first chunk decides whether dest is opened at all, so the body of an error answer is
    // never written there.
    if (!sink->file) {
        long status = 0;
        curl::easy_getinfo(sink->curl, CURLINFO_RESPONSE_CODE, &status);
        if (status < 200 || status >= 300) {
            sink->refused = true;
            r.error = "HTTP " + std::to_string(status);
            return 0;
        }
        const int64_t cap = sink->options->max_bytes;
        // An unknown length of -1 never exceeds the cap, so such a body is limited only by the
        // running count below.
        if (cap > 0 && r.content_length > cap) {
            sink->refused = true;
            r.too_large = true;
            r.error = "Download too large: " + std::to_string(r.content_length) + " bytes (max " + std::to_string(cap) + ")";
            return 0;
        }
        sink->file = std::fopen(sink->dest->c_str(), "wb");
        if (!sink->file) {
            sink->refused = true;
            r.error = "cannot write " + sink->dest->string();
            return 0;
        }
    }
    const int64_t cap = sink->options->max_bytes;
    // Checked before writing: with a cap of 100 and 90 bytes stored, a chunk of 20 is refused
    // whole, while one of 10 still fits. A cap of zero or less means no limit.
    if (cap > 0 && r.bytes + static_cast<int64_t>(len) > cap) {
        sink->refused = true;
        r.too_large = true;
        r.error = "Download too large: " + std::to_string(r.bytes + static_cast<int64_t>(len)) + " bytes (max " +
                  std::to_string(cap) + ")";
        return 0;
    }
    if (std::fwrite(data, 1, len, sink->file) != len) {
        sink->refused = true;
        r.error = "cannot write " + sink->dest->string();
        return 0;
    }
    r.bytes += static_cast<int64_t>(len);
    if (sink->options->progress) sink->options->progress(r.bytes, r.content_length);
    return len;
}

}  // namespace

// Failures are reported through result.error, which stays empty on success. The callbacks fill the
// result during easy_perform; the steps after it settle the error, close the file and remove it on
// failure.
DownloadResult http_download(std::string_view url, const std::filesystem::path& dest, const DownloadOptions& options) {
    DownloadResult result;
    if (!http_url(url)) {
        result.error = "only http and https URLs are fetched";
        return result;
    }
    CURL* curl = curl::easy_init();
    if (!curl) {
        result.error = "cannot create HTTP client" + (curl::ready() ? std::string() : ": " + curl::load_error());
        return result;
    }
    curl_slist* headers = nullptr;
    // slist_append copies the text, so the temporary string may go, but libcurl uses the list
    // itself until the transfer ends.
    for (const auto& [k, v] : options.headers) headers = curl::slist_append(headers, (k + ": " + v).c_str());
    const std::string agent = user_agent();
    const std::string target(url);
    Sink sink;
    sink.curl = curl;
    sink.dest = &dest;
    sink.options = &options;
    sink.result = &result;

    // At least 1 ms, because libcurl takes 0 as no timeout. 2.5 s gives 2500; connecting gets the
    // same limit, but at most 15000.
    const long timeout_ms = static_cast<long>(std::max(0.001, options.timeout_s) * 1000.0);
    curl::easy_setopt(curl, CURLOPT_URL, target.c_str());
    curl::easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // http_url saw only the first address, so redirect targets are restricted here.
    curl::easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl::easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl::easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms);
    curl::easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, std::min(timeout_ms, 15000L));
    curl::easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
    curl::easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl::easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl::easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl::easy_setopt(curl, CURLOPT_BUFFERSIZE, 65536L);
    curl::easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl::easy_setopt(curl, CURLOPT_HEADERDATA, &sink);
    curl::easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl::easy_setopt(curl, CURLOPT_WRITEDATA, &sink);

    const CURLcode rc = curl::easy_perform(curl);
    curl::easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    // A refusal makes libcurl report a write error, so the callback's more exact message is kept.
    if (rc != CURLE_OK && !sink.refused) result.error = curl::easy_strerror(rc);
    if (rc == CURLE_OK && !sink.file && result.error.empty()) {
        // An empty body: still a complete answer when the status says so.
        if (result.status < 200 || result.status >= 300) {
            result.error = "HTTP " + std::to_string(result.status);
        } else if ((sink.file = std::fopen(dest.c_str(), "wb")) == nullptr) {
            result.error = "cannot write " + dest.string();
        }
    }
    // fclose flushes buffered data, so a full disk may show only here.
    if (sink.file && std::fclose(sink.file) != 0 && result.error.empty()) result.error = "cannot write " + dest.string();
    if (!result.error.empty()) {
        std::error_code ec;
        // The error_code form does not throw when there is no file to remove.
        std::filesystem::remove(dest, ec);
        result.bytes = 0;
    }
    curl::slist_free_all(headers);
    curl::easy_cleanup(curl);
    return result;
}

}  // namespace common
