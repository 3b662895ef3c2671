#include "velk/api/file_watch.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace velk::api {
namespace {

namespace fs = std::filesystem;

// What a folder watch reports: entries created, removed, renamed in or out, written or changed, and the
// folder itself removed or renamed (then the watch is re-established on the new state of the path).
constexpr uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
                                   IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr double kStatusInterval = 1.0;  // seconds between two status checks of the fallback

// One watch's interest: events of the watched folder `wd` about its entry `name`, or about the folder itself.
struct Interest {
    int wd = -1;
    std::string name;
    uint64_t events = 0;
};

// The process's one notification queue, shared by every watch so a process holds one of the user's
// limited queues however many watches it makes. Created on first use and never destroyed.
class Notifier {
  public:
    static Notifier& get() {
        static Notifier* n = new Notifier();
        return *n;
    }

    const int fd;   // -1: notifications unavailable in this process
    std::mutex mu;  // guards `interests` and the kernel watches; serialises draining

    // Under mu: watches `dir` for `in.name`; false when the kernel refuses (errno tells why).
    bool add(Interest& in, const fs::path& dir) {
        const int wd = ::inotify_add_watch(fd, dir.c_str(), kFolderEvents);
        if (wd < 0) return false;
        in.wd = wd;
        in.events = 0;
        interests_.push_back(&in);
        return true;
    }

    // Under mu. A folder watched for several interests (the kernel hands out one descriptor per folder)
    // is given up with its last interest.
    void remove(Interest& in) {
        interests_.erase(std::remove(interests_.begin(), interests_.end(), &in), interests_.end());
        const bool shared = std::any_of(interests_.begin(), interests_.end(),
                                        [&](const Interest* o) { return o->wd == in.wd; });
        if (!shared && in.wd >= 0) ::inotify_rm_watch(fd, in.wd);  // fails harmlessly for a removed folder
        in.wd = -1;
    }

    // Under mu: reads every queued event without blocking and counts it on the interests it concerns.
    void drain() {
        alignas(inotify_event) char buf[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;  // EAGAIN: the queue is empty
            for (const char* p = buf; p < buf + n;) {
                const auto* ev = reinterpret_cast<const inotify_event*>(p);
                p += sizeof(inotify_event) + ev->len;
                if (ev->mask & IN_Q_OVERFLOW) {
                    for (Interest* in : interests_) ++in->events;  // events were lost: assume any change
                    continue;
                }
                const std::string_view name = ev->len > 0 ? std::string_view(ev->name) : std::string_view();
                for (Interest* in : interests_) {
                    if (in->wd == ev->wd && (ev->len == 0 || name == in->name)) ++in->events;
                }
            }
        }
    }

  private:
    Notifier() : fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    std::vector<Interest*> interests_;
};

// What the status check compares.
struct Status {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    int64_t mtime_ns = 0;
    int64_t ctime_ns = 0;
    bool operator==(const Status&) const = default;
};

Status status_of(const fs::path& file) {
    struct stat st {};
    Status s;
    if (::stat(file.c_str(), &st) != 0) return s;
    s.exists = true;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.size = st.st_size;
    s.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    s.ctime_ns = static_cast<int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
    return s;
}

}  // namespace

struct FileWatch::Impl {
    fs::path file;
    common::Clock clock;

    std::mutex mu;  // guards everything below; taken before the notifier's lock, never after
    bool notified = true;
    bool armed = false;
    Interest interest;
    uint64_t seen = 0;  // interest.events when last answered
    // The status fallback.
    bool first_status = true;
    double last_status = 0.0;
    Status status;

    // Under mu and the notifier's lock: watches the file's folder for the file, or, while that folder does
    // not exist, its nearest existing parent for the next folder on the way. False when the kernel refuses.
    bool arm(Notifier& n) {
        if (armed) n.remove(interest);
        armed = false;
        fs::path dir = file.parent_path();
        if (dir.empty()) dir = ".";
        interest.name = file.filename().string();
        for (;;) {
            if (n.add(interest, dir)) break;
            if ((errno != ENOENT && errno != ENOTDIR) || dir == dir.parent_path() || !dir.has_parent_path()) {
                return false;
            }
            interest.name = dir.filename().string();
            dir = dir.parent_path();
        }
        armed = true;
        seen = interest.events;
        return true;
    }

    bool status_changed() {
        const double t = clock();
        if (!first_status && t - last_status < kStatusInterval) return false;
        const bool first = first_status;
        first_status = false;
        last_status = t;
        Status now = status_of(file);
        const bool differs = first || !(now == status);
        status = now;
        return differs;
    }

    void fall_back(Notifier& n) {
        if (armed) n.remove(interest);
        armed = false;
        notified = false;
    }
};

FileWatch::FileWatch(std::filesystem::path file, common::Clock clock, bool notifications)
    : impl_(std::make_unique<Impl>()) {
    impl_->file = std::move(file);
    impl_->clock = std::move(clock);
    impl_->notified = notifications;
}

FileWatch::~FileWatch() {
    std::lock_guard lock(impl_->mu);
    if (!impl_->armed) return;
    Notifier& n = Notifier::get();
    std::lock_guard nl(n.mu);
    n.remove(impl_->interest);
}

bool FileWatch::changed() {
    Impl& w = *impl_;
    std::lock_guard lock(w.mu);
    if (!w.notified) return w.status_changed();
    Notifier& n = Notifier::get();
    if (n.fd < 0) {
        w.notified = false;
        return w.status_changed();
    }
    std::lock_guard nl(n.mu);
    if (!w.armed) {
        if (!w.arm(n)) {
            w.fall_back(n);
            return w.status_changed();
        }
        return true;  // the first question: nothing was read yet
    }
    n.drain();
    if (w.interest.events == w.seen) return false;
    // Something moved on the way to the file or in it: watch the path as it now stands before the caller
    // reads, so a save after this point is queued for the next question.
    if (!w.arm(n)) {
        w.fall_back(n);
        w.status_changed();  // takes the status the caller is about to read
    }
    return true;
}

bool FileWatch::settled() {
    Impl& w = *impl_;
    std::unique_lock lock(w.mu, std::try_to_lock);
    if (!lock.owns_lock() || !w.notified || !w.armed) return false;
    Notifier& n = Notifier::get();
    std::unique_lock nl(n.mu, std::try_to_lock);
    if (!nl.owns_lock()) return false;
    n.drain();
    return w.interest.events == w.seen;
}

bool FileWatch::notified() const {
    std::lock_guard lock(impl_->mu);
    return impl_->notified && Notifier::get().fd >= 0;
}

}  // namespace velk::api
