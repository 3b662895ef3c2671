/*
 * Sorts a user's reply into a kind of feedback by pattern, tags it and hands it to the memory
 * service. receive runs the whole path: classify, shorten the texts, tag, then send one text block
 * through client_; get_past_corrections goes the other way and rebuilds snapshots from the
 * service's items. Classification and tagging are static and need no service. The compiled pattern
 * lists are built on first use and shared by later calls.
 */
#include "pipeline/brain/memory/feedback_receiver.h"

#include <algorithm>
#include <memory>

#include "common/clock.h"
#include "common/random.h"
#include "common/regex.h"
#include "common/text.h"
#include "pipeline/brain/memory/memory_gate_tables.h"

namespace pipeline::brain::memory {
namespace {

using Patterns = std::vector<std::unique_ptr<common::Regex>>;

// Compiles without flags, so the patterns themselves are case-sensitive; callers lower the text
// before matching.
template <std::size_t N>
Patterns compile(const std::array<std::string_view, N>& table) {
    Patterns out;
    for (auto p : table) out.push_back(std::make_unique<common::Regex>(p));
    return out;
}

// One feedback kind with its patterns; a single match is enough to select it.
struct Kind {
    std::string_view name;
    Patterns patterns;
};

// In classification order: corrections before rejections, preferences before approvals, so "ok, but change
// to X" is a preference and "ไม่ใช่แบบนี้" a correction.
const std::vector<Kind>& kinds() {
    static const auto* k = new std::vector<Kind>([] {
        std::vector<Kind> v;
        v.push_back({"correction", compile(tables::CORRECTION_PATTERNS)});
        v.push_back({"rejection", compile(tables::REJECTION_PATTERNS)});
        v.push_back({"preference", compile(tables::PREFERENCE_PATTERNS)});
        v.push_back({"approval", compile(tables::APPROVAL_PATTERNS)});
        return v;
    }());
    return *k;
}

bool any_found(const Patterns& patterns, const std::string& text) {
    return std::any_of(patterns.begin(), patterns.end(), [&](const auto& re) { return re->test(text); });
}

}  // namespace

FeedbackReceiver::FeedbackReceiver(std::string memory_url) : client_(std::move(memory_url), 5.0) {}

// Normalises the text exactly as classify_feedback does and uses the same lists, so it returns
// true just when that method would not answer "unknown".
bool FeedbackReceiver::detect_feedback(const std::string& message) {
    const auto text = common::lower(common::strip(message));
    return std::any_of(kinds().begin(), kinds().end(),
                       [&](const Kind& k) { return any_found(k.patterns, text); });
}

std::string FeedbackReceiver::classify_feedback(const std::string& message) {
    const auto text = common::lower(common::strip(message));
    // The first kind with a match wins, so changing the order in kinds() changes the results for
    // replies that fit several kinds.
    for (const auto& k : kinds())
        if (any_found(k.patterns, text)) return std::string(k.name);
    return "unknown";
}

std::vector<std::string> FeedbackReceiver::extract_tags(const std::string& message,
                                                        const std::string& context) {
    static const auto* tags = new std::vector<std::pair<std::string, common::Regex>>([] {
        std::vector<std::pair<std::string, common::Regex>> v;
        for (const auto& t : tables::TECH_TAGS) v.emplace_back(std::string(t.tag), common::Regex(t.pattern));
        return v;
    }());
    // The space keeps the end of the message and the start of the context from joining into a
    // false match.
    const auto text = common::lower(message + " " + context);
    std::vector<std::string> out{"feedback"};
    for (const auto& [tag, re] : *tags) {
        // The limit counts the leading "feedback" tag, so at most nine technology tags fit; later
        // table entries are dropped.
        if (out.size() >= MAX_TAGS) break;
        if (re.test(text)) out.push_back(tag);
    }
    return out;
}

FeedbackSnapshot FeedbackReceiver::receive(const std::string& original_output,
                                           const std::string& user_message, const std::string& context,
                                           const std::string& user_id) const {
    FeedbackSnapshot snap;
    Feedback& f = snap.feedback;
    // Classifies the full message, whereas the tags below come from the shortened texts: a
    // technology named after the first 500 characters gives no tag.
    f.feedback_type = classify_feedback(user_message);
    // Cuts by code points and not bytes, so a Thai character is not split.
    f.original_output = common::cp_prefix(original_output, MAX_TEXT_CHARS);
    f.user_feedback = common::cp_prefix(user_message, MAX_TEXT_CHARS);
    f.context = common::cp_prefix(context, MAX_TEXT_CHARS);
    f.user_id = user_id;
    f.timestamp = common::now();
    snap.tags = extract_tags(f.user_feedback, f.context);
    // Six random bytes give 12 hex characters.
    snap.snapshot_id = common::random_hex(6);
    const std::string text = "[" + common::upper(f.feedback_type) + "]\nOriginal: " + f.original_output +
                             "\nFeedback: " + f.user_feedback + "\nContext: " + f.context;
    // A failed save shows up in the saved flag alone; the caller still gets the complete snapshot.
    snap.saved = client_.add(text, "feedback", common::join(snap.tags, ","), user_id);
    return snap;
}

std::vector<FeedbackSnapshot> FeedbackReceiver::get_past_corrections(const std::string& topic,
                                                                     const std::string& user_id,
                                                                     int limit) const {
    std::vector<FeedbackSnapshot> out;
    // The source filter matches the "feedback" source that receive stores under, which keeps other
    // memories out of the result.
    for (const auto& item : client_.get("correction: " + topic, limit, user_id, std::string("feedback"))) {
        FeedbackSnapshot snap;
        snap.snapshot_id = item.id;
        if (!item.tags.empty()) snap.tags = common::split(item.tags, ",");
        snap.feedback.feedback_type = "correction";
        // The stored block is returned whole, with its "[KIND]" heading, and is not split up
        // again; original_output and context therefore stay empty.
        snap.feedback.user_feedback = item.text;
        snap.feedback.user_id = user_id;
        snap.feedback.timestamp = item.ts;
        snap.saved = true;
        out.push_back(std::move(snap));
    }
    return out;
}

}  // namespace pipeline::brain::memory
