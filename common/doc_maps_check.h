#pragma once
// The module maps of docs/pipeline.md, docs/brain-engine.md and docs/architecture.md held to the build's own
// lists, both ways: a module or library on a page without its file or target fails, as a file or library
// without its row does; the architecture page's order of rows is held to the build's DEPS.

#include <filesystem>
#include <string>
#include <vector>

namespace common::settings_doc {

// docs/pipeline.md, "Module name to folder": every product source of pipeline/ (the brain engines' folders have
// their own page) is named by the row of its folder, and every name of a row is a source of that folder; and its
// arrow line ("Arrows run one way: a -> b -> ...") is never run against by the build's DEPS.
std::vector<std::string> check_pipeline_map(const std::filesystem::path& root);

// docs/brain-engine.md, "Module map": the same for every folder of pipeline/brain/v2/, where a module's
// `<module>_tables`, `<module>_internal` and `<module>_detail` files go with it, as the page says.
std::vector<std::string> check_brain_engine_map(const std::filesystem::path& root);

// docs/architecture.md, "Layers": every product library of the build in exactly one row, the row of its
// folder; no library the build lacks; and each library uses only libraries of its own row or the rows above.
std::vector<std::string> check_architecture_layers(const std::filesystem::path& root);

}  // namespace common::settings_doc
