#pragma once
// Finds tables among a page's words: lines whose words fall into two or more columns separated by wide gaps,
// with the same columns on consecutive lines. Ruled lines are not looked at, so a table whose cells wrap or
// merge is not recognised; ordinary prose never forms one. Pure function, any thread.

#include <string>
#include <vector>

namespace tools::parsers {

struct WordBox {
    std::string text;
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // y grows downwards
};

using TableRows = std::vector<std::vector<std::string>>;

std::vector<TableRows> find_tables(std::vector<WordBox> words);

}  // namespace tools::parsers
