#pragma once
// One run at a time per project folder. A run holds an exclusive lock (flock) on the folder's lock file for
// its whole life; a second run of the same project, in this process or another, finds it held and stops. The
// lock goes with the process that holds it, so a run that crashed never leaves its folder locked. The lock
// file names its holder (process id, start time, folder) for the message a refused run gives.

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace pipeline::runner {

// Thrown when another run holds the lock of the folder this run would work in; what() is the message the
// refused run ends with.
class ProjectFolderBusy : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ProjectRunLock {
public:
    // The lock of `project_folder`, kept in `lock_file`; throws ProjectFolderBusy when another holder has it
    // (without waiting), std::runtime_error when the lock file cannot be opened.
    static std::unique_ptr<ProjectRunLock> take(const std::filesystem::path& lock_file,
                                                const std::filesystem::path& project_folder);
    ~ProjectRunLock();  // releases the lock
    ProjectRunLock(const ProjectRunLock&) = delete;
    ProjectRunLock& operator=(const ProjectRunLock&) = delete;

    const std::filesystem::path& folder() const { return folder_; }

private:
    ProjectRunLock(int fd, std::filesystem::path folder) : fd_(fd), folder_(std::move(folder)) {}
    int fd_;
    std::filesystem::path folder_;
};

}  // namespace pipeline::runner
