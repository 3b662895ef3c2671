// The operations toolkit's waits: the postmortem prevention check over 2,000 incidents (every preflight
// waits on it) and the dependency map's import scan of 2,000 Python files. Each runs beside its anchor in
// the same process run: Python's difflib over the very same file and action for the check (timed inside
// the python3 process, file reading and parsing included, as the check reads the file too), and a plain
// python3 `ast` walk of the same tree for the scan (timed from outside, interpreter start included, as the
// scan starts one too). The counter x_python is the toolkit's time divided by the anchor's: the goals
// are at most 0.5 for the check and at most 1.5 for the scan. Then an append to a 40,000-record log.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/json.h"
#include "common/process.h"
#include "pipeline/modules/build/python_source.h"
#include "pipeline/orchestrator/dependency_map.h"
#include "pipeline/orchestrator/postmortem.h"
#include "pipeline/orchestrator/toolkit_files.h"

namespace {

namespace fs = std::filesystem;
using pipeline::orchestrator::jsonl_line;

constexpr int INCIDENTS = 2000;
constexpr int FILES = 2000;
const char* const ACTION = "deploy the api service after changing the database configuration and restart workers";

fs::path bench_root() {
    static const fs::path root = [] {
        const fs::path p = fs::temp_directory_path() / ("velk-toolkit-bench-" + std::to_string(::getpid()));
        fs::create_directories(p);
        return p;
    }();
    return root;
}

// Incidents of every shape the check meets: short English, long texts full of blanks and "e" (the
// popular-character rule), Thai, and some without a rule.
const fs::path& incident_file() {
    static const fs::path path = [] {
        const fs::path p = bench_root() / "postmortems.jsonl";
        std::ofstream out(p, std::ios::binary);
        const char* const topics[] = {"database", "deploy", "cache", "worker", "config", "api", "disk", "network"};
        for (int i = 0; i < INCIDENTS; ++i) {
            const std::string topic = topics[i % 8];
            std::string description = "the " + topic + " failed during release " + std::to_string(i);
            if (i % 5 == 0)
                for (int k = 0; k < 12; ++k) description += " see the tree here where we were eager to free it";
            if (i % 7 == 0) description += " ระบบล่มเพราะการตั้งค่า" + topic + "ผิดพลาดหลังการปรับปรุง";
            const std::string rule = i % 4 == 3 ? "" : "Check the " + topic + " settings before every deploy";
            common::Json rec{{"id", "id-" + std::to_string(i)},
                             {"title", topic + " outage " + std::to_string(i)},
                             {"description", description},
                             {"severity", "high"},
                             {"prevention_rule", rule}};
            out << jsonl_line(rec) << "\n";
        }
        return p;
    }();
    return path;
}

const char* const DIFFLIB_ANCHOR = R"(import difflib, json, sys, time
path, action, reps = sys.argv[1], sys.argv[2], int(sys.argv[3])
t0 = time.perf_counter()
for _ in range(reps):
    out = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line:
                continue
            i = json.loads(line)
            if not i.get("prevention_rule"):
                continue
            text = f"{i['title']} {i.get('description', '')} {i['prevention_rule']}"
            r = difflib.SequenceMatcher(None, action.lower(), text.lower()).ratio()
            if r >= 0.2:
                out.append(round(r, 3))
    out.sort(reverse=True)
print((time.perf_counter() - t0) / reps)
)";

double python_seconds(const std::vector<std::string>& argv) {
    common::ProcessOptions options;
    options.timeout_s = 600;
    const auto r = common::run(common::Sandbox::own, argv, options);
    return r.ok() ? std::atof(r.out.c_str()) : -1.0;
}

void BM_CheckPrevention2000(benchmark::State& state) {
    ::setenv("POSTMORTEM_STORAGE", incident_file().c_str(), 1);
    std::size_t matches = 0;
    double total = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        matches = pipeline::orchestrator::check_prevention(ACTION, 0.2).size();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    const double mine = total / static_cast<double>(state.iterations());
    const double python = python_seconds({common::python_interpreter(), "-I", "-c", DIFFLIB_ANCHOR,
                                          incident_file().string(), ACTION, "3"});
    state.counters["matches"] = static_cast<double>(matches);
    state.counters["python_s"] = python;
    state.counters["x_python"] = python > 0 ? mine / python : -1;
}
BENCHMARK(BM_CheckPrevention2000)->Unit(benchmark::kMillisecond)->UseRealTime();

const fs::path& source_tree() {
    static const fs::path dir = [] {
        const fs::path d = bench_root() / "tree";
        for (int i = 0; i < FILES; ++i) {
            const fs::path file = d / ("pkg" + std::to_string(i % 20)) / ("mod" + std::to_string(i) + ".py");
            fs::create_directories(file.parent_path());
            std::ofstream out(file, std::ios::binary);
            out << "import os\nimport pkg" << (i + 1) % 20 << ".mod" << (i + 1) % FILES << "\n"
                << "from pkg" << (i + 7) % 20 << " import mod" << (i + 7) % FILES << "\n\n";
            for (int f = 0; f < 8; ++f)
                out << "def f" << f << "(x, y=" << f << "):\n    \"\"\"Doc.\"\"\"\n    return [x + y * k for k in range(10)]\n\n";
            out << "class C" << i << ":\n    def m(self):\n        return {'a': 1, 'b': (2, 3)}\n";
        }
        for (int p = 0; p < 20; ++p) std::ofstream(d / ("pkg" + std::to_string(p)) / "__init__.py") << "";
        return d;
    }();
    return dir;
}

const char* const AST_WALK_ANCHOR = R"(import ast, os, sys
n = 0
for root, dirs, files in os.walk(sys.argv[1]):
    for name in files:
        if name.endswith(".py"):
            with open(os.path.join(root, name), encoding="utf-8", errors="replace") as f:
                tree = ast.parse(f.read())
            for node in ast.walk(tree):
                if isinstance(node, (ast.Import, ast.ImportFrom)):
                    n += 1
print(n)
)";

void BM_DependencyScan2000(benchmark::State& state) {
    const fs::path& dir = source_tree();
    std::size_t nodes = 0;
    double total = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        nodes = pipeline::orchestrator::scan_python_imports(dir).nodes().size();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    const double mine = total / static_cast<double>(state.iterations());
    double python = 0;
    const int reps = 3;
    for (int i = 0; i < reps; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        common::ProcessOptions options;
        options.timeout_s = 600;
        common::run(common::Sandbox::own, {common::python_interpreter(), "-I", "-c", AST_WALK_ANCHOR, dir.string()}, options);
        python += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    python /= reps;
    state.counters["files"] = static_cast<double>(nodes);
    state.counters["python_s"] = python;
    state.counters["x_python"] = mine / python;
}
BENCHMARK(BM_DependencyScan2000)->Unit(benchmark::kMillisecond)->UseRealTime();

// One toolkit append to a log of 40,000 records (the goal: well under a second). The first append after the
// file was written outside the toolkit checks the whole file once (counter first_s); every later one checks
// only what changed since the toolkit's own last write.
constexpr int RECORDS = 40000;

void BM_Append40000(benchmark::State& state) {
    const fs::path file = bench_root() / "append" / "records.jsonl";
    fs::create_directories(file.parent_path());
    {
        std::ofstream out(file, std::ios::trunc);
        for (int i = 0; i < RECORDS; ++i)
            out << jsonl_line({{"id", "rec_" + std::to_string(i)},
                               {"title", "a record of the toolkit's log"},
                               {"created_at", 1700000000.5 + i},
                               {"tags", common::Json::array({"a", "b"})}})
                << "\n";
    }
    const common::Json record = {{"id", "rec_new"}, {"title", "one more"}};
    const auto t0 = std::chrono::steady_clock::now();
    pipeline::orchestrator::append_jsonl(file, record);
    const double first = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    for (auto _ : state) pipeline::orchestrator::append_jsonl(file, record);
    state.counters["records"] = RECORDS;
    state.counters["first_s"] = first;
}
BENCHMARK(BM_Append40000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
