/*
 * Hands out one mutex per file path, so different spellings of a path that normalise alike share a
 * lock.
 */
#include "pipeline/brain/v2/knowledge/knowledge_files.h"

#include <map>
#include <memory>
#include <string>

#include "common/settings.h"

namespace pipeline::brain::v2::knowledge {

std::mutex& knowledge_file_mutex(const std::filesystem::path& path) {
    // Never deleted, so locks taken during static destruction still work.
    static auto* guard = new std::mutex();
    static auto* mutexes = new std::map<std::string, std::unique_ptr<std::mutex>>();
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(path, ec);
    const std::string key = (ec ? path : abs).lexically_normal().string();
    std::lock_guard<std::mutex> lock(*guard);
    auto& slot = (*mutexes)[key];
    if (!slot) slot = std::make_unique<std::mutex>();
    // The mutex lives on the heap, so this reference outlasts the guard and later insertions.
    return *slot;
}

std::filesystem::path distilled_knowledge_path() {
    return common::brain_data_dir() / "distilled_knowledge.json";
}

std::mutex& distilled_knowledge_mutex() { return knowledge_file_mutex(distilled_knowledge_path()); }

}  // namespace pipeline::brain::v2::knowledge
