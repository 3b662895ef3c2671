// Document parsers on generated documents: PDF pages per second beside poppler's own pdftotext program;
// DXF entities per second on a drawing of about 100 MB, with the growth of peak resident memory while it is
// read (the reader streams, so the growth stays near one chunk's maps, not the file's size); Markdown MB per
// second beside cmark's CommonMark parser (which builds a tree but finds no sections or chunks); and the
// ingestor's whole training-mode path on the same Markdown, JSONL writing included.

#include <benchmark/benchmark.h>
#include <cmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "common/process.h"
#include "tools/file_ingestor.h"
#include "tools/parsers/dxf_parser.h"
#include "tools/parsers/md_parser.h"
#include "tools/parsers/pdf_fixture_test_support.h"
#include "tools/parsers/pdf_parser.h"

namespace {

namespace fs = std::filesystem;
using namespace tools::parsers;

// A function-local static creates the directory on the first call and hands back the same path
// afterwards. The process id in the name keeps two runs at once from writing over each other's
// documents.
fs::path bench_dir() {
    static const fs::path dir = [] {
        auto d = fs::temp_directory_path() / ("velk-bench-parsers-" + std::to_string(::getpid()));
        fs::create_directories(d);
        // The handler builds the path again instead of using dir. It is registered while dir is
        // still being initialised, so at exit dir is destroyed before the handler runs.
        std::atexit([] {
            fs::remove_all(fs::temp_directory_path() / ("velk-bench-parsers-" + std::to_string(::getpid())));
        });
        return d;
    }();
    return dir;
}

constexpr int PDF_PAGES = 200;

// The report is written on the first call and shared by both PDF benchmarks, which fetch it before
// their loops so that writing it is not timed.
const fs::path& pdf_file() {
    static const fs::path path = [] {
        const auto p = bench_dir() / "report.pdf";
        std::vector<testing::FixturePage> pages(PDF_PAGES);
        for (int i = 0; i < PDF_PAGES; ++i) {
            auto& page = pages[i];
            for (int l = 0; l < 30; ++l) {
                page.lines.push_back("Page " + std::to_string(i + 1) + " line " + std::to_string(l) +
                                     ": the structural grid is spaced at six metres along both axes.");
            }
            // Pages 1, 11, 21 and so on up to 191 get a table, so 20 of the 200 pages exercise
            // table extraction.
            if (i % 10 == 0)
                page.grid = {{"Item", "Qty", "Price"}, {"Beam", "12", "4500"}, {"Column", "8", "3200"}};
        }
        testing::write_pdf(p, pages);
        return p;
    }();
    return path;
}

void BM_PdfParserPages(benchmark::State& state) {
    const auto& path = pdf_file();
    const PDFParser parser;
    for (auto _ : state) {
        int64_t pages = 0;
        // Page ranges are inclusive: a chunk from page 3 to page 5 adds 5 - 3 + 1 = 3. The sum
        // gives the callback real work; the rate below uses PDF_PAGES, the same figure as the
        // pdftotext run.
        parser.for_each_chunk(path, [&](const PDFChunk& c) { pages += c.page_end - c.page_start + 1; });
        benchmark::DoNotOptimize(pages);
    }
    state.SetItemsProcessed(state.iterations() * PDF_PAGES);
    state.SetLabel("pages/s (text, tables, images)");
}
BENCHMARK(BM_PdfParserPages)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PdftotextPages(benchmark::State& state) {
    const auto& path = pdf_file();
    // Checked before the loop, so a machine without the program reports a skipped benchmark
    // instead of timing failed starts.
    if (!common::on_path("pdftotext")) {
        state.SkipWithError("pdftotext is not installed (poppler-utils)");
        return;
    }
    for (auto _ : state) {
        // The "-" sends the text to standard output, so the time also covers capturing it through
        // common::run.
        const auto r = common::run(common::Sandbox::own, {"pdftotext", path.string(), "-"});
        if (!r.ok()) state.SkipWithError("pdftotext failed");
        benchmark::DoNotOptimize(r.out.size());
    }
    state.SetItemsProcessed(state.iterations() * PDF_PAGES);
    state.SetLabel("pages/s, text only, includes starting the program");
}
// Real time: the work happens in the child process, whose CPU time is not ours.
BENCHMARK(BM_PdftotextPages)->Unit(benchmark::kMillisecond)->UseRealTime();

// A drawing of about 100 MB: lines, circles, texts and polylines spread over ten layers.
const fs::path& dxf_file() {
    // DXF is a sequence of line pairs, a group code and then its value. Code 0 opens an entity or
    // section and code 8 names the layer, so a dropped or extra line would shift every pair after
    // it.
    static const fs::path path = [] {
        const auto p = bench_dir() / "site.dxf";
        std::ofstream out(p, std::ios::binary);
        out << "0\nSECTION\n2\nHEADER\n9\n$ACADVER\n1\nAC1027\n9\n$INSUNITS\n70\n4\n0\nENDSEC\n";
        out << "0\nSECTION\n2\nTABLES\n0\nTABLE\n2\nLAYER\n";
        for (int l = 0; l < 10; ++l) out << "0\nLAYER\n2\nL" << l << "\n70\n0\n62\n" << l + 1 << "\n";
        out << "0\nENDTAB\n0\nENDSEC\n0\nSECTION\n2\nENTITIES\n";
        // The fixed seed repeats the same coordinates on each run, which keeps the entity count
        // and file size comparable between runs.
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> coord(0, 10000);
        int64_t n = 0;
        // The size is tested before each entity, so the drawing passes 100 MiB by less than one
        // entity, plus the closing lines.
        while (out.tellp() < 100LL * 1024 * 1024) {
            const int layer = static_cast<int>(n % 10);
            // The four kinds take turns. Since n also picks the layer, lines and texts fall on
            // even layers and circles and polylines on odd ones: n = 7 gives a polyline on L7, n =
            // 12 a line on L2.
            switch (n % 4) {
                case 0:
                    out << "0\nLINE\n8\nL" << layer << "\n10\n"
                        << coord(rng) << "\n20\n"
                        << coord(rng) << "\n30\n0.0\n11\n"
                        << coord(rng) << "\n21\n"
                        << coord(rng) << "\n31\n0.0\n";
                    break;
                case 1:
                    // Dividing by 100 keeps radii below 100, small beside coordinates that run up
                    // to 10,000.
                    out << "0\nCIRCLE\n8\nL" << layer << "\n10\n"
                        << coord(rng) << "\n20\n"
                        << coord(rng) << "\n30\n0.0\n40\n"
                        << coord(rng) / 100 << "\n";
                    break;
                case 2:
                    out << "0\nTEXT\n8\nL" << layer << "\n10\n"
                        << coord(rng) << "\n20\n"
                        << coord(rng) << "\n40\n2.5\n1\nRoom " << n << "\n";
                    break;
                default:
                    // Code 90 declares four vertices and must agree with the loop below, which
                    // writes four pairs. The 1 under code 70 marks the polyline as closed.
                    out << "0\nLWPOLYLINE\n8\nL" << layer << "\n90\n4\n70\n1\n";
                    for (int k = 0; k < 4; ++k) out << "10\n" << coord(rng) << "\n20\n" << coord(rng) << "\n";
            }
            ++n;
        }
        out << "0\nENDSEC\n0\nEOF\n";
        // Leaving the lambda destroys the stream, which flushes and closes the file before any
        // caller gets its path.
        return p;
    }();
    return path;
}

// Peak resident memory in kB since the last reset (Linux keeps it in /proc/self/status as VmHWM).
long peak_kb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        // The rfind from position 0 is a starts-with test, and 6 is the length of the prefix. atol
        // skips the padding and stops at the unit, so "VmHWM:   5120 kB" gives 5120.
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return 0;
}
// The temporary stream is closed at the end of the statement, so the write has been made by the
// time the function returns.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_DxfParserEntities100MB(benchmark::State& state) {
    const auto& path = dxf_file();
    const DXFParser parser;
    int64_t entities = 0;
    double growth_mb = 0;
    for (auto _ : state) {
        reset_peak();
        // Read straight after the reset, this baseline is close to the memory resident now, so
        // earlier peaks, such as those from building documents, do not count as the parser's
        // growth.
        const long before = peak_kb();
        // Starting from zero on each pass leaves the count of a single pass, which is then
        // multiplied by the iterations for the rate.
        entities = 0;
        parser.for_each_chunk(path, [&](const DXFChunk& c) { entities += c.entity_count; });
        // The largest growth of the passes is kept. A peak going from 40,960 kB to 46,080 kB
        // counts as 5 MB.
        growth_mb = std::max(growth_mb, (peak_kb() - before) / 1024.0);
    }
    state.SetItemsProcessed(state.iterations() * entities);
    state.counters["entities"] = static_cast<double>(entities);
    state.counters["file_mb"] = static_cast<double>(fs::file_size(path)) / 1048576.0;
    state.counters["peak_growth_mb"] = growth_mb;
    state.counters["peak_rss_mb"] = peak_kb() / 1024.0;
    state.SetLabel("entities/s, counting pass and map-building pass");
}
// The iteration count is fixed at two because one pass already reads the whole drawing.
BENCHMARK(BM_DxfParserEntities100MB)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_DxfEstimate100MB(benchmark::State& state) {
    const auto& path = dxf_file();
    const DXFParser parser;
    int64_t entities = 0;
    // This runs on the same drawing as the full parse, so the two entity rates show what building
    // the chunks adds.
    for (auto _ : state) entities = parser.estimate(path).entity_count;
    state.SetItemsProcessed(state.iterations() * entities);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(path)));
}
BENCHMARK(BM_DxfEstimate100MB)->Unit(benchmark::kMillisecond)->Iterations(2);

// About 20 MB of Markdown: sections with prose, code blocks and tables.
const std::string& markdown_text() {
    static const std::string text = [] {
        std::string t = "---\ntitle: Handbook\nversion: 3\n---\n";
        int section = 0;
        // Sections are added whole, so the text ends a little over 20 MiB and never in the middle
        // of a table or code block.
        while (t.size() < 20u * 1024 * 1024) {
            t += "## Section " + std::to_string(++section) + "\n\n";
            for (int i = 0; i < 12; ++i)
                t += "The site survey records levels, drainage and access for every plot on the estate.\n";
            // The blank lines around the fence separate it from the prose above and the table
            // below, so each is parsed as a block of its own.
            t += "\n```python\nfor plot in plots:\n    survey(plot)\n```\n\n| Plot | Area | Level "
                 "|\n|---|---:|---:|\n";
            for (int i = 0; i < 5; ++i) t += "| P" + std::to_string(i) + " | 420 | 12.5 |\n";
            t += "\n";
        }
        return t;
    }();
    return text;
}

void BM_MarkdownParser(benchmark::State& state) {
    const auto& text = markdown_text();
    const MDParser parser;
    for (auto _ : state) {
        int64_t chunks = 0;
        // The text is already in memory, so no file reading is timed, the same as for cmark below.
        parser.chunks_of(text, [&](const MDChunk&) { ++chunks; });
        benchmark::DoNotOptimize(chunks);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
    state.SetLabel("sections, code blocks, tables and chunks");
}
BENCHMARK(BM_MarkdownParser)->Unit(benchmark::kMillisecond);

void BM_CmarkParse(benchmark::State& state) {
    const auto& text = markdown_text();
    for (auto _ : state) {
        cmark_node* doc = cmark_parse_document(text.data(), text.size(), CMARK_OPT_DEFAULT);
        benchmark::DoNotOptimize(doc);
        // The caller owns the tree. Freeing it inside the loop stops memory from growing with the
        // iterations and makes its release part of the measured time.
        cmark_node_free(doc);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
    state.SetLabel("CommonMark tree only");
}
BENCHMARK(BM_CmarkParse)->Unit(benchmark::kMillisecond);

void BM_IngestMarkdownTraining(benchmark::State& state) {
    // HOME is pointed here for the rest of the process, before the first ingest call, and the
    // directory goes with bench_dir at exit.
    const auto home = bench_dir() / "home";
    fs::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    const auto path = bench_dir() / "handbook.md";
    // The temporary stream closes at the end of this statement, so the handbook is complete on
    // disk before it is ingested.
    std::ofstream(path, std::ios::binary) << markdown_text();
    for (auto _ : state) {
        const auto r = tools::ingest(path);
        if (r.status != "OK") state.SkipWithError("ingest failed");
        // Deleting the output is left out of the timing, and it keeps the JSONL files from piling
        // up across iterations.
        state.PauseTiming();
        if (r.output_file) fs::remove(*r.output_file);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(markdown_text().size()));
    state.SetLabel("estimate, parse and JSONL writing");
}
BENCHMARK(BM_IngestMarkdownTraining)->Unit(benchmark::kMillisecond);

}  // namespace
