// The quality modules' line work over one generated 50 MB project tree: the security scanner's three line
// scans, the refactor engine's six detectors and the auditor's file statistics, beside a Python 3 script
// that does the same with `re` on the same tree in the same run. Counters: MB/s of the tree, the Python
// script's seconds, x_python (how many times faster than the script), and whether both found as many
// findings. Long minified lines are part of the tree.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "common/process.h"
#include "common/text.h"
#include "pipeline/modules/audit/auditor.h"
#include "pipeline/modules/maintain/refactor_engine.h"
#include "pipeline/modules/quality/security_scanner.h"

namespace {

namespace fs = std::filesystem;

// 50 MiB, which is 52,428,800 bytes. It is the least the source files add up to, not an exact
// size, because the total is checked between files and the last one is written whole.
constexpr std::size_t kTreeBytes = 50u * 1024 * 1024;

// Chosen so that the detectors have work to do. The condition line has two " and " and one " or ",
// which reaches the limit of 3; the api_key value has 21 letters where the pattern asks for 16;
// the nested call is indented past a def's indent of 4 plus 16. The annotated `fetch` line is the
// contrast: it has a typed argument and a return type, so the signature check passes it over.
const char* const kPythonLines[] = {
    "import os",
    "from app.db import session",
    "def handler(request, retries=3):",
    "    user = session.query(User).filter(User.id == request.user_id).first()",
    "    if user and user.active or user.admin and not user.banned:",
    "        return {\"status\": \"ok\", \"user\": user.name}",
    "    timeout = 3000",
    "    url = \"http://localhost:8080/api/items\"",
    "    cur.execute(f\"SELECT * FROM users WHERE id = {uid}\")",
    "    api_key = \"abcdefghijklmnopqrstu\"",
    "    a = compute(x, y)",
    "    # a comment line that says nothing much at all",
    "    for i in range(10):",
    "                            deeply_nested_call(i)",
    "",
    "class Service:",
    "    async def fetch(self, url: str) -> bytes:",
    "        return await self.client.get(url)",
};

// The script side of the same idea: three lines for the XSS patterns, one password, one port
// literal, one condition with three operators and one single-letter name. The remaining lines are
// ordinary code that has to be searched without a hit.
const char* const kScriptLines[] = {
    "import React from 'react';",
    "const axios = require('axios');",
    "export function render(el, data) {",
    "  el.innerHTML = data.html;",
    "  if (a && b || c && d) { return null; }",
    "  const password = 'hunter2hunter2';",
    "  document.write(data.text);",
    "  return <div dangerouslySetInnerHTML={{__html: data.body}} />;",
    "}",
    "const port = ':8080/';",
    "let q = items.map((v) => v * 2);",
};

// A project tree of about kTreeBytes: Python and script sources from the lines above in a seeded order,
// one minified bundle line per few files, and a node_modules folder the scans must skip.
const fs::path& tree() {
    // A function-local static, so the tree is written on the first call and later calls return the
    // same path. The scans, the Python script and the cleanup therefore work on one tree.
    static const fs::path root = [] {
        // The process id keeps two benchmark runs at the same time from writing into one folder.
        const fs::path dir = fs::temp_directory_path() / ("velk-quality-bench-" + std::to_string(::getpid()));
        // A fixed seed gives the same tree on each run with the same build, so finding counts and
        // times can be compared between runs.
        std::mt19937_64 rng(42);
        std::size_t written = 0;
        for (int file = 0; written < kTreeBytes; ++file) {
            // Even numbers become Python files and odd ones TypeScript. As 37 is odd, the numbers
            // that fall into one package folder alternate between the two kinds.
            const bool python = file % 2 == 0;
            const fs::path path = dir / ("pkg" + std::to_string(file % 37)) /
                                  ("module_" + std::to_string(file) + (python ? ".py" : ".ts"));
            fs::create_directories(path.parent_path());
            std::ofstream out(path, std::ios::binary);
            std::string text;
            // Gives 400 to 799 lines per file, enough for repeated five-line blocks and long
            // functions to turn up.
            const std::size_t lines = 400 + rng() % 400;
            for (std::size_t i = 0; i < lines; ++i) {
                text += python ? kPythonLines[rng() % std::size(kPythonLines)] : kScriptLines[rng() % std::size(kScriptLines)];
                text += '\n';
            }
            // Files 1, 11, 21 and so on: one file in ten, all of them TypeScript because those
            // numbers are odd.
            if (!python && file % 10 == 1) {
                // A minified bundle line of about 1 MB. It holds no quotes and no one-letter assignments:
                // on those, Python's re backtracks across the whole line for every quote or letter and
                // does not finish in any useful time (the node's matcher stops at its match limit).
                std::string line;
                // Passes 1,000,000 by less than one appended piece, so the line stays under the
                // script's CAP of 1,048,576 characters and is searched in full, not cut.
                while (line.size() < 1'000'000)
                    line += "function render(node){return node.children.map(function(child){return child.value*2})};"
                            "var total=compute(items,options);if(total&&options.strict){report(total)}";
                text += line + "\n";
            }
            out << text;
            // Counts the bytes handed to the stream, long lines included, so a file with a bundle
            // line moves the total on by more than 1 MB.
            written += text.size();
        }
        fs::create_directories(dir / "node_modules" / "dep");
        // The line matches the API key pattern on purpose. SKIP and AUDIT_SKIP both name
        // node_modules, so the script does not count it; a scan that walked in here would find one
        // secret more and the two counts would part.
        std::ofstream(dir / "node_modules" / "dep" / "index.js") << "api_key = \"abcdefghijklmnopqrstu\"\n";
        return dir;
    }();
    return root;
}

struct Cleanup {
    // The error_code overload keeps a failed removal from throwing out of a destructor at program
    // exit, which would end the process with std::terminate.
    ~Cleanup() {
        std::error_code ec;
        fs::remove_all(tree(), ec);
    }
};

// The raw string needs its PY delimiter because the patterns contain a parenthesis followed by a
// quote, which would close a plain one. The clock starts after the imports and the pattern
// compilation, so interpreter start-up is not counted. Secrets add one finding per matching
// pattern, while the SQL and XSS groups add at most one each per line: the `cur.execute(f"SELECT`
// line matches two SQL patterns and counts once. Output is seconds, findings, suggestions, files
// and lines, in that order.
constexpr const char* PYTHON_SCRIPT = R"PY(
import os, re, sys, time
root = sys.argv[1]
SKIP = {".claude","archive","output","out",".next","coverage","build","projects",".venv","node_modules",
        "__pycache__",".netlify","dist",".git","venv","data"}
AUDIT_SKIP = {".claude",".turbo",".next",".cache","dist","data","output","tmp","projects","node_modules",
        ".output",".git","archive","egg-info","coverage","build",".mypy_cache","__pycache__","venv","out",
        ".env",".venv",".netlify",".pytest_cache"}
SECRETS = [re.compile(p) for p in [r"AKIA[0-9A-Z]{16}",
    r"""(?i)(?:api[_-]?key|apikey)\s*[:=]\s*['"][A-Za-z0-9_\-]{16,}['"]""",
    r"""(?i)(?:password|passwd|pwd)\s*[:=]\s*['"][^'"]{4,}['"]""",
    r"-----BEGIN (?:RSA |EC )?PRIVATE KEY-----",
    r"""(?i)(?:token|secret|bearer)\s*[:=]\s*['"][A-Za-z0-9_\-\.]{16,}['"]""",
    r"(?i)(?:postgres|mysql|mongodb)://\w+:[^@\s]+@"]]
SQL = r"(?:SELECT\s+\S+\s+FROM|INSERT\s+INTO|UPDATE\s+\S+\s+SET|DELETE\s+FROM|DROP\s+(?:TABLE|DATABASE|INDEX))"
SQLI = [re.compile(p, re.IGNORECASE) for p in [r"""f['"].*""" + SQL + r"\s.*\{.*\}",
    r"""['"].*""" + SQL + r"""\s.*['"].*%\s*\(""", r"\.format\(.*\).*" + SQL, r"""execute\(\s*f['"]"""]]
XSS = [re.compile(p) for p in [r"innerHTML\s*=\s*[^\"']", r"document\.write\s*\(", r"dangerouslySetInnerHTML",
    r"v-html\s*=", r"\|\s*safe\b"]]
SEC_EXT = {".js",".jsx",".env",".py",".yml",".tsx",".ts",".json",".toml",".yaml"}
SQL_EXT = {".py",".js",".ts"}
XSS_EXT = {".js",".vue",".jsx",".svelte",".tsx",".ts",".html"}
SRC_EXT = (".js",".jsx",".py",".tsx",".ts")
DEF = re.compile(r"^\s*(async\s+)?def\s+(\w+)")
SIG = re.compile(r"^\s*(?:async\s+)?def\s+(\w+)\s*\(([^)]*)\)")
CONST = re.compile(r"^[A-Z_]+\s*=")
CONFIG = [re.compile(p) for p in [r"""https?://[^\s"']+""", r""":\d{4,5}[/"'\s]""",
    r"""(?<!["'])\b\d{3,}\b(?!["'])""", r"(?:localhost|127\.0\.0\.1|0\.0\.0\.0)"]]
SINGLE = re.compile(r"\b([a-z])\s*=\s*(?!.*\bfor\b)")
CAP = 1024 * 1024

def walk(skip):
    for d, dirs, files in os.walk(root):
        dirs[:] = sorted(x for x in dirs if x not in skip)
        for f in sorted(files):
            if f not in skip:
                yield os.path.join(d, f)

def ext(name):
    base = os.path.basename(name)
    i = base.rfind(".")
    return "" if i <= 0 else base[i:]

def refactor(lines, py, out):
    start, base, name = None, 0, ""
    for i, line in enumerate(lines):
        m = DEF.search(line)
        if m:
            if start is not None and i - start > 30: out.append(1)
            start, name, base = i, m.group(2), len(line) - len(line.lstrip())
        s = line.strip()
        if s and not s.startswith("#") and len(line) - len(line.lstrip()) > base + 16: out.append(1)
    if start is not None and len(lines) - start > 30: out.append(1)
    seen = {}
    for i in range(len(lines) - 4):
        block = "\n".join(l.strip() for l in lines[i:i + 5] if l.strip())
        if len(block) < 20: continue
        if block in seen: out.append(1)
        else: seen[block] = i + 1
    for line in lines:
        s = line.strip()
        if ("if " in s or "elif " in s) and s.count(" and ") + s.count(" or ") + s.count(" && ") + s.count(" || ") >= 3:
            out.append(1)
    if py:
        for line in lines:
            m = SIG.search(line)
            if not m or (m.group(1).startswith("__") and m.group(1).endswith("__")): continue
            lack = [p.strip() for p in m.group(2).split(",") if p.strip() and p.strip() not in ("self", "cls")
                    and (":" not in p.split("=")[0])]
            if lack or "->" not in line: out.append(1)
    for line in lines:
        s = line.strip()
        if s.startswith("#") or s.startswith('"""') or s.startswith("'''") or CONST.match(s): continue
        for c in CONFIG:
            if c.search(s):
                out.append(1)
                break
    for line in lines:
        for m in SINGLE.finditer(line):
            if m.group(1) not in "ijkxyef": out.append(1)
        m = DEF.search(line)
        if m and len(m.group(2)) < 3 and not m.group(2).startswith("_"): out.append(1)

t0 = time.perf_counter()
findings, suggestions, lines_total, files_total = 0, [], 0, 0
for path in walk(SKIP):
    e = ext(path)
    with open(path, encoding="utf-8", errors="ignore") as f:
        text = f.read()
    lines = [l[:CAP] for l in text.splitlines()]
    if e in SEC_EXT or e in SQL_EXT or e in XSS_EXT:
        for line in lines:
            if e in SEC_EXT: findings += sum(1 for p in SECRETS if p.search(line))
            if e in SQL_EXT and any(p.search(line) for p in SQLI): findings += 1
            if e in XSS_EXT and any(p.search(line) for p in XSS): findings += 1
    if path.endswith(SRC_EXT): refactor(lines, path.endswith(".py"), suggestions)
for path in walk(AUDIT_SKIP):
    files_total += 1
    with open(path, encoding="utf-8", errors="ignore") as f:
        lines_total += len(f.read().splitlines())
print(time.perf_counter() - t0, findings, len(suggestions), files_total, lines_total)
)PY";

// The numbers mean something only when `ok` is true; otherwise they may still be zero, and a ratio
// made from them would be worthless.
struct PythonRun {
    bool ok = false;
    double seconds = 0;
    long findings = 0, suggestions = 0;
};

// Runs the script once per process and keeps the outcome, failure included, so a repeated
// benchmark does not pay for the slow run again.
const PythonRun& python_run() {
    static const PythonRun run = [] {
        PythonRun r;
        common::ProcessOptions options;
        // Half an hour, because the script works through the whole tree on one thread.
        options.timeout_s = 1800;
        const auto result = common::run(common::Sandbox::own, {"python3", "-c", PYTHON_SCRIPT, tree().string()}, options);
        if (!result.ok()) return r;
        const auto words = common::split(result.out);
        // The script prints five values and the first three are used here. Fewer than three means
        // the output is not the expected line, and the run counts as failed.
        if (words.size() < 3) return r;
        r.seconds = std::stod(words[0]);
        r.findings = std::stol(words[1]);
        r.suggestions = std::stol(words[2]);
        // Set last, once the three numbers have been parsed.
        r.ok = true;
        return r;
    }();
    return run;
}

// Building the tree, measuring it and running the script happen before the loop, so none of them
// is in the measured time.
void BM_QualityLineWork(benchmark::State& state) {
    const fs::path& root = tree();
    static Cleanup cleanup;  // made after the tree, so it is gone before the tree's path is
    std::size_t bytes = 0;
    // Sizes are read from disk because the tree overshoots kTreeBytes by part of a file and also
    // holds the node_modules file.
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) bytes += e.file_size();
    const PythonRun& py = python_run();
    long findings = 0, suggestions = 0;
    double seconds = 0;
    for (auto _ : state) {
        // A clock of its own, since the ratio needs the seconds of one pass inside this function.
        // It covers the scan, the refactor pass and the statistics together, like the script's
        // single timer.
        const auto t0 = std::chrono::steady_clock::now();
        const auto scan = pipeline::modules::quality::SecurityScanner(root).scan(std::vector<std::string>{});
        const auto refactor = pipeline::modules::maintain::RefactorEngine(root).refactor();
        const auto stats = pipeline::modules::audit::collect_stats(root);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // Overwritten on each pass, not summed: the tree does not change, so the last count is
        // comparable with the script's one run.
        findings = static_cast<long>(scan.issues.size());
        suggestions = static_cast<long>(refactor.suggestions.size());
        benchmark::DoNotOptimize(stats.total_lines);
    }
    const double per_run = seconds / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
    state.counters["tree_MB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
    if (py.ok) {
        state.counters["python_s"] = py.seconds;
        // For example, a script time of 60 s against 6 s for three passes gives 2 s per pass and a
        // value of 30.
        state.counters["x_python"] = py.seconds / per_run;
        // Compares totals, not places: 1 says both sides counted equally many, not that they
        // flagged the same lines.
        state.counters["same_findings"] = py.findings == findings ? 1 : 0;
        state.counters["same_suggestions"] = py.suggestions == suggestions ? 1 : 0;
    } else {
        state.SetLabel("python3 run failed: no ratio");
    }
}
// Three fixed passes keep the run short on a tree this big. Real time bases the MB/s on wall
// clock, as the script's perf_counter does, where the default would be the CPU time of the main
// thread.
BENCHMARK(BM_QualityLineWork)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
