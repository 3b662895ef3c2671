#pragma once
// The module maps of docs/pipeline.md, docs/brain-engine.md and docs/architecture.md held to the build's own
// export both ways (a module or library on a page without its file or target fails, as a file, folder or
// library without its row does), and the pages' layer orders to the resolved link graph.

#include <string>
#include <vector>

#include "common/build_export.h"

namespace common::settings_doc {

// docs/pipeline.md, "Module name to folder": every product file of pipeline/ (the brain engines' folders have
// their own page) is named by the row of its folder, and every name of a row is a file of that folder; and no
// library of a later step of its arrow line ("Arrows run one way: a -> b -> ...") reaches one of an earlier
// step through the link graph.
std::vector<std::string> check_pipeline_map(const build_export::Export& ex);

// docs/brain-engine.md, "Module map": the same for the brain engines' folders (v2's rows by their own name,
// the others by their path), where `<module>_tables`, `_internal` and `_detail` files go with their module;
// and its line "Dependencies run one way: a <- b <- ..." is never run against by the link graph.
std::vector<std::string> check_brain_engine_map(const build_export::Export& ex);

// docs/architecture.md, "Layers": every product library of the build in exactly one row, the row of its
// folder; no library the build lacks; and each library reaches only libraries of its own row or the rows above.
std::vector<std::string> check_architecture_layers(const build_export::Export& ex);

// Every folder holding product files (a product target's sources, or the project files they include) has a
// row on one of the three maps.
std::vector<std::string> check_product_folders_mapped(const build_export::Export& ex);

}  // namespace common::settings_doc
