/*
 * Keeps decisions as records in a JSON-lines file and reads them back from disk for each
 * operation, with no copy held in memory between calls. Reading goes through load, which turns the
 * lines into Decision objects that the filters and exports then work on. A change to existing
 * records loads them under a lock, edits the objects and hands them to save, which writes the
 * whole file again. A new record is appended without loading the others. Because a rewrite passes
 * through from_dict and to_dict, a field handled in only one of them is lost at the next change.
 */
#include "pipeline/orchestrator/decision_log.h"

#include <algorithm>
#include <memory>
#include <cmath>

#include "common/fs.h"
#include "common/text.h"
#include "pipeline/orchestrator/toolkit_files.h"

namespace pipeline::orchestrator::decision_log {

using common::Json;

namespace {



// Lowers only the haystack, so the caller must pass a needle that is already lowered;
// query_decisions does this once for the whole scan.
bool contains_any_case(const std::string& haystack, const std::string& lowered_needle) {
    return common::lower(haystack).find(lowered_needle) != std::string::npos;
}

struct Loaded {
    std::filesystem::path path;
    // Null for plain reads, which take no lock; when set, it is released as the Loaded object goes
    // out of scope.
    std::unique_ptr<RecordLock> lock;  // held from the read to the write of a change
    std::vector<Decision> decisions;
};

// The file's records; `for_change`: under the file's lock, kept until the change is saved, so a writer at
// the same time neither loses this change nor has its own lost.
Loaded load(const OptionalPath& path, bool for_change = false) {
    Loaded l;
    l.path = decisions_path(path);
    // The lock has to come before load_jsonl: a record written between an unlocked read and the
    // lock would be missing here and wiped out by save.
    if (for_change) l.lock = std::make_unique<RecordLock>(l.path);
    auto file = load_jsonl(l.path);
    for (const auto& r : file.records) l.decisions.push_back(Decision::from_dict(r));
    return l;
}

// Writes the records in the order they were read, which matters because file order stands for age
// in queries and exports. Call it only with a Loaded made for a change.
void save(const Loaded& l) {
    std::vector<Json> records;
    for (const auto& d : l.decisions) records.push_back(d.to_dict());
    rewrite_jsonl(l.path, records);
}

// 197 code points plus three dots make exactly 200, which is not over the limit in compress_old,
// so a text already cut is not cut again.
std::string cut(const std::string& text) { return common::cp_prefix(text, 197) + "..."; }

}  // namespace

const std::vector<std::string>& decision_outcomes() {
    static const std::vector<std::string> outcomes = {"pending", "success", "failed", "revised"};
    return outcomes;
}

Json Decision::to_dict() const {
    // Absent feedback is written as null, which from_dict reads back as no feedback.
    return Json{{"id", id},
                {"timestamp", timestamp},
                {"summary", summary},
                {"context", context},
                {"reasoning", reasoning},
                {"alternatives", text_array(alternatives)},
                {"outcome", outcome},
                {"tags", text_array(tags)},
                {"related_ids", text_array(related_ids)},
                {"feedback", feedback ? Json{{"rating", feedback->rating}, {"note", feedback->note}} : Json(nullptr)}};
}

Decision Decision::from_dict(const Json& d) {
    Decision out;
    out.id = common::json_text(d, "id");
    out.timestamp = common::json_text(d, "timestamp");
    out.summary = common::json_text(d, "summary");
    out.context = common::json_text(d, "context");
    out.reasoning = common::json_text(d, "reasoning");
    out.alternatives = text_items(d, "alternatives");
    out.outcome = common::json_text(d, "outcome", "pending");
    out.tags = text_items(d, "tags");
    out.related_ids = text_items(d, "related_ids");
    auto fb = d.find("feedback");
    // Null or any other non-object value leaves the feedback unset.
    if (fb != d.end() && fb->is_object()) {
        auto r = fb->find("rating");
        std::string rating;
        // A rating that is not a string is kept as its JSON text, so the number 5 becomes "5"; a
        // missing or null one becomes an empty string.
        if (r != fb->end() && !r->is_null()) rating = r->is_string() ? r->get<std::string>() : r->dump();
        out.feedback = DecisionFeedback{rating, common::json_text(*fb, "note")};
    }
    return out;
}

std::string Decision::to_markdown() const {
    std::vector<std::string> lines{"### " + summary, "- **ID:** `" + id + "`", "- **Time:** " + timestamp,
                                   "- **Outcome:** " + outcome};
    // Tags belong to the bullet list above, so no empty line goes before them, unlike the sections
    // that follow.
    if (!tags.empty()) lines.push_back("- **Tags:** " + common::join(tags, ", "));
    if (!context.empty()) {
        lines.push_back("");
        lines.push_back("**Context:** " + context);
    }
    if (!reasoning.empty()) {
        lines.push_back("");
        lines.push_back("**Reasoning:** " + reasoning);
    }
    if (!alternatives.empty()) {
        lines.push_back("");
        lines.push_back("**Alternatives considered:**");
        for (const auto& a : alternatives) lines.push_back("  - " + a);
    }
    if (!related_ids.empty()) {
        lines.push_back("");
        lines.push_back("**Related:** " + common::join(related_ids, ", "));
    }
    if (feedback) {
        lines.push_back("");
        lines.push_back("**Feedback:** " + feedback->rating + " — " + feedback->note);
    }
    return common::join(lines, "\n");
}

std::filesystem::path decisions_path(const OptionalPath& path) {
    // A relative path is resolved against the working directory at the time of the call.
    const auto p = path ? std::filesystem::absolute(*path) : toolkit_data_dir() / "decisions.jsonl";
    common::ensure_dir(p.parent_path());
    return p;
}

// The outcome is stored as given, without a check against decision_outcomes. The returned record
// carries the new id, which callers need for feedback and links.
Decision log_decision(const std::string& summary, const std::string& context, const std::string& reasoning,
                      const std::vector<std::string>& alternatives, const std::vector<std::string>& tags,
                      const std::vector<std::string>& related_ids, const std::string& outcome,
                      const OptionalPath& path) {
    Decision d;
    d.id = hex12_id();
    d.timestamp = iso_utc_micro(common::now(), "+00:00");
    d.summary = summary;
    d.context = context;
    d.reasoning = reasoning;
    d.alternatives = alternatives;
    d.outcome = outcome;
    d.tags = tags;
    d.related_ids = related_ids;
    append_jsonl(decisions_path(path), d.to_dict());
    return d;
}

std::optional<Decision> get_decision(const std::string& decision_id, const OptionalPath& path) {
    // The loop's range keeps the loaded object alive until the loop ends, and the match is
    // returned as a copy. The first record with the id wins.
    for (auto& d : load(path).decisions)
        if (d.id == decision_id) return d;
    return std::nullopt;
}

// Each filter that is set must pass, so they combine as "and"; within the keyword filter one
// matching field is enough. Age is judged by place in the file, not by comparing timestamps.
std::vector<Decision> query_decisions(const std::string& keyword, const std::string& tag, const std::string& outcome,
                                      std::optional<std::size_t> last, const OptionalPath& path) {
    const std::string kw = common::lower(keyword), wanted_tag = common::lower(tag);
    std::vector<Decision> out;
    for (auto& d : load(path).decisions) {
        if (!kw.empty()) {
            bool hit = contains_any_case(d.summary, kw) || contains_any_case(d.context, kw) ||
                       contains_any_case(d.reasoning, kw);
            for (const auto& t : d.tags) hit = hit || contains_any_case(t, kw);
            if (!hit) continue;
        }
        if (!wanted_tag.empty() &&
            std::none_of(d.tags.begin(), d.tags.end(), [&](const std::string& t) { return common::lower(t) == wanted_tag; }))
            continue;
        if (!outcome.empty() && d.outcome != outcome) continue;
        // Moving is fine because the loaded records are a private copy that is dropped after the
        // loop.
        out.push_back(std::move(d));
    }
    std::reverse(out.begin(), out.end());
    // The cut must follow the reversal, or the oldest matches would be kept instead of the newest.
    // The size check keeps resize from padding the result with blank decisions.
    if (last && out.size() > *last) out.resize(*last);
    return out;
}

std::optional<Decision> add_feedback(const std::string& decision_id, const std::string& rating, const std::string& note,
                                     const OptionalPath& path) {
    Loaded l = load(path, true);
    for (auto& d : l.decisions) {
        if (d.id != decision_id) continue;
        // Replaces any earlier feedback, since a decision holds one at most.
        d.feedback = DecisionFeedback{rating, note};
        const Decision answer = d;
        save(l);
        return answer;
    }
    return std::nullopt;
}

std::optional<Decision> link_decisions(const std::string& decision_id, const std::string& related_id,
                                       const OptionalPath& path) {
    Loaded l = load(path, true);
    // These point into l.decisions, so nothing may be added to or removed from that vector while
    // they are in use. Growing a decision's own related_ids does not move the decision.
    Decision* a = nullptr;
    Decision* b = nullptr;
    for (auto& d : l.decisions) {
        if (!a && d.id == decision_id) a = &d;
        if (!b && d.id == related_id) b = &d;
    }
    // Both ids are checked before either record is touched, so a link is not left half made.
    if (!a || !b) return std::nullopt;
    auto add = [](Decision& d, const std::string& id) {
        if (std::find(d.related_ids.begin(), d.related_ids.end(), id) == d.related_ids.end()) d.related_ids.push_back(id);
    };
    add(*a, related_id);
    add(*b, decision_id);
    const Decision answer = *a;
    save(l);
    return answer;
}

int compress_old(int64_t days, const OptionalPath& path, const common::Clock& clock) {
    Loaded l = load(path, true);
    const double now = clock();
    int count = 0;
    for (auto& d : l.decisions) {
        // A record whose timestamp cannot be parsed has no known age and is left as it is.
        const auto t = parse_iso_time(d.timestamp);
        if (!t) continue;
        // Floor counts whole days: 29 days and 23 hours give 29, which is under a limit of 30. A
        // time half a day ahead gives -1, so even a limit of 0 leaves it alone.
        const auto age_days = static_cast<int64_t>(std::floor((now - *t) / 86400.0));
        if (age_days < days) continue;
        bool changed = false;
        if (common::cp_length(d.context) > 200) {
            d.context = cut(d.context);
            changed = true;
        }
        if (common::cp_length(d.reasoning) > 200) {
            d.reasoning = cut(d.reasoning);
            changed = true;
        }
        // Counts decisions, not texts: one with both context and reasoning cut adds 1.
        if (changed) ++count;
    }
    // With nothing cut, the file is not rewritten.
    if (count) save(l);
    return count;
}

std::string export_decisions(const std::string& fmt, const OptionalPath& path) {
    const auto decisions = load(path).decisions;
    if (fmt == "md") {
        std::vector<std::string> lines{"# Decision Log", ""};
        for (auto it = decisions.rbegin(); it != decisions.rend(); ++it) {
            lines.push_back(it->to_markdown());
            lines.push_back("");
        }
        return common::join(lines, "\n");
    }
    Json all = Json::array();
    for (const auto& d : decisions) all.push_back(d.to_dict());
    common::DumpOptions options;
    options.ensure_ascii = false;
    options.indent = 2;
    return common::dumps(all, options);
}

}  // namespace pipeline::orchestrator::decision_log
