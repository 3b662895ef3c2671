/*
 * Rebuilds table rows from loose word boxes using positions alone. group_lines gathers words into
 * lines by vertical centre and merges close words into cells; find_tables then walks the lines
 * from top to bottom and grows a run as long as continues accepts the next line. Distances are
 * measured in line heights, so the result does not depend on font size.
 */
#include "tools/parsers/pdf_tables.h"

#include <algorithm>
#include <cmath>

namespace tools::parsers {
namespace {

struct Cell {
    std::string text;
    double x1, x2;
};

struct Line {
    double top, bottom;
    std::vector<WordBox> words;
    std::vector<Cell> cells;
};

// A gap wider than this many line heights separates two cells; a word space is about a third of one.
constexpr double CELL_GAP_HEIGHTS = 1.0;
// Rows further apart than this many line heights do not belong to one table.
constexpr double ROW_GAP_HEIGHTS = 2.5;

// The floor gives a box of zero or negative height a tiny positive one.
double height_of(const WordBox& w) { return std::max(w.y2 - w.y1, 1e-6); }

// Sorting by the sum of the edges is sorting by centre, so a word needs comparing only with the
// latest line.
std::vector<Line> group_lines(std::vector<WordBox> words) {
    std::sort(words.begin(), words.end(),
              [](const WordBox& a, const WordBox& b) { return (a.y1 + a.y2) < (b.y1 + b.y2); });
    std::vector<Line> lines;
    for (auto& w : words) {
        const double centre = (w.y1 + w.y2) / 2;
        if (!lines.empty()) {
            Line& last = lines.back();
            const double last_centre = (last.top + last.bottom) / 2;
            // Half the smaller height: 10-high words at y 100 and 115 have centres 15 apart
            // against a tolerance of 5, so they start separate lines.
            const double tolerance = std::min(last.bottom - last.top, height_of(w)) / 2;
            if (std::fabs(centre - last_centre) < tolerance) {
                last.top = std::min(last.top, w.y1);
                last.bottom = std::max(last.bottom, w.y2);
                last.words.push_back(std::move(w));
                continue;
            }
        }
        Line line{w.y1, w.y2, {}, {}};
        line.words.push_back(std::move(w));
        lines.push_back(std::move(line));
    }
    // Cells are built in a second pass because the gap limit needs the line's final height.
    for (auto& line : lines) {
        std::sort(line.words.begin(), line.words.end(),
                  [](const WordBox& a, const WordBox& b) { return a.x1 < b.x1; });
        const double gap_limit = CELL_GAP_HEIGHTS * std::max(line.bottom - line.top, 1e-6);
        for (const auto& w : line.words) {
            if (!line.cells.empty() && w.x1 - line.cells.back().x2 <= gap_limit) {
                line.cells.back().text += " " + w.text;
                line.cells.back().x2 = std::max(line.cells.back().x2, w.x2);
            } else {
                line.cells.push_back({w.text, w.x1, w.x2});
            }
        }
    }
    return lines;
}

bool overlaps(double a1, double a2, double b1, double b2) { return a1 <= b2 && b1 <= a2; }

// True when `line` continues the table whose column spans are `columns`.
bool continues(const std::vector<std::pair<double, double>>& columns, const Line& previous,
               const Line& line) {
    if (line.cells.size() != columns.size()) return false;
    const double h = std::max(line.bottom - line.top, previous.bottom - previous.top);
    if (line.top - previous.bottom > ROW_GAP_HEIGHTS * h) return false;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const auto& c = line.cells[i];
        if (!overlaps(c.x1, c.x2, columns[i].first, columns[i].second)) return false;
        // A cell that also reaches the next column to the right fits neither clearly, so the line
        // is refused.
        if (i + 1 < columns.size() && overlaps(c.x1, c.x2, columns[i + 1].first, columns[i + 1].second)) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::vector<TableRows> find_tables(std::vector<WordBox> words) {
    std::vector<TableRows> tables;
    const auto lines = group_lines(std::move(words));
    std::size_t i = 0;
    while (i < lines.size()) {
        if (lines[i].cells.size() < 2) {
            ++i;
            continue;
        }
        std::vector<std::pair<double, double>> columns;
        for (const auto& c : lines[i].cells) columns.emplace_back(c.x1, c.x2);
        std::size_t end = i + 1;
        while (end < lines.size() && continues(columns, lines[end - 1], lines[end])) {
            // Columns widen with each accepted row: 100-120 followed by 105-125 becomes 100-125,
            // and later rows are compared with that.
            for (std::size_t k = 0; k < columns.size(); ++k) {
                columns[k].first = std::min(columns[k].first, lines[end].cells[k].x1);
                columns[k].second = std::max(columns[k].second, lines[end].cells[k].x2);
            }
            ++end;
        }
        // A single line with wide gaps is not enough for a table.
        if (end - i >= 2) {
            TableRows rows;
            for (std::size_t r = i; r < end; ++r) {
                std::vector<std::string> row;
                for (const auto& c : lines[r].cells) row.push_back(c.text);
                rows.push_back(std::move(row));
            }
            tables.push_back(std::move(rows));
        }
        // The line that ended the run may begin the next table, so it is examined again.
        i = end;
    }
    return tables;
}

}  // namespace tools::parsers
