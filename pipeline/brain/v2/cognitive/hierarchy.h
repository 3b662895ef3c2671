#pragma once
// Level 5 of the cognitive layer, the goal hierarchy: the owner's command overrides every decision; below
// it the synthesis decides whether the answer goes out as it is, with an uncertainty note, or is replaced
// by a request for more detail.
//
// Threads: not guarded; the engine keeps one under its lock and each chat applies one of its own.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/brain/v2/cognitive/types.h"

namespace pipeline::brain::v2::cognitive {

class Hierarchy {
  public:
    // True when the lower-cased message holds an owner-command phrase.
    static bool detect_owner_command(const std::string& message);
    void set_owner_command(std::string command) { owner_command_ = std::move(command); }
    void clear_owner_command() { owner_command_.reset(); }
    const std::optional<std::string>& owner_command() const { return owner_command_; }

    // The answer as the decision lets it go out.
    CognitiveOutput apply(const SynthesisResult& synthesis, const std::string& response) const;

    // Gives every goal without a vector the encoding of its description (when the encoder gives one);
    // returns how many goals have a vector afterwards.
    static int initialize_goal_vectors(
        std::vector<Goal>& goals, const std::function<std::optional<Vector>(const std::string&)>& encode);

  private:
    std::optional<std::string> owner_command_;
};

}  // namespace pipeline::brain::v2::cognitive
