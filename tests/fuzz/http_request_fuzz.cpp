// The request reader of the HTTP server, as the server's sessions drive it: the head judged as its bytes
// come, the body read to its framing (Content-Length, or chunked with its lines, extensions and trailers),
// requests following each other on one connection. Each input is read whole and again in two pieces split
// where its first byte says: both must come to the same requests and the same verdict, within the
// reader's caps. Then the route table's matcher over every path read.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/fuzz_target.h"
#include "velk/api/http_types.h"
#include "velk/api/request_reader.h"
#include "velk/api/route_table.h"

namespace {

using velk::api::RequestReader;

// What a connection's bytes came to: each request read (method, path, body), then the last verdict.
struct HttpFuzzOutcome {
    std::vector<std::string> requests;
    std::vector<std::string> paths;
    int refusal = 0;
    bool operator==(const HttpFuzzOutcome& o) const { return requests == o.requests && refusal == o.refusal; }
};

// Reads `text` in the pieces given, as a session does: every byte of a piece before the next is read.
HttpFuzzOutcome http_fuzz_read(std::string_view text, std::size_t cut) {
    const velk::api::RequestLimits limits;
    RequestReader reader(limits);
    HttpFuzzOutcome out;
    std::string pending;
    const std::string_view pieces[2] = {text.substr(0, cut), text.substr(cut)};
    for (const std::string_view piece : pieces) {
        pending.append(piece);
        std::string_view have = pending;
        while (true) {
            std::size_t used = 0;
            RequestReader::Step step = reader.read(have, used);
            if (used > have.size()) __builtin_trap();
            have.remove_prefix(used);
            if (step == RequestReader::Step::Head) {
                step = reader.begin_body();
                if (step == RequestReader::Step::NeedMore) continue;  // the body, from the bytes at hand
            }
            if (step == RequestReader::Step::Refused) {
                out.refusal = reader.refusal().status;
                if (out.refusal < 400 || out.refusal > 501) __builtin_trap();
                return out;
            }
            if (step == RequestReader::Step::NeedMore) {
                if (!have.empty()) __builtin_trap();  // the reader takes every byte it may need
                break;
            }
            const velk::api::Request& r = reader.request();
            if (r.body.size() > limits.body_limit || r.path.empty()) __builtin_trap();
            out.requests.push_back(r.method + " " + r.target + " " + std::to_string(r.headers.size()) + " " + r.body);
            out.paths.push_back(r.path);
            reader.reset();
        }
        pending = std::string(have);
    }
    return out;
}

}  // namespace

VELK_FUZZ_TARGET(http_request) {
    const auto text = velk_fuzz::as_text(data, size);
    const HttpFuzzOutcome whole = http_fuzz_read(text, text.size());
    const std::size_t cut = text.empty() ? 0 : static_cast<unsigned char>(text[0]) % (text.size() + 1);
    if (!(http_fuzz_read(text, cut) == whole)) __builtin_trap();
    for (const std::string& path : whole.paths) {
        for (const auto& spec : velk::api::route_table()) {
            std::map<std::string, std::string> params;
            const bool matched = velk::api::match_route_path(spec.path, path, params);
            if (matched != velk::api::route_path_matches(spec.path, path)) __builtin_trap();
        }
    }
    return 0;
}
