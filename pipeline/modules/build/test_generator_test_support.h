#pragma once
// Test-only: what the test generator's tests share: writing a project's file, whether the real pytest
// with its coverage plug-in is there, and a project whose script runner is the npx stand-in.
// Header-only; include from *_test.cpp files only.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/launch_test_support.h"
#include "common/process.h"
#include "common/test_support.h"

namespace pipeline::modules::build::generator_testing {

inline void write_file(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

inline bool have_pytest_cov() {
    return std::filesystem::exists("/usr/bin/pytest") &&
           common::testing::run_from_test({common::python_interpreter(), "-c", "import pytest_cov, coverage"})
               .ok();
}

// A fresh project folder (`project_`) with the npx stand-in first on PATH, logging each call to npx.log
// beside it.
class NpxProjectTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* path = std::getenv("PATH");
        root_.set("PATH", std::string(VELK_TEST_SOURCE_DIR) +
                              "/tests/fakes/npx-bin:" + (path ? path : "/usr/bin:/bin"));
        root_.set("FAKE_NPX_LOG", (root_.path() / "npx.log").string());
        // The stand-ins are steered by variables and log under /tmp, which the sandbox keeps from them (its
        // own tests cover it): these runs take the fallback.
        root_.set("VELK_BWRAP", "off");
        project_ = root_.path() / "proj";
        std::filesystem::create_directories(project_);
    }
    common::testing::TempRoot root_;
    std::filesystem::path project_;
};

}  // namespace pipeline::modules::build::generator_testing
