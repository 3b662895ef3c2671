#pragma once
// Writing the files the pipeline generates into a project folder that code it did not write may have
// touched: a path never follows a link out of the project. Folders on the way are created one by one, and
// a folder that is a link must resolve inside the project; a link standing at the file's own name is
// replaced by a regular file (with a warning), never written through. Any thread.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace common {

// What a write found at the file's name.
struct ProjectWrite {
    bool replaced_link = false;  // a link stood there and was replaced by the file
};

// True when a part of `path` is a repository folder (".git", in any letter case, with trailing dots or
// spaces): git reads its configuration and hooks from there, so no writer of project files puts a file in it.
bool names_git_folder(const std::filesystem::path& path);

// Writes `text` to `path` (absolute, or relative to `project`) through a temporary file in the same folder
// and a rename, creating missing folders. Throws std::runtime_error naming the path when it lies outside the
// project (by "..", or through a linked folder), inside its .git (by name or through a linked folder), when
// a folder stands at its name, or on a write error. Notes `project` as a project folder for the launcher.
ProjectWrite write_project_file(const std::filesystem::path& project, const std::filesystem::path& path,
                                std::string_view text, unsigned mode = 0644);

// Creates `path` with `text` only when nothing (no file, folder or link) stands at its name; answers whether
// it did. Folders are walked and checked as write_project_file does, and throw the same errors.
bool create_project_file(const std::filesystem::path& project, const std::filesystem::path& path,
                         std::string_view text, unsigned mode = 0644);

// Appends `line` and a newline to `path` in one write (concurrent appenders never interleave inside a line),
// creating the file when missing. Folders are walked and checked as write_project_file does, and throw the
// same errors; a link standing at the file's name is replaced by a new file holding only the line (with a
// warning), never written through; a file with more than one name (a hard link, whose other name may be
// anywhere) is refused with std::runtime_error naming the path.
ProjectWrite append_project_line(const std::filesystem::path& project, const std::filesystem::path& path,
                                 std::string_view line, unsigned mode = 0644);

// The bytes of the project file `path` (absolute, or relative to `project`), reached through the same walk
// of open folders as the writers (a linked folder only when it resolves inside the project); nothing when
// the file or a folder on its way is missing. Throws std::runtime_error naming the path for a path outside
// the project, a link at the file's name, anything but a regular file, a file with more than one name, one
// larger than `max_bytes`, or a read error. The writers and this reader refuse a path holding a NUL or a
// control character. Any thread.
// The project file `path` opened for reading as read_project_file opens it (the same refusals, thrown), as
// a descriptor the caller owns and closes; -1 when the file or a folder on its way is missing.
int open_project_file(const std::filesystem::path& project, const std::filesystem::path& path);

std::optional<std::string> read_project_file(const std::filesystem::path& project, const std::filesystem::path& path,
                                             std::size_t max_bytes = std::size_t{64} << 20);

}  // namespace common
