/*
 * Builds three lists of short Thai views on a topic and derives a pattern, a recommendation and a
 * confidence from them. The past and present lists are made independently; the future list reads
 * both, and the pattern reads all three. These later steps work by searching the observation texts
 * for Thai key words, so the wording of a view is part of the logic and not just display. The
 * whole analysis runs on local data, and the engine's mutex is taken just to update the running
 * totals and the bounded history.
 */
#include "pipeline/brain/v2/reasoning/time_traveler.h"

#include <algorithm>
#include <set>

#include "common/log.h"
#include "common/text.h"

namespace pipeline::brain::v2::reasoning {
namespace {

spdlog::logger& traveler_log() {
    static spdlog::logger& l = common::logger("cognara.v2.time_traveler");
    return l;
}

// Plain substring search, so "sort" is also found inside "resorting"; it is case-sensitive, which
// is why topic matching lower-cases the text first.
bool contains(const std::string& haystack, std::string_view needle) {
    return haystack.find(needle) != std::string::npos;
}

// Counts views, not hits: a view that contains several of the needles still adds one. The evidence
// text is not searched.
std::size_t count_containing(const std::vector<TimeView>& views, std::initializer_list<std::string_view> needles) {
    return static_cast<std::size_t>(std::count_if(views.begin(), views.end(), [&](const TimeView& v) {
        return std::any_of(needles.begin(), needles.end(), [&](std::string_view n) { return contains(v.observation, n); });
    }));
}

// Matches whole words of the name but whole tags: "sort_list" covers the topic word "sort", while
// a tag "sort list" does not. One shared word is enough. The topic words must already be in lower
// case.
bool covers_topic(const store::Procedure& p, const std::set<std::string>& topic_words) {
    for (const auto& w : common::split(common::replace_all(common::lower(p.name), "_", " ")))
        if (topic_words.count(w)) return true;
    for (const auto& tag : p.tags)
        if (topic_words.count(common::lower(tag))) return true;
    return false;
}

std::vector<TimeView> past_views(const std::string& topic, const std::vector<PastAttempt>& history,
                                 const std::vector<store::Contrast>& contrasts) {
    std::vector<TimeView> views;
    // The window is cut before the topic filter, so a matching record older than the last 20 is
    // not seen however few of those 20 match. The size test keeps the unsigned subtraction from
    // wrapping: 21 records start at 1, 5 records start at 0.
    std::size_t start = history.size() > TimeTravelerEngine::RECENT_RECORDS
                            ? history.size() - TimeTravelerEngine::RECENT_RECORDS
                            : 0;
    for (std::size_t i = start; i < history.size(); ++i) {
        const auto& rec = history[i];
        if (!contains(common::lower(rec.problem), topic)) continue;
        std::string method = rec.method.value_or("unknown");
        // The Thai words for failure here and for wrong in the contrast views below are what
        // future_views and pattern_of search for; rewording them changes the predictions.
        views.push_back({"past", (rec.success ? "เคยสำเร็จด้วย " : "เคยล้มเหลวด้วย ") + method,
                         "ประวัติ: " + rec.problem, rec.success ? 0.8 : 0.6, rec.procedure});
    }
    for (const auto& c : contrasts) {
        if (!contains(common::lower(c.concept_name), topic)) continue;
        // At most the first two wrong methods of a concept become views.
        for (std::size_t i = 0; i < c.wrong.size() && i < 2; ++i)
            views.push_back({"past", "วิธีที่ผิด: " + c.wrong[i].name, "เหตุผล: " + c.wrong[i].reason, 0.7, ""});
    }
    // Attempts were added first, so five matching attempts leave no room for contrasts.
    if (views.size() > TimeTravelerEngine::MAX_VIEWS) views.resize(TimeTravelerEngine::MAX_VIEWS);
    return views;
}

// The result has at least one view: either the gap notice or the count of covering procedures,
// followed by procedures with an equal step structure.
std::vector<TimeView> present_views(const std::string& topic, const ProcedureMap& procedures) {
    std::vector<TimeView> views;
    std::set<std::string> topic_words;
    for (auto& w : common::split(topic)) topic_words.insert(std::move(w));
    std::vector<const store::Procedure*> available;
    for (const auto& p : procedures.records())
        if (covers_topic(p, topic_words)) available.push_back(&p);
    if (available.empty()) {
        // The phrase "ยังไม่มี" makes future_views suggest a new procedure, and the "ไม่มी" inside
        // it makes pattern_of see something lacking.
        views.push_back({"present", "ยังไม่มี procedure สำหรับ " + topic, "ค้นไม่พบใน store", 0.8, ""});
        return views;
    }
    std::vector<std::string> names;
    // Up to three names are listed, though the count in the text covers all the matches.
    for (std::size_t i = 0; i < available.size() && i < 3; ++i) names.push_back(available[i]->name);
    views.push_back({"present", "มี " + std::to_string(available.size()) + " procedures: " + common::join(names, ", "),
                     "ค้นจาก procedure store", 0.9, ""});
    // Parallel to available: fingerprints[i] belongs to available[i]. Computing them once saves
    // repeating the work for each candidate below.
    std::vector<std::string> fingerprints;
    for (const auto* a : available) fingerprints.push_back(a->structure_fingerprint());
    for (const auto& p : procedures.records()) {
        // The count view already takes one place, so at most four substitutes fit.
        if (views.size() >= TimeTravelerEngine::MAX_VIEWS) break;
        // Compared by address, so a procedure that covers the topic itself is not also offered as
        // a substitute.
        if (std::find(available.begin(), available.end(), &p) != available.end()) continue;
        std::string fp = p.structure_fingerprint();
        for (std::size_t i = 0; i < available.size(); ++i) {
            if (fingerprints[i] != fp) continue;
            views.push_back({"present", p.name + " มีโครงสร้างเหมือน " + available[i]->name + " — ใช้แทนกันได้",
                             "fingerprint: " + fp, 0.85, p.name});
            // One view per candidate, naming the first covering procedure with that fingerprint,
            // even if several share it.
            break;
        }
    }
    return views;
}

std::vector<TimeView> future_views(const std::string& topic, const std::vector<TimeView>& past,
                                   const std::vector<TimeView>& present, std::size_t procedure_count) {
    std::vector<TimeView> views;
    // Failed attempts and wrong methods both count here, so one failed attempt and two wrong
    // methods give 3.
    std::size_t failures = count_containing(past, {"ล้มเหลว", "ผิด"});
    if (!past.empty() && !present.empty() && failures > 0) {
        std::string n = std::to_string(failures);
        views.push_back({"future", "ถ้าใช้วิธีเดิม มีโอกาสล้มเหลวซ้ำ (" + n + " ครั้งในอดีต)",
                         "ล้มเหลว " + n + " ครั้งจากอดีต", 0.7, ""});
    }
    if (count_containing(present, {"ยังไม่มี"}) > 0)
        views.push_back({"future", "สร้าง procedure ใหม่สำหรับ " + topic + " → เพิ่มความสามารถ", "gap ที่พบในปัจจุบัน",
                         0.8, ""});
    if (std::size_t forgotten = count_containing(past, {"ลืมไป"}); forgotten > 0)
        views.push_back({"future", "วิธีเก่าที่ลืมไปอาจกลับมาเป็นประโยชน์",
                         "พบ " + std::to_string(forgotten) + " procedures ที่ไม่ได้ใช้", 0.75, ""});
    std::string count = std::to_string(procedure_count);
    // Added unconditionally, so there is at least one future view. The count is the size of the
    // whole map, not of the procedures that cover the topic.
    views.push_back({"future", "มี " + count + " procedures — เรียนรู้เพิ่ม " + topic + " จะต่อยอดได้",
                     "knowledge base ปัจจุบัน: " + count + " procedures", 0.6, ""});
    if (views.size() > TimeTravelerEngine::MAX_VIEWS) views.resize(TimeTravelerEngine::MAX_VIEWS);
    return views;
}

std::string pattern_of(const TimeTravelResult& r) {
    std::vector<TimeView> all = r.past_views;
    all.insert(all.end(), r.present_views.begin(), r.present_views.end());
    all.insert(all.end(), r.future_views.begin(), r.future_views.end());
    if (all.empty()) return "ไม่พบ pattern ข้ามเวลา";
    // The future views are searched too, so a predicted repeat also counts as a failure.
    bool failed = count_containing(all, {"ล้มเหลว", "ผิด"}) > 0;
    bool lacking = count_containing(all, {"ไม่มี", "ขาด"}) > 0;
    // The order of the tests decides: failure together with a gap comes first, then forgotten
    // knowledge, then a gap alone. Failure without a gap falls through to the last text, which
    // calls the present knowledge sufficient.
    if (failed && lacking) return "ปัญหาเกิดซ้ำเพราะขาดเครื่องมือ — ต้องสร้าง procedure ใหม่";
    if (count_containing(all, {"ลืม"}) > 0) return "มีความรู้เดิมที่ลืมไป — ดึงกลับมาใช้ได้";
    if (lacking) return "เป็นเรื่องใหม่ — ต้องเรียนรู้จากอาจารย์";
    return "มีความรู้พอเพียง — ใช้วิธีที่มีอยู่ได้";
}

}  // namespace

std::string TimeTravelResult::summary() const {
    return "Time Travel: " + topic + " | อดีต: " + std::to_string(past_views.size()) +
           ", ปัจจุบัน: " + std::to_string(present_views.size()) + ", อนาคต: " + std::to_string(future_views.size());
}

TimeTravelResult TimeTravelerEngine::analyze(const std::string& topic, const ProcedureMap& procedures,
                                             const std::vector<PastAttempt>& execution_history,
                                             const std::vector<store::Contrast>& contrasts) {
    // Matching and the view texts use the lower-case key; the result keeps the topic as the caller
    // wrote it.
    const std::string key = common::lower(topic);
    TimeTravelResult r;
    r.topic = topic;
    r.past_views = past_views(key, execution_history, contrasts);
    r.present_views = present_views(key, procedures);
    r.future_views = future_views(key, r.past_views, r.present_views, procedures.size());
    r.pattern_across_time = pattern_of(r);
    // Both comparisons are strict. With 2 past, 2 present and 2 future views neither holds, and
    // the advice is to use present resources.
    if (r.past_views.size() > r.present_views.size())
        r.recommendation = "ใช้ประสบการณ์จากอดีตมาปรับใช้";
    else if (r.future_views.size() > r.past_views.size())
        r.recommendation = "มุ่งเน้นสร้างความรู้ใหม่สำหรับอนาคต";
    else
        r.recommendation = "ใช้ทรัพยากรที่มีอยู่ปัจจุบันให้เต็มที่";
    std::size_t views = r.past_views.size() + r.present_views.size() + r.future_views.size();
    // Each view adds 0.1, so 3 views give 0.3 and ten or more give 1.
    r.confidence = std::min(1.0, 0.1 * static_cast<double>(views));
    traveler_log().debug("{}", r.summary());

    std::lock_guard lock(mu_);
    ++total_;
    // The sums are kept apart from history_, so dropping an old result below does not change the
    // means.
    past_total_ += r.past_views.size();
    present_total_ += r.present_views.size();
    future_total_ += r.future_views.size();
    history_.push_back(r);
    if (history_.size() > HISTORY_LIMIT) history_.pop_front();
    return r;
}

common::Json TimeTravelerEngine::stats() const {
    std::lock_guard lock(mu_);
    // Gives 0 before the first analysis instead of dividing by zero. It reads total_, so it must
    // run while the lock is held.
    auto mean = [&](std::size_t sum) { return total_ ? static_cast<double>(sum) / static_cast<double>(total_) : 0.0; };
    return {{"total_analyses", total_},
            {"avg_views_per_era",
             {{"past", mean(past_total_)}, {"present", mean(present_total_)}, {"future", mean(future_total_)}}}};
}

}  // namespace pipeline::brain::v2::reasoning
