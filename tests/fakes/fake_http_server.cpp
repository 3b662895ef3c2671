/*
 * Runs a loopback server from one acceptor thread plus one thread per connection. A connection
 * goes through serve: read_request parses it, the log takes it, the handler makes the reply, and
 * answer sends it. One mutex guards the log, the stop flag and the connection list, and one
 * condition variable wakes both log waiters and delayed replies. Sockets are waited on with poll
 * together with the wake pipe, which is how stop reaches threads that are blocked on input.
 */
#include "tests/fakes/fake_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <stdexcept>

namespace tests::fakes {

namespace {

// How long a connection may stay silent mid-request before it is dropped; only a stuck client waits this long.
constexpr int IDLE_MS = 30000;
// Tested before each further read rather than on the finished head, so a head can exceed this by
// up to one read buffer.
constexpr std::size_t MAX_HEAD = 64 * 1024;
// Compared with the announced Content-Length, so an oversized request is refused before the rest
// of its body is read.
constexpr std::size_t MAX_BODY = 64 * 1024 * 1024;

std::string lower(std::string s) {
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
    // plain char above 0x7F can become.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::string trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    // The last non-blank exists because the first was found. For " a b " they are at 1 and 3,
    // giving a length of 3 and "a b".
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

bool send_all(int fd, std::string_view data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a vanished
        // client into an error return instead of a SIGPIPE that would end the test process.
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

const char* reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 201: return "Created";
        case 204: return "No Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

}  // namespace

struct FakeHttpServer::Connection {
    // Cleared under the mutex in the same step as the close, so stop cannot shut down a descriptor
    // number the system has since given to something else.
    int fd = -1;  // -1 once the connection thread has closed it
    bool done = false;
    std::thread thread;
};

std::string FakeHttpRequest::header(std::string_view name) const {
    auto it = headers.find(std::string(name));
    return it == headers.end() ? std::string() : it->second;
}

FakeHttpServer::FakeHttpServer(Handler handler) : handler_(std::move(handler)) {
    if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("fake http server: pipe");
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port; getsockname below reads the choice back into
    // addr.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, SOMAXCONN) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        // The destructor does not run when the constructor throws, so the descriptors opened so
        // far are closed here.
        if (listen_fd_ >= 0) ::close(listen_fd_);
        ::close(wake_[0]);
        ::close(wake_[1]);
        throw std::runtime_error("fake http server: cannot listen on 127.0.0.1");
    }
    port_ = ntohs(addr.sin_port);
    // Started last, since the loop uses the listening socket and the pipe as soon as it runs.
    acceptor_ = std::thread([this] { accept_loop(); });
}

FakeHttpServer::~FakeHttpServer() {
    // The threads must be joined before the descriptors they poll are closed.
    stop();
    ::close(listen_fd_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

std::string FakeHttpServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeHttpServer::stop() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (stopping_) return;
        stopping_ = true;
    }
    cv_.notify_all();
    const char byte = 1;
    // The byte is never read back, so the pipe stays readable and each later poll also sees the
    // stop.
    [[maybe_unused]] const ssize_t ignored = ::write(wake_[1], &byte, 1);
    // Joining the acceptor first means no connection can be added after the list is taken below.
    acceptor_.join();
    std::vector<std::unique_ptr<Connection>> connections;
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Unblocks a send to a client that stopped reading; the threads close their own descriptors.
        for (const auto& c : connections_) {
            if (c->fd >= 0) ::shutdown(c->fd, SHUT_RDWR);
        }
        connections.swap(connections_);
    }
    // Joined without the mutex, because each connection thread needs it to close its descriptor
    // and finish. A handler must not call stop, as its thread would then join itself.
    for (auto& c : connections) c->thread.join();
}

bool FakeHttpServer::stopping() const {
    std::lock_guard<std::mutex> lock(mu_);
    return stopping_;
}

std::vector<FakeHttpRequest> FakeHttpServer::requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return log_;
}

std::size_t FakeHttpServer::request_count() const {
    std::lock_guard<std::mutex> lock(mu_);
    return log_.size();
}

bool FakeHttpServer::wait_for(const std::function<bool(const std::vector<FakeHttpRequest>&)>& ready,
                              std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mu_);
    // ready runs with the mutex held, so it must not call requests(), request_count() or
    // stopping(). It is evaluated once more after the wait, so a condition already met when the
    // server stops still returns true.
    cv_.wait_for(lock, timeout, [&] { return stopping_ || ready(log_); });
    return ready(log_);
}

void FakeHttpServer::accept_loop() {
    while (true) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;  // EINTR
        // The wake pipe is checked before the listener, so a stop wins over a client waiting to be
        // accepted.
        if (fds[1].revents != 0) return;
        if (!(fds[0].revents & POLLIN)) continue;
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Must come before the lock below, since it takes the same mutex. Finished threads are
        // collected only here and in stop, so some stay unjoined until the next connection.
        reap_finished();
        std::lock_guard<std::mutex> lock(mu_);
        auto c = std::make_unique<Connection>();
        c->fd = fd;
        Connection* raw = c.get();
        // The mutex is held until the connection is in the list, so even a very quick thread
        // cannot mark itself done before then. The raw pointer stays valid when the list grows,
        // because only the unique_ptr moves.
        c->thread = std::thread([this, raw] {
            serve(raw->fd);
            std::lock_guard<std::mutex> done_lock(mu_);
            ::close(raw->fd);
            raw->fd = -1;
            raw->done = true;
        });
        connections_.push_back(std::move(c));
    }
}

void FakeHttpServer::reap_finished() {
    std::vector<std::unique_ptr<Connection>> finished;
    {
        std::lock_guard<std::mutex> lock(mu_);
        auto split = std::stable_partition(connections_.begin(), connections_.end(),
                                           [](const auto& c) { return !c->done; });
        std::move(split, connections_.end(), std::back_inserter(finished));
        connections_.erase(split, connections_.end());
    }
    // These threads set done as their last step, so the joins are short; doing them outside the
    // mutex keeps other users of the log from waiting.
    for (auto& c : finished) c->thread.join();
}

bool FakeHttpServer::wait_readable(int fd) const {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    while (true) {
        const int n = ::poll(fds, 2, IDLE_MS);
        if (n < 0) continue;  // EINTR
        // False on silence (n is 0) and on stop, even if data is also ready. The idle limit starts
        // afresh with each call, so it bounds one pause and not the whole request.
        return n > 0 && fds[1].revents == 0;
    }
}

bool FakeHttpServer::read_request(int fd, FakeHttpRequest& out) {
    std::string data;
    char buf[65536];
    auto read_more = [&] {
        if (!wait_readable(fd)) return false;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        data.append(buf, static_cast<std::size_t>(n));
        return true;
    };
    std::size_t head_end;
    // A request may arrive in pieces, so the search is repeated over all the data so far until the
    // blank line shows up.
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
        if (data.size() > MAX_HEAD || !read_more()) return false;
    }
    out.head = data.substr(0, head_end);
    std::size_t line_end = out.head.find("\r\n");
    const std::string request_line = out.head.substr(0, line_end);
    const auto sp1 = request_line.find(' ');
    const auto sp2 = request_line.find(' ', sp1 == std::string::npos ? sp1 : sp1 + 1);
    if (sp1 == std::string::npos) return false;
    out.method = request_line.substr(0, sp1);
    // For "GET /ip?x=1 HTTP/1.1" the spaces are at 3 and 11, so the target is the 7 characters
    // from 4, "/ip?x=1", and the path becomes "/ip". Without a second space the target runs to the
    // end of the line.
    out.target = request_line.substr(sp1 + 1, sp2 == std::string::npos ? std::string::npos : sp2 - sp1 - 1);
    out.path = out.target.substr(0, out.target.find('?'));
    while (line_end != std::string::npos) {
        const std::size_t next = out.head.find("\r\n", line_end + 2);
        const std::string line = out.head.substr(line_end + 2, next == std::string::npos ? std::string::npos
                                                                                         : next - line_end - 2);
        // Advanced before the colon test, so that skipping a malformed line still moves the loop
        // on.
        line_end = next;
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string name = lower(trim(line.substr(0, colon)));
        const std::string value = trim(line.substr(colon + 1));
        auto [it, fresh] = out.headers.emplace(name, value);
        if (!fresh) it->second += ", " + value;
    }
    std::size_t length = 0;
    if (const std::string cl = out.header("content-length"); !cl.empty()) {
        try {
            // Text without leading digits or out of range throws and the request is refused. "-1"
            // wraps to a huge value and fails the size limit instead. With no such header the
            // length stays 0 and the body is empty.
            length = std::stoul(cl);
        } catch (const std::exception&) {
            return false;
        }
    }
    if (length > MAX_BODY) return false;
    // The 4 is the blank line's "\r\n\r\n"; the subtraction cannot wrap because those bytes were
    // found in data.
    while (data.size() - head_end - 4 < length) {
        if (!read_more()) return false;
    }
    out.body = data.substr(head_end + 4, length);
    return true;
}

void FakeHttpServer::serve(int fd) {
    FakeHttpRequest request;
    {
        sockaddr_in local{};
        socklen_t len = sizeof local;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0) request.local_port = ntohs(local.sin_port);
    }
    // An unreadable request is neither logged nor answered; the caller's thread just closes the
    // connection.
    if (!read_request(fd, request)) return;
    {
        std::lock_guard<std::mutex> lock(mu_);
        log_.push_back(request);
    }
    cv_.notify_all();
    FakeHttpResponse response;
    try {
        // Called without the mutex, so handlers can run in parallel and may read the log. A test
        // woken by the log entry can therefore run before the handler has finished.
        response = handler_(request);
    } catch (const std::exception& e) {
        response = FakeHttpResponse{};
        response.status = 500;
        response.content_type = "text/plain";
        response.body = std::string("fake handler failed: ") + e.what();
    }
    {
        std::unique_lock<std::mutex> lock(mu_);
        if (response.delay_s > 0) {
            // New requests also notify cv_; the predicate makes the wait go on until the delay
            // ends or the server stops.
            cv_.wait_for(lock, std::chrono::duration<double>(response.delay_s), [this] { return stopping_; });
        }
        if (stopping_ || response.drop) return;
    }
    answer(fd, response);
}

void FakeHttpServer::answer(int fd, const FakeHttpResponse& r) {
    if (!r.raw.empty()) {
        send_all(fd, r.raw);
    } else {
        std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " + reason(r.status) + "\r\n";
        if (!r.content_type.empty()) head += "Content-Type: " + r.content_type + "\r\n";
        for (const auto& [name, value] : r.headers) head += name + ": " + value + "\r\n";
        head += "Connection: close\r\n";
        if (r.chunks) {
            head += "Transfer-Encoding: chunked\r\n\r\n";
            if (!send_all(fd, head)) return;
            while (!stopping()) {
                const std::string chunk = r.chunks();
                if (chunk.empty()) break;
                char size_line[32];
                // The size line is hexadecimal: a chunk of 26 bytes is preceded by "1a". A size of
                // 0 marks the end of the body, which is why an empty chunk ends the loop.
                std::snprintf(size_line, sizeof size_line, "%zx\r\n", chunk.size());
                if (!send_all(fd, size_line) || !send_all(fd, chunk) || !send_all(fd, "\r\n")) return;
            }
            send_all(fd, "0\r\n\r\n");
        } else {
            // With announced_length 100 and a 5-byte body the client is promised 100 bytes and
            // sees the stream end after 5. An announced 0 counts as set, since only negative
            // values fall back to the real size.
            const int64_t length =
                r.announced_length >= 0 ? r.announced_length : static_cast<int64_t>(r.body.size());
            head += "Content-Length: " + std::to_string(length) + "\r\n\r\n";
            if (send_all(fd, head)) send_all(fd, r.body);
        }
    }
    // Half-close, so the client reads the whole answer rather than a reset.
    ::shutdown(fd, SHUT_WR);
}

}  // namespace tests::fakes
