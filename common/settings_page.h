#pragma once
// docs/settings.md read as tables, for the tests that hold it to the registry (common/settings_page_test.cpp)
// and to what a running program asks its environment for (tests/e2e/library_reads_test.cpp).
// Header-only; include from tests only.
//
// The page's sections: the settings tables (| name | default | what it changes | read by |), one row per
// declared setting; "## Library reads" (| names | read by | what the node does |): variables the libraries
// the programs link read themselves; "## Kept from other programs" (| name | default | what it is | read by |): secrets the
// product never reads but keeps from the programs it starts.

#include <string>
#include <vector>

namespace common::settings_page {

struct Row {
    int line = 0;
    std::string section;             // the "## " heading above it
    std::vector<std::string> names;  // the backticked names of the first cell
    std::vector<std::string> cells;  // every cell, trimmed
};

inline const std::string LIBRARY_SECTION = "Library reads";
inline const std::string KEPT_SECTION = "Kept from other programs";

inline std::string trim(const std::string& s) {
    const auto a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return "";
    return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

inline std::vector<Row> rows(const std::string& page) {
    std::vector<Row> out;
    std::string section;
    std::size_t pos = 0;
    int line_no = 0;
    while (pos <= page.size()) {
        const auto end = page.find('\n', pos);
        const std::string line = page.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        ++line_no;
        if (line.rfind("## ", 0) == 0) section = trim(line.substr(3));
        if (line.rfind("| `", 0) == 0) {
            Row r;
            r.line = line_no;
            r.section = section;
            std::string body = trim(line);
            if (body.size() >= 2 && body.front() == '|' && body.back() == '|') body = body.substr(1, body.size() - 2);
            std::size_t p = 0;
            while (true) {
                const auto bar = body.find(" | ", p);
                r.cells.push_back(trim(body.substr(p, bar == std::string::npos ? std::string::npos : bar - p)));
                if (bar == std::string::npos) break;
                p = bar + 3;
            }
            const std::string& first = r.cells.front();
            for (std::size_t a = first.find('`'); a != std::string::npos; a = first.find('`', a)) {
                const auto b = first.find('`', a + 1);
                if (b == std::string::npos) break;
                r.names.push_back(first.substr(a + 1, b - a - 1));
                a = b + 1;
            }
            out.push_back(std::move(r));
        }
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    return out;
}

}  // namespace common::settings_page
