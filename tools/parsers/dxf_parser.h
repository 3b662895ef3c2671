#pragma once
// DXF drawing reader: model-space entities of the common types as maps, layers, blocks and units, cut into
// chunks of a fixed number of entities. Reads the group-code text format itself, streaming, so a large
// drawing is never held whole. A parser holds only its settings; any thread may use it.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "tools/parsers/chunking.h"

namespace tools::parsers {

// The entity types turned into maps; other model-space entities are counted but skipped.
extern const std::array<std::string_view, 17> SUPPORTED_ENTITIES;

struct DXFEstimate {
    double file_size_mb = 0.0;
    int64_t entity_count = 0;  // every model-space entity, read type or not
    int64_t layer_count = 0;
    int64_t block_count = 0;  // blocks whose name does not begin with "*"
    bool needs_chunking = false;
    int64_t chunk_count = 1;
    common::Json to_dict() const;
};

struct DXFChunk {
    int64_t chunk_index = 0;
    int64_t total_chunks = 1;
    std::string layer_name;  // always empty: chunks cut across layers
    std::vector<common::Json> entities;
    int64_t entity_count = 0;
    common::Json to_dict() const;
};

class DXFParser {
  public:
    static constexpr int64_t DEFAULT_ENTITIES_PER_CHUNK = 5000;
    static constexpr double MAX_FILE_SIZE_MB = 500.0;

    // Throws std::invalid_argument when entities_per_chunk < 1.
    explicit DXFParser(int64_t entities_per_chunk = DEFAULT_ENTITIES_PER_CHUNK);

    int64_t entities_per_chunk() const { return entities_per_chunk_; }

    // Throws std::runtime_error "File too large: ..." above the limit, or for a binary or broken file.
    DXFEstimate estimate(const std::filesystem::path& path) const;
    // format, dxf_version, layers, blocks and units.
    common::Json get_metadata(const std::filesystem::path& path) const;

    std::vector<DXFChunk> parse(const std::filesystem::path& path,
                                const ProgressCallback& progress = {}) const;
    // Hands over one chunk at a time; only that chunk is held in memory.
    void for_each_chunk(const std::filesystem::path& path, const std::function<void(const DXFChunk&)>& sink,
                        const ProgressCallback& progress = {}) const;

    std::vector<common::Json> to_training_records(const std::filesystem::path& path) const;
    void for_each_training_record(const std::filesystem::path& path,
                                  const std::function<void(const common::Json&)>& sink) const;

    common::Json to_pipeline_data(const std::filesystem::path& path) const;

  private:
    int64_t entities_per_chunk_;
};

}  // namespace tools::parsers
