// The request reader's vocabulary: the methods it knows, and the texts of its refusals.

#include <array>
#include <string_view>

#include "velk/api/request_head.h"
#include "velk/api/request_reader.h"

namespace velk::api {

namespace {

// The size is fixed at 9: an extra name would not compile unless it is raised, and a removed one
// would leave an empty entry that matches an empty method. CONNECT is known here, yet take_head()
// refuses it.
constexpr std::array<std::string_view, 9> kKnownMethods = {"GET",     "HEAD",    "POST",  "PUT",  "DELETE",
                                                           "CONNECT", "OPTIONS", "TRACE", "PATCH"};

}  // namespace

// Exact, case-sensitive comparison, so "get" is unknown.
bool is_known_request_method(std::string_view method) {
    for (std::string_view m : kKnownMethods)
        if (m == method) return true;
    return false;
}

namespace reader_text {
// The header's extern declarations give these constants external linkage; without them a const at
// namespace scope stays private to its source file.
const char* const kBadRequest = "Bad request";
// Left open on purpose: read() appends the limit and ")", giving "(max 100)" by default.
const char* const kTooManyFields = "Too many header fields (max ";
const char* const kFolded = "Folded header lines are not accepted";
const char* const kHeadTooLarge = "Request header fields too large";
const char* const kTargetTooLong = "Request target too long";
const char* const kNotImplemented = "Method not implemented";
const char* const kNoHost = "Host header required";
const char* const kTwoHosts = "Only one Host header is accepted";
const char* const kBadHost = "Invalid Host header";
const char* const kBadTarget = "Invalid request target";
const char* const kBadLength = "Invalid Content-Length";
const char* const kBadChunk = "Malformed chunked body";
const char* const kChunkLineTooLong = "Chunk line too long";
const char* const kExtensionsTooLong = "Chunk extensions too long";
const char* const kTrailerTooLarge = "Trailer fields too large";
}  // namespace reader_text

}  // namespace velk::api
