#pragma once
// The generative engine's output record.

#include <string>
#include <vector>

#include "common/json.h"

namespace pipeline::brain::v2::generate {

struct GeneratedResult {
    std::string text;
    std::string method;
    double confidence = 0.0;
    std::vector<std::string> concepts_used;
    std::string pattern_used;
    std::string flow_used;

    // At least 20 characters and a confidence above 0.2.
    bool success() const;
    common::Json to_dict() const;
};

}  // namespace pipeline::brain::v2::generate
