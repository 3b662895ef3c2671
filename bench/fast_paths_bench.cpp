// The hub's arithmetic and word-problem fast paths: the whole cascade per message over 1,000 generated Thai
// and English messages (about half answered) and over 2,000-character hostile ones, beside a Python 3
// script in the same run that searches the same patterns in the same order with `re` over the same
// lower-cased texts (the cascade's matching work without its arithmetic: the anchor a port is judged by).
// Counters: messages per second, the slowest message in microseconds (goal: none above 1 ms), the Python
// script's seconds for the same messages, and x_python (goal: at least 5).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/process.h"
#include "common/text.h"
#include "pipeline/brain/v2/hub/fast_paths.h"
#include "pipeline/brain/v2/hub/fast_paths_tables.h"

namespace {

using pipeline::brain::v2::hub::run_fast_paths;

const char* const kTemplates[] = {
    "{a} + {b} * {c}",
    "{a} บวก {b} คูณ {c}",
    "{a}/{b} + {c}/{d}",
    "ห.ร.ม. ของ {a} กับ {b}",
    "ค.ร.น. ของ {a} และ {b}",
    "ค่าเฉลี่ย {a}, {b}, {c}",
    "วงกลม รัศมี {a} พื้นที่เท่าไร",
    "เรียงจากมากไปน้อย {a}, {b}, {c}",
    "{a} กิโลเมตร เท่ากับ กี่เมตร",
    "ราคา {a} บาท ลด {b}% แล้วบวก VAT 7%",
    "วิ่ง {a} เมตร ใน {b} วินาที",
    "รถ {a} กม./ชม. {b} ชม.",
    "เงินต้น {a},000 บาท ดอกเบี้ย {b}% ต่อปี 2 ปี",
    "จำนวนเฉพาะ {a} ถึง {b}",
    "{a} แฟกทอเรียล",
    "{a} {b} {c} ลำดับถัดไป",
    "เลขฐานสิบ {a} เป็นฐานสิบหก",
    "C({a},{b})",
    "what is {a} x {b}",
    "calculate {a} - {b} - {c}",
    // Not answered.
    "สวัสดีครับ วันนี้อากาศเป็นอย่างไรบ้าง",
    "อธิบายเรื่องการสังเคราะห์แสงของพืชให้หน่อย",
    "นัดวันที่ 2024-{a}-{b} ได้ไหม",
    "จอ {a}x{b} ดีไหม",
    "What is the capital of Thailand and why is it famous?",
    "แมวกับหมาต่างกันอย่างไร",
    "please summarise the meeting notes from {a} people",
    "ผมชอบกินข้าวมันไก่ {a} จาน",
};

std::string fill(std::string t, std::mt19937_64& rng) {
    for (const char* key : {"{a}", "{b}", "{c}", "{d}"}) {
        const std::size_t at = t.find(key);
        if (at != std::string::npos) t.replace(at, 3, std::to_string(1 + rng() % 97));
    }
    return t;
}

const std::vector<std::string>& messages() {
    static const std::vector<std::string> all = [] {
        std::mt19937_64 rng(7);
        std::vector<std::string> out;
        for (int i = 0; i < 1000; ++i) out.push_back(fill(kTemplates[rng() % std::size(kTemplates)], rng));
        return out;
    }();
    return all;
}

// Long texts meant to make patterns work: runs of numbers and operators, words the odd-one-out and sorting
// patterns walk over, repeated question words, and a near-miss of every separator.
const std::vector<std::string>& hostile() {
    static const std::vector<std::string> all = [] {
        std::vector<std::string> out;
        const auto grow = [](const std::string& unit) {
            std::string s;
            while (common::cp_length(s) < 2000) s += unit;
            return common::cp_prefix(s, 2000);
        };
        out.push_back(grow("1 + "));
        out.push_back(grow("12, "));
        out.push_back(grow("แมว หมา "));
        out.push_back(grow("มี 3 ลูก "));
        out.push_back(grow("เรียง 1 2 "));
        out.push_back(grow("ราคา 10 ลด "));
        out.push_back(grow("f(x) = x แล้ว "));
        out.push_back(grow("วิ่ง 5 เมตร "));
        out.push_back(grow("ผลรวม 1 ถึง "));
        out.push_back(grow("(((1"));
        out.push_back(grow("มากกว่า "));
        out.push_back(grow("กล่อง สี แดง "));
        return out;
    }();
    return all;
}

constexpr const char* PYTHON_SCRIPT = R"PY(
import json, re, sys, time
data = json.load(sys.stdin)
pats = [re.compile(p) for p in data["patterns"]]
comma = re.compile(r"(?<=\d),(?=\d)")
msgs = data["messages"]
t0 = time.perf_counter()
hits = 0
for m in msgs:
    L = m.lower()
    N = comma.sub("", L)
    for p in pats:
        if p.search(L) or p.search(N):
            hits += 1
print(time.perf_counter() - t0, hits)
)PY";

struct PythonRun {
    bool ok = false;
    double seconds = 0;
};

PythonRun python_seconds(const std::vector<std::string>& msgs) {
    common::Json input = {{"patterns", common::Json::array()}, {"messages", msgs}};
    for (std::string_view p : pipeline::brain::v2::hub::fast_path_tables::PATTERNS)
        input["patterns"].push_back(std::string(p));
    common::ProcessOptions options;
    options.timeout_s = 600;
    options.stdin_data = input.dump();
    const auto result = common::run(common::Sandbox::own, {"python3", "-c", PYTHON_SCRIPT}, options);
    PythonRun r;
    if (!result.ok()) return r;
    const auto words = common::split(result.out);
    if (words.empty()) return r;
    r.seconds = std::stod(words[0]);
    r.ok = true;
    return r;
}

void run_cascade(benchmark::State& state, const std::vector<std::string>& msgs) {
    static std::map<const void*, PythonRun> anchors;
    auto found = anchors.find(&msgs);
    if (found == anchors.end()) found = anchors.emplace(&msgs, python_seconds(msgs)).first;
    const PythonRun& py = found->second;
    // The patterns compile on the first message; that one-time cost is not a message's.
    benchmark::DoNotOptimize(run_fast_paths("1 + 1"));
    double seconds = 0, slowest = 0;
    std::size_t answered = 0;
    for (auto _ : state) {
        answered = 0;
        const auto t0 = std::chrono::steady_clock::now();
        for (const std::string& m : msgs) {
            const auto m0 = std::chrono::steady_clock::now();
            const auto out = run_fast_paths(m);
            slowest = std::max(slowest, std::chrono::duration<double>(std::chrono::steady_clock::now() - m0).count());
            answered += out.reply ? 1 : 0;
            benchmark::DoNotOptimize(out);
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    const double per_run = seconds / static_cast<double>(state.iterations());
    state.counters["messages_per_s"] = static_cast<double>(msgs.size()) / per_run;
    state.counters["slowest_us"] = slowest * 1e6;
    state.counters["answered"] = static_cast<double>(answered);
    if (py.ok) {
        state.counters["python_s"] = py.seconds;
        state.counters["x_python"] = py.seconds / per_run;
    } else {
        state.SetLabel("python3 run failed: no ratio");
    }
}

void BM_FastPathsGenerated(benchmark::State& state) { run_cascade(state, messages()); }
void BM_FastPathsHostile(benchmark::State& state) { run_cascade(state, hostile()); }

BENCHMARK(BM_FastPathsGenerated)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FastPathsHostile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
