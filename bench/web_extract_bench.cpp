// Main-text extraction of web pages in MB/s: an ordinary article page with its furniture at two sizes,
// a page of Thai prose, and a hostile page nested far past the parser's depth limit.

#include <string>

#include <benchmark/benchmark.h>

#include "tools/html_main_text.h"

namespace {

// A news page: head with scripts and styles, header, navigation, a side panel, comments and footer around
// an article of `paragraphs` paragraphs with a table every twenty.
std::string article_page(int paragraphs, const std::string& sentence) {
    std::string p = "<!DOCTYPE html><html><head><title>Bench page</title><meta property=\"og:title\" content=\"Bench\">";
    p += "<script>window.dataLayer = [];" + std::string(4000, ' ') + "</script><style>body { margin: 0 }</style>";
    p += "</head><body><header><div class=\"logo\">Site</div></header><nav><ul>";
    for (int i = 0; i < 40; ++i) p += "<li><a href=\"/s" + std::to_string(i) + "\">Section " + std::to_string(i) + "</a></li>";
    p += "</ul></nav><div class=\"page\"><div class=\"article-body\"><h1>Headline</h1>";
    for (int i = 0; i < paragraphs; ++i) {
        p += "<p>" + sentence + " <a href=\"/r" + std::to_string(i) + "\">more</a> " + sentence + "</p>";
        if (i % 20 == 19) p += "<table><tr><th>Name</th><th>Value</th></tr><tr><td>a</td><td>1</td></tr></table>";
    }
    p += "</div><aside><p>Related stories</p></aside><div class=\"comments\">";
    for (int i = 0; i < 30; ++i) p += "<div class=\"comment\"><p>Nice article, thanks for writing it.</p></div>";
    p += "</div></div><footer><p>Copyright</p></footer></body></html>";
    return p;
}

void run(benchmark::State& state, const std::string& page) {
    for (auto _ : state) {
        auto m = tools::extract_main_text(page);
        benchmark::DoNotOptimize(m.text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page.size()));
}

const std::string EN = "Photosynthesis turns light, water and carbon dioxide into sugar and oxygen in green plants.";
const std::string TH = "การสังเคราะห์แสงเป็นกระบวนการที่พืชสีเขียวใช้แสง น้ำ และคาร์บอนไดออกไซด์ สร้างน้ำตาลและออกซิเจน";

void BM_ExtractArticle100KB(benchmark::State& state) {
    static const std::string page = article_page(450, EN);
    run(state, page);
}
BENCHMARK(BM_ExtractArticle100KB);

void BM_ExtractArticle2MB(benchmark::State& state) {
    static const std::string page = article_page(9500, EN);  // about the fetch cap
    run(state, page);
}
BENCHMARK(BM_ExtractArticle2MB)->Unit(benchmark::kMillisecond);

void BM_ExtractThaiArticle(benchmark::State& state) {
    static const std::string page = article_page(300, TH);
    run(state, page);
}
BENCHMARK(BM_ExtractThaiArticle);

void BM_ExtractDeeplyNestedPage(benchmark::State& state) {
    static const std::string page = [] {
        std::string p = "<html><body><p>Some text before the nesting starts here.</p>";
        for (int i = 0; i < 400000; ++i) p += "<div>";
        return p;
    }();
    run(state, page);
}
BENCHMARK(BM_ExtractDeeplyNestedPage)->Unit(benchmark::kMillisecond);

}  // namespace
