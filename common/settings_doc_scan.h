#pragma once
// The drift check of docs/settings.md, as a function over a source tree so that it runs on small scratch
// trees as well as on the real one. It reads the product sources the build compiles (the SOURCES of each
// library and program in the CMakeLists.txt and *.cmake files, with the project headers they include),
// follows every call of a settings reader (common::env*, getenv, and any function that hands its own
// parameter to one), and compares what it finds with the page's tables.

#include <filesystem>
#include <string>
#include <vector>

namespace common::settings_doc {

struct CheckTables;

// One line per problem, each naming the variable with its row (or the source line) and what is wrong:
//   - a name the sources (or a library on their calls) read opens no row of the page;
//   - a row's name nothing reads;
//   - a default the reader applies (followed wherever it applies it) that is not exactly the one the row's
//     default column states, a reader that applies none under a row that states one, and a default the check
//     cannot evaluate that the table of computed defaults does not list as the code has it;
//   - a reading file that the row's "read by" column does not name, and an entry of that column that reads
//     nothing of the name;
//   - a name that opens two rows;
//   - a reader whose argument the check cannot follow to a name, and a read of the whole environment by a
//     file its table does not list;
//   - a table entry that no longer matches the code.
std::vector<std::string> check_settings_page(const std::filesystem::path& root);
std::vector<std::string> check_settings_page(const std::filesystem::path& root, const CheckTables& tables);

// The product sources (relative paths, sorted) the check reads: what the build lists for its libraries and
// programs, with the project headers they include; test, benchmark and fuzz targets (by their helper, their
// folder tests/ or bench/, or an if() only those builds enter) are left out, whatever the targets' names.
std::vector<std::string> product_sources(const std::filesystem::path& root);

}  // namespace common::settings_doc
