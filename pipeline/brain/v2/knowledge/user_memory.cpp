/*
 * Keeps conversation summaries in lists, one per file name, that are loaded on first use, changed
 * in memory and then written back whole as a JSON array. A public method locks the mutex and
 * reaches the data through file_list or user_list, which take no lock themselves and rely on the
 * caller holding it. Lists run from the oldest save to the newest, and trimming, recent context
 * and topic order all depend on that. The statistics are read from the folder instead of the
 * cache.
 */
#include "pipeline/brain/v2/knowledge/user_memory.h"

#include <algorithm>
#include <cstdio>
#include <unordered_set>

#include "common/fs.h"
#include "common/settings.h"
#include "common/text.h"
#include "pipeline/brain/v2/knowledge/conversation_tables.h"
#include "pipeline/brain/v2/knowledge/ingest_gate.h"

namespace pipeline::brain::v2::knowledge {
namespace {

// Counted per user id, so a file shared by several ids may hold more entries than this.
constexpr std::size_t KEEP_PER_USER = 50;
constexpr std::size_t MAX_FILE_NAME_BYTES = 255;

void console_line(const std::string& line) {
    // Written by length and not as a format string, so a percent sign in an id prints as it is.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

bool has_control(std::string_view s) {
    for (char32_t c : common::to_u32(s)) {
        // Covers the C0 controls, DEL and the C1 range 0x80 to 0x9f. The text is decoded first
        // because continuation bytes of ordinary UTF-8 letters also fall in that last range.
        if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0)) return true;
    }
    return false;
}

// Control characters of a user id are shown escaped, so the console line stays one line.
std::string printable(std::string_view s) {
    std::string out;
    for (char32_t c : common::to_u32(s)) {
        if (c < 0x20 || c == 0x7f) {
            // An escape such as \x0a takes four characters and the terminator, so eight bytes are
            // enough.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(c));
            out += buf;
        } else {
            out += common::from_cp(c);
        }
    }
    return out;
}

std::vector<std::string> strings_of(const common::Json& j) {
    std::vector<std::string> out;
    if (!j.is_array()) return out;
    // An item that is not a string is kept as its JSON text, so the number 5 becomes "5".
    for (const auto& x : j) out.push_back(x.is_string() ? x.get<std::string>() : x.dump());
    return out;
}

}  // namespace

// Each replacement works on the result of the one before: "../x" becomes ".._x" and then "__x". No
// separator is left, so the result cannot name a subfolder.
std::string safe_user_id(std::string_view user_id) {
    std::string s = common::replace_all(user_id, "/", "_");
    s = common::replace_all(s, "\\", "_");
    return common::replace_all(s, "..", "_");
}

common::Json ConversationSummary::to_dict() const {
    common::Json d = common::Json::object();
    d["session_id"] = session_id;
    d["user_id"] = user_id;
    d["timestamp"] = timestamp;
    d["topics"] = topics;
    d["summary"] = summary;
    // Anything but an object is written as {}, the shape from_dict expects back.
    d["key_entities"] = key_entities.is_object() ? key_entities : common::Json::object();
    d["turn_count"] = turn_count;
    d["last_question"] = last_question;
    d["last_answer"] = last_answer;
    return d;
}

ConversationSummary ConversationSummary::from_dict(const common::Json& d) {
    ConversationSummary s;
    // A list entry that is not an object becomes a blank summary instead of an error, so it does
    // not cause the whole file to be set aside.
    if (!d.is_object()) return s;
    s.session_id = entry_text(d, "session_id");
    s.user_id = entry_text(d, "user_id");
    // The key is checked before the lookup because d is const and cannot gain a missing one. A
    // value that is not a number falls back to 0.0.
    s.timestamp = d.contains("timestamp") && d["timestamp"].is_number() ? d["timestamp"].get<double>() : 0.0;
    s.topics = strings_of(d.value("topics", common::Json::array()));
    s.summary = entry_text(d, "summary");
    const common::Json ents = d.value("key_entities", common::Json::object());
    s.key_entities = ents.is_object() ? ents : common::Json::object();
    s.turn_count =
        d.contains("turn_count") && d["turn_count"].is_number() ? d["turn_count"].get<int64_t>() : 0;
    s.last_question = entry_text(d, "last_question");
    s.last_answer = entry_text(d, "last_answer");
    return s;
}

// An empty clock is replaced by the system clock, so clock_ can be called in either case.
UserMemory::UserMemory(std::optional<std::filesystem::path> directory, common::Clock clock)
    : dir_(directory ? *directory : common::pipeline_data_dir() / "user_memory"),
      clock_(clock ? std::move(clock) : common::system_clock()) {
    // The error_code form does not throw for a folder that cannot be made; the problem then
    // surfaces as a failed save.
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
}

std::filesystem::path UserMemory::user_file(const std::string& user_id) const {
    return dir_ / (safe_user_id(user_id) + ".json");
}

// The caller must hold mu_. The reference stays valid while other files are loaded, since std::map
// does not move its elements, but it ends when clear_user erases the entry. A file is read once,
// so later changes made to it from outside are not seen while the entry is cached.
std::vector<ConversationSummary>& UserMemory::file_list(const std::string& file_name) {
    auto it = cache_.find(file_name);
    if (it != cache_.end()) return it->second;
    std::vector<ConversationSummary> list;
    const auto path = dir_ / file_name;
    // A missing file leaves the list empty, and that empty list is cached as well.
    if (auto text = common::read_text(path)) {
        try {
            const common::Json j = common::parse_json(*text);
            // Throwing here sends valid JSON of the wrong shape down the same path as text that
            // does not parse.
            if (!j.is_array()) throw std::invalid_argument("not a JSON list");
            for (const auto& item : j) list.push_back(ConversationSummary::from_dict(item));
        } catch (const std::exception&) {
            // Unreadable: set it aside so the next save cannot replace what it held.
            list.clear();
            try {
                common::move_aside(path);
            } catch (const std::exception&) {
            }
        }
    }
    return cache_.emplace(file_name, std::move(list)).first->second;
}

// Compares the exact id, because the file name alone does not tell users apart. The result is a
// copy, which callers can go on using after the mutex is released. The caller must hold mu_.
std::vector<ConversationSummary> UserMemory::user_list(const std::string& user_id) {
    std::vector<ConversationSummary> out;
    for (const auto& s : file_list(user_file(user_id).filename().string())) {
        if (s.user_id == user_id) out.push_back(s);
    }
    return out;
}

bool UserMemory::save_summary(const ConversationSummary& summary) {
    std::lock_guard<std::mutex> lock(mu_);
    const std::string user_id = summary.user_id;
    const std::string name = user_file(user_id).filename().string();
    auto& list = file_list(name);
    // Dropping the earlier copy first keeps a session id unique per user, and appending afterwards
    // makes a saved-again session the newest.
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const ConversationSummary& s) {
                                  return s.user_id == user_id && s.session_id == summary.session_id;
                              }),
               list.end());
    list.push_back(summary);
    std::size_t mine = 0;
    for (const auto& s : list) mine += s.user_id == user_id ? 1 : 0;
    // Walks from the oldest entry and removes only this user's: with 51 of them the first one
    // goes, and entries of other ids are stepped over.
    for (auto it = list.begin(); mine > KEEP_PER_USER && it != list.end();) {
        if (it->user_id == user_id) {
            it = list.erase(it);
            --mine;
        } else {
            ++it;
        }
    }
    // The cached list has already changed at this point, so after a failure the summary exists in
    // memory only, until a later save of the same file succeeds and writes the whole list.
    try {
        if (has_control(user_id)) throw std::invalid_argument("user id holds control characters");
        // The name includes ".json", which leaves 250 bytes for the safe id; a Thai letter uses
        // three of them.
        if (name.size() > MAX_FILE_NAME_BYTES)
            throw std::invalid_argument("user id too long for a file name");
        common::Json arr = common::Json::array();
        for (const auto& s : list) arr.push_back(s.to_dict());
        common::DumpOptions o;
        o.ensure_ascii = false;
        o.indent = 2;
        // Mode 0600 lets only the owning account read or write the conversations.
        common::write_atomic(dir_ / name, common::dumps(arr, o), 0600);
        return true;
    } catch (const std::exception& e) {
        console_line("[UserMemory] Save failed for " + printable(user_id) + ": " + e.what());
        return false;
    }
}

std::vector<ConversationSummary> UserMemory::get_summaries(const std::string& user_id, std::size_t limit) {
    std::lock_guard<std::mutex> lock(mu_);
    auto list = user_list(user_id);
    // Cuts from the front, so the newest entries remain, oldest first: 12 summaries with a limit
    // of 10 lose the first 2.
    if (list.size() > limit) list.erase(list.begin(), list.begin() + static_cast<long>(list.size() - limit));
    return list;
}

std::string UserMemory::get_context(const std::string& user_id, std::size_t limit) {
    // No lock is taken here, because get_summaries takes it and std::mutex must not be locked
    // twice by one thread.
    const auto list = get_summaries(user_id, limit);
    if (list.empty()) return "";
    std::vector<std::string> lines{std::string(USER_CONTEXT_HEADER)};
    for (const auto& s : list) {
        std::vector<std::string> topics(
            s.topics.begin(),
            s.topics.begin() + static_cast<long>(std::min<std::size_t>(3, s.topics.size())));
        const std::string t =
            topics.empty() ? std::string(USER_CONTEXT_NO_TOPIC) : common::join(topics, ", ");
        // The cut is made by code points, so a multi-byte Thai letter is never split.
        lines.push_back("[" + local_time_text(s.timestamp, "%m/%d %H:%M") + "] " + t + ": " +
                        common::cp_prefix(s.summary, 100));
    }
    return common::join(lines, "\n");
}

std::vector<std::string> UserMemory::get_user_topics(const std::string& user_id) {
    std::lock_guard<std::mutex> lock(mu_);
    const auto list = user_list(user_id);
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    // Walking from the newest summary gives the 20 places to recent topics first; within one
    // summary the topics keep their own order.
    for (auto it = list.rbegin(); it != list.rend() && out.size() < 20; ++it) {
        for (const auto& t : it->topics) {
            // The outer test runs only between summaries, so a long topic list needs its own stop.
            if (out.size() >= 20) break;
            if (seen.insert(t).second) out.push_back(t);
        }
    }
    return out;
}

common::Json UserMemory::get_user_entities(const std::string& user_id) {
    std::lock_guard<std::mutex> lock(mu_);
    common::Json merged = common::Json::object();
    // Summaries come oldest first and each overwrites equal keys, so the most recently saved value
    // of an entity wins.
    for (const auto& s : user_list(user_id)) {
        for (auto it = s.key_entities.begin(); it != s.key_entities.end(); ++it)
            merged[it.key()] = it.value();
    }
    return merged;
}

std::vector<ConversationSummary> UserMemory::search(const std::string& user_id, std::string_view query,
                                                    std::size_t limit) {
    std::lock_guard<std::mutex> lock(mu_);
    // Both sides are lower-cased, so case does not matter. An empty query is found in every text
    // and therefore matches every summary.
    const std::string q = common::lower(query);
    std::vector<std::pair<int, ConversationSummary>> scored;
    for (const auto& s : user_list(user_id)) {
        int score = 0;
        if (common::lower(s.summary).find(q) != std::string::npos) score += 3;
        // Each matching topic counts: a hit in the summary and in two topics scores 3 + 2 + 2 = 7.
        for (const auto& t : s.topics) score += common::lower(t).find(q) != std::string::npos ? 2 : 0;
        if (common::lower(s.last_question).find(q) != std::string::npos) score += 1;
        if (score > 0) scored.emplace_back(score, s);
    }
    // Stable, so summaries with equal scores stay in the order they were saved, oldest first.
    std::stable_sort(scored.begin(), scored.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<ConversationSummary> out;
    for (std::size_t i = 0; i < scored.size() && i < limit; ++i) out.push_back(scored[i].second);
    return out;
}

// Users are counted as .json files, so ids that share a file count once, while the summaries of
// all of them are added up.
common::Json UserMemory::stats() const {
    std::lock_guard<std::mutex> lock(mu_);
    common::Json out = common::Json::object();
    try {
        int64_t users = 0;
        int64_t summaries = 0;
        for (const auto& f : std::filesystem::directory_iterator(dir_)) {
            if (f.path().extension() != ".json") continue;
            ++users;
            // A file that cannot be read or parsed still counts as a user but adds no summaries,
            // and the loop goes on.
            try {
                const auto text = common::read_text(f.path());
                const common::Json j = text ? common::parse_json(*text) : common::Json::array();
                if (j.is_array()) summaries += static_cast<int64_t>(j.size());
            } catch (const std::exception&) {
            }
        }
        out["total_users"] = users;
        out["total_summaries"] = summaries;
        out["data_dir"] = dir_.string();
    } catch (const std::exception&) {
        // When the folder cannot be listed the partial result is replaced by zeros, without
        // data_dir.
        out = {{"total_users", 0}, {"total_summaries", 0}};
    }
    return out;
}

bool UserMemory::clear_user(const std::string& user_id) {
    std::lock_guard<std::mutex> lock(mu_);
    const std::string name = user_file(user_id).filename().string();
    const auto path = dir_ / name;
    // Asked before file_list, which may move a damaged file aside. The return value depends on
    // this, not on whether the id had summaries in the file.
    const bool existed = std::filesystem::exists(path);
    auto& list = file_list(name);
    list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& s) { return s.user_id == user_id; }),
               list.end());
    // An id whose saves all failed has no file; its cached summaries are gone by now, yet the
    // answer is false.
    if (!existed) return false;
    std::error_code ec;
    if (list.empty()) {
        std::filesystem::remove(path, ec);
        // This ends the life of list, so nothing after it may use that reference.
        cache_.erase(name);
    } else {
        // Another id shares this file: keep its summaries.
        common::Json arr = common::Json::array();
        for (const auto& s : list) arr.push_back(s.to_dict());
        common::DumpOptions o;
        o.ensure_ascii = false;
        o.indent = 2;
        try {
            common::write_atomic(path, common::dumps(arr, o), 0600);
        } catch (const std::exception&) {
            return false;
        }
    }
    return true;
}

UserMemory& get_user_memory() {
    static auto* memory = new UserMemory();
    return *memory;
}

std::string summarize_session(const std::vector<Message>& messages, const std::vector<std::string>& topics) {
    // Points into messages, which outlives the call, so no text is copied.
    std::vector<const Message*> users;
    for (const auto& m : messages) {
        if (m.role == "user") users.push_back(&m);
    }
    if (users.empty()) return "";
    std::vector<std::string> parts;
    if (!topics.empty()) {
        std::vector<std::string> head(
            topics.begin(), topics.begin() + static_cast<long>(std::min<std::size_t>(5, topics.size())));
        parts.push_back(std::string(SUMMARY_TOPICS) + common::join(head, ", "));
    }
    const std::string& first = users.front()->text;
    if (!first.empty()) parts.push_back(std::string(SUMMARY_START) + common::cp_prefix(first, 80));
    if (users.size() >= 2) {
        // A closing text equal to the opening one is left out, so a repeated question is not shown
        // twice.
        const std::string& last = users.back()->text;
        if (!last.empty() && last != first)
            parts.push_back(std::string(SUMMARY_END) + common::cp_prefix(last, 80));
    }
    // Reached with no parts when there are user messages but neither topics nor any text to quote.
    return parts.empty() ? std::string(SUMMARY_GENERAL) : common::join(parts, " | ");
}

}  // namespace pipeline::brain::v2::knowledge
