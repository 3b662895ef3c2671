// Thai word cutting speed in characters per second on a few megabytes of Thai text, side by side with
// ICU's dictionary-based Thai word BreakIterator and, when the build found libthai, libthai's th_brk.
// The text is made of the built-in dictionary's words with some words the dictionary lacks, numbers and
// English words mixed in, in lines of 5 to 15 words. ICU and libthai get the text already converted to
// their own character forms (UTF-16, wide characters); the cutter takes UTF-8 and returns word strings.
// The prose benchmarks cut ordinary Thai prose (bench/data/thai_prose.txt, repeated to 5 MB) in one call,
// the case where a token list that outgrows its reservation shows.

#include <benchmark/benchmark.h>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "pipeline/brain/v2/store/thai_word_cutter.h"
#include "pipeline/brain/v2/store/thai_word_cutter_tables.h"

#ifdef VELK_HAVE_LIBTHAI
#include <thai/thbrk.h>
#include <thai/thwbrk.h>
#endif

namespace {

using pipeline::brain::v2::store::ThaiWordCutter;
namespace tables = pipeline::brain::v2::store::tables;

// Compares word cutters over two texts, each built on first use and kept until the program ends.
// corpus draws random lines from the cutter's own word tables, while prose repeats a file and
// comes back empty when that file cannot be read. Each benchmark makes its cutter and any
// converted copy of the text before its timed loop, counts the pieces of one full pass, and hands
// the count to report, which turns the text's size into comparable rates. A benchmark that finds
// its text or library dictionary unavailable skips itself with an error.
constexpr std::size_t TEXT_BYTES = 3 * 1024 * 1024;

// Words the built-in dictionary does not hold, so the cutter also meets its single-character path.
constexpr std::array<std::string_view, 8> UNKNOWN_WORDS = {
    "แมว", "บาท", "สุนัข", "ตำรวจ", "ห้องสมุด", "จักรยาน", "กระเป๋า", "หน้าต่าง",
};
constexpr std::array<std::string_view, 6> LATIN_WORDS = {"AI", "GPT", "Bangkok", "2567", "3.50", "100"};

// lines holds the same content as text, split at newlines and without them. An empty text is how
// prose signals a file it could not read.
struct Corpus {
    std::string text;  // UTF-8
    std::vector<std::string> lines;
    std::size_t chars = 0;  // code points
};

const Corpus& corpus() {
    static const Corpus* c = [] {
        // Nothing removes duplicates, so a word listed in two tables is drawn twice as often as
        // one listed once.
        std::vector<std::string_view> words;
        auto add = [&](const auto& set) { words.insert(words.end(), set.begin(), set.end()); };
        add(tables::PRONOUNS);
        add(tables::PARTICLES);
        add(tables::CONJUNCTIONS);
        add(tables::PREPOSITIONS);
        add(tables::COMMON_VERBS);
        add(tables::COMMON_ADJECTIVES);
        add(tables::ADVERBS);
        add(tables::NUMBERS);
        add(tables::SCIENCE_TERMS);
        add(tables::SOCIAL_TERMS);
        add(tables::TECH_TERMS);
        add(tables::BODY_HEALTH);
        add(tables::NATURE_WEATHER);
        add(tables::FOOD_COOKING);
        add(tables::MISC_COMMON);
        add(tables::QUESTION_WORDS);
        // The fixed seed gives the same text on each run with one standard library; another
        // library's distributions may map the same random numbers differently.
        std::mt19937 rng(2567);
        std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);
        std::uniform_int_distribution<int> line_len(5, 15);
        std::uniform_int_distribution<int> kind(0, 99);
        auto* out = new Corpus;
        while (out->text.size() < TEXT_BYTES) {
            std::string line;
            for (int n = line_len(rng); n > 0; --n) {
                // Of 100 equally likely values, 0 to 5 give an unknown word, 6 to 8 a Latin one
                // and the other 91 a dictionary word.
                const int k = kind(rng);
                if (k < 6) {
                    line += UNKNOWN_WORDS[static_cast<std::size_t>(k) % UNKNOWN_WORDS.size()];
                } else if (k < 9) {
                    line += " ";
                    line += LATIN_WORDS[static_cast<std::size_t>(k) % LATIN_WORDS.size()];
                    line += " ";
                } else {
                    // No separator is added, so neighbouring Thai words run together and the
                    // cutter has to find the boundary.
                    line += words[pick(rng)];
                }
            }
            out->lines.push_back(line);
            out->text += line;
            out->text += '\n';
        }
        out->chars = common::cp_length(out->text);
        return out;
    }();
    return *c;
}

constexpr std::size_t PROSE_BYTES = 5 * 1024 * 1024;

const Corpus& prose() {
    static const Corpus* c = [] {
        std::ifstream in(VELK_BENCH_THAI_PROSE, std::ios::binary);
        const std::string piece((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto* out = new Corpus;
        // Appending an empty piece would never reach PROSE_BYTES, so the loop below would not end.
        if (piece.empty()) return out;
        while (out->text.size() < PROSE_BYTES) out->text += piece;
        std::istringstream lines(out->text);
        for (std::string line; std::getline(lines, line);) out->lines.push_back(line);
        out->chars = common::cp_length(out->text);
        return out;
    }();
    return *c;
}

// Callers must pass the corpus they cut, or the rates describe the wrong text; the default fits
// only the generated one.
void report(benchmark::State& state, std::size_t tokens, const Corpus& c = corpus()) {
    // chars is the size of one pass; the flag multiplies it by the iterations before dividing by
    // time. A million characters over 10 passes in 0.5 s gives 20 million per second.
    state.counters["chars/s"] =
        benchmark::Counter(static_cast<double>(c.chars), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["tokens"] = static_cast<double>(tokens);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(c.text.size()));
}

void BM_ThaiWordCutter(benchmark::State& state) {
    const auto& c = corpus();
    ThaiWordCutter cutter(std::filesystem::path("/nonexistent-velk-bench-data"));  // built-in dictionary only
    std::size_t tokens = 0;
    for (auto _ : state) {
        // The token list is built and freed inside the loop, so its allocations count in the time.
        auto out = cutter.cut(c.text);
        tokens = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    report(state, tokens);
}
BENCHMARK(BM_ThaiWordCutter)->Unit(benchmark::kMillisecond);

void BM_ThaiWordCutterPerLine(benchmark::State& state) {
    const auto& c = corpus();
    ThaiWordCutter cutter(std::filesystem::path("/nonexistent-velk-bench-data"));
    std::size_t tokens = 0;
    for (auto _ : state) {
        tokens = 0;
        // Many short calls bring out the fixed cost of a call, which the whole-text benchmark pays
        // once per pass.
        for (const auto& line : c.lines) tokens += cutter.cut(line).size();
        benchmark::DoNotOptimize(tokens);
    }
    report(state, tokens);
}
BENCHMARK(BM_ThaiWordCutterPerLine)->Unit(benchmark::kMillisecond);

void BM_IcuWordBreakIterator(benchmark::State& state) {
    const auto& c = corpus();
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createWordInstance(icu::Locale("th"), status));
    if (U_FAILURE(status)) {
        state.SkipWithError("ICU word break iterator unavailable");
        return;
    }
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(c.text);
    std::size_t tokens = 0;
    for (auto _ : state) {
        // The iterator refers to text without owning it, so text must stay alive and unchanged
        // through the loop.
        it->setText(text);
        tokens = 0;
        // Counts boundaries, including the one at offset 0: three segments give four. Spaces and
        // line ends form segments too.
        for (int32_t p = it->first(); p != icu::BreakIterator::DONE; p = it->next()) ++tokens;
        benchmark::DoNotOptimize(tokens);
    }
    report(state, tokens);
}
BENCHMARK(BM_IcuWordBreakIterator)->Unit(benchmark::kMillisecond);

void BM_ThaiWordCutterProse(benchmark::State& state) {
    const auto& c = prose();
    if (c.text.empty()) {
        state.SkipWithError("bench/data/thai_prose.txt not readable");
        return;
    }
    ThaiWordCutter cutter(std::filesystem::path("/nonexistent-velk-bench-data"));
    std::size_t tokens = 0;
    for (auto _ : state) {
        auto out = cutter.cut(c.text);
        tokens = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    report(state, tokens, c);
}
BENCHMARK(BM_ThaiWordCutterProse)->Unit(benchmark::kMillisecond);

void BM_IcuWordBreakIteratorProse(benchmark::State& state) {
    const auto& c = prose();
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createWordInstance(icu::Locale("th"), status));
    // The iterator may be null after a failure, so this check has to come before the loop that
    // uses it.
    if (c.text.empty() || U_FAILURE(status)) {
        state.SkipWithError("prose text or ICU word break iterator unavailable");
        return;
    }
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(c.text);
    std::size_t tokens = 0;
    for (auto _ : state) {
        it->setText(text);
        tokens = 0;
        for (int32_t p = it->first(); p != icu::BreakIterator::DONE; p = it->next()) ++tokens;
        benchmark::DoNotOptimize(tokens);
    }
    report(state, tokens, c);
}
BENCHMARK(BM_IcuWordBreakIteratorProse)->Unit(benchmark::kMillisecond);

#ifdef VELK_HAVE_LIBTHAI
void BM_LibThaiBreaks(benchmark::State& state) {
    const auto& c = corpus();
    ThBrk* brk = th_brk_new(nullptr);
    if (brk == nullptr) {
        state.SkipWithError("libthai dictionary unavailable");
        return;
    }
    std::vector<std::wstring> lines;
    std::size_t longest = 0;
    for (const auto& line : c.lines) {
        std::wstring w;
        // Thai code points lie between U+0E00 and U+0E7F, so they fit even a 16-bit wchar_t.
        for (char32_t cp : common::to_u32(line)) w.push_back(static_cast<wchar_t>(cp));
        longest = std::max(longest, w.size());
        lines.push_back(std::move(w));
    }
    // A line of n characters has fewer than n inner breaks, so one buffer sized for the longest
    // line takes every result; each call overwrites it.
    std::vector<int> pos(longest + 1);
    std::size_t tokens = 0;
    for (auto _ : state) {
        tokens = 0;
        for (const auto& w : lines) {
            // Breaks lie between words, so n breaks mean n + 1 pieces: 4 breaks make 5.
            tokens +=
                static_cast<std::size_t>(th_brk_wc_find_breaks(brk, w.c_str(), pos.data(), pos.size())) + 1;
        }
        benchmark::DoNotOptimize(tokens);
    }
    th_brk_delete(brk);
    report(state, tokens);
}
BENCHMARK(BM_LibThaiBreaks)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
