#pragma once
// Process-wide locks for the brain engine's shared JSON files. Every writer of one file in this process
// (several ingest gates; the synthesis engine and the hub's study save on the distilled-knowledge file)
// holds the file's mutex around its read-modify-write, so no writer's additions are lost.

#include <filesystem>
#include <mutex>

namespace pipeline::brain::v2::knowledge {

// The mutex of one file (keyed by its absolute, normalised path); created on first use, never destroyed.
std::mutex& knowledge_file_mutex(const std::filesystem::path& path);

// `distilled_knowledge.json` in the brain data folder, and its mutex.
std::filesystem::path distilled_knowledge_path();
std::mutex& distilled_knowledge_mutex();

}  // namespace pipeline::brain::v2::knowledge
