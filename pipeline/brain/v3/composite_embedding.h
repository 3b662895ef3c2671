#pragma once
// The answer engine's shared vector space: a composite vector is a sparse bundle of up to 64 named axes
// of 1,024 dimensions each, each axis held in the form its compression tier calls for (a list of
// floats, a sparse index -> value map, a single number, or nothing). The embedding engine fills seven
// axes from a text and compares vectors axis by axis in the manner of each tier.
//
// Threads: CompositeVector is a plain value. The process-wide engine (get_engine) is entered only from
// inside the answer engine, which the adapter serialises; its one-time choice between the triple
// encoder and the hash fallback is guarded, so a stray first call from another thread is still safe.

#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/clock.h"
#include "common/json.h"

namespace pipeline::brain::v3 {

class TripleEncoder;

inline constexpr int AXIS_DIM = 1024;
inline constexpr int NUM_AXES = 64;
inline constexpr int TOTAL_DIM = 65536;

enum class CompressionTier { DENSE = 0, MEDIUM = 1, SPARSE = 2, SCALAR = 3, ZERO = 4 };
enum class AxisGroup {
    CORE_COGNITIVE = 0,
    EMOTIONAL_SOCIAL = 1,
    REASONING = 2,
    KNOWLEDGE = 3,
    DYNAMIC = 4,
    META = 5
};

struct AxisDef {
    int id = 0;
    std::string_view name;
    AxisGroup group = AxisGroup::CORE_COGNITIVE;
    CompressionTier tier = CompressionTier::SPARSE;
    std::string_view description;
    bool active = true;
};

// The 64 axes in id order (index = id - 1).
const std::vector<AxisDef>& axis_registry();
const AxisDef* axis_by_id(int id);
const AxisDef* axis_by_name(std::string_view name);

using AxisList = std::vector<double>;
using AxisMap = std::map<int, double>;
// One axis value; std::monostate is "no data".
using AxisValue = std::variant<std::monostate, AxisList, AxisMap, double>;

inline bool axis_present(const AxisValue& v) { return !std::holds_alternative<std::monostate>(v); }

class CompositeVector {
  public:
    explicit CompositeVector(std::string entry_id = "", common::Clock clock = common::system_clock());

    std::string entry_id;
    double created_at = 0.0;
    double updated_at = 0.0;

    // Sets (or replaces in place, keeping its position) an axis value and stamps updated_at.
    void set_axis(int axis_id, AxisValue value);
    // Nothing for an axis never set; the stored value (possibly "no data") otherwise.
    const AxisValue* get_axis(int axis_id) const;
    // A name the registry does not know sets and returns nothing.
    const AxisValue* get_axis_by_name(std::string_view name) const;
    void set_axis_by_name(std::string_view name, AxisValue value);
    // Ids whose value is present, in insertion order.
    std::vector<int> active_axes() const;
    // Estimated storage of the present, known axes by tier.
    std::size_t memory_bytes() const;
    // Present axes / 64.
    double density() const;
    // All stored axes in insertion order (present or not).
    const std::vector<std::pair<int, AxisValue>>& axes() const { return axes_; }

  private:
    std::vector<std::pair<int, AxisValue>> axes_;
    common::Clock clock_;
};

// Present in both vectors: the value pointers, or nothing.
std::optional<std::pair<const AxisValue*, const AxisValue*>> shared_axis(const CompositeVector& a,
                                                                         const CompositeVector& b,
                                                                         int axis_id);

// Tier-wise cosine similarity over `axes` (default: the axes present in both); 0.0 when nothing compares.
double composite_cosine(const CompositeVector& a, const CompositeVector& b,
                        const std::optional<std::vector<int>>& axes = std::nullopt);

// The intent and domain keyword maps, the language map and the SHA-512 hash embedding.
AxisMap intent_map(std::string_view text);
AxisMap domain_map(std::string_view text);
AxisMap language_map(std::string_view text);
AxisList hash_embedding(std::string_view text);

class CompositeEmbeddingEngine {
  public:
    // `encoder` null: the process-wide triple encoder. `data_dir` empty: brain_data_dir()/"roreze3".
    // The encoder's files are read from `data_dir` on the first semantic embedding.
    explicit CompositeEmbeddingEngine(std::filesystem::path data_dir = {}, TripleEncoder* encoder = nullptr,
                                      common::Clock clock = common::system_clock());

    CompositeVector embed(std::string_view text, const std::string& entry_id = "");
    AxisList embed_semantic(std::string_view text);
    AxisMap embed_intent(std::string_view text) const { return intent_map(text); }
    AxisMap embed_domain(std::string_view text) const { return domain_map(text); }
    AxisMap embed_language(std::string_view text) const { return language_map(text); }

    double cosine_similarity(const CompositeVector& a, const CompositeVector& b,
                             const std::optional<std::vector<int>>& axes = std::nullopt) const {
        return composite_cosine(a, b, axes);
    }
    // Weighted mean of one-axis similarities; default weights {1: 5.0, 4: 0.3, 6: 0.2, 57: 0.1}.
    double weighted_similarity(const CompositeVector& a, const CompositeVector& b,
                               const std::optional<std::map<int, double>>& weights = std::nullopt) const;

    // Takes effect only before the first semantic embedding.
    void set_data_dir(std::filesystem::path dir);
    // True once the engine has settled on the hash fallback (a damaged encoder file).
    bool uses_hash_fallback();
    // The encoder the engine embeds with, or null under the hash fallback; loads it on first call.
    TripleEncoder* encoder();

  private:
    void ensure_ready();

    std::filesystem::path data_dir_;
    TripleEncoder* encoder_;
    common::Clock clock_;
    std::mutex mu_;  // guards the one-time choice below
    bool decided_ = false;
    bool fallback_ = false;
};

// The process-wide engine, created on first use and never destroyed.
CompositeEmbeddingEngine& get_engine();
CompositeVector embed(std::string_view text, const std::string& entry_id = "");
double similarity(const CompositeVector& a, const CompositeVector& b,
                  const std::optional<std::vector<int>>& axes = std::nullopt);

}  // namespace pipeline::brain::v3
