// The programs' thread tables as docs/architecture.md shows them, and the match of a running thread's name.
#include "common/thread_table.h"

#include <algorithm>
#include <cctype>
#include <span>

namespace common {

bool thread_name_matches(const ThreadDeclaration& d, std::string_view seen) {
    if (!d.name.ends_with(thread_detail::NUMBER)) return seen == d.name;
    // For `velk-http-<n>`, 13 bytes long, `at` is 10: the length of `velk-http-`.
    const std::size_t at = d.name.size() - thread_detail::NUMBER.size();
    // At least one byte must follow the prefix: all_of holds on an empty range, so `velk-http-`
    // alone would match without the size test, which also keeps begin() + at inside `seen`. The
    // cast is there because isdigit is undefined for a negative char.
    return seen.size() > at && seen.substr(0, at) == d.name.substr(0, at) &&
           std::all_of(seen.begin() + at, seen.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

namespace {
std::string table_markdown(std::span<const ThreadDeclaration> threads) {
    std::string out = "| thread | started by | when | what it does |\n|---|---|---|---|\n";
    for (const auto& t : threads)
        out += "| `" + std::string(t.name) + "` | " + std::string(t.started_by) + " | " + std::string(t.when) + " | " +
               std::string(t.what) + " |\n";
    return out;
}
}  // namespace

std::string threads_markdown() {
    return table_markdown(NODE_THREADS) + "\n### Other programs' threads\n\n" + table_markdown(OTHER_THREADS);
}

}  // namespace common
