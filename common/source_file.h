#pragma once
// Which module a source file is, as the compiler names the file (`__builtin_FILE()`): the rule by which a
// declaration's "read by" or "started by" column is held to the files that read or start what it declares.

#include <string_view>

namespace common {

// Whether `file` (absolute, or relative to the build) lies in the folder or is the module `entry` names
// ("velk/api", "common/process_sandbox": its .h, .cpp and `_part` files).
constexpr bool file_is_of(std::string_view file, std::string_view entry) {
    for (std::size_t at = file.find(entry); at != std::string_view::npos; at = file.find(entry, at + 1)) {
        const std::size_t end = at + entry.size();
        if ((at == 0 || file[at - 1] == '/') && end < file.size() &&
            (file[end] == '/' || file[end] == '.' || file[end] == '_'))
            return true;
    }
    return false;
}

}  // namespace common
