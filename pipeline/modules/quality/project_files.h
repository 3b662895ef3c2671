#pragma once
// Reading a project directory the way the quality modules look at it: a walk in a fixed order that prunes
// skipped directory names below the project and never follows a link out of the project, file text with
// undecodable bytes dropped, and lines cut to a cap so one minified bundle cannot make a scan unbounded.
// Pure functions over the file system; any thread.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pipeline::modules::quality {

namespace fs = std::filesystem;

// Longest line a scan looks at; the rest of a longer line is not scanned.
inline constexpr std::size_t LINE_CAP_BYTES = 1024 * 1024;

// Files under `root`, as paths relative to it: per folder its files by name, then its sub-folders by
// name. A folder or file whose name is in `skip` is left out (only names below `root` count, never the
// folders holding the project), and so are the pipeline's own files at the top (tables::PIPELINE_OWN_FILES). Linked folders are not entered; a linked file is listed only when it
// resolves inside the project. Unreadable folders are passed over.
std::vector<fs::path> project_files(const fs::path& root, std::span<const std::string_view> skip = {});

// True when one component of the relative path is in `names`.
bool has_component_in(const fs::path& relative, std::span<const std::string_view> names);

// The text from the last dot of the file name ("" when there is none, or when the only dot leads the
// name, as in ".env").
std::string extension_of(const fs::path& path);

// UTF-8 text with every byte that is not part of a valid sequence dropped.
std::string drop_invalid_utf8(std::string_view bytes);

// The whole file as text with undecodable bytes dropped; nothing when it cannot be read. It is opened through
// common::read_project_file from the project that holds it (else from its own folder): a link at its name, a
// file with more than one name or a path through a folder outside the project is not read (a warning says
// why), so a project's file never shows the text of a file outside it.
std::optional<std::string> read_project_text(const fs::path& file);

// Calls `fn(line, number)` for each line (split at "\n", a trailing "\r" removed, numbered from 1), each cut
// to `cap` bytes at a character boundary.
void for_each_line(std::string_view text, const std::function<void(std::string_view, std::size_t)>& fn,
                   std::size_t cap = LINE_CAP_BYTES);

// `line` cut to at most `cap` bytes without splitting a UTF-8 sequence.
std::string_view cap_line(std::string_view line, std::size_t cap = LINE_CAP_BYTES);

// Python's str.strip() as a view into `text`: the Unicode white-space set at both ends (fast for ASCII).
std::string_view strip_view(std::string_view text);

// The path relative to the project in the generic ("a/b.py") form the reports show.
std::string relative_text(const fs::path& relative);

}  // namespace pipeline::modules::quality
