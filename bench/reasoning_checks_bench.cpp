// Reasoning checks: evaluation against 2,000 known facts, related-fact lookup and reasoning over rules
// built from 2,000 Thai entries, and causal answers over a 100,000-triple graph, each beside a naive
// version in the same run that recomputes what the engines prepare once (lower-cased texts, pair sets,
// keyword indexes). The graph's load time and peak memory are reported beside a bare JSON parse.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/fs.h"
#include "common/json.h"
#include "common/regex.h"
#include "common/text.h"
#include "pipeline/brain/v2/reasoning/causal_engine.h"
#include "pipeline/brain/v2/reasoning/evaluation_framework.h"
#include "pipeline/brain/v2/reasoning/inference_engine.h"
#include "pipeline/brain/v2/reasoning/text_overlap.h"

namespace rs = pipeline::brain::v2::reasoning;

namespace {

// The second field of statm is the resident size in pages, hence the page size factor: 25,600
// pages of 4,096 bytes are 100 MB. An unreadable file gives 0.
double resident_mb() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// `field` must include the colon, because the number is parsed from the character right after it.
// atof skips the blanks and stops at the unit, so "VmHWM:  204800 kB" gives 200. A field that is
// not found gives a value just below zero.
double status_mb(const char* field) {
    double kb = -1.0;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        const std::size_t n = std::strlen(field);
        while (std::fgets(line, sizeof line, f))
            if (std::strncmp(line, field, n) == 0) kb = std::atof(line + n);
        std::fclose(f);
    }
    return kb / 1024.0;
}

// Peak memory a piece of work adds: the peak resident size is reset to the current one first (writing 5
// to /proc/self/clear_refs) after freed memory went back to the system, so the peak after the work less the resident size before is the work's own.
double added_peak_mb(const std::function<void()>& work) {
    ::malloc_trim(0);  // hand back what earlier iterations freed, so it does not hide in the baseline
    // If the file cannot be opened the reset is skipped, and the result then still contains any
    // higher peak the process reached earlier. Closing the file flushes the write, so the reset is
    // done before the baseline is read.
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
    // Must come after the trim and the reset and right before the work; read earlier, it would
    // include memory that has since been given back and make the result too small.
    const double before = resident_mb();
    work();
    return status_mb("VmHWM:") - before;
}

// Forty everyday nouns. The TOPICS further down are pairs of these words, so a topic can turn up
// literally inside a generated phrase.
const std::vector<std::string>& thai_words() {
    static const std::vector<std::string> w = {
        "ฝน",     "อากาศ",   "อุณหภูมิ", "น้ำ",      "ดิน",     "พืช",    "ต้นไม้",  "ป่า",    "แม่น้ำ", "ทะเล",
        "ภูเขา",   "เมือง",   "ถนน",     "รถยนต์",  "ไฟฟ้า",   "พลังงาน", "อาหาร",  "ข้าว",   "ผลไม้",  "ราคา",
        "ตลาด",   "สุขภาพ",  "ร่างกาย",  "หัวใจ",   "สมอง",   "การนอน", "กีฬา",   "โรงเรียน", "นักเรียน", "ภาษา",
        "ความร้อน", "ความชื้น", "ฝุ่น",     "ควัน",    "แสงแดด", "ลม",     "เมฆ",    "หิมะ",   "น้ำแข็ง", "ไฟป่า",
    };
    return w;
}

// Joins the words without spaces, as Thai is written, so a phrase stays one piece when an answer
// is split. Words are drawn with repetition.
std::string pick_phrase(std::mt19937_64& rng, int words) {
    std::uniform_int_distribution<std::size_t> pick(0, thai_words().size() - 1);
    std::string s;
    for (int i = 0; i < words; ++i) s += thai_words()[pick(rng)];
    return s;
}

// 2,000 entries whose answers hold cause-and-effect sentences in the forms the engine reads.
common::Json thai_entries(std::vector<std::string>* facts_out = nullptr) {
    // Seeded anew on each call, so every caller gets the same 2,000 entries and the indexed and
    // naive benchmarks work on equal data.
    std::mt19937_64 rng(11);
    common::Json list = common::Json::array();
    for (int i = 0; i < 2000; ++i) {
        // The running number makes each title distinct even when the same two words are drawn
        // again.
        const std::string title = pick_phrase(rng, 2) + std::to_string(i);
        // One sentence of the form "X ทำให้ Y" (X causes Y), one of the form "Z เพราะ W" (Z
        // because W), then a line with a temperature. The temperature runs from 20 to 34 and
        // starts over at every fifteenth entry, so the number comparison has both equal and
        // different values to meet.
        const std::string answer = pick_phrase(rng, 2) + "ทำให้" + pick_phrase(rng, 2) + " " + pick_phrase(rng, 3) +
                                   "เพราะ" + pick_phrase(rng, 2) + "\nอุณหภูมิ " + std::to_string(20 + i % 15) +
                                   " องศา " + pick_phrase(rng, 2);
        list.push_back({{"title", title}, {"answer", answer}});
        if (facts_out) {
            // The same known facts the engine keeps: titles and answer pieces, distinct, in order.
            auto add = [&](const std::string& f) {
                // A linear search keeps first-seen order, which naive_related depends on for its
                // first ten. It is slow on thousands of facts, but the callers do it before their
                // timed loops.
                if (std::find(facts_out->begin(), facts_out->end(), f) == facts_out->end()) facts_out->push_back(f);
            };
            add(common::lower(title));
            int kept = 0;
            // Pieces come from the first 200 code points of the answer. A piece such as "25" is
            // dropped, being both under 3 code points and all digits, and at most 20 pieces per
            // answer are kept. Words that recur in each answer, such as "องศา", enter the list
            // once.
            for (const std::string& piece : common::split(common::cp_prefix(answer, 200))) {
                const bool digits = std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; });
                if (common::cp_length(piece) < 3 || digits || kept == 20) continue;
                ++kept;
                add(common::lower(piece));
            }
        }
    }
    return list;
}

// ---- evaluation against known facts ---------------------------------------------------------------------

const std::string EVAL_QUESTION = "ทำไมอุณหภูมิในเมืองสูงขึ้น";
// Contains a number, 3, and the antonym word "เพิ่ม", but no negation word. Since each generated
// answer carries a temperature, the number check of naive_contradiction has work on every fact.
const std::string EVAL_ANSWER =
    "อุณหภูมิในเมืองเพิ่มขึ้น 3 องศา เพราะถนนและอาคารเก็บความร้อน ดังนั้นควรปลูกต้นไม้เพิ่ม เช่น ในสวนสาธารณะ";

// The build is outside the loop, so the time is that of one evaluation against facts that are
// already prepared.
void BM_EvaluateIndexed(benchmark::State& state) {
    rs::EvaluationFramework ev;
    ev.build(thai_entries());
    for (auto _ : state) benchmark::DoNotOptimize(ev.evaluate(EVAL_QUESTION, EVAL_ANSWER));
    state.counters["facts"] = static_cast<double>(ev.known_fact_count());
}
BENCHMARK(BM_EvaluateIndexed)->Unit(benchmark::kMicrosecond);

// The contradiction check read straight from its description: every call lower-cases both statements,
// removes the words and rebuilds both pair sets.
bool naive_contradiction(const std::string& s1, const std::string& s2) {
    // Takes a decimal as one number, so "3.5" is not read as 3 and 5. The pattern is static:
    // compiling it per call is not part of what the naive version is meant to cost.
    static const common::Regex number("\\d+(?:\\.\\d+)?");
    const std::string a = common::strip(common::lower(s1));
    const std::string b = common::strip(common::lower(s2));
    // The first word is the beginning of the other three, so finding it is enough to call a
    // statement negated, and the order of this list decides what is left when the words are
    // removed one after another.
    static const std::vector<std::string> neg = {"ไม่", "ไม่ใช่", "ไม่ได้", "ไม่มี"};
    auto negated = [&](const std::string& s) {
        return std::any_of(neg.begin(), neg.end(), [&](const std::string& w) { return s.find(w) != std::string::npos; });
    };
    // A contradiction needs exactly one negated side; two negated statements go on to the checks
    // below. The negation words are taken out first so that the overlap measures whether both
    // sides speak of the same thing.
    if (negated(a) != negated(b)) {
        std::string x = a, y = b;
        for (const auto& w : neg) {
            x = common::replace_all(x, w, "");
            y = common::replace_all(y, w, "");
        }
        if (rs::trimmed_pair_overlap(x, y) > 0.5) return true;
    }
    const auto na = number.findall(a);
    const auto nb = number.findall(b);
    // Numbers are compared as sets, so order and repeats do not matter. "อุณหภูมิ 20 องศา" and
    // "อุณหภูมิ 25 องศา" leave the same text once the numbers are out, and {20} differs from {25},
    // which makes them contradict. If either side has no number the check is skipped.
    if (!na.empty() && !nb.empty()) {
        const std::string x = number.sub(a, ""), y = number.sub(b, "");
        if (rs::trimmed_pair_overlap(x, y) > 0.5 &&
            std::set<std::string>(na.begin(), na.end()) != std::set<std::string>(nb.begin(), nb.end()))
            return true;
    }
    static const std::vector<std::pair<std::string, std::string>> antonyms = {
        {"เพิ่ม", "ลด"}, {"ดี", "แย่"}, {"มาก", "น้อย"}, {"สูง", "ต่ำ"}, {"ร้อน", "เย็น"}, {"เร็ว", "ช้า"},
        {"ใหญ่", "เล็ก"}, {"หนัก", "เบา"}, {"ยาว", "สั้น"}, {"จริง", "เท็จ"}, {"ถูก", "ผิด"}, {"ใช่", "ไม่ใช่"}};
    // Tried in both directions, since either statement may hold either word of a pair. The bar is
    // 0.4 here, lower than the 0.5 above.
    for (const auto& [w1, w2] : antonyms) {
        const bool hit = (a.find(w1) != std::string::npos && b.find(w2) != std::string::npos) ||
                         (a.find(w2) != std::string::npos && b.find(w1) != std::string::npos);
        if (!hit) continue;
        // Both words leave both texts, so the opposing words themselves do not pull the overlap
        // down.
        const std::string x = common::replace_all(common::replace_all(a, w1, ""), w2, "");
        const std::string y = common::replace_all(common::replace_all(b, w1, ""), w2, "");
        if (rs::trimmed_pair_overlap(x, y) > 0.4) return true;
    }
    return false;
}

// Counterpart of BM_EvaluateIndexed with the same question and answer. The facts are whole
// answers, and each timed pass compares the answer with all of them, preparing it again for every
// fact.
void BM_EvaluateNaive(benchmark::State& state) {
    rs::EvaluationFramework scores_only;  // the four other scores, without facts
    std::vector<std::string> facts;
    for (const auto& e : thai_entries())
        if (common::cp_length(e["answer"].get<std::string>()) > 10) facts.push_back(e["answer"].get<std::string>());
    for (auto _ : state) {
        rs::Evaluation e = scores_only.evaluate(EVAL_QUESTION, EVAL_ANSWER);
        int found = 0;
        for (const std::string& f : facts) found += naive_contradiction(EVAL_ANSWER, f) ? 1 : 0;
        // Each contradiction costs 0.3 and the loss is capped at 1: two found give 0.4, and four
        // would cost 1.2 but give 0. This replaces the consistency score of an evaluation that had
        // no facts to check.
        e.consistency = 1.0 - std::min(0.3 * found, 1.0);
        benchmark::DoNotOptimize(e);
    }
    state.counters["facts"] = static_cast<double>(facts.size());
}
BENCHMARK(BM_EvaluateNaive)->Unit(benchmark::kMicrosecond);

// ---- related facts and reasoning ------------------------------------------------------------------------

const std::vector<std::string> TOPICS = {"ภูเขาหิมะ", "ไฟป่าควัน", "หัวใจสมอง", "ทะเลลม", "ข้าวราคา"};

// Goes through the five topics in turn, so the time is an average over them and not the cost of
// one lucky lookup.
void BM_RelatedFactsIndexed(benchmark::State& state) {
    rs::InferenceEngine engine;
    engine.build(thai_entries());
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(engine.related_facts(TOPICS[i++ % TOPICS.size()]));
    state.counters["known_facts"] = engine.stats()["known_facts"].get<double>();
}
BENCHMARK(BM_RelatedFactsIndexed)->Unit(benchmark::kMicrosecond);

// Returns the first ten matches in list order, not the best ten. The facts arrive in lower case
// already; lowering them again on each call is part of the repeated work this version stands for.
std::vector<std::string> naive_related(const std::vector<std::string>& facts, const std::string& topic) {
    std::vector<std::string> out;
    const std::string t = common::lower(topic);
    for (const std::string& f : facts) {
        if (out.size() == 10) break;
        const std::string lf = common::lower(f);
        // The substring test comes first, so the pair overlap is computed just for facts that do
        // not contain the topic.
        if (lf.find(t) != std::string::npos || rs::char_pair_overlap(t, lf) > 0.3) out.push_back(lf);
    }
    return out;
}

void BM_RelatedFactsNaive(benchmark::State& state) {
    std::vector<std::string> facts;
    // Called for the list it fills; the returned entries are not needed here.
    thai_entries(&facts);
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(naive_related(facts, TOPICS[i++ % TOPICS.size()]));
    state.counters["known_facts"] = static_cast<double>(facts.size());
}
BENCHMARK(BM_RelatedFactsNaive)->Unit(benchmark::kMicrosecond);

// The prefix "ถ้า" ("if") turns the topic into a conditional question. Rules are built once,
// before the loop.
void BM_ReasonIndexed(benchmark::State& state) {
    rs::InferenceEngine engine;
    engine.build(thai_entries());
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(engine.reason("ถ้า" + TOPICS[i++ % TOPICS.size()]));
    state.counters["rules"] = static_cast<double>(engine.rule_count());
}
BENCHMARK(BM_ReasonIndexed)->Unit(benchmark::kMicrosecond);

// Forward chaining read straight from its description: rules matching a fact are found by lower-casing
// every premise and rebuilding its pair set on every lookup.
std::vector<rs::InferenceStep> naive_forward(const std::vector<rs::CausalRule>& rules,
                                             const std::vector<std::string>& initial, int depth) {
    std::vector<rs::InferenceStep> steps;
    // Facts must come in lower case, as naive_related returns them, because they are compared with
    // lower-cased premises. `known` stops a conclusion from being derived twice, and `visited`
    // stops a fact from being expanded twice, so rules that form a circle still end.
    std::set<std::string> known(initial.begin(), initial.end());
    std::vector<std::string> current = initial;
    std::set<std::string> visited;
    // Goes breadth first, one level per round. With rules a to b and b to c and the fact a, level
    // 1 adds b and level 2 adds c. The loop ends early when a level adds nothing.
    for (int level = 1; level <= depth && !current.empty(); ++level) {
        std::vector<std::string> next;
        for (const std::string& fact : current) {
            if (!visited.insert(fact).second) continue;
            std::vector<const rs::CausalRule*> matching;
            // Exact premise matches are collected first, without a limit. Each rule must have at
            // least one premise, since the first one is read unchecked.
            for (const auto& r : rules)
                if (common::lower(r.premises.front()) == fact) matching.push_back(&r);
            // The fallback for a fact that no premise equals: up to five rules in list order whose
            // premise overlaps by more than 0.5.
            if (matching.empty()) {
                for (const auto& r : rules) {
                    if (matching.size() == 5) break;
                    if (rs::char_pair_overlap(common::lower(r.premises.front()), fact) > 0.5) matching.push_back(&r);
                }
            }
            for (const rs::CausalRule* r : matching) {
                const std::string c = common::lower(r->conclusion);
                // A rule fires only if its own premise is known. A rule found through overlap
                // alone is therefore passed over unless its premise is a known fact too.
                if (!known.count(common::lower(r->premises.front())) || known.count(c)) continue;
                known.insert(c);
                rs::InferenceStep s;
                // The step keeps the conclusion as written, while the lower-cased copy goes into
                // `known` and the next level for matching.
                s.fact = r->conclusion;
                s.depth = level;
                steps.push_back(s);
                next.push_back(c);
            }
        }
        current = std::move(next);
    }
    return steps;
}

// The same reasoning with related facts and matching rules recomputed from plain lists on every call.
void BM_ReasonNaive(benchmark::State& state) {
    rs::InferenceEngine engine;
    std::vector<std::string> facts;
    // Facts and engine come from the same call and the rules are copied from that engine, so the
    // naive chaining runs over the rules the engine itself built.
    engine.build(thai_entries(&facts));
    const std::vector<rs::CausalRule> rules = engine.rules();
    std::size_t i = 0;
    for (auto _ : state) {
        const std::string topic = TOPICS[i++ % TOPICS.size()];
        const auto related = naive_related(facts, topic);
        // Topics without related facts skip the chaining, so such a pass costs the fact scan
        // alone. The depth limit is 4 levels.
        if (!related.empty()) benchmark::DoNotOptimize(naive_forward(rules, related, 4));
    }
}
BENCHMARK(BM_ReasonNaive)->Unit(benchmark::kMicrosecond);

// ---- causal graph ---------------------------------------------------------------------------------------

std::string word_of(std::size_t n) {
    // Writes n in base 26, lowest digit first, between a fixed "w" and "x": 0 gives "wax", 26
    // gives "wabx" and 27 gives "wbbx". Different numbers give different words, and the do-while
    // makes sure 0 still gets a letter.
    std::string w = "w";
    do {
        w += static_cast<char>('a' + n % 26);
        n /= 26;
    } while (n);
    return w + "x";
}

// Written once per process and shared, so the indexed engine, the naive version and the load
// benchmarks read the same file.
const std::filesystem::path& graph_file() {
    static const std::filesystem::path path = [] {
        const auto dir = std::filesystem::temp_directory_path() / ("velk-causal-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        std::mt19937_64 rng(5);
        // 100,000 triples with four words each make 400,000 draws from 8,000 words, so a word
        // appears about 50 times. That gives the keyword search several candidates per question
        // instead of one or none.
        std::uniform_int_distribution<std::size_t> word(0, 7999);
        std::uniform_real_distribution<double> conf(0.3, 0.95);
        common::Json triples = common::Json::array();
        for (int i = 0; i < 100000; ++i) {
            triples.push_back({{"cause", word_of(word(rng)) + " " + word_of(word(rng))},
                               {"effect", word_of(word(rng)) + " " + word_of(word(rng))},
                               {"relation", "causes"},
                               {"confidence", conf(rng)}});
        }
        common::write_atomic(dir / "causal_graph.json", common::Json{{"triples", triples}}.dump());
        return dir / "causal_graph.json";
    }();
    return path;
}

std::vector<std::string> causal_questions() {
    std::vector<std::string> qs;
    // The largest numbers are 15 * 487 = 7305 and 15 * 131 + 7 = 1972, both below 8,000, so the
    // questions use words from the graph's vocabulary. The first one reads "Why does wax whx
    // happen?".
    for (std::size_t i = 0; i < 16; ++i) qs.push_back("Why does " + word_of(i * 487) + " " + word_of(i * 131 + 7) + " happen?");
    return qs;
}

void BM_CausalAnswerIndexed(benchmark::State& state) {
    rs::CausalEngine engine;
    // After SkipWithError the timed loop does not run, so a graph that failed to load is reported
    // as an error and not as a very fast answer.
    if (!engine.load(graph_file())) state.SkipWithError("graph did not load");
    const auto qs = causal_questions();
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(engine.answer(qs[i++ % qs.size()]));
}
BENCHMARK(BM_CausalAnswerIndexed)->Unit(benchmark::kMicrosecond);

// Every hop scores every triple with the same keyword overlap (keywords prepared once per triple).
void BM_CausalAnswerNaive(benchmark::State& state) {
    rs::CausalGraph graph;
    if (!graph.load(graph_file())) state.SkipWithError("graph did not load");
    // Both lists are filled in the order of graph.triples(), so one index names a triple and its
    // two keyword lists.
    std::vector<std::vector<std::string>> cause_kw, effect_kw;
    for (const auto& t : graph.triples()) {
        cause_kw.push_back(rs::causal_keywords(t.cause));
        effect_kw.push_back(rs::causal_keywords(t.effect));
    }
    // Looks for causes by comparing the query with the effects: a triple whose effect resembles
    // the query names a possible cause of it.
    auto find_causes = [&](const std::vector<std::string>& q) {
        std::vector<std::pair<std::size_t, double>> scored;
        for (std::size_t t = 0; t < effect_kw.size(); ++t) {
            // An overlap of 0.5 with confidence 0.6 scores 0.3 and is kept; with confidence 0.4 it
            // scores 0.2 and is dropped.
            const double s = rs::keyword_overlap(q, effect_kw[t]) * graph.triples()[t].confidence;
            if (s > 0.25) scored.emplace_back(t, s);
        }
        // A stable sort leaves equal scores in graph order, so the cut to five picks the same
        // triples on every pass.
        std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
        if (scored.size() > 5) scored.resize(5);
        return scored;
    };
    const auto qs = causal_questions();
    std::size_t i = 0;
    for (auto _ : state) {
        const auto kws = rs::causal_keywords(rs::CausalEngine::why_topic(qs[i++ % qs.size()]));
        std::vector<double> chains;
        std::vector<std::size_t> current;
        // A std::function, because the lambda has to call itself by name. `current` holds the
        // triples on the path being followed, and `chains` the confidence of each finished path.
        std::function<void(const std::vector<std::string>&, int, double)> walk =
            [&](const std::vector<std::string>& q, int left, double conf) {
                // With no hops left the list is empty, which makes the current path end here.
                const auto found = left > 0 ? find_causes(q) : decltype(find_causes(q)){};
                bool followed = false;
                for (const auto& [t, s] : found) {
                    // Keeps a triple from appearing twice on one path, so a circle in the graph is
                    // not followed round; the same triple may still be part of another path.
                    if (std::find(current.begin(), current.end(), t) != current.end()) continue;
                    current.push_back(t);
                    // The cause just found becomes the next query. Confidences multiply along the
                    // path, so hops of 0.8 and 0.5 give 0.4; the overlap score ranks the
                    // candidates but does not enter the product.
                    walk(cause_kw[t], left - 1, conf * graph.triples()[t].confidence);
                    current.pop_back();
                    followed = true;
                }
                // Records a path where it can go no further. The second condition keeps a question
                // without any cause from being stored as an empty chain with confidence 1.
                if (!followed && !current.empty()) chains.push_back(conf);
            };
        // Three hops with up to five causes each mean at most 1 + 5 + 25 = 31 scans over the
        // 100,000 triples and at most 125 chains per question.
        walk(kws, 3, 1.0);
        benchmark::DoNotOptimize(chains);
    }
}
BENCHMARK(BM_CausalAnswerNaive)->Unit(benchmark::kMicrosecond);

// A new engine per pass, so each load starts from nothing; tearing the engine down is part of the
// measured time.
void BM_CausalLoad(benchmark::State& state) {
    const auto& path = graph_file();
    for (auto _ : state) {
        rs::CausalEngine engine;
        benchmark::DoNotOptimize(engine.load(path));
    }
    // Measured on one extra load after the timed loop, so the memory bookkeeping does not enter
    // the load time.
    state.counters["added_peak_mb"] = added_peak_mb([&] {
        rs::CausalEngine engine;
        engine.load(path);
    });
}
BENCHMARK(BM_CausalLoad)->Unit(benchmark::kMillisecond)->Iterations(3);

// The baseline for BM_CausalLoad: reading and parsing the same file without building anything from
// it. The difference between the two, in time and in peak memory, is what the engine's own
// structures cost.
void BM_CausalBareJsonParse(benchmark::State& state) {
    const auto& path = graph_file();
    for (auto _ : state) benchmark::DoNotOptimize(common::parse_json(*common::read_text(path)));
    state.counters["added_peak_mb"] = added_peak_mb([&] { benchmark::DoNotOptimize(common::parse_json(*common::read_text(path))); });
}
BENCHMARK(BM_CausalBareJsonParse)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
