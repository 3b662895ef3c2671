// The registry applies what each declaration says, whatever the caller: the default for unset, empty and
// bad text, the declared bounds, the declared true words, and the value kept by a read-once setting.
#include "common/settings_registry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/process.h"
#include "common/settings_test_support.h"
#include "common/test_support.h"

namespace common {
namespace {

TEST(SettingsRegistryTest, NumbersTakeTheDeclaredDefaultAndBounds) {
    testing::TempRoot root;
    struct Case {
        const char* text;  // nullptr: unset
        int64_t disk_mb;   // VELK_SANDBOX_DISK_MB: default 2048, clamped to at least 1
        int64_t max_nodes;  // VELK_BRAIN_MAX_NODES: default 10000, below 1 gives the default
    };
    const Case cases[] = {
        {nullptr, 2048, 10000}, {"", 2048, 10000},  {"42", 42, 42},     {" 42", 42, 42},
        {"4x", 2048, 10000},    {"0", 1, 10000},    {"-5", 1, 10000},   {"1", 1, 1},
    };
    for (const auto& c : cases) {
        if (c.text) {
            root.set("VELK_SANDBOX_DISK_MB", c.text);
            root.set("VELK_BRAIN_MAX_NODES", c.text);
        } else {
            root.unset("VELK_SANDBOX_DISK_MB");
            root.unset("VELK_BRAIN_MAX_NODES");
        }
        const std::string label = c.text ? c.text : "(unset)";
        EXPECT_EQ(setting_int("VELK_SANDBOX_DISK_MB"), c.disk_mb) << label;
        EXPECT_EQ(setting_int("VELK_BRAIN_MAX_NODES"), c.max_nodes) << label;
    }
    root.set("VELK_NODE_DELAY_SCALE", "0.25");
    EXPECT_DOUBLE_EQ(setting_number("VELK_NODE_DELAY_SCALE"), 0.25);
    root.set("VELK_NODE_DELAY_SCALE", "fast");
    EXPECT_DOUBLE_EQ(setting_number("VELK_NODE_DELAY_SCALE"), 1.0);
}

TEST(SettingsRegistryTest, FlagsAreTrueOnlyForTheirDeclaredWords) {
    testing::TempRoot root;
    struct Case {
        const char* text;
        bool show_menu;      // the usual words
        bool self_thinking;  // only "true"
        bool cognitive;      // only "true", default on
    };
    const Case cases[] = {{nullptr, false, false, true}, {"", false, false, true},  {"1", true, false, false},
                          {"yes", true, false, false},   {"TRUE", true, true, true}, {"off", false, false, false}};
    for (const auto& c : cases) {
        for (const char* n : {"VELK_TRAY_SHOW_MENU", "BRAIN_SELF_THINKING", "COGNITIVE_ENABLED"}) {
            if (c.text) root.set(n, c.text);
            else root.unset(n);
        }
        const std::string label = c.text ? c.text : "(unset)";
        EXPECT_EQ(setting_flag("VELK_TRAY_SHOW_MENU"), c.show_menu) << label;
        EXPECT_EQ(setting_flag("BRAIN_SELF_THINKING"), c.self_thinking) << label;
        EXPECT_EQ(setting_flag("COGNITIVE_ENABLED"), c.cognitive) << label;
    }
}

TEST(SettingsRegistryTest, TextAndComputedDefaultsFollowTheRoots) {
    testing::TempRoot root;
    root.unset("VELK_HOST");
    EXPECT_EQ(setting("VELK_HOST"), "0.0.0.0");
    root.set("VELK_HOST", "");
    EXPECT_EQ(setting("VELK_HOST"), "0.0.0.0") << "an empty value counts as unset";
    EXPECT_FALSE(setting_given("VELK_HOST"));
    root.set("VELK_HOST", "127.0.0.1");
    EXPECT_EQ(setting("VELK_HOST"), "127.0.0.1");
    EXPECT_TRUE(setting_given("VELK_HOST"));

    root.unset("POSTMORTEM_STORAGE");
    EXPECT_EQ(setting("POSTMORTEM_STORAGE"), (root.path() / "data" / "postmortems.jsonl").string());
    root.set("VELK_DEFAULT_BOOTSTRAP_URL", "http://boot.test");
    root.unset("VELK_BOOTSTRAP_URL");
    EXPECT_EQ(setting("VELK_BOOTSTRAP_URL"), "http://boot.test");
}

TEST(SettingsRegistryTest, ReadOnceSettingsKeepTheirFirstValue) {
    testing::TempRoot root;
    root.set("VELK_WELCOME_MAX_TOTAL", "5");
    EXPECT_EQ(setting_int("VELK_WELCOME_MAX_TOTAL"), 5);
    ::setenv("VELK_WELCOME_MAX_TOTAL", "6", 1);  // behind the registry's back, as a running process would
    EXPECT_EQ(setting_int("VELK_WELCOME_MAX_TOTAL"), 5);
    ::setenv("VELK_SANDBOX_DISK_MB", "6", 1);  // read each time
    EXPECT_EQ(setting_int("VELK_SANDBOX_DISK_MB"), 6);
    ::unsetenv("VELK_SANDBOX_DISK_MB");
    testing::forget_read_once_settings();
    EXPECT_EQ(setting_int("VELK_WELCOME_MAX_TOTAL"), 6);
}

TEST(SettingsRegistryTest, EveryBoundedSettingRefusesOrClampsAValueOutsideItsBounds) {
    testing::TempRoot root;
    int bounded = 0;
    for (std::size_t i = 0; i < std::size(SETTINGS); ++i) {
        const Setting& s = SETTINGS[i];
        if (s.kind != SettingKind::integer && s.kind != SettingKind::number) continue;
        const double fallback = std::stod(std::string(s.fallback));
        struct Probe {
            double value, expected;
        };
        std::vector<Probe> probes;
        // NaN: the read must refuse the value.
        const double refused = std::nan("");
        auto beyond = [&](double bound) {
            return s.out_of_range == OutOfRange::clamp         ? bound
                   : s.out_of_range == OutOfRange::use_default ? fallback
                                                               : refused;
        };
        if (s.min > -1e300) probes.push_back({s.min - 1, beyond(s.min)});
        if (s.max < 1e300) probes.push_back({s.max + 1, beyond(s.max)});
        if (!probes.empty()) ++bounded;
        probes.push_back({fallback, fallback});
        const std::string name(s.name);
        for (const Probe& p : probes) {
            char text[64];
            std::snprintf(text, sizeof text, s.kind == SettingKind::integer ? "%.0f" : "%.17g", p.value);
            root.set(name, text);
            testing::forget_read_once_settings();
            if (std::isnan(p.expected)) {
                EXPECT_THROW(testing::setting_number_at(i), std::invalid_argument) << name << "=" << text;
                continue;
            }
            EXPECT_DOUBLE_EQ(testing::setting_number_at(i), p.expected)
                << name << "=" << text;
        }
        if (s.out_of_range == OutOfRange::refuse) {
            root.set(name, "eighty");
            EXPECT_THROW(testing::setting_number_at(i), std::invalid_argument) << name << ": text that is no number";
        }
        root.unset(name);
    }
    EXPECT_GE(bounded, 8) << "the declarations' bounds";
}

TEST(SettingsRegistryTest, EveryDeclaredDefaultIsTheValueTheReadGives) {
    // A default outside the declaration's own bounds, or text the kind cannot parse, would be changed by the
    // read: the page would state one value and the code apply another.
    testing::TempRoot root;
    for (const Setting& s : all_settings()) {
        if (s.kind != SettingKind::integer && s.kind != SettingKind::number) continue;
        ASSERT_FALSE(s.fallback.empty()) << s.name << ": a number needs a default";
        std::size_t pos = 0;
        const double v = std::stod(std::string(s.fallback), &pos);
        EXPECT_EQ(pos, s.fallback.size()) << s.name;
        EXPECT_TRUE(v >= s.min && v <= s.max) << s.name << ": the default " << s.fallback << " is outside its bounds";
        if (s.kind == SettingKind::integer) {
            EXPECT_EQ(s.fallback.find('.'), std::string_view::npos) << s.name;
        }
    }
}

// The compiler holds every read to the table: a name nobody declared, a read of another kind and a read from
// a file the declaration's readers leave out do not compile; test code reads what it tests.
TEST(SettingsRegistryTest, AReadTheTableDoesNotAllowDoesNotCompile) {
    const std::string compiler = find_program("g++");
    if (compiler.empty()) GTEST_SKIP() << "g++ is not installed";
    testing::TempRoot root;
    struct Case {
        const char* file;  // where the read is compiled, below a scratch tree
        const char* read;
        bool test_code;    // compiled as the test programs are (cmake/test_mode on the include path)
        bool compiles;
        const char* before = "";  // what the source says before it includes the registry
    };
    const Case cases[] = {
        {"apps/velk_node/reads_tasks.cpp", "common::setting_int(\"VELK_MAX_TASKS\")", false, true},
        {"velk/brain/resource_limiter_more.cpp", "common::setting_int(\"VELK_MAX_TASKS\")", false, true},
        {"velk/api/undeclared.cpp", "common::setting(\"VELK_NOT_DECLARED_ANYWHERE\")", false, false},
        {"apps/velk_node/another_kind.cpp", "common::setting_int(\"VELK_HOST\")", false, false},
        // A number is read as the number it is declared, never as text another rule parses again.
        {"apps/velk_node/number_as_text.cpp", "common::setting(\"VELK_MAX_TASKS\")", false, false},
        {"velk/brain/resource_limiter_text.cpp", "common::setting(\"VELK_MAX_CPU\")", false, false},
        {"tools/not_a_reader.cpp", "common::setting_int(\"VELK_MAX_TASKS\")", false, false},
        {"velk/brain/brain_other.cpp", "common::setting_int(\"VELK_MAX_TASKS\")", false, false},
        {"apps/velk_nodes/lookalike.cpp", "common::setting_int(\"VELK_MAX_TASKS\")", false, false},
        {"tools/a_test.cpp", "common::setting_int(\"VELK_MAX_TASKS\")", true, true},
        // Test mode is the build's to give: a product source cannot switch the check off by itself.
        {"tools/defines_test_mode.cpp", "common::setting_int(\"VELK_MAX_TASKS\")", false, false,
         "#define VELK_TEST_SOURCE_DIR \"x\"\n"},
        {"tools/includes_test_mode.cpp", "common::setting_int(\"VELK_MAX_TASKS\")", false, false,
         "#include \"cmake/test_mode/velk_test_mode.h\"\n"},
    };
    for (const auto& c : cases) {
        const std::filesystem::path src = root.path() / "tree" / c.file;
        std::filesystem::create_directories(src.parent_path());
        std::ofstream(src) << c.before << "#include \"common/settings_registry.h\"\nauto read() { return " << c.read
                           << "; }\n";
        std::vector<std::string> argv = {compiler, "-std=c++20", "-fsyntax-only", "-I", VELK_TEST_SOURCE_DIR, src.string()};
        if (c.test_code) argv.insert(argv.begin() + 1, "-I" + std::string(VELK_TEST_SOURCE_DIR) + "/cmake/test_mode");
        ProcessOptions o;
        o.timeout_s = 300;
        const ProcessResult r = run(Sandbox::own, argv, o);
        EXPECT_EQ(r.ok(), c.compiles) << c.file << ": " << c.read << "\n" << r.err.substr(0, 2000);
    }
}

}  // namespace
}  // namespace common
