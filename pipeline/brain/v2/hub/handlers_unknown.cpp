// The unknown-intent handler's late answers, between the thinking pipeline and the teacher.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/text.h"
#include "pipeline/brain/v2/generate/metaphor_engine.h"
#include "pipeline/brain/v2/hub/brain.h"
#include "pipeline/brain/v2/hub/brain_internal.h"
#include "pipeline/brain/v2/reasoning/procedure_map.h"
#include "pipeline/brain/v2/thinking/beginner_mind.h"

namespace pipeline::brain::v2::hub {

// Tries the metaphor engine first and the beginner's mind only if that gives no usable text. An
// engine that is absent, throws or yields a blank text counts as having nothing to say, so one
// failing engine does not cost the other's answer. nullopt leaves the caller to go on to its next
// source.
std::optional<std::string> unknown_topic_insight(const BrainEngines& engines, const std::string& topic) {
    if (engines.metaphor) {
        try {
            // The metaphor engine is for one caller at a time; chats run on many threads.
            static std::mutex metaphor_mu;
            std::lock_guard lock(metaphor_mu);
            const std::vector<generate::MetaphorMatch> found = engines.metaphor->find_metaphor(common::split(topic));
            // Only the best-placed match is looked at. The strip serves the test for blankness;
            // the text is returned as it was.
            if (!found.empty() && !common::strip(found.front().reasoning).empty()) return found.front().reasoning;
        } catch (const std::exception& e) {
            brain_log().debug("Metaphor(unknown) error: {}", e.what());
        }
    }
    if (engines.beginner_mind) {
        try {
            // The topic is analysed against an empty procedure map, so no stored procedure takes
            // part in the insight.
            const thinking::BeginnerResult r = engines.beginner_mind->analyze(topic, reasoning::ProcedureMap());
            if (!r.perspectives.empty() && !common::strip(r.perspectives.front().insight).empty())
                return r.perspectives.front().insight;
        } catch (const std::exception& e) {
            brain_log().debug("BeginnerMind(unknown) error: {}", e.what());
        }
    }
    return std::nullopt;
}

}  // namespace pipeline::brain::v2::hub
