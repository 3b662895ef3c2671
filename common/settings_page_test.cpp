// docs/settings.md against the registry (its tables are what velk_node prints: NodeThreadsTest): each fact
// of a declaration is printed, and a computed default the page states as a path or another setting is what
// its function gives in a scratch root.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "common/settings_registry.h"
#include "common/settings_test_support.h"
#include "common/test_support.h"

namespace common {
namespace {

TEST(SettingsPageTest, EachFactOfADeclarationIsPrinted) {
    static constexpr Setting demo[] = {
        integer("DEMO_PORT", "8090", "demo/app").valid(1, 65535).help("the HTTP port"),
        text("DEMO_URL", "http://a.example", "demo/app, demo/lib").once().secret().help("x"),
        text("DEMO_NONE", "", "demo/app").note("nothing is sent").help("x"),
        flag("DEMO_FLAG", false, "demo/app").help("x"),
        number("DEMO_CPU", "30", "demo/app").clamped(0.5).note("%").help("x"),
        text("DEMO_PATH", "", "demo/app").computed(&default_postmortem_storage, "`$VELK_ROOT/p.jsonl`").help("x"),
    };
    static constexpr SettingSection sections[] = {{"DEMO_PORT", "Demo (demo/)"}, {"DEMO_FLAG", "More"}};
    const std::string head = "\n| name | default | what it changes | read by |\n|---|---|---|---|\n";
    EXPECT_EQ(settings_tables_markdown(demo, sections),
              "## Demo (demo/)\n" + head +
                  "| `DEMO_PORT` | 8090 | the HTTP port; from 1 to 65535 (another value gives the default) | demo/app |\n"
                  "| `DEMO_URL` | `http://a.example` | *secret*: x; *read once* | demo/app, demo/lib |\n"
                  "| `DEMO_NONE` | — (nothing is sent) | x | demo/app |\n"
                  "\n## More\n" + head +
                  "| `DEMO_FLAG` | false | x | demo/app |\n"
                  "| `DEMO_CPU` | 30 (%) | x; at least 0.5 (a value beyond becomes the bound) | demo/app |\n"
                  "| `DEMO_PATH` | `$VELK_ROOT/p.jsonl` | x | demo/app |\n");
}

// `text` with every $NAME (a declared setting or root) and a leading ~ replaced by its value now.
std::string expand(std::string text) {
    if (text.rfind("~/", 0) == 0) text = setting("HOME") + text.substr(1);
    for (std::size_t a = text.find('$'); a != std::string::npos; a = text.find('$', a + 1)) {
        std::size_t b = a + 1;
        while (b < text.size() && (std::isalnum(static_cast<unsigned char>(text[b])) || text[b] == '_')) ++b;
        const std::string value = testing::setting_text_at(testing::setting_index(text.substr(a + 1, b - a - 1)));
        text.replace(a, b - a, value);
    }
    return text;
}

TEST(SettingsPageTest, ComputedDefaultsGiveWhatThePageSaysInAScratchRoot) {
    testing::TempRoot root;
    // Planted values for the settings a default may follow, so that following the wrong one shows.
    root.set("VELK_WEB_SITE_URL", "https://site.test");
    root.set("VELK_DEFAULT_BOOTSTRAP_URL", "http://boot.test:8090");
    int compared = 0;
    for (const Setting& s : all_settings()) {
        if (!s.compute) continue;
        const std::string name(s.name);
        root.unset(name);
        const std::string value = setting_default(s);
        EXPECT_FALSE(value.empty()) << name << ": its computed default is empty in a scratch root";
        EXPECT_EQ(testing::setting_text_at(testing::setting_index(name)), value)
            << name << ": the read does not give the declared default";
        const std::string shown(s.shown);
        // A page text that is one `template` (a path below a root, another setting) must give the same value.
        if (shown.size() > 2 && shown.front() == '`' && shown.back() == '`' && shown.find('`', 1) == shown.size() - 1) {
            std::string tmpl = shown.substr(1, shown.size() - 2);
            if (tmpl.find('$') == std::string::npos && tmpl.find('/') == std::string::npos) tmpl = "$" + tmpl;
            EXPECT_EQ(value, expand(tmpl)) << name << ": the page says " << shown;
            ++compared;
        }
    }
    EXPECT_GE(compared, 6) << "the computed defaults the page states as a template";
}

}  // namespace
}  // namespace common
