#pragma once
// A guide for developers new to a generated project: environment setup, the project's layout and the daily
// workflow, all from files found in the project directory (manifests, configuration files, entry points); no
// model is asked. One thread at a time per guide.
#include <filesystem>
#include <string>
#include <vector>

#include "common/clock.h"

namespace pipeline::modules::docs {

struct OnboardingSection {
    std::string title;
    std::string content;
    int order = 0;
};

struct OnboardingResult {
    std::vector<OnboardingSection> sections;
    std::string full_guide;
    bool success = true;
    std::vector<std::string> errors;
    std::string file;  // the guide written, relative to the project; empty when none was
};

class OnboardingGuide {
  public:
    explicit OnboardingGuide(std::filesystem::path project_path,
                             common::Clock clock = common::system_clock());

    // Builds the sections named in `include_sections` ("setup", "architecture", "workflow", always in that
    // order) and writes the guide to `output_path` (relative to the project root, inside it). A write failure
    // is reported as "Could not write guide: ..." with `success` cleared.
    OnboardingResult generate(const std::string& output_path = "docs/ONBOARDING.md",
                              const std::vector<std::string>& include_sections = {"setup", "architecture",
                                                                                  "workflow"}) const;

    OnboardingSection setup_section() const;
    OnboardingSection architecture_section() const;
    OnboardingSection workflow_section() const;

  private:
    std::filesystem::path project_;
    common::Clock clock_;
};

}  // namespace pipeline::modules::docs
