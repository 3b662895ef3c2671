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

// One line per problem, each naming the variable (or the source line) and what is wrong:
//   - a name the sources read opens no row of the page;
//   - a row's name nothing reads;
//   - a literal default in the reader that the row's default column does not show;
//   - a reading file that the row's "read by" column does not name (by folder, module or file);
//   - a name that opens two rows;
//   - a reader whose argument the check cannot follow to a name.
std::vector<std::string> check_settings_page(const std::filesystem::path& root);

// The product sources (relative paths, sorted) the check reads: what the build lists for its libraries and
// programs, with the project headers they include; tests, benchmarks, fakes and fuzz targets are left out.
std::vector<std::string> product_sources(const std::filesystem::path& root);

}  // namespace common::settings_doc
