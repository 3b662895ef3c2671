/*
 * Turns a DXF drawing into JSON: an estimate, metadata, chunks of entities, training records or
 * one map grouped by layer. Public calls begin with summarise, which enforces the size limit and
 * reads the file once for counts, layers and blocks. Calls that hand out entities then read the
 * file again through stream_chunks, where entity_map converts each entity and full chunks go to a
 * sink. Both passes must use the same entity filter, because the first pass fixes the chunk total
 * announced during the second. One chunk is held at a time unless the receiver collects them.
 */
#include "tools/parsers/dxf_parser.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <stdexcept>

#include "common/num.h"
#include "tools/parsers/dxf_reader.h"

namespace tools::parsers {
namespace {

using common::Json;

// Exact, case-sensitive match. It is the filter of both passes, so a type added to the list is
// counted and delivered alike; without a branch in entity_map it comes out with its type and layer
// alone.
bool is_supported(std::string_view type) {
    return std::find(SUPPORTED_ENTITIES.begin(), SUPPORTED_ENTITIES.end(), type) != SUPPORTED_ENTITIES.end();
}

// Group-code lookups over one entity; the first occurrence of a code wins, as in the file's own order.
class Codes {
  public:
    // Keeps a reference, and first() returns pointers into the entity, so the entity must outlive
    // this object and those pointers.
    explicit Codes(const DxfEntity& e) : e_(e) {}
    const std::string* first(int code) const {
        for (const auto& [c, v] : e_.codes) {
            if (c == code) return &v;
        }
        return nullptr;
    }
    std::optional<double> number(int code) const {
        const auto* v = first(code);
        if (!v) return std::nullopt;
        // Text that is not a number reads as 0.0, not as absent. The fallback of number_or
        // therefore applies only when the code is missing: a CIRCLE without code 40 gets radius
        // 1.0, one whose code 40 is unreadable gets 0.0.
        return std::strtod(v->c_str(), nullptr);
    }
    double number_or(int code, double fallback) const { return number(code).value_or(fallback); }
    // The point of group codes base, base+10, base+20 (x, y, z); nothing when x is absent.
    std::optional<Json> point(int base) const {
        // Only x decides whether the point exists; a missing y or z becomes 0. Codes 10=5 and 20=7
        // without 30 give [5, 7, 0].
        if (!first(base)) return std::nullopt;
        return Json::array({number_or(base, 0.0), number_or(base + 10, 0.0), number_or(base + 20, 0.0)});
    }
    Json point_or_origin(int base) const { return point(base).value_or(Json::array({0.0, 0.0, 0.0})); }

  private:
    const DxfEntity& e_;
};

// A code without a name here keeps its number, so 3 becomes "code_3" and no information is lost.
std::string units_name(int64_t code) {
    switch (code) {
        case 0:
            return "unitless";
        case 1:
            return "inches";
        case 2:
            return "feet";
        case 4:
            return "mm";
        case 5:
            return "cm";
        case 6:
            return "m";
        default:
            return "code_" + std::to_string(code);
    }
}

Json entity_map(const DxfEntity& e) {
    const Codes c(e);
    const auto* layer = c.first(8);
    // A missing or empty layer falls back to "0", the DXF default layer. The layer key is thus
    // always a string, which the grouping in to_pipeline_data relies on.
    Json m{{"type", e.type}, {"layer", layer && !layer->empty() ? *layer : std::string("0")}};
    const auto& t = e.type;
    if (t == "LINE") {
        m["start"] = c.point_or_origin(10);
        m["end"] = c.point_or_origin(11);
    } else if (t == "LWPOLYLINE") {
        // Vertices repeat codes 10 and 20, so a first-occurrence lookup would see only one of
        // them. The loop holds each x until its y arrives: 10=1, 20=2, 10=3, 10=4, 20=5 gives
        // [1,2], [3,0], [4,5].
        Json points = Json::array();
        double x = 0.0;
        bool have_x = false;
        for (const auto& [code, value] : e.codes) {
            if (code == 10) {
                if (have_x) points.push_back(Json::array({x, 0.0}));
                x = std::strtod(value.c_str(), nullptr);
                have_x = true;
            } else if (code == 20 && have_x) {
                points.push_back(Json::array({x, std::strtod(value.c_str(), nullptr)}));
                have_x = false;
            }
        }
        // An x still waiting at the end of the entity is the last vertex, kept with y = 0.
        if (have_x) points.push_back(Json::array({x, 0.0}));
        m["points"] = std::move(points);
        // Code 70 is a set of flags and only its lowest bit means closed: 129 is closed, 128 is
        // open.
        m["closed"] = (static_cast<int64_t>(c.number_or(70, 0)) & 1) != 0;
    } else if (t == "CIRCLE" || t == "ARC") {
        m["center"] = c.point_or_origin(10);
        m["radius"] = c.number_or(40, 1.0);
        if (t == "ARC") {
            m["start_angle"] = c.number_or(50, 0.0);
            m["end_angle"] = c.number_or(51, 360.0);
        }
    } else if (t == "TEXT" || t == "MTEXT") {
        std::string text;
        if (t == "MTEXT") {
            // Long MTEXT content comes in 250-character pieces (code 3) before its last piece (code 1).
            for (const auto& [code, value] : e.codes) {
                if (code == 3) text += value;
            }
        }
        // A TEXT has just this piece; for MTEXT it must follow the code 3 pieces, so "abc", "def"
        // and a final "gh" join as "abcdefgh".
        if (const auto* last = c.first(1)) text += *last;
        m["text"] = text;
        if (auto p = c.point(10)) m["insert"] = *p;
    } else if (t == "INSERT") {
        const auto* name = c.first(2);
        m["block_name"] = name ? *name : std::string();
        m["insert"] = c.point_or_origin(10);
        m["scale"] = Json::array({c.number_or(41, 1.0), c.number_or(42, 1.0), c.number_or(43, 1.0)});
        m["rotation"] = c.number_or(50, 0.0);
    } else if (t == "DIMENSION") {
        // Absent points leave their key out instead of reporting the origin, so readers must test
        // for the key.
        if (auto p = c.point(10)) m["defpoint"] = *p;
        if (auto p = c.point(13)) m["defpoint2"] = *p;
    } else if (t == "HATCH") {
        const auto* name = c.first(2);
        m["pattern_name"] = name && !name->empty() ? *name : std::string("SOLID");
    }
    return m;
}

// The size is checked before any parsing, and a file exactly at the limit passes. No entity
// callback is set, so this pass only gathers totals. The size_mb pointer may be null when the
// caller does not need the size.
DxfSummary summarise(const std::filesystem::path& path, double* size_mb) {
    const double mb = file_size_mb(path);
    if (mb > DXFParser::MAX_FILE_SIZE_MB) {
        throw std::runtime_error(fmt::format("File too large: {:.1f}MB > 500MB limit.", mb));
    }
    if (size_mb) *size_mb = mb;
    DxfReadOptions options;
    options.wants = is_supported;
    return read_dxf(path, options);
}

Json metadata_of(const DxfSummary& s) {
    Json layers = Json::array();
    for (const auto& l : s.layers)
        layers.push_back({{"name", l.name}, {"color", l.color}, {"is_on", l.is_on}});
    Json blocks = Json::array();
    for (const auto& b : s.blocks) {
        // Names starting with an asterisk are layout and anonymous blocks, such as *Model_Space.
        // estimate_of applies the same test, so block_count equals the length of this list.
        if (b.name.rfind('*', 0) == 0) continue;
        blocks.push_back({{"name", b.name}, {"entity_count", b.entity_count}});
    }
    return Json{{"format", "dxf"},
                {"dxf_version", s.version},
                {"layers", std::move(layers)},
                {"blocks", std::move(blocks)},
                {"units", units_name(s.insunits)}};
}

DXFEstimate estimate_of(const DxfSummary& s, double size_mb, int64_t per_chunk) {
    DXFEstimate e;
    e.file_size_mb = size_mb;
    e.entity_count = s.model_entity_count;
    e.layer_count = static_cast<int64_t>(s.layers.size());
    e.block_count = std::count_if(s.blocks.begin(), s.blocks.end(),
                                  [](const DxfBlock& b) { return b.name.rfind('*', 0) != 0; });
    // With 1000 per chunk, 1000 entities need no chunking and make one chunk, 1001 need it and
    // make two, and 0 still count as one chunk.
    e.needs_chunking = e.entity_count > per_chunk;
    e.chunk_count = chunk_count_for(e.entity_count, per_chunk);
    return e;
}

// Five wanted entities at two per chunk give a total of 3: two full chunks from the read callback,
// then one holding the remaining entity.
void stream_chunks(const std::filesystem::path& path, const DxfSummary& summary, int64_t per_chunk,
                   const std::function<void(const DXFChunk&)>& sink, const ProgressCallback& progress) {
    const int64_t wanted = summary.wanted_entity_count;
    const int64_t total = chunk_count_for(wanted, per_chunk);
    DXFChunk chunk;
    chunk.total_chunks = total;
    int64_t done = 0;
    auto flush = [&] {
        chunk.entity_count = static_cast<int64_t>(chunk.entities.size());
        // The same chunk object is reused and emptied after this call, so a sink must copy
        // whatever it keeps.
        sink(chunk);
        ++done;
        if (progress) progress(done, total);
        chunk.entities.clear();
        chunk.chunk_index = done;
    };
    if (wanted > 0) {
        DxfReadOptions options;
        options.wants = is_supported;
        int64_t seen = 0;
        options.on_entity = [&](DxfEntity&& e) {
            // The file could change between the passes; never hand over more chunks than announced.
            if (++seen > wanted) return;
            chunk.entities.push_back(entity_map(e));
            if (static_cast<int64_t>(chunk.entities.size()) == per_chunk) flush();
        };
        read_dxf(path, options);
    }
    // Delivers the partly filled last chunk, or the single empty chunk of a drawing without wanted
    // entities. When the count divides evenly, done already equals total and no empty extra chunk
    // follows.
    if (done < total) flush();
}

}  // namespace

Json DXFEstimate::to_dict() const {
    return Json{{"file_size_mb", file_size_mb},     {"entity_count", entity_count},
                {"layer_count", layer_count},       {"block_count", block_count},
                {"needs_chunking", needs_chunking}, {"chunk_count", chunk_count}};
}

Json DXFChunk::to_dict() const {
    return Json{{"chunk_index", chunk_index},
                {"total_chunks", total_chunks},
                {"layer_name", layer_name},
                {"entities", entities},
                {"entity_count", entity_count}};
}

// Rejects values below 1 with std::invalid_argument, so the chunk arithmetic elsewhere can divide
// by the member unchecked.
DXFParser::DXFParser(int64_t entities_per_chunk)
    : entities_per_chunk_(checked_per_chunk(entities_per_chunk, "entities_per_chunk")) {}

DXFEstimate DXFParser::estimate(const std::filesystem::path& path) const {
    double mb = 0;
    const auto s = summarise(path, &mb);
    return estimate_of(s, mb, entities_per_chunk_);
}

Json DXFParser::get_metadata(const std::filesystem::path& path) const {
    return metadata_of(summarise(path, nullptr));
}

void DXFParser::for_each_chunk(const std::filesystem::path& path,
                               const std::function<void(const DXFChunk&)>& sink,
                               const ProgressCallback& progress) const {
    // A first pass counts the read entities, so every chunk carries the final total as it is handed over.
    stream_chunks(path, summarise(path, nullptr), entities_per_chunk_, sink, progress);
}

// Copies each chunk out of the shared buffer, so the whole converted drawing is in memory at the
// end; for_each_chunk avoids that.
std::vector<DXFChunk> DXFParser::parse(const std::filesystem::path& path,
                                       const ProgressCallback& progress) const {
    std::vector<DXFChunk> chunks;
    for_each_chunk(
        path, [&](const DXFChunk& c) { chunks.push_back(c); }, progress);
    return chunks;
}

void DXFParser::for_each_training_record(const std::filesystem::path& path,
                                         const std::function<void(const Json&)>& sink) const {
    // One summary serves both the metadata and the chunk total, which saves another pass. The
    // metadata is repeated in every record so that each stands alone.
    const auto summary = summarise(path, nullptr);
    const auto metadata = metadata_of(summary);
    const auto source = path.filename().string();
    stream_chunks(path, summary, entities_per_chunk_,
                  [&](const DXFChunk& c) {
                      // Records number chunks from 1, whereas chunk_index is advanced from the
                      // zero-based count of finished chunks.
                      sink(Json{{"source", source},
                                {"chunk", c.chunk_index + 1},
                                {"total_chunks", c.total_chunks},
                                {"type", "dxf_entities"},
                                {"entity_count", c.entity_count},
                                {"content", c.entities},
                                {"metadata", metadata}});
                  },
                  {});
}

std::vector<Json> DXFParser::to_training_records(const std::filesystem::path& path) const {
    std::vector<Json> records;
    for_each_training_record(path, [&](const Json& r) { records.push_back(r); });
    return records;
}

Json DXFParser::to_pipeline_data(const std::filesystem::path& path) const {
    double mb = 0;
    const auto summary = summarise(path, &mb);
    const auto est = estimate_of(summary, mb, entities_per_chunk_);
    const auto metadata = metadata_of(summary);
    // Regroups entities across chunk borders, keeping file order within a layer. A layer from
    // which no entity was read gets no key here, even if it appears under "layers".
    Json by_layer = Json::object();
    stream_chunks(path, summary, entities_per_chunk_,
                  [&](const DXFChunk& c) {
                      for (const auto& e : c.entities) {
                          const auto layer = e["layer"].get<std::string>();
                          if (!by_layer.contains(layer)) by_layer[layer] = Json::array();
                          by_layer[layer].push_back(e);
                      }
                  },
                  {});
    return Json{{"format", "dxf"},
                {"source_file", path.filename().string()},
                {"file_size_mb", common::py_round(est.file_size_mb, 2)},
                {"entity_count", est.entity_count},
                {"was_chunked", est.needs_chunking},
                {"chunk_count", est.chunk_count},
                {"layers", metadata["layers"]},
                {"blocks", metadata["blocks"]},
                {"units", metadata["units"]},
                {"entities_by_layer", std::move(by_layer)}};
}

}  // namespace tools::parsers
