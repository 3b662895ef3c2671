/*
 * Scores a message by searching it for each emotion's keywords and turns the match counts, plus
 * bonuses for exclamation marks and stretched Thai letters, into ranked readings. The strongest
 * reading sets the primary emotion, the intensity and the reply tone; the next becomes the
 * secondary emotion. analyze() is the sole writer of the shared state: a result with a reading
 * joins a bounded history and running counters under mu_, while a message without a match returns
 * earlier and leaves no trace. The mood is computed from the history, and stats() combines it with
 * the counters.
 */
#include "pipeline/brain/v2/reasoning/emotion.h"

#include <algorithm>

#include "common/num.h"
#include "common/text.h"

namespace pipeline::brain::v2::reasoning {

using common::Json;

// Keywords must be lowercase, since analyze() searches the lowercased message, and they also match
// inside longer words. A word may serve several rows: "ทำไม!" gives both anger and, through
// "ทำไม", curiosity a reading, and anger wins the tie as the earlier row.
const std::array<EmotionKeywords, 7> EMOTION_KEYWORDS = {{
    {EmotionType::JOY,
     {"ดีใจ",  "สนุก", "ยินดี",     "เยี่ยม", "สุดยอด", "เก่ง",   "ชอบ",    "happy", "great", "awesome",
      "love", "fun", "perfect", "wow",  "ขอบคุณ", "ขอบใจ", "thanks", "สำเร็จ", "ผ่าน",   "ได้"}},
    {EmotionType::SADNESS,
     {"เศร้า", "เสียใจ", "ผิดหวัง", "ท้อ", "เหนื่อย", "หมดแรง", "sad", "sorry", "disappointed", "tired", "exhausted",
      "ไม่ไหว", "ยากจัง", "ไม่เข้าใจ", "สับสน"}},
    {EmotionType::ANGER,
     {"โกรธ", "หงุดหงิด", "โมโห", "เบื่อ", "รำคาญ", "แย่", "angry", "annoyed", "frustrated", "hate", "terrible",
      "bad", "ทำไม!", "อีกแล้ว", "เลิก", "พัง"}},
    {EmotionType::FEAR,
     {"กลัว", "กังวล", "หวาดหวั่น", "ห่วง", "เป็นไปได้ไหม", "afraid", "worried", "scared", "anxiety", "concern",
      "อันตราย", "เสี่ยง", "ผิดพลาด", "เสียหาย"}},
    {EmotionType::SURPRISE,
     {"ตกใจ", "ประหลาดใจ", "ว้าว", "จริงเหรอ", "ไม่น่าเชื่อ", "surprised", "unexpected", "really", "wow",
      "amazing"}},
    {EmotionType::TRUST,
     {"เชื่อ", "มั่นใจ", "ไว้ใจ", "แน่นอน", "ชัวร์", "trust", "confident", "sure", "certain", "reliable"}},
    {EmotionType::CURIOSITY,
     {"อยากรู้", "ทำไม", "ยังไง", "อย่างไร", "อะไร", "คืออะไร", "why", "how", "what", "explain", "tell me",
      "curious", "สงสัย", "ช่วยอธิบาย", "ขยายความ"}},
}};

const std::array<std::pair<EmotionType, std::string_view>, 8> TONE_MAP = {{
    {EmotionType::JOY, "ร่วมยินดี + สนับสนุน"},
    {EmotionType::SADNESS, "เห็นอกเห็นใจ + ให้กำลังใจ"},
    {EmotionType::ANGER, "สงบ + ตรงประเด็น + แก้ปัญหา"},
    {EmotionType::FEAR, "ให้ความมั่นใจ + อธิบายชัดเจน"},
    {EmotionType::SURPRISE, "อธิบายเพิ่ม + ให้ข้อมูล"},
    {EmotionType::TRUST, "ตอบตรงๆ + ให้รายละเอียด"},
    {EmotionType::NEUTRAL, "กระชับ + ตรงประเด็น"},
    {EmotionType::CURIOSITY, "อธิบายละเอียด + ยกตัวอย่าง"},
}};

namespace {

constexpr std::string_view NEUTRAL_TONE = "กระชับ + ตรงประเด็น";

std::string tone_for(EmotionType e) {
    for (const auto& [emotion, tone] : TONE_MAP)
        if (emotion == e) return std::string(tone);
    return std::string(NEUTRAL_TONE);
}

// A consonant typed three times in a row ("มากกกก") stresses the feeling.
bool has_tripled_letter(const std::string& lower) {
    // Only these consonants count, so "loooove" earns no bonus. Each is a multi-byte UTF-8 string,
    // so the run is built from whole strings rather than found by comparing neighbouring bytes.
    static constexpr std::array<std::string_view, 12> LETTERS = {"ก", "ข", "ค", "จ", "ด", "ต",
                                                                 "น", "ม", "ร", "ล", "ว", "ส"};
    return std::any_of(LETTERS.begin(), LETTERS.end(), [&](std::string_view c) {
        std::string three;
        for (int i = 0; i < 3; ++i) three += c;
        return lower.find(three) != std::string::npos;
    });
}

// SURPRISE and NEUTRAL belong to neither group, so a surprised result takes a place in the mood
// window without moving either count.
bool is_positive(EmotionType e) {
    return e == EmotionType::JOY || e == EmotionType::TRUST || e == EmotionType::CURIOSITY;
}
bool is_negative(EmotionType e) {
    return e == EmotionType::SADNESS || e == EmotionType::ANGER || e == EmotionType::FEAR;
}

}  // namespace

std::string_view emotion_name(EmotionType e) {
    switch (e) {
        case EmotionType::JOY:
            return "joy";
        case EmotionType::SADNESS:
            return "sadness";
        case EmotionType::ANGER:
            return "anger";
        case EmotionType::FEAR:
            return "fear";
        case EmotionType::SURPRISE:
            return "surprise";
        case EmotionType::TRUST:
            return "trust";
        case EmotionType::NEUTRAL:
            return "neutral";
        case EmotionType::CURIOSITY:
            return "curiosity";
    }
    return "neutral";
}

std::string EmotionResult::summary() const {
    return "Emotion: " + std::string(emotion_name(primary_emotion)) + " (" +
           common::fixed_text(intensity * 100.0, 0) + "%) | Tone: " + tone_suggestion;
}

// Rounding happens only in this output; the result itself keeps full precision.
Json EmotionResult::to_dict() const {
    Json list = Json::array();
    for (const EmotionReading& r : readings)
        list.push_back(Json{{"emotion", emotion_name(r.emotion)},
                            {"intensity", common::py_round(r.intensity, 3)},
                            {"evidence", r.evidence}});
    return Json{{"text", text},
                {"primary_emotion", emotion_name(primary_emotion)},
                {"secondary_emotion", secondary_emotion ? std::string(emotion_name(*secondary_emotion)) : ""},
                {"intensity", common::py_round(intensity, 3)},
                {"tone_suggestion", tone_suggestion},
                {"readings", std::move(list)}};
}

EmotionResult EmotionalCompass::analyze(const std::string& text) {
    const std::string lower = common::lower(text);
    const bool bang = text.find('!') != std::string::npos;
    const bool double_bang = text.find("!!") != std::string::npos;
    const bool tripled = has_tripled_letter(lower);

    EmotionResult result;
    result.text = text;
    for (const EmotionKeywords& row : EMOTION_KEYWORDS) {
        std::vector<std::string> matched;
        for (std::string_view kw : row.keywords)
            if (lower.find(kw) != std::string::npos) matched.emplace_back(kw);
        if (matched.empty()) continue;
        // Four matched keywords reach the cap. For three matches and "!!" the steps run 0.75,
        // 0.95, then 1.05 capped to 1.0, because "!!" also counts as "!" and earns both bonuses.
        double intensity = std::min(1.0, 0.25 * static_cast<double>(matched.size()));
        if (bang) intensity = std::min(1.0, intensity + 0.2);
        if (double_bang) intensity = std::min(1.0, intensity + 0.1);
        if (tripled) intensity = std::min(1.0, intensity + 0.15);
        // Five matches already give full intensity, so the trim costs evidence but no score. The
        // kept ones come first in keyword order, not in message order.
        if (matched.size() > 5) matched.resize(5);
        result.readings.push_back(EmotionReading{row.emotion, intensity, std::move(matched)});
    }
    if (result.readings.empty()) {
        result.primary_emotion = EmotionType::NEUTRAL;
        result.intensity = 0.3;
        result.tone_suggestion = std::string(NEUTRAL_TONE);
        return result;
    }
    // The sort must be stable: readings were added in table order, and equal intensities have to
    // keep it. For "wow", joy and surprise both score 0.25 and joy stays primary.
    std::stable_sort(
        result.readings.begin(), result.readings.end(),
        [](const EmotionReading& a, const EmotionReading& b) { return a.intensity > b.intensity; });
    result.primary_emotion = result.readings[0].emotion;
    if (result.readings.size() > 1) result.secondary_emotion = result.readings[1].emotion;
    result.intensity = result.readings[0].intensity;
    result.tone_suggestion = tone_for(result.primary_emotion);

    // Locked only now, so scanning a long message does not hold up other threads.
    std::lock_guard lock(mu_);
    history_.push_back(result);
    // Each call pushes one result, so one pop restores the limit. The counters below are not
    // reduced when a result drops out.
    if (history_.size() > MAX_EMOTION_HISTORY) history_.pop_front();
    ++total_kept_;
    ++distribution_[result.primary_emotion];
    return result;
}

// Runs a full analyze(), so asking for a tone also records a detected emotion in the history.
std::string EmotionalCompass::suggest_tone(const std::string& text) { return analyze(text).tone_suggestion; }

std::vector<std::string> EmotionalCompass::get_emotion_history() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    out.reserve(history_.size());
    for (const EmotionResult& r : history_) out.emplace_back(emotion_name(r.primary_emotion));
    return out;
}

// The caller must hold mu_. Locking here would deadlock stats() and get_mood_trend(), as
// std::mutex is not recursive.
std::string EmotionalCompass::mood_locked() const {
    if (history_.empty()) return "neutral";
    std::size_t positive = 0, negative = 0;
    const std::size_t from = history_.size() > 10 ? history_.size() - 10 : 0;
    for (std::size_t i = from; i < history_.size(); ++i) {
        if (is_positive(history_[i].primary_emotion)) ++positive;
        if (is_negative(history_[i].primary_emotion)) ++negative;
    }
    // One side must be more than double the other: 7 against 3 is positive (7 > 6), 6 against 4 is
    // mixed (6 > 8 and 4 > 12 both fail). Ten surprises give 0 against 0, which is mixed too.
    if (positive > 2 * negative) return "positive";
    if (negative > 2 * positive) return "negative";
    return "mixed";
}

std::string EmotionalCompass::get_mood_trend() const {
    std::lock_guard lock(mu_);
    return mood_locked();
}

std::vector<EmotionResult> EmotionalCompass::recent_results(std::size_t last_n) const {
    std::lock_guard lock(mu_);
    // Asking for more than is kept yields the whole history; without the check the unsigned
    // subtraction would wrap.
    const std::size_t from = history_.size() > last_n ? history_.size() - last_n : 0;
    return {history_.begin() + static_cast<long>(from), history_.end()};
}

Json EmotionalCompass::stats() const {
    std::lock_guard lock(mu_);
    Json dist = Json::object();
    // Listed in the order of the keyword table, so the map reads the same on every call.
    for (const EmotionKeywords& row : EMOTION_KEYWORDS)
        if (auto it = distribution_.find(row.emotion); it != distribution_.end())
            dist[std::string(emotion_name(row.emotion))] = it->second;
    return Json{
        {"total_analyses", total_kept_}, {"mood_trend", mood_locked()}, {"emotion_distribution", dist}};
}

}  // namespace pipeline::brain::v2::reasoning
