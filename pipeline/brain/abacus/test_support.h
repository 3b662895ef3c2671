#pragma once
// Test-only: an abacus configuration over a fresh temporary folder, with a clock, canary draw and trace
// ids the test controls. Include from *_test.cpp files only.

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "common/test_support.h"
#include "pipeline/brain/abacus/config.h"

namespace pipeline::brain::abacus::testing {

inline constexpr const char* TEST_KEY = "alpha-bravo-charlie-delta-echo-foxtrot1";

class AbacusSetup {
  public:
    explicit AbacusSetup(std::string key = TEST_KEY) : config(std::make_shared<AbacusConfig>()) {
        config->data_dir = root.path() / "data" / "abacus";
        config->signing_key = std::move(key);
        config->clock = [this] { return now; };
        config->draw = [this] { return draw; };
        config->trace_suffix = [this] {
            if (fixed_trace) return *fixed_trace;
            char buf[16];
            std::snprintf(buf, sizeof buf, "%08x", trace_counter++);
            return std::string(buf);
        };
    }
    AbacusSetup(const AbacusSetup&) = delete;
    AbacusSetup& operator=(const AbacusSetup&) = delete;

    std::filesystem::path file(const std::string& name) const { return config->data_dir / name; }

    common::testing::TempRoot root;
    double now = 1'700'000'000.0;
    double draw = 0.0;
    unsigned trace_counter = 0;
    std::optional<std::string> fixed_trace;
    ConfigPtr config;
};

}  // namespace pipeline::brain::abacus::testing
