#pragma once
// docs/settings.md's hand-written tables read for their names, for the tests that hold them to the
// declarations and to what a running program asks its environment for. Header-only; tests only.
// "## Library reads": variables the linked libraries read themselves; "## Kept from other programs":
// secrets the product never reads but keeps from the programs it starts.

#include <sstream>
#include <string>
#include <vector>

namespace common::settings_page {

inline const std::string LIBRARY_SECTION = "Library reads";
inline const std::string KEPT_SECTION = "Kept from other programs";

struct PageName {
    int line = 0;
    std::string name;
};

// The backticked names of the first cell of each table row ("| `A`, `B` | ...") under "## <section>".
inline std::vector<PageName> names_in_section(const std::string& page, const std::string& section) {
    std::vector<PageName> out;
    std::istringstream in(page);
    std::string line, current;
    for (int n = 1; std::getline(in, line); ++n) {
        if (line.rfind("## ", 0) == 0) current = line.substr(3);
        if (current != section || line.rfind("| `", 0) != 0) continue;
        const std::string first = line.substr(1, line.find(" | ") - 1);
        for (auto a = first.find('`'); a != std::string::npos; a = first.find('`', a + 1)) {
            const auto b = first.find('`', a + 1);
            if (b == std::string::npos) break;
            out.push_back({n, first.substr(a + 1, b - a - 1)});
            a = b;
        }
    }
    return out;
}

}  // namespace common::settings_page
