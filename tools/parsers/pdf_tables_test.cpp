#include "tools/parsers/pdf_tables.h"

#include <gtest/gtest.h>

namespace tools::parsers {
namespace {

// Words of one line at the given x positions (each word 20 wide, 10 high).
std::vector<WordBox> line_at(double y, const std::vector<std::pair<std::string, double>>& words) {
    std::vector<WordBox> out;
    for (const auto& [text, x] : words) out.push_back({text, x, y, x + 20, y + 10});
    return out;
}

void append(std::vector<WordBox>& to, std::vector<WordBox> more) {
    for (auto& w : more) to.push_back(std::move(w));
}

TEST(PdfTablesTest, RowsOfAlignedColumnsFormOneTable) {
    std::vector<WordBox> words;
    append(words, line_at(100, {{"Name", 0}, {"Qty", 100}}));
    append(words, line_at(115, {{"Bolt", 0}, {"12", 105}}));
    append(words, line_at(130, {{"Nut", 0}, {"30", 105}}));
    const auto tables = find_tables(words);
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(tables[0], (TableRows{{"Name", "Qty"}, {"Bolt", "12"}, {"Nut", "30"}}));
}

TEST(PdfTablesTest, ProseAndLoneRowsAreNoTable) {
    std::vector<WordBox> words;
    // Words a space apart are one cell, so prose lines have one cell each.
    append(words, line_at(100, {{"one", 0}, {"line", 23}, {"of", 46}, {"prose", 69}}));
    append(words, line_at(115, {{"and", 0}, {"another", 23}}));
    // A single wide-gapped line is not a table on its own.
    append(words, line_at(200, {{"Left", 0}, {"Right", 200}}));
    // Two rows whose columns do not line up are no table either.
    append(words, line_at(300, {{"a", 0}, {"b", 100}}));
    append(words, line_at(315, {{"c", 150}, {"d", 300}}));
    EXPECT_TRUE(find_tables(words).empty());
}

TEST(PdfTablesTest, FarApartRowsStartNewTables) {
    std::vector<WordBox> words;
    append(words, line_at(100, {{"a", 0}, {"b", 100}}));
    append(words, line_at(115, {{"c", 0}, {"d", 100}}));
    append(words, line_at(400, {{"e", 0}, {"f", 100}}));
    append(words, line_at(415, {{"g", 0}, {"h", 100}}));
    EXPECT_EQ(find_tables(words).size(), 2u);
}

}  // namespace
}  // namespace tools::parsers
