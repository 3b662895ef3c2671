#pragma once
// The study group's literal vocabulary: the twelve groups in round-robin order, their thirty-six personas
// (analyst, challenger, synthesizer of each group, in that order), the fixed curiosity topics, and the
// Thai texts the personas and the knowledge extraction speak.

#include <array>
#include <span>
#include <string_view>

namespace pipeline::brain::v2::study::tables {

enum class GroupKind { Knowledge, News, Curiosity };

struct GroupRow {
    std::string_view name;
    GroupKind kind;
    std::span<const std::string_view> topic_keywords;
    std::span<const std::string_view> news_queries;  // empty for knowledge and curiosity groups
};

struct PersonaRow {
    std::string_view group;
    std::string_view name;
    std::string_view role;  // "analyst", "challenger" or "synthesizer"
    std::span<const std::string_view> domain_keywords;
    std::string_view style;
};

extern const std::array<GroupRow, 12> GROUPS;
extern const std::array<PersonaRow, 36> PERSONAS;
extern const std::array<std::string_view, 8> CURIOSITY_TOPICS;

// What each role says before its point.
extern const std::string_view PREFIX_ANALYST;      // "จากข้อมูลที่มี"
extern const std::string_view PREFIX_CHALLENGER;   // "แต่ลองคิดดูว่า"
extern const std::string_view PREFIX_SYNTHESIZER;  // "รวมมุมมองทั้งหมด"
extern const std::string_view DASH;                // " — " between a prefix and the point

// Utterances.
extern const std::string_view ANALYST_NO_DATA;
extern const std::string_view CHALLENGER_NO_CLAIM;
extern const std::string_view CHALLENGER_PARTLY_RIGHT;  // "<analyst>" + this + "<counter-view>"
extern const std::string_view CHALLENGER_OTHER_ANGLE;
extern const std::string_view SYNTH_ANALYSTS_SAY;       // + analyst text + "... "
extern const std::string_view SYNTH_CHALLENGERS_NOTE;   // + challenger text + "... "
extern const std::string_view SYNTH_BOTH_RIGHT;
extern const std::string_view SYNTH_AGREE;
extern const std::string_view SYNTH_NEED_MORE;

// Topics.
extern const std::string_view TOPIC_WHAT_IS;          // "<keyword>" + this
extern const std::string_view TOPIC_DEEPER;           // "<question>" + this
extern const std::string_view TOPIC_RELATES;          // "<k1>" + this + "<k2>" + TOPIC_HOW
extern const std::string_view TOPIC_HOW;
extern const std::string_view TOPIC_PRINCIPLES;       // "<k1>" + this
extern const std::string_view NEWS_TAG;               // "[ข่าว]"
extern const std::string_view CURIOSITY_FALLBACK;     // "<keyword>" + this
extern const std::string_view GAP_EXPLAIN_DETAIL;     // insight hypothesis + this
extern const std::string_view GAP_EXPLAIN_CORRECTLY;  // distilled question + this

// Knowledge records.
extern const std::string_view CONNECTION_TOPIC;   // this + "<topic>"
extern const std::string_view CONNECTION_INSIGHT_OPEN;   // this + "<topic>" + CONNECTION_INSIGHT_LINKS
extern const std::string_view CONNECTION_INSIGHT_LINKS;  // + the first connections joined by ", "

}  // namespace pipeline::brain::v2::study::tables
