#pragma once
// Pieces of BrainPersistence shared by its two source files: the file helpers and the walk of the
// reasoning engine's stores in both directions.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include <spdlog/spdlog.h>

#include "common/json.h"
#include "pipeline/brain/v2/store/schema.h"

namespace pipeline::brain::v2::reasoning {
class ReasoningEngine;
}

namespace pipeline::brain::v2::hub::persistence_detail {

spdlog::logger& persistence_log();

// Serialises `value` to "<name>.tmp" beside the target and renames it over the target. On a failure it logs
// "Failed to write <name>: <why>", removes its temporary file and returns false; the old target stays.
bool write_state_file(const std::filesystem::path& dir, const std::string& name, const common::Json& value);
// Nothing for a missing file; an unreadable or unparsable one is logged "Failed to read <name>: <why>".
std::optional<common::Json> read_state_file(const std::filesystem::path& dir, const std::string& name);

std::int64_t int_of(const common::Json& obj, const char* key, std::int64_t fallback);
std::string text_of(const common::Json& obj, const char* key);
// "b'...'" with the usual escapes, for node data that JSON cannot hold.
std::string bytes_text(const store::Bytes& b);

// The file forms of the stores, taken while the caller holds the store lock (shared).
struct StoreSnapshot {
    common::Json procedures = common::Json::object();
    common::Json graph = common::Json::object();
    common::Json contrasts = common::Json::object();
    common::Json compression = common::Json::object();
    common::Json knowledge_learned = common::Json::array();
};
StoreSnapshot snapshot_stores(const reasoning::ReasoningEngine& re);

// Each takes the store lock itself for each item it changes and returns how many items it restored.
std::size_t restore_procedures(reasoning::ReasoningEngine& re, const common::Json& file);
std::pair<std::size_t, std::size_t> restore_graph(reasoning::ReasoningEngine& re, const common::Json& file);
std::size_t restore_contrasts(reasoning::ReasoningEngine& re, const common::Json& file);
std::size_t restore_compression(reasoning::ReasoningEngine& re, const common::Json& file);

}  // namespace pipeline::brain::v2::hub::persistence_detail
