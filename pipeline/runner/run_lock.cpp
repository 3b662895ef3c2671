#include "pipeline/runner/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/clock.h"
#include "common/pyform.h"
#include "common/text.h"

namespace pipeline::runner {

namespace fs = std::filesystem;

namespace {

std::string read_holder(int fd) {
    std::string text;
    char buf[512];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buf, sizeof buf, at);
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        at += n;
        if (text.size() > 4096) break;
    }
    return common::strip(text);
}

}  // namespace

std::unique_ptr<ProjectRunLock> ProjectRunLock::take(const fs::path& lock_file, const fs::path& project_folder) {
    std::error_code ec;
    fs::create_directories(lock_file.parent_path(), ec);
    // Close-on-exec: the programs a run starts must not inherit the lock and keep it after the run ends.
    // Never through a link planted in its place, which would have the run create the link's target.
    const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw std::runtime_error("cannot open the run lock " + lock_file.string() + ": " + std::strerror(errno));
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        const std::string holder = error == EWOULDBLOCK ? read_holder(fd) : "";
        ::close(fd);
        if (error != EWOULDBLOCK) {
            throw std::runtime_error("cannot lock " + lock_file.string() + ": " + std::strerror(error));
        }
        throw ProjectFolderBusy("Another run is already working on the project folder " + project_folder.string() +
                                (holder.empty() ? "" : " (" + holder + ")") +
                                ": this run stopped without changing it. Wait for that run to finish, or stop it, "
                                "then start this one again.");
    }
    const std::string holder = "run of process " + std::to_string(::getpid()) + " since " +
                               common::iso_local(common::now()) + "\n";
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, holder.data(), holder.size(), 0) < 0) {
        // The lock holds without its note; a refused run then names only the folder.
    }
    return std::unique_ptr<ProjectRunLock>(new ProjectRunLock(fd, project_folder));
}

ProjectRunLock::~ProjectRunLock() {
    // Emptied first so the note never outlives the lock; closing releases it.
    if (::ftruncate(fd_, 0) != 0) {
    }
    ::close(fd_);
}

}  // namespace pipeline::runner
