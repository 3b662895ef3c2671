#pragma once
// The answer engine's result record and the small interface the adapter drives. The real engine is
// RorezE3 (pipeline.h); tests give the adapter fakes through the same interface.

#include <memory>
#include <string>
#include <vector>

#include "common/json.h"
#include "pipeline/brain/v2/store/reply_provenance.h"

namespace pipeline::brain::v3 {

// Version of the answer engine package, and of the engine whose answers the records report.
inline constexpr const char* PACKAGE_VERSION = "3.0.0";
inline constexpr const char* ENGINE_VERSION = "3.2.0";

// The result of one RorezE3::ask. `domain`, `brain_status` and `cache_hit` are never set by the engine
// but are part of the record its callers read.
struct RorezE3Result {
    std::string answer;
    double confidence = 0.0;
    std::string intent;
    std::string topic;
    std::string domain;
    std::vector<std::string> stages;
    int signals_count = 0;
    double elapsed_ms = 0.0;
    std::string brain_status;
    bool cache_hit = false;
    std::string version = ENGINE_VERSION;
    bool self_contained = true;
    common::Json metadata = common::Json::object();
    // Where the answer came from, set by the stage that made it; unknown for the no-data reply and for
    // anything no stage vouches for.
    v2::store::ReplyProvenance provenance;
};

// What the adapter needs of an engine. Implementations hold no lock of their own: the adapter
// serialises every call, so an engine is only ever entered by one thread at a time.
class AnswerEngine {
public:
    virtual ~AnswerEngine() = default;
    // May throw; the adapter turns any exception into its failure record.
    virtual RorezE3Result ask(const std::string& question, const std::string& session_id) = 0;
    virtual common::Json health() = 0;
    virtual common::Json stats() = 0;
};

// Builds the process's real engine (RorezE3). Throws when a component the engine cannot do without
// fails to build.
std::unique_ptr<AnswerEngine> make_roreze3_engine();

}  // namespace pipeline::brain::v3
