// The node's thread table as docs/architecture.md shows it, and the match of a running thread's name.
#include "common/thread_table.h"

#include <cctype>

namespace common {

bool thread_name_matches(const ThreadDeclaration& d, std::string_view seen) {
    constexpr std::size_t KEPT = 15;  // the kernel keeps the first 15 bytes of a name
    const std::string_view number = "<n>";
    std::size_t p = 0, s = 0;
    const std::string_view pattern = d.name;
    while (p < pattern.size()) {
        if (s == seen.size()) return seen.size() == KEPT;  // cut where the kernel cut it
        if (pattern.substr(p, number.size()) == number) {
            if (!std::isdigit(static_cast<unsigned char>(seen[s]))) return false;
            while (s < seen.size() && std::isdigit(static_cast<unsigned char>(seen[s]))) ++s;
            p += number.size();
            continue;
        }
        if (pattern[p++] != seen[s++]) return false;
    }
    return s == seen.size();
}

std::string threads_markdown(std::span<const ThreadDeclaration> threads) {
    std::string out = "| thread | started by | when | what it does |\n|---|---|---|---|\n";
    for (const auto& t : threads)
        out += "| `" + std::string(t.name) + "` | " + std::string(t.started_by) + " | " + std::string(t.when) + " | " +
               std::string(t.what) + " |\n";
    return out;
}

}  // namespace common
