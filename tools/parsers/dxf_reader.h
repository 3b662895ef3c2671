#pragma once
// A streaming reader of the DXF group-code text format: header variables, the layer table, block
// definitions and the model-space entities, read in one pass with only the current entity in memory.
// Binary DXF is refused with a clear error. Pure functions, any thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tools::parsers {

// One entity as its group codes, in file order (values with the line's trailing CR removed).
struct DxfEntity {
    std::string type;
    std::vector<std::pair<int, std::string>> codes;
};

struct DxfLayer {
    std::string name;
    int64_t color = 7;
    bool is_on = true;
};

struct DxfBlock {
    std::string name;
    int64_t entity_count = 0;
};

struct DxfSummary {
    std::string version;  // $ACADVER, "AC1009" when the header has none
    int64_t insunits = 0;
    std::vector<DxfLayer> layers;
    std::vector<DxfBlock> blocks;     // all block definitions, "*" names included
    int64_t model_entity_count = 0;   // every model-space entity
    int64_t wanted_entity_count = 0;  // model-space entities for which `wants` said yes
};

struct DxfReadOptions {
    // Which entity types the caller wants handed over (and counted in wanted_entity_count).
    std::function<bool(std::string_view type)> wants;
    // Receives each wanted model-space entity in drawing order; may be empty when only counts are needed.
    std::function<void(DxfEntity&&)> on_entity;
};

// Throws std::runtime_error when the file cannot be opened, is binary DXF, or is not a DXF text file.
DxfSummary read_dxf(const std::filesystem::path& path, const DxfReadOptions& options = {});

}  // namespace tools::parsers
