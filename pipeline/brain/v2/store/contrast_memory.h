#pragma once
// ContrastMemory: for each concept, the methods known to be right and those known to be wrong, each with its
// reason, so the reasoning engine can avoid a wrong method and pick the best known one. Owned by the reasoning
// engine; no lock (one thread at a time).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <tsl/ordered_map.h>

#include "common/json.h"
#include "pipeline/brain/v2/store/schema.h"

namespace pipeline::brain::v2::store {

class BrainFile;

// Map form {"id", "name", "reason", "complexity", "procedure"}; "id", "name" and "reason" are required.
struct Method {
    std::int64_t method_id = 0;
    std::string name;
    std::string reason;
    std::string complexity;
    std::string procedure_name;

    common::Json to_dict() const;
    static Method from_dict(const common::Json& d);
};

// Map form {"concept", "correct", "wrong", "boundary", "rule", "examples_seen"}; "concept" is required.
struct Contrast {
    std::string concept_name;
    std::vector<Method> correct;
    std::vector<Method> wrong;
    std::string boundary;
    std::string rule;
    std::int64_t examples_seen = 0;

    // Each list keeps its newest MAX_METHODS methods.
    static constexpr std::size_t MAX_METHODS = 100;

    // Appended unless the list already holds a method with that id; the oldest beyond MAX_METHODS goes.
    void add_correct(Method m);
    void add_wrong(Method m);
    // Without an id: one more than the highest id the contrast has seen. A method equal to the list's last
    // (name and procedure) is not appended again: the last is returned. Counts one more example seen
    // either way.
    Method learn_correct(std::string name, std::string reason, std::string complexity = "",
                         std::string procedure_name = "", std::optional<std::int64_t> id = std::nullopt);
    Method learn_from_mistake(std::string name, std::string reason, std::optional<std::int64_t> id = std::nullopt);
    // The reason of the first wrong method of that name.
    std::optional<std::string> why_not(const std::string& method_name) const;
    std::optional<Method> best_method() const;

    common::Json to_dict() const;
    static Contrast from_dict(const common::Json& d);
    // Compact JSON of the map form, UTF-8: the data of a CONTRAST node.
    Bytes to_bytes() const;
    static Contrast from_bytes(ByteView bytes);

private:
    std::int64_t next_id() const { return top_id_ + 1; }
    void add_to(std::vector<Method>& list, Method m);

    // The highest id of either list so far, kept beside them so that a new id costs nothing to find.
    std::int64_t top_id_ = 0;
};

class ContrastMemory {
public:
    // One contrast per concept asked about grows with every distinct question; the newest this many stay
    // (a longer file is cut to them when loaded).
    static constexpr std::size_t MAX_CONTRASTS = 1000;

    // `brain` is not owned and must outlive the memory.
    explicit ContrastMemory(BrainFile* brain = nullptr) : brain_(brain) {}

    // Replaces any contrast of the concept; adds a "contrast:<concept>" node to the attached brain file.
    void add_contrast(Contrast c);
    const Contrast* get(const std::string& concept_name) const;
    std::optional<std::string> why_not(const std::string& concept_name, const std::string& method_name) const;
    std::optional<Method> best_for(const std::string& concept_name) const;
    // Create the concept's contrast when absent; the brain file is not touched.
    Method learn_mistake(const std::string& concept_name, std::string method_name, std::string reason);
    Method learn_correct(const std::string& concept_name, std::string method_name, std::string reason,
                         std::string complexity = "", std::string procedure_name = "");
    std::vector<std::pair<std::string, std::string>> should_avoid(const std::string& concept_name) const;
    std::size_t count() const { return contrasts.size(); }
    std::vector<std::string> all_concepts() const;
    common::Json stats() const;

    // Written atomically: a failed save keeps the old file.
    void save_json(const std::filesystem::path& path) const;
    static ContrastMemory load_json(const std::filesystem::path& path);
    // Decodes every CONTRAST node (skipping ones that do not decode), attaches the file; returns the count.
    std::size_t load_from_brain(BrainFile& brain);
    BrainFile* brain() const { return brain_; }

    tsl::ordered_map<std::string, Contrast> contrasts;

private:
    Contrast& contrast_of(const std::string& concept_name);
    BrainFile* brain_ = nullptr;
};

}  // namespace pipeline::brain::v2::store
