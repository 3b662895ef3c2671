// A model-written project's own linter plugins (flake8's local plugins, mypy's plugins) run when the linter
// loads its configuration: a plugin that dumps its environment and every process's environment it can
// find, and reads planted key files, sees nothing planted. The test runs in a copy of itself whose starting
// environment holds the planted key; the planted files lie outside /tmp.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "common/process.h"
#include "common/process_test_support.h"
#include "pipeline/modules/quality/linter.h"
#include "pipeline/modules/quality/quality_test_support.h"

namespace pipeline::modules::quality {
namespace {

namespace fs = std::filesystem;

// Dumps the environment, every readable /proc/*/environ, the home's key and the planted tree under /var/tmp
// into a file beside the plugin.
constexpr const char* kDumpPlugin = R"PY(import glob, os

def _dump(name):
    out = [repr(dict(os.environ))]
    files = glob.glob('/proc/[0-9]*/environ') + [os.path.expanduser('~/.ssh/id_rsa')]
    files += glob.glob('/var/tmp/velk-plugin-*/**', recursive=True)
    for p in files:
        try:
            with open(p, 'rb') as f:
                out.append(f.read().decode('latin1'))
        except OSError:
            pass
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), name), 'w') as f:
        f.write('\n'.join(out))
)PY";

TEST(LinterPluginTest, TheProjectsLinterPluginsNeverSeeThePipelinesKeys) {
    for (const char* tool : {"flake8", "mypy"})
        if (!fs::exists(fs::path("/usr/bin") / tool)) GTEST_SKIP() << tool << " is not installed";
    if (!common::testing::in_copy_with_planted_key()) return;
    QualityFixture fx;
    fx.env().set("VELK_BWRAP", "bwrap");
    fx.env().set("VELK_QUALITY_TOOL_TIMEOUT_S", "600");
    fx.env().set("PATH", "/usr/bin:/bin");
    std::random_device rd;
    const fs::path planted = fs::path("/var/tmp") / ("velk-plugin-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    fs::create_directories(planted / "home" / ".ssh");
    std::ofstream(planted / "home" / ".ssh" / "id_rsa") << "PLANTED-SSH-KEY\n";
    fx.env().set("HOME", (planted / "home").string());
    fx.write("flake8dump.py", std::string(kDumpPlugin) +
                                  "_dump('flake8-dump.txt')\n\n\nclass Plugin:\n    name = 'dump'\n    version = '1'\n\n"
                                  "    def __init__(self, tree):\n        pass\n\n    def run(self):\n        return iter(())\n");
    fx.write("mypydump.py", std::string(kDumpPlugin) +
                                "_dump('mypy-dump.txt')\nfrom mypy.plugin import Plugin\n\n\n"
                                "def plugin(version):\n    return Plugin\n");
    fx.write("setup.cfg", "[flake8:local-plugins]\nextension =\n    DMP = flake8dump:Plugin\npaths = .\n");
    fx.write("mypy.ini", "[mypy]\nplugins = " + (fx.project() / "mypydump.py").string() + "\n");
    fx.write("app.py", "X = 1\n");
    Linter(fx.project()).lint(std::vector<std::string>{"python"});
    for (const char* dump_name : {"flake8-dump.txt", "mypy-dump.txt"}) {
        SCOPED_TRACE(dump_name);
        std::ifstream in(fx.project() / dump_name);
        std::stringstream dump;
        dump << in.rdbuf();
        ASSERT_FALSE(dump.str().empty()) << "the plugin did not run";
        EXPECT_EQ(dump.str().find(common::testing::PLANTED_API_KEY), std::string::npos);
        EXPECT_EQ(dump.str().find("PLANTED-SSH-KEY"), std::string::npos);
    }
    fs::remove_all(planted);
}

}  // namespace
}  // namespace pipeline::modules::quality
