#pragma once
// The module maps of docs/pipeline.md, docs/brain-engine.md and docs/architecture.md held to the build's own
// export both ways (a module or library on a page without its file or target fails, as a file, folder or
// library without its row does), and the pages' layer orders to the resolved link graph.

#include <string>
#include <vector>

#include "common/build_export.h"

namespace common::settings_doc {

// One line per drift, naming its page:
//   - docs/pipeline.md, "Module name to folder": every product file of pipeline/ (the brain engines' folders
//     have their own page) is named by the row of its folder, and every name of a row is a file of that
//     folder; no library of a later step of its arrow line ("Arrows run one way: a -> b -> ...") reaches one
//     of an earlier step through the link graph;
//   - docs/brain-engine.md, "Module map": the same for the brain engines' folders (v2's rows by their own
//     name, the others by their path), where `<module>_tables`, `_internal` and `_detail` files go with their
//     module; and its line "Dependencies run one way: a <- b <- ..." is never run against by the link graph;
//   - docs/architecture.md, "Layers": every product library in exactly one row, the row of its folder, and
//     every other folder holding product files (a program's, one of headers) in a row; no library the build
//     lacks; and each library reaches only libraries of its own row or the rows above.
std::vector<std::string> check_doc_maps(const build_export::Export& ex);

}  // namespace common::settings_doc
