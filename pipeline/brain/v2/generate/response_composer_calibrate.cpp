// Scoring a finished answer against a response specification.

#include <algorithm>
#include <chrono>

#include "common/log.h"
#include "common/regex.h"
#include "common/text.h"
#include "pipeline/brain/v2/generate/response_composer.h"
#include "pipeline/brain/v2/generate/response_composer_tables.h"

namespace pipeline::brain::v2::generate {

namespace ct = composer_tables;

namespace {

// Scores a finished answer between 0 and 1 by text matching alone, with no understanding of the
// content. calibrate takes six partial scores, each between 0 and 1, and adds them with weights
// that sum to 1, so the result needs no clamping. The length range comes from composer_detail, the
// perspective words from the composer tables, and share turns a list of wanted items into the
// fraction found. The counters shared between threads are touched only at the end, under the lock.
bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Both marks may stand anywhere in the text; rows and columns are not checked.
bool has_table(std::string_view text) { return has(text, "|") && has(text, "---"); }

// A miss still earns part credit, from 0.2 for a table to 0.7 for prose that holds one. The first
// pattern accepts numbers as well as dashes, so a numbered list satisfies "list", while "steps"
// needs the numbers. An unknown hint gives a flat 0.7. The hint must arrive in lower case.
double format_score(const std::string& response, const std::string& hint) {
    static const common::Regex bullet("^\\s*(?:[-*]|\\d+[.)])\\s", common::RE_MULTILINE);
    static const common::Regex numbered("^\\s*\\d+[.)]\\s", common::RE_MULTILINE);
    static const common::Regex header("^#{1,3}\\s", common::RE_MULTILINE);
    if (hint == "list") return bullet.test(response) ? 1.0 : 0.3;
    if (hint == "table") return has_table(response) ? 1.0 : 0.2;
    if (hint == "steps") return numbered.test(response) ? 1.0 : 0.4;
    if (hint == "comparison") return header.test(response) || has_table(response) ? 1.0 : 0.4;
    if (hint == "qa")
        return has(response, "?") || has(response, "คำถาม") || has(response, "คำตอบ") ? 1.0 : 0.5;
    if (hint == "summary") return has(response, "**") ? 1.0 : 0.6;
    if (hint == "prose") return has_table(response) ? 0.7 : 1.0;
    return 0.7;
}

// An empty list counts as fully met, which also avoids dividing by zero.
template <typename List, typename Pred>
double share(const List& items, Pred found) {
    if (items.empty()) return 1.0;
    const auto n = std::count_if(items.begin(), items.end(), found);
    return static_cast<double>(n) / static_cast<double>(items.size());
}

}  // namespace

double ResponseComposer::calibrate(const std::string& response, const ResponseSpec& spec) {
    const auto start = std::chrono::steady_clock::now();
    double score = 0.0;
    if (!response.empty()) {
        const auto [lo, hi] = composer_detail::length_range(spec.length);
        const int words = count_words(response);
        // Inside the range the score is 1, and outside it falls in proportion: for a range of 100
        // to 200, both 50 and 400 words give 0.5.
        double length = 1.0;
        if (words < lo)
            length = static_cast<double>(words) / lo;
        else if (words > hi)
            length = static_cast<double>(hi) / words;

        const double format = format_score(response, common::lower(spec.format_hint));
        const std::string upper = common::upper(response);
        const double tags = share(spec.required_tags, [&](const std::string& t) {
            return has(upper, "[" + common::upper(t) + "]");
        });

        const std::string low = common::lower(response);
        double perspectives = 1.0;
        // The specification holds only a number of perspectives, so the first n defaults are
        // looked for, not those of a plan. A perspective counts once its label or one of its
        // keywords appears.
        const std::size_t n = static_cast<std::size_t>(std::clamp(spec.perspectives, 1, 5));
        if (n > 1) {
            std::vector<std::string_view> chosen(ct::DEFAULT_PERSPECTIVES.begin(),
                                                 ct::DEFAULT_PERSPECTIVES.begin() + n);
            perspectives = share(chosen, [&](std::string_view p) {
                if (has(low, perspective_label(p))) return true;
                for (const auto& k : ct::PERSPECTIVE_KEYWORDS) {
                    if (k.key == p && has(low, k.text)) return true;
                }
                return false;
            });
        }
        const double focus =
            share(spec.focus_areas, [&](const std::string& f) { return has(low, common::lower(f)); });
        // The share is inverted, so one of two avoided topics mentioned gives 0.5. The empty list
        // needs its own case because share would return 1 and the inversion would make it 0.
        const double avoid = spec.avoid.empty() ? 1.0 : 1.0 - share(spec.avoid, [&](const std::string& a) {
                                                            return has(low, common::lower(a));
                                                        });
        score = 0.2 * length + 0.15 * format + 0.2 * tags + 0.2 * perspectives + 0.15 * focus + 0.1 * avoid;
    }
    // The time is taken before locking, so waiting for the mutex is not counted.
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    {
        std::lock_guard lock(mu_);
        ++calibrate_count_;
        calibrate_ms_ += ms;
    }
    common::logger("cognara.v2.response_composer").debug("Calibration score: {:.3f}", score);
    return score;
}

}  // namespace pipeline::brain::v2::generate
