/*
 * Keeps bug reports as JSON files and answers queries by reading the folder again each time, so
 * there is no cached state to go stale. Creating a bug or changing its status follows one path:
 * build or load the report, save its file, then mirror a line of text to the memory program. Reads
 * go through one loader that turns unreadable or non-object files into "nothing", which lists,
 * lookups and counts then pass over. Ids are checked before they become file names.
 */
#include "pipeline/modules/maintain/bug_tracker.h"

#include <algorithm>
#include <map>
#include <stdexcept>

#include "common/fs.h"
#include "common/log.h"
#include "common/pyform.h"
#include "common/random.h"
#include "common/text.h"
#include "pipeline/brain/memory/memory_tool.h"

namespace pipeline::modules::maintain {

namespace fs = std::filesystem;
using common::Json;

namespace {

spdlog::logger& tracker_log() { return common::logger("pipeline.modules.maintain.bug_tracker"); }

// Lower ranks sort first. Severities are not validated on entry, so an unlisted one such as
// "urgent" gets 99 and lands after "low".
int severity_rank(const std::string& severity) {
    static const std::map<std::string, int, std::less<>> ranks = {
        {"critical", 0}, {"high", 1}, {"medium", 2}, {"low", 3}};
    auto it = ranks.find(severity);
    return it == ranks.end() ? 99 : it->second;
}

// A missing key or a value that is not a string leaves `out` alone, which is how the defaults of
// BugReport survive.
void read_text_key(const Json& data, const char* key, std::string& out) {
    if (auto it = data.find(key); it != data.end() && it->is_string()) out = it->get<std::string>();
}

// The list is cleared only once an array is confirmed, so a mistyped value keeps the default.
// Entries that are not strings are dropped: ["a", 7, "b"] gives "a" and "b".
void read_list_key(const Json& data, const char* key, std::vector<std::string>& out) {
    auto it = data.find(key);
    if (it == data.end() || !it->is_array()) return;
    out.clear();
    for (const auto& v : *it) {
        if (v.is_string()) out.push_back(v.get<std::string>());
    }
}

// A bug id names a file in the bugs folder only when it is a plain name.
bool plain_id(const std::string& id) {
    // The blank check matters for the partial search in get_bug, where an empty string is
    // contained in every file name. Separators and ".." could lead out of the folder, and a NUL
    // would cut the path short when it reaches the system.
    return !common::strip(id).empty() && id.find('/') == std::string::npos &&
           id.find('\\') == std::string::npos && id.find("..") == std::string::npos &&
           id.find('\0') == std::string::npos;
}

std::string statuses_text() {
    std::vector<std::string> names(BUG_STATUSES.begin(), BUG_STATUSES.end());
    return common::join(names, ", ");
}

}  // namespace

// Keys must match those in from_dict: a field written under another name would load as its
// default, and the next save would lose it. Keys outside this list do not survive a load and save.
Json BugReport::to_dict() const {
    return {{"id", id},
            {"error_message", error_message},
            {"stack_trace", stack_trace},
            {"steps_to_reproduce", steps_to_reproduce},
            {"severity", severity},
            {"status", status},
            {"created_at", created_at},
            {"updated_at", updated_at},
            {"assigned_to", assigned_to},
            {"component", component},
            {"labels", labels},
            {"fix_commit", fix_commit},
            {"related_bugs", related_bugs},
            {"notes", notes}};
}

BugReport BugReport::from_dict(const Json& data) {
    BugReport b;
    // Anything but an object gives a report of pure defaults with an empty id, which save()
    // refuses.
    if (!data.is_object()) return b;
    read_text_key(data, "id", b.id);
    read_text_key(data, "error_message", b.error_message);
    read_text_key(data, "stack_trace", b.stack_trace);
    read_list_key(data, "steps_to_reproduce", b.steps_to_reproduce);
    read_text_key(data, "severity", b.severity);
    read_text_key(data, "status", b.status);
    read_text_key(data, "created_at", b.created_at);
    read_text_key(data, "updated_at", b.updated_at);
    read_text_key(data, "assigned_to", b.assigned_to);
    read_text_key(data, "component", b.component);
    read_list_key(data, "labels", b.labels);
    read_text_key(data, "fix_commit", b.fix_commit);
    read_list_key(data, "related_bugs", b.related_bugs);
    read_text_key(data, "notes", b.notes);
    return b;
}

std::string BugReport::one_line() const {
    return "[" + id + "] [" + common::upper(severity) + "] [" + status + "] " +
           common::cp_prefix(error_message, 80);
}

// The first eight characters of a UUID come before its first dash, so they are all hex digits:
// "0a1b2c3d-..." becomes "BUG-0A1B2C3D".
std::string new_bug_id() { return "BUG-" + common::upper(common::uuid4().substr(0, 8)); }

// The folder is derived from project_, not from the parameter, which has been moved from by then.
// This relies on project_ being declared before bugs_dir_.
BugTracker::BugTracker(fs::path project_path, common::Clock clock)
    : project_(std::move(project_path)), bugs_dir_(project_ / ".bugs"), clock_(std::move(clock)) {
    common::ensure_dir(bugs_dir_);
}

void BugTracker::save(const BugReport& bug) const {
    // Checked before the path is built, so a refused id touches no file.
    if (!plain_id(bug.id)) throw std::invalid_argument("Bug id is not a plain file name: " + bug.id);
    common::write_json_atomic(bugs_dir_ / (bug.id + ".json"), bug.to_dict(), 2);
}

std::optional<BugReport> BugTracker::load(const fs::path& file) const {
    const auto text = common::read_text(file);
    if (!text) return std::nullopt;
    try {
        const Json data = common::parse_json(*text);
        // Valid JSON such as [1, 2] parses without an exception, so it needs its own check;
        // otherwise it would appear as an empty bug.
        if (!data.is_object()) return std::nullopt;
        BugReport bug = BugReport::from_dict(data);
        // A file without its id keeps the name it is stored under, so saving it never makes a second file.
        if (!data.contains("id") || !data["id"].is_string()) bug.id = file.stem().string();
        return bug;
    } catch (const std::exception& e) {
        // A damaged file is logged and skipped, so one bad file does not stop a whole listing.
        tracker_log().warn("Skipping unreadable bug file {}: {}", file.filename().string(), e.what());
        return std::nullopt;
    }
}

// Callers save first and mirror second, and the outcome of the call is not looked at. The file is
// therefore the record, and the mirrored line only a copy for searching.
void BugTracker::mirror(const BugReport& bug, const std::string& action) const {
    const std::string text = "Bug " + action + ": " + bug.id + " [" + bug.severity + "] " +
                             common::cp_prefix(bug.error_message, 100) +
                             " (component: " + (bug.component.empty() ? "unknown" : bug.component) +
                             ", status: " + bug.status + ")";
    brain::memory::MemoryTool().addsrc("bug_tracker", text);
}

BugReport BugTracker::report(const std::string& error_message, const std::string& stack_trace,
                             const std::vector<std::string>& steps_to_reproduce, const std::string& severity,
                             const std::string& component, const std::vector<std::string>& labels) const {
    BugReport bug;
    bug.id = new_bug_id();
    bug.error_message = error_message;
    bug.stack_trace = stack_trace;
    bug.steps_to_reproduce = steps_to_reproduce;
    // An explicitly empty severity becomes "medium", the same as the default argument.
    bug.severity = severity.empty() ? "medium" : severity;
    bug.created_at = common::iso_utc(clock_());
    // Copied instead of reading the clock again, so a new bug has equal timestamps.
    bug.updated_at = bug.created_at;
    bug.component = component;
    bug.labels = labels;
    save(bug);
    mirror(bug, "created");
    return bug;
}

std::vector<BugReport> BugTracker::list_bugs(const std::optional<std::string>& status,
                                             const std::optional<std::string>& severity,
                                             const std::optional<std::string>& component,
                                             const std::optional<std::string>& label) const {
    // Collects and sorts paths, loads each file, drops what fails a filter, then orders the rest.
    // Filters are joined by "and"; one that is not given lets everything through.
    std::vector<fs::path> files;
    std::error_code ec;
    // The error_code forms end the loop on a failure instead of throwing, so a folder that cannot
    // be opened yields an empty list.
    for (fs::directory_iterator it(bugs_dir_, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() == ".json") files.push_back(it->path());
    }
    // Directory order is unspecified. Sorting by name here, with the stable sort below, gives bugs
    // of equal severity and time a repeatable order.
    std::sort(files.begin(), files.end());
    std::vector<BugReport> out;
    for (const auto& file : files) {
        auto bug = load(file);
        if (!bug) continue;
        if (status && bug->status != *status) continue;
        if (severity && bug->severity != *severity) continue;
        if (component && bug->component != *component) continue;
        if (label && std::find(bug->labels.begin(), bug->labels.end(), *label) == bug->labels.end()) continue;
        out.push_back(std::move(*bug));
    }
    std::stable_sort(out.begin(), out.end(), [](const BugReport& a, const BugReport& b) {
        const int ra = severity_rank(a.severity), rb = severity_rank(b.severity);
        if (ra != rb) return ra < rb;
        // Timestamps are compared as text, which follows time because the ISO form puts the
        // largest unit first.
        return a.created_at < b.created_at;
    });
    return out;
}

std::optional<BugReport> BugTracker::get_bug(const std::string& bug_id) const {
    if (!plain_id(bug_id)) return std::nullopt;
    std::error_code ec;
    const fs::path exact = bugs_dir_ / (bug_id + ".json");
    // An exact name wins over the search. If that file is damaged the answer is nothing, with no
    // fallback to partial matches.
    if (fs::is_regular_file(exact, ec)) return load(exact);
    std::vector<fs::path> matches;
    for (fs::directory_iterator it(bugs_dir_, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        // The id may sit anywhere in the name, so "BUG-0A" and "1B2C" both find BUG-0A1B2C3D.
        if (p.extension() == ".json" && p.stem().string().find(bug_id) != std::string::npos)
            matches.push_back(p);
    }
    if (matches.empty()) return std::nullopt;
    // Only the first match by name is loaded; when several bugs fit a short id, the others are not
    // reported.
    return load(*std::min_element(matches.begin(), matches.end()));
}

std::optional<BugReport> BugTracker::update_status(const std::string& bug_id, const std::string& status,
                                                   const std::string& notes,
                                                   const std::string& fix_commit) const {
    // Membership in the list is the only rule: a bug may go from any status to any other,
    // including the one it already has.
    if (std::find(BUG_STATUSES.begin(), BUG_STATUSES.end(), status) == BUG_STATUSES.end()) {
        throw std::invalid_argument("Invalid status '" + status + "'. Must be one of: " + statuses_text());
    }
    auto bug = get_bug(bug_id);
    if (!bug) return std::nullopt;
    // Copied before the overwrite, as both the note and the mirrored text need the previous
    // status.
    const std::string old = bug->status;
    bug->status = status;
    bug->updated_at = common::iso_utc(clock_());
    if (!notes.empty()) {
        // Stripping removes the leading newline when there were no notes yet. Later notes go on
        // lines of their own, each starting with the new `updated_at`, which is why that is set
        // first.
        bug->notes =
            common::strip(bug->notes + "\n[" + bug->updated_at + "] " + old + " -> " + status + ": " + notes);
    }
    // An empty commit means "not given" and keeps the one already stored.
    if (!fix_commit.empty()) bug->fix_commit = fix_commit;
    save(*bug);
    mirror(*bug, "status_change:" + old + "->" + status);
    return bug;
}

// Counts what list_bugs returns, so skipped files are missing from the total as well.
Json BugTracker::stats() const {
    Json by_status = Json::object(), by_severity = Json::object(), by_component = Json::object();
    const auto bugs = list_bugs();
    const auto bump = [](Json& counts, const std::string& key) {
        // A key seen for the first time starts from 0, so unlisted values such as "urgent" get
        // their own counter.
        counts[key] = counts.value(key, int64_t{0}) + 1;
    };
    for (const auto& b : bugs) {
        bump(by_status, b.status);
        bump(by_severity, b.severity);
        // Bugs without a component are left out here, so these counts can add up to less than the
        // total.
        if (!b.component.empty()) bump(by_component, b.component);
    }
    return {{"total", static_cast<int64_t>(bugs.size())},
            {"by_status", std::move(by_status)},
            {"by_severity", std::move(by_severity)},
            {"by_component", std::move(by_component)}};
}

}  // namespace pipeline::modules::maintain
