// What a generated test must pass before it runs (it compiles), and the bound each test runs under.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <mutex>

#include "common/fs.h"
#include "common/json.h"
#include "common/log.h"
#include "common/process.h"
#include "pipeline/modules/build/scaffold.h"
#include "pipeline/modules/build/test_generator_internal.h"

namespace pipeline::modules::build::test_detail {

namespace {

spdlog::logger& clog() { return common::logger("pipeline.test_generator"); }

}  // namespace

std::vector<std::optional<CompileError>> python_compile_errors(
    const std::vector<std::pair<std::string, std::string>>& sources, double timeout) {
    std::vector<std::optional<CompileError>> errors(sources.size());
    // No time left (a zero bound would be no bound at all): the tests are taken as compiling, and their
    // runs, which have no time either, say so.
    if (sources.empty() || timeout <= 0) return errors;
    static const std::string kScript =
        "import json, sys\n"
        "out = []\n"
        "for name, text in json.load(sys.stdin):\n"
        "    try:\n"
        "        compile(text, name, 'exec')\n"
        "        out.append(None)\n"
        "    except SyntaxError as e:\n"
        "        out.append([f'{type(e).__name__}: {e.msg}', e.lineno or 0])\n"
        "    except ValueError as e:\n"
        "        out.append([f'{type(e).__name__}: {e}', 0])\n"
        "json.dump(out, sys.stdout)\n";
    common::Json input = common::Json::array();
    for (const auto& [name, text] : sources) input.push_back({name, text});
    common::ProcessOptions o;
    o.timeout_s = timeout;
    o.stdin_data = common::dumps(input);
    // The check compiles model-written tests: in the code form, nothing it loads can reach a key.
    const auto p = common::run(common::Sandbox::code, {common::python_interpreter(), "-I", "-c", kScript}, o);
    try {
        const common::Json answer = p.ok() ? common::parse_json(p.out) : common::Json();
        if (!answer.is_array() || answer.size() != sources.size()) throw std::runtime_error("no answer");
        for (std::size_t i = 0; i < sources.size(); ++i) {
            const common::Json& a = answer[i];
            if (a.is_array() && a.size() == 2 && a[0].is_string() && a[1].is_number_integer())
                errors[i] = CompileError{a[0].get<std::string>(), a[1].get<int64_t>()};
        }
    } catch (const std::exception&) {
        clog().warn("Generated Python tests left unchecked: the compile check gave no answer");
    }
    return errors;
}

TestResult uncompiled_result(const TestCase& tc, const CompileError& error) {
    TestResult r = named_result(tc.name);
    const std::string place = error.line > 0 ? tc.file_path + ":" + std::to_string(error.line) : tc.file_path;
    r.failures.push_back({tc.file_path, place, "does not compile: " + error.message});
    r.error_message = r.failures.front().text();
    return r;
}

std::vector<std::string> per_test_bound_args(const std::filesystem::path& project) {
    // pytest itself says whether its timeout plugin is there: it refuses an option no plugin declares.
    static std::mutex mu;
    static std::optional<bool> plugin;
    {
        std::lock_guard lock(mu);
        if (!plugin) {
            const std::string option = "--timeout=" + std::to_string(static_cast<int>(TEST_CASE_TIMEOUT));
            const auto p = common::run(common::Sandbox::project, {"pytest", option, "--version"},
                                       test_run_options(project, 60.0));
            plugin = p.ok();
            if (!*plugin)
                clog().warn("pytest has no timeout plugin: a test is bounded only by its run's {} s per file",
                            static_cast<int>(TEST_RUN_TIMEOUT));
        }
        if (!*plugin) return {};
    }
    // The signal method fails the one test past its bound and goes on with the next; the thread method
    // would end the whole run.
    return {"--timeout=" + std::to_string(static_cast<int>(TEST_CASE_TIMEOUT)), "--timeout-method=signal"};
}

namespace {

// The folder that holds the report plugin, outside every project (so no project check ever reads it as the
// project's code) and shown to the test runs read-only: one per plugin text, this user's own, the text
// checked before each use. Empty when it cannot be made.
std::filesystem::path plugin_folder() {
    namespace fs = std::filesystem;
    static std::mutex mu;
    std::lock_guard lock(mu);
    const std::string& source = pytest_plugin_source();
    std::error_code ec;
    const fs::path dir =
        fs::temp_directory_path(ec) /
        ("velk-pytest-report-" + std::to_string(std::hash<std::string>{}(source) % 1000000007u));
    if (ec) return {};
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) {
        if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return {};
        if (::lstat(dir.c_str(), &st) != 0) return {};
    }
    // Another user's folder, or a link, is not this process's to load code from.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) return {};
    const fs::path file = dir / "pipeline_test_report.py";
    if (common::read_text(file) != source) {
        try {
            common::write_atomic(file, source, 0644);
        } catch (const std::exception& e) {
            clog().warn("The test report plugin cannot be written: {}", e.what());
            return {};
        }
    }
    return dir;
}

}  // namespace

PytestReporting pytest_reporting(const std::filesystem::path& project, double timeout,
                                 double write_bound_mib) {
    namespace fs = std::filesystem;
    const fs::path dir = plugin_folder();
    if (dir.empty()) {
        clog().warn("Test runs go without their report plugin: its folder cannot be made");
        return {};
    }
    PytestReporting r;
    r.args = {"-p", "pipeline_test_report", "--rootdir=" + project.string()};
    r.readonly.push_back(dir);
    // The tests and the coverage of their run import the project's code from the one import root the prompts
    // state, whatever the project's own configuration says.
    std::string path = dir.string();
    std::error_code ec;
    if (const auto root = project / std::string(PYTHON_IMPORT_ROOT); fs::is_directory(root, ec))
        path += ":" + root.string();
    r.env["PYTHONPATH"] = path;
    r.env["PIPELINE_TEST_ROOT"] = project.string();
    r.env["PIPELINE_TEST_WRITE_MB"] = std::to_string(write_bound_mib);
    // Ended by the plugin a little before its bound, so the dump of where it stood is written, never cut.
    const double margin = std::min(timeout / 2, std::max(1.0, timeout / 10));
    r.env["PIPELINE_TEST_DUMP_S"] = std::to_string(std::max(0.1, timeout - margin));
    return r;
}

}  // namespace pipeline::modules::build::test_detail
