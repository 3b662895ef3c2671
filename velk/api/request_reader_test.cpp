// The request reader on its own, fed bytes as a connection would be: what it reads, what it refuses, and
// how far into an endless request it gets before refusing it (its caps bound what it keeps).

#include "velk/api/request_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace velk::api {
namespace {

using namespace std::string_literals;
using Step = RequestReader::Step;

// Everything is copied out of the reader, because reader_test_run destroys its reader on return
// and the pipelining test resets its own between requests. The three head flags stay false when a
// request is refused before its head is complete.
struct ReaderRun {
    Step step = Step::NeedMore;
    int status = 0;
    std::string detail;
    Request request;
    bool head_only = false;
    bool keep_alive = false;
    bool expects_continue = false;
    std::size_t used = 0;  // bytes taken when the reader reached its verdict
};

// Feeds `bytes` in pieces of `piece` bytes, the body begun as soon as the head is read, until a verdict.
ReaderRun reader_test_feed(RequestReader& reader, const std::string& bytes, std::size_t piece = 7) {
    ReaderRun run;
    std::size_t at = 0;
    while (at < bytes.size()) {
        // substr clamps at the end of `bytes`, so the last piece may be shorter than `piece`;
        // bytes the reader left untaken are offered again at the front of the next piece.
        const std::string_view in = std::string_view(bytes).substr(at, piece);
        std::size_t used = 0;
        run.step = reader.read(in, used);
        // The reader may stop inside a piece, at the end of the head or of the request, so the
        // position moves by what it took and not by the piece size.
        at += used;
        if (run.step == Step::Head) {
            // The flags are sampled between Head and begin_body, the one point in the loop where
            // the head is known to be complete and the body is not yet begun.
            run.head_only = reader.head_only();
            run.keep_alive = reader.keep_alive();
            run.expects_continue = reader.expects_continue();
            // The step of begin_body replaces Head, so its verdict ends the loop at once. A GET
            // without a body has to become Whole here, since its last byte is already taken and
            // the loop would not call the reader again.
            run.step = reader.begin_body();
        }
        if (run.step == Step::Whole || run.step == Step::Refused) break;
        if (used == 0 && in.size() > 0 && run.step == Step::NeedMore) ADD_FAILURE() << "no progress at " << at;
    }
    run.used = at;
    run.status = reader.refusal().status;
    run.detail = reader.refusal().detail;
    run.request = reader.request();
    return run;
}

// A fresh reader per request keeps cases apart. The default of 7 cuts through tokens and line
// ends: "GET /x HTTP/1.1" arrives as "GET /x ", "HTTP/1." and then a piece starting with "1".
ReaderRun reader_test_run(const std::string& bytes, std::size_t piece = 7) {
    RequestReader reader;
    return reader_test_feed(reader, bytes, piece);
}

// Ends with the empty line that closes the head, so whatever a test appends begins at the first
// chunk-size line.
const std::string kChunkedHead = "POST /x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";

TEST(RequestReaderTest, RequestsAreReadAndRefusedByRule) {
    struct Case {
        const char* name;
        std::string bytes;
        int status;          // 0: read whole
        std::string detail;  // of the refusal, or the body when read whole
    };
    // The slash counts towards the target: 1 + 8191 is 8192 bytes, which must be read. The case
    // that appends one more 'a' reaches 8193 and must get 414.
    const std::string big_target = "/" + std::string(8191, 'a');
    const std::vector<Case> cases = {
        // Chunked bodies: every line judged; trailers judged and dropped.
        {"chunks with extensions", kChunkedHead + "3;a=b;c\r\nabc\r\n2 ; q=\"x\\\"y\"\r\nde\r\n0\r\n\r\n", 0, "abcde"},
        {"a trailer field, dropped", kChunkedHead + "3\r\nabc\r\n0\r\nX-T: 1\r\n\r\n", 0, "abc"},
        {"upper-case hex and leading zeros", kChunkedHead + "000A\r\n0123456789\r\n0\r\n\r\n", 0, "0123456789"},
        {"bare LF after a chunk size", kChunkedHead + "3\nabc\r\n0\r\n\r\n", 400, "Malformed chunked body"},
        {"bare LF after chunk data", kChunkedHead + "3\r\nabc\n0\r\n\r\n", 400, "Malformed chunked body"},
        {"bare LF ending the trailer", kChunkedHead + "0\r\n\n", 400, "Malformed chunked body"},
        {"a bare CR in a chunk line", kChunkedHead + "3\rX", 400, "Malformed chunked body"},
        {"data longer than its size", kChunkedHead + "3\r\nabcd\r\n0\r\n\r\n", 400, "Malformed chunked body"},
        {"a space before the line end", kChunkedHead + "3 \r\nabc\r\n0\r\n\r\n", 400, "Malformed chunked body"},
        {"an extension without a name", kChunkedHead + "3;=b\r\nabc\r\n0\r\n\r\n", 400, "Malformed chunked body"},
        {"a size with a sign", kChunkedHead + "+3\r\nabc\r\n0\r\n\r\n", 400, "Malformed chunked body"},
        {"a folded trailer line", kChunkedHead + "0\r\nX-T: 1\r\n 2\r\n\r\n", 400, "Malformed chunked body"},
        {"a trailer line without a colon", kChunkedHead + "0\r\nX-T 1\r\n\r\n", 400, "Malformed chunked body"},
        {"a size past every limit", kChunkedHead + "fffffffffffffffffffffff\r\n", 413, "Payload too large. Max 1 MB."},
        {"a size one past the limit", kChunkedHead + "100001\r\n", 413, "Payload too large. Max 1 MB."},
        {"a trailer name of 65,534 bytes", kChunkedHead + "0\r\n" + std::string(65534, 'n') + ": v\r\n\r\n", 400,
         "Trailer fields too large"},
        {"a trailer value of 65,534 bytes", kChunkedHead + "0\r\nX-T: " + std::string(65534, 'v') + "\r\n\r\n", 400,
         "Trailer fields too large"},
        {"many small trailer lines", kChunkedHead + "0\r\n" + [] {
             std::string t;
             // "T0: v" with its CRLF is 7 bytes and "T1999: v" is 10, so no line is long in
             // itself. Together they make 10*7 + 90*8 + 900*9 + 1000*10 = 18,890 bytes, which only
             // a limit across lines can refuse.
             for (int i = 0; i < 2000; ++i) t += "T" + std::to_string(i) + ": v\r\n";
             return t;
         }() + "\r\n",
         400, "Trailer fields too large"},
        {"a finished 8 MiB extension", kChunkedHead + "3;e=" + std::string(8 << 20, 'x') + "\r\nabc\r\n0\r\n\r\n", 400,
         "Chunk line too long"},
        {"extensions over their total in lines under the cap", kChunkedHead + [] {
             std::string t;
             // Each line carries 4003 extension bytes (";e=" and 4000 x's) and each chunk one byte
             // of data. Six of them add up to 24,018 extension bytes for a body of 6 bytes, so the
             // extension total has to decide, not a body or line limit.
             for (int i = 0; i < 6; ++i) t += "1;e=" + std::string(4000, 'x') + "\r\nz\r\n";
             return t;
         }() + "0\r\n\r\n",
         400, "Chunk extensions too long"},
        // The request line and Host.
        {"no Host in HTTP/1.1", "GET /x HTTP/1.1\r\n\r\n", 400, "Host header required"},
        {"two Host fields", "GET /x HTTP/1.1\r\nHost: a\r\nHost: a\r\n\r\n", 400, "Only one Host header is accepted"},
        {"two Host fields in HTTP/1.0", "GET /x HTTP/1.0\r\nHost: a\r\nHost: b\r\n\r\n", 400,
         "Only one Host header is accepted"},
        {"a Host with a space", "GET /x HTTP/1.1\r\nHost: a b\r\n\r\n", 400, "Invalid Host header"},
        {"a Host list with a space", "GET /x HTTP/1.1\r\nHost: a, b\r\n\r\n", 400, "Invalid Host header"},
        {"a reg-name with a comma (a sub-delim)", "GET /x HTTP/1.1\r\nHost: a,b\r\n\r\n", 0, ""},
        {"an empty Host (a URI without an authority)", "GET /x HTTP/1.1\r\nHost:\r\n\r\n", 0, ""},
        {"a Host with user information", "GET /x HTTP/1.1\r\nHost: u@h\r\n\r\n", 400, "Invalid Host header"},
        {"a Host port past 65535 (the grammar's port is any digits)", "GET /x HTTP/1.1\r\nHost: h:65536\r\n\r\n", 0, ""},
        {"a Host port with a letter", "GET /x HTTP/1.1\r\nHost: h:80a\r\n\r\n", 400, "Invalid Host header"},
        {"an IPv6 Host with a port", "GET /x HTTP/1.1\r\nHost: [::1]:8090\r\n\r\n", 0, ""},
        {"HTTP/1.0 without Host", "GET /x HTTP/1.0\r\n\r\n", 0, ""},
        {"a target at its cap", "GET " + big_target + " HTTP/1.1\r\nHost: h\r\n\r\n", 0, ""},
        {"a target one past its cap", "GET " + big_target + "a HTTP/1.1\r\nHost: h\r\n\r\n", 414,
         "Request target too long"},
        {"a target of 70,000 bytes", "GET /" + std::string(70000, 'a') + " HTTP/1.1\r\nHost: h\r\n\r\n", 414,
         "Request target too long"},
        {"an ftp target", "GET ftp://h/x HTTP/1.1\r\nHost: h\r\n\r\n", 400, "Invalid request target"},
        {"an absolute target without a host", "GET http:///x HTTP/1.1\r\nHost: h\r\n\r\n", 400,
         "Invalid request target"},
        {"a target that is no path", "GET x/y HTTP/1.1\r\nHost: h\r\n\r\n", 400, "Invalid request target"},
        {"an asterisk for GET", "GET * HTTP/1.1\r\nHost: h\r\n\r\n", 400, "Invalid request target"},
        {"two empty lines before the request line", "\r\n\r\nGET /x HTTP/1.1\r\nHost: h\r\n\r\n", 400, "Bad request"},
        {"a bare LF before the request line", "\nGET /x HTTP/1.1\r\nHost: h\r\n\r\n", 400, "Bad request"},
        {"HTTP/1.10", "GET /x HTTP/1.10\r\nHost: h\r\n\r\n", 400, "Bad request"},
        {"HTTP/2.0", "GET /x HTTP/2.0\r\nHost: h\r\n\r\n", 400, "Bad request"},
        {"a method of 10,000 bytes", std::string(10000, 'M') + " /x HTTP/1.1\r\nHost: h\r\n\r\n", 501,
         "Method not implemented"},
        {"a method one past the longest", "OPTIONSX /x HTTP/1.1\r\nHost: h\r\n\r\n", 501, "Method not implemented"},
        {"an unknown short method", "BREW /x HTTP/1.1\r\nHost: h\r\n\r\n", 501, "Method not implemented"},
        {"a method in lower case", "get /x HTTP/1.1\r\nHost: h\r\n\r\n", 501, "Method not implemented"},
        {"CONNECT", "CONNECT h:443 HTTP/1.1\r\nHost: h:443\r\n\r\n", 501, "Method not implemented"},
        // Content-Length: one field of digits.
        {"a Content-Length list", "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 3, 3\r\n\r\nabc", 400,
         "Invalid Content-Length"},
        {"two Content-Length fields", "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\nabc",
         400, "Invalid Content-Length"},
        {"a signed Content-Length", "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: +3\r\n\r\nabc", 400,
         "Invalid Content-Length"},
        {"a Content-Length of 25 digits", "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::string(25, '9') +
         "\r\n\r\n", 413, "Payload too large. Max 1 MB."},
        {"a Content-Length of 19 zeros and a small value", "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: " +
         std::string(19, '0') + "3\r\n\r\nabc", 0, "abc"},
        {"a Content-Length of 40 zeros and a small value", "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: " +
         std::string(40, '0') + "3\r\n\r\nabc", 0, "abc"},
        {"a Content-Length one past 2^64", "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 18446744073709551616\r\n\r\n",
         413, "Payload too large. Max 1 MB."},
        {"a Content-Length of 2^64 - 1 after zeros", "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 00018446744073709551615\r\n\r\n",
         413, "Payload too large. Max 1 MB."},
        {"a Content-Length body", "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length:  3 \r\n\r\nabc", 0, "abc"},
    };
    for (const Case& c : cases) {
        // The first size, 1,048,576 bytes, can offer every case but the 8 MiB one in a single
        // piece; the second splits them across many reads, and the verdict must not depend on it.
        for (std::size_t piece : {std::size_t{1} << 20, std::size_t{7}}) {
            if (piece == 7 && c.bytes.size() > 200000) continue;
            const ReaderRun run = reader_test_run(c.bytes, piece);
            if (c.status == 0) {
                EXPECT_EQ(run.step, Step::Whole) << c.name << ": " << run.status << " " << run.detail;
                // For a case with status 0, `detail` holds the body, so chunk framing, extensions
                // and trailers must have left no trace in it.
                EXPECT_EQ(run.request.body, c.detail) << c.name;
            } else {
                EXPECT_EQ(run.step, Step::Refused) << c.name;
                EXPECT_EQ(run.status, c.status) << c.name;
                // Several refusals share status 400, so the text is what shows which rule was
                // broken. It is compared exactly, and rewording a refusal in the reader means
                // changing this table.
                EXPECT_EQ(run.detail, c.detail) << c.name;
            }
        }
    }
}

// Endless requests are refused at the byte that passes a cap: what the reader has taken by then is
// bounded by the cap, however much more would come.
TEST(RequestReaderTest, EndlessPartsAreRefusedAtTheirCaps) {
    // `prefix` brings the reader into the part under test and `filler` is then repeated, so the
    // request never completes by itself and has to be refused.
    struct Case {
        const char* name;
        std::string prefix;
        char filler;
        std::size_t cap;  // refused within this many bytes of the filler
        int status;
    };
    const RequestLimits limits;
    // In the data case the size 100000 is hex for 1,048,576, exactly the body limit, so the size
    // line is accepted and the chunk can be filled. The byte after it stands where a CR must be;
    // that gives body_limit + 1 and a 400 for malformed framing, not a 413.
    const std::vector<Case> cases = {
        {"a chunk size of zeros", kChunkedHead, '0', ChunkedBodyDecoder::kLineCap, 400},
        {"a chunk extension", kChunkedHead + "5;e=", 'x', ChunkedBodyDecoder::kLineCap, 400},
        {"a quoted chunk extension", kChunkedHead + "5;e=\"", 'x', ChunkedBodyDecoder::kLineCap, 400},
        {"spaces before an extension", kChunkedHead + "5", ' ', ChunkedBodyDecoder::kLineCap, 400},
        {"a trailer value", kChunkedHead + "0\r\nX-T: ", 'v', ChunkedBodyDecoder::kTrailerCap, 400},
        {"a trailer name", kChunkedHead + "0\r\n", 'n', ChunkedBodyDecoder::kTrailerCap, 400},
        {"a chunk's data", kChunkedHead + "100000\r\n", 'd', limits.body_limit + 1, 400},
        {"a header value", "GET /x HTTP/1.1\r\nHost: h\r\nX-A: ", 'v', limits.header_limit, 431},
        {"a target", "GET /", 'a', limits.target_limit, 414},
        {"a method", "", 'M', kLongestRequestMethod + 1, 501},
    };
    for (const Case& c : cases) {
        RequestReader reader;
        const std::string piece(1, c.filler);  // one byte at a time, so `taken` is exact
        std::size_t used = 0;
        Step step = Step::NeedMore;
        // read may take only part of what is left, for instance up to the end of the head, so the
        // rest is offered again after dropping `used` bytes. The method case has an empty prefix:
        // the loop is skipped and `step` keeps its starting NeedMore.
        for (std::string_view rest = c.prefix; !rest.empty() && step == Step::NeedMore; rest.remove_prefix(used)) {
            step = reader.read(rest, used);
            if (step == Step::Head) step = reader.begin_body();
        }
        // The prefix alone must leave the request open; a refusal before the filler would make
        // `taken` say nothing about the cap.
        ASSERT_EQ(step, Step::NeedMore) << c.name;
        std::size_t taken = 0;
        // Sixteen times the largest cap: the data case fills its chunk first and then finds no CRLF.
        while (step == Step::NeedMore && taken < 16 * limits.body_limit) {
            step = reader.read(piece, used);
            taken += used;
        }
        EXPECT_EQ(step, Step::Refused) << c.name;
        EXPECT_EQ(reader.refusal().status, c.status) << c.name;
        // The refusal may come on the byte after the cap, hence + 1. It can also come earlier,
        // because prefix bytes such as the "/" of a target or the "5;e=" of a chunk line already
        // count, so this is an upper bound and not an equality.
        EXPECT_LE(taken, c.cap + 1) << c.name;
    }
}

// Each line goes out with the same Host field, so the differences come from the request line: an
// absolute target is cut down to its path and query, a missing path becomes "/", and HEAD turns
// into GET with head_only set.
TEST(RequestReaderTest, RequestLineFormsAreReadAsTheirPath) {
    struct Case {
        std::string line;
        std::string method, target, path;
        bool head_only, keep_alive, expects_continue;
    };
    const std::vector<Case> cases = {
        {"GET http://h:8090/health?x=1 HTTP/1.1", "GET", "/health?x=1", "/health", false, true, false},
        {"GET HTTPS://h HTTP/1.1", "GET", "/", "/", false, true, false},
        {"GET http://h?x=1 HTTP/1.1", "GET", "/?x=1", "/", false, true, false},
        {"HEAD /health HTTP/1.1", "GET", "/health", "/health", true, true, false},
        {"OPTIONS * HTTP/1.1", "OPTIONS", "*", "*", false, true, false},
        {"GET /x HTTP/1.2", "GET", "/x", "/x", false, true, false},
        {"GET /x HTTP/1.0", "GET", "/x", "/x", false, false, false},
    };
    for (const Case& c : cases) {
        const ReaderRun run = reader_test_run(c.line + "\r\nHost: h\r\n\r\n");
        ASSERT_EQ(run.step, Step::Whole) << c.line << ": " << run.detail;
        EXPECT_EQ(run.request.method, c.method) << c.line;
        EXPECT_EQ(run.request.target, c.target) << c.line;
        EXPECT_EQ(run.request.path, c.path) << c.line;
        EXPECT_EQ(run.head_only, c.head_only) << c.line;
        // No Connection field is sent, so the version sets the default: HTTP/1.1 and 1.2 keep the
        // connection, HTTP/1.0 does not.
        EXPECT_EQ(run.keep_alive, c.keep_alive) << c.line;
    }
    // Expect means something in HTTP/1.1 only, and only with a body to come.
    const std::string expect = "\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\nab";
    EXPECT_TRUE(reader_test_run("POST /x HTTP/1.1" + expect).expects_continue);
    EXPECT_FALSE(reader_test_run("POST /x HTTP/1.0" + expect).expects_continue);
    // There is no Content-Length and no chunked coding, so no body is to come and Expect is
    // ignored.
    EXPECT_FALSE(reader_test_run("GET /x HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\n\r\n").expects_continue);
}

// One reader reads a connection's requests in turn: the bytes after one request's end are the next one's,
// a single empty line before a request line is skipped, and trailers never reach the fields.
TEST(RequestReaderTest, PipelinedRequestsFollowEachOther) {
    // The trailer "Host: evil" would change or double the Host field if trailers were merged into
    // the fields. The CRLF in front of GET /two is the single empty line to be skipped, and it
    // counts among the second request's bytes.
    const std::string bytes = kChunkedHead + "3\r\nabc\r\n0\r\nHost: evil\r\n\r\n" + "\r\nGET /two HTTP/1.1\r\nHost: h\r\n\r\n" +
                              "POST /three HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\nxy";
    RequestReader reader;
    std::string_view rest = bytes;
    std::vector<std::string> seen;
    for (int i = 0; i < 3; ++i) {
        const ReaderRun run = reader_test_feed(reader, std::string(rest), 5);
        // ASSERT_EQ stops the test here, because without a finished request `used` does not mark a
        // request's end and the later rounds would start in the wrong place.
        ASSERT_EQ(run.step, Step::Whole) << i << ": " << run.detail;
        EXPECT_EQ(run.request.header("host"), "h") << i;
        seen.push_back(run.request.path + ":" + run.request.body);
        // The first request takes 82 bytes, 57 of head and 25 of chunks and trailer, which leaves
        // `rest` at the empty line before GET /two.
        rest.remove_prefix(run.used);
        reader.reset();
    }
    // The last body ends by its Content-Length of 2, so the three requests account for the whole
    // string and nothing may be left over.
    EXPECT_TRUE(rest.empty());
    EXPECT_EQ(seen, (std::vector<std::string>{"/x:abc", "/two:", "/three:xy"}));
}

}  // namespace
}  // namespace velk::api

namespace velk::api {
namespace {

// Every cap counts what its comment says it counts: a request at the cap, and one byte (or one field) under
// it, is read; one past it is refused with the cap's own answer.
TEST(RequestReaderTest, CapsHoldAtTheirBoundary) {
    const RequestLimits limits;
    // A chunked body whose one chunk-size line (size and extensions, without its CRLF) is `n` bytes long.
    auto chunk_line_of = [](std::size_t n) {
        // "1;e=" takes 4 bytes of the line, so n - 4 x's fill it up; n = 10 gives "1;e=xxxxxx".
        // `n` must be at least 4 or the subtraction wraps.
        return kChunkedHead + "1;e=" + std::string(n - 4, 'x') + "\r\nz\r\n0\r\n\r\n";
    };
    // A chunked body whose lines carry `n` extension bytes in all, in lines well under the line cap.
    auto extensions_of = [](std::size_t n) {
        std::string body;
        for (std::size_t left = n; left > 0;) {
            // At most 4000 extension bytes go on one line, which with the size digit makes 4001,
            // so the line cap stays out of play.
            const std::size_t here = std::min<std::size_t>(left, 4000);
            // ";e=" counts as 3 extension bytes and the digit before it does not. For n = 9000 the
            // lines carry 4000, 4000 and 1000, that is 3997, 3997 and 997 x's. What is left for
            // the last line must be at least 3, or here - 3 wraps.
            body += "1;e=" + std::string(here - 3, 'x') + "\r\nz\r\n";
            left -= here;
        }
        return kChunkedHead + body + "0\r\n\r\n";
    };
    // A trailer section of `n` bytes, its line ends and final CRLF included.
    auto trailer_of = [](std::size_t n) { return kChunkedHead + "0\r\nX: " + std::string(n - 7, 'v') + "\r\n\r\n"; };
    // A head of `n` bytes in all (request line, fields, the empty line that ends it).
    auto head_of = [](std::size_t n) {
        const std::string start = "GET /x HTTP/1.1\r\nHost: h\r\nX-A: ";
        // `start` is 31 bytes and the closing CRLFs are 4, so n = 100 gets 65 v's.
        return start + std::string(n - start.size() - 4, 'v') + "\r\n\r\n";
    };
    // A head with `n` field lines (Host among them).
    auto fields_of = [](std::size_t n) {
        std::string r = "GET /x HTTP/1.1\r\nHost: h\r\n";
        // Counting starts at 1 because Host is the first field: n = 3 gives Host, X-1 and X-2.
        for (std::size_t i = 1; i < n; ++i) r += "X-" + std::to_string(i) + ": v\r\n";
        return r + "\r\n";
    };
    auto target_of = [](std::size_t n) { return "GET /" + std::string(n - 1, 't') + " HTTP/1.1\r\nHost: h\r\n\r\n"; };
    auto length_of = [](std::size_t n) {
        return "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(n) + "\r\n\r\n" + std::string(n, 'b');
    };
    auto chunk_data_of = [](std::size_t n) {
        char size[32];
        // Chunk sizes are hex, so the limit of 1,048,576 is written "100000" and one past it
        // "100001".
        std::snprintf(size, sizeof size, "%zx", n);
        return kChunkedHead + size + "\r\n" + std::string(n, 'b') + "\r\n0\r\n\r\n";
    };
    struct Case {
        const char* name;
        std::function<std::string(std::size_t)> make;
        std::size_t cap;
        int status;  // of the request one past the cap
        std::string detail;
    };
    // Some of the texts state a limit in words (100 fields, 1 MB), so they have to change along
    // with the limits.
    const std::vector<Case> cases = {
        {"a chunk-size line", chunk_line_of, ChunkedBodyDecoder::kLineCap, 400, "Chunk line too long"},
        {"the extensions of a body", extensions_of, ChunkedBodyDecoder::kExtensionCap, 400, "Chunk extensions too long"},
        {"the trailer section", trailer_of, ChunkedBodyDecoder::kTrailerCap, 400, "Trailer fields too large"},
        {"the head", head_of, limits.header_limit, 431, "Request header fields too large"},
        {"the field lines", fields_of, limits.max_header_fields, 431, "Too many header fields (max 100)"},
        {"the target", target_of, limits.target_limit, 414, "Request target too long"},
        {"a Content-Length body", length_of, limits.body_limit, 413, "Payload too large. Max 1 MB."},
        {"a chunk's data", chunk_data_of, limits.body_limit, 413, "Payload too large. Max 1 MB."},
    };
    for (const Case& c : cases) {
        for (std::size_t n : {c.cap - 1, c.cap}) {
            const ReaderRun run = reader_test_run(c.make(n), 1 << 20);
            EXPECT_EQ(run.step, Step::Whole) << c.name << " of " << n << ": " << run.status << " " << run.detail;
        }
        const ReaderRun past = reader_test_run(c.make(c.cap + 1), 1 << 20);
        EXPECT_EQ(past.step, Step::Refused) << c.name << " of " << c.cap + 1;
        EXPECT_EQ(past.status, c.status) << c.name;
        // The chunk line, extension and trailer caps share 400 and the head and field caps share
        // 431, so the detail proves that the intended cap was the one reached.
        EXPECT_EQ(past.detail, c.detail) << c.name;
    }
}

// Host values as RFC 3986 writes a host and port, both ways: what its grammar allows is read (in a Host
// field and as an absolute target's authority), what it does not is refused.
TEST(RequestReaderTest, HostIsJudgedByTheUriGrammar) {
    struct Case {
        const char* host;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"example.com", true},        {"EXAMPLE.com:8090", true},  {"h%41", true},          {"a!b", true},
        {"a$b&c'd(e)f*g+h,i;j=k", true}, {"h:000080", true},       {"h:", true},            {"h_~-.x", true},
        {"127.0.0.1", true},          {"999.1.1.1", true},         {"localhost:1", true},   {"[::1]", true},
        {"[::1]:8090", true},         {"[::]", true},              {"[1:2:3:4:5:6:7:8]", true},
        {"[1::8]", true},             {"[::ffff:127.0.0.1]", true}, {"[1:2:3:4:5:6:1.2.3.4]", true},
        {"[fe80::a:b]", true},        {"[v1.x:y]", true},          {"[V7F.a!b]", true},
        {"[:::::::]", false},         {"[1:2:3:4:5:6:7:8:9]", false}, {"[1::2::3]", false},  {"[::1", false},
        {"[12345::]", false},         {"[::1.2.3]", false},        {"[::1.2.3.04]", false}, {"[1.2.3.4]", false},
        {"[1:2:3:4:5:6:7::8]", false}, {"[::g]", false},           {"[v.x]", false},        {"[v1.]", false},
        {"[vg.x]", false},            {"[::1%25eth0]", false},     {"[::1]x", false},       {"[::1]:8a", false},
        {"h%4", false},               {"h%zz", false},             {"u@h", false},          {"a b", false},
        {"h:8:9", false},             {"h:-1", false},             {"a\"b", false},        {"a<b", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_valid_request_host(c.host), c.valid) << c.host;
        const ReaderRun field = reader_test_run("GET /x HTTP/1.1\r\nHost: " + std::string(c.host) + "\r\n\r\n");
        EXPECT_EQ(field.step, c.valid ? Step::Whole : Step::Refused) << c.host << ": " << field.detail;
        if (!c.valid) {EXPECT_EQ(field.detail, "Invalid Host header") << c.host;}
        // The Host field is a good one here, so it cannot cause the refusal. The text is not
        // compared, since "a b" puts a space in the request line and can be refused on other
        // grounds.
        const ReaderRun target = reader_test_run("GET http://" + std::string(c.host) + "/x HTTP/1.1\r\nHost: h\r\n\r\n");
        EXPECT_EQ(target.step, c.valid ? Step::Whole : Step::Refused) << "absolute " << c.host;
        // The authority keeps the host as it was sent, letter case and port included, such as
        // "EXAMPLE.com:8090" or "h:000080".
        if (c.valid) {EXPECT_EQ(target.request.authority, c.host);}
    }
    // An empty host: a Host field may be empty; an http target's authority may not.
    EXPECT_EQ(reader_test_run("GET /x HTTP/1.1\r\nHost:\r\n\r\n").step, Step::Whole);
    EXPECT_EQ(reader_test_run("GET http:///x HTTP/1.1\r\nHost: h\r\n\r\n").step, Step::Refused);
    // ":80" is not an empty authority, but the host in front of its port is, and that is what
    // counts.
    EXPECT_EQ(reader_test_run("GET http://:80/x HTTP/1.1\r\nHost: h\r\n\r\n").step, Step::Refused);
    // The host a request is for: its absolute target's, else its Host field's.
    EXPECT_EQ(reader_test_run("GET http://a:1/x HTTP/1.1\r\nHost: b\r\n\r\n").request.authority, "a:1");
    EXPECT_EQ(reader_test_run("GET /x HTTP/1.1\r\nHost: b:2\r\n\r\n").request.authority, "b:2");
}

// Which hosts name this machine's loopback, and which origins are the one a request was sent to.
TEST(RequestHostTest, LoopbackHostsAndSameOrigins) {
    struct Loop {
        const char* host;
        bool loopback;
    };
    for (const Loop& c : std::vector<Loop>{{"localhost", true},       {"LocalHost:8090", true}, {"127.0.0.1", true},
                                           {"127.9.8.7:1", true},     {"[::1]", true},          {"[::1]:8090", true},
                                           {"[::ffff:127.0.0.1]", true}, {"rebind.example", false},
                                           {"localhost.example", false}, {"127.0.0.1.nip.io", false},
                                           {"128.0.0.1", false},      {"0177.0.0.1", false},    {"127.1", false},
                                           {"[::2]", false},          {"", false},              {"[v1.x]", false},
                                           {"localhos%74", false},    {"u@localhost", false}}) {
        EXPECT_EQ(is_loopback_host(c.host), c.loopback) << c.host;
    }
    struct Same {
        const char* origin;
        const char* host;
        bool same;
    };
    for (const Same& c : std::vector<Same>{{"http://localhost:8090", "localhost:8090", true},
                                           {"http://LOCALHOST:8090", "localhost:8090", true},
                                           {"http://127.0.0.1:8090", "127.0.0.1:08090", true},
                                           {"http://node.example", "node.example:80", true},
                                           {"https://node.example", "node.example", true},
                                           {"https://node.example", "node.example:443", true},
                                           {"http://[::1]:8090", "[::1]:8090", true},
                                           {"http://localhost:8080", "localhost:8090", false},
                                           {"http://127.0.0.1:8090", "localhost:8090", false},
                                           {"https://node.example", "node.example:80", false},
                                           {"null", "localhost:8090", false},
                                           {"file://", "localhost:8090", false},
                                           {"ftp://localhost:8090", "localhost:8090", false},
                                           {"http://localhost:8090", "", false},
                                           {"http://", "", false},
                                           {"http://evil.example", "localhost:8090", false}}) {
        EXPECT_EQ(is_same_origin(c.origin, c.host), c.same) << c.origin << " / " << c.host;
    }
}

}  // namespace
}  // namespace velk::api
