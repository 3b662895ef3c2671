#include "pipeline/brain/v3/pipeline.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <exception>
#include <functional>
#include <utility>
#include <vector>

#include "common/log.h"
#include "common/regex.h"
#include "common/settings.h"
#include "common/text.h"
#include "pipeline/brain/v3/composite_embedding.h"
#include "pipeline/brain/v3/pipeline_tables.h"

namespace pipeline::brain::v3 {

namespace {

spdlog::logger& pipeline_log() { return common::logger("pipeline.brain.v3.engine"); }

// Confidence of a solver answer outside the math intent's own route (logic first, math as the fallback).
constexpr double LOGIC_CONFIDENCE = 0.9;

bool ends_with(const std::string& s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string with_particle(std::string answer) {
    if (!ends_with(answer, tables::PARTICLE)) answer += tables::PARTICLE;
    return answer;
}

// 1234567 -> "1,234,567".
std::string thousands(int64_t n) {
    std::string digits = std::to_string(n < 0 ? -n : n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return n < 0 ? "-" + out : out;
}

int64_t int_field(const common::Json& j, const char* key) {
    if (!j.is_object() || !j.contains(key)) return 0;
    const auto& v = j[key];
    if (v.is_number_integer()) return v.get<int64_t>();
    if (v.is_number()) return static_cast<int64_t>(v.get<double>());
    return 0;
}

// English words must stand whole: "now" must not fire inside "know" or "snow", "current" inside
// "currency". Thai is written without spaces, so Thai words count anywhere.
const common::Regex& english_present_words() {
    static const common::Regex* re = [] {
        std::string alt;
        for (const auto& w : tables::PRESENT_WORDS_ENGLISH) {
            if (!alt.empty()) alt += '|';
            alt += common::regex_escape(w);
        }
        return new common::Regex("(?<![A-Za-z])(?:" + alt + ")(?![A-Za-z])", common::RE_IGNORECASE);
    }();
    return *re;
}

}  // namespace

std::string thai_date_text(double epoch_seconds) {
    const std::time_t t = static_cast<std::time_t>(std::floor(epoch_seconds));
    std::tm tm{};
    localtime_r(&t, &tm);
    return std::to_string(tm.tm_mday) + " " + std::string(tables::THAI_MONTHS.at(tm.tm_mon)) + " พ.ศ. " +
           std::to_string(tm.tm_year + 1900 + 543);
}

std::string no_data_reply(const std::string& topic) {
    return common::replace_all(tables::NO_DATA_REPLY, "{topic}", topic);
}

std::string no_data_reply() { return no_data_reply(std::string(tables::NO_DATA_TOPIC)); }

bool asks_about_present(const std::string& question) {
    for (const auto& w : tables::PRESENT_WORDS_THAI) {
        if (question.find(w) != std::string::npos) return true;
    }
    try {
        return english_present_words().test(question);
    } catch (const std::exception&) {
        return false;
    }
}

RorezE3::RorezE3(RorezE3Options options) : options_(std::move(options)) {
    const auto start = std::chrono::steady_clock::now();
    if (options_.data_dir.empty()) options_.data_dir = common::brain_data_dir() / "roreze3";
    if (!options_.clock) options_.clock = common::system_clock();
    if (options_.stages.import_learned) {
        try {
            const common::Json counts = options_.stages.import_learned(INITIAL_IMPORT_ITEMS);
            pipeline_log().info("V2→V3 Bridge initial sync: {}",
                                common::dumps(counts, {.ensure_ascii = false}));
        } catch (const std::exception& e) {
            pipeline_log().warn("V2→V3 Bridge initial sync failed: {}", e.what());
        }
    }
    const common::Json kb = kb_stats();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    pipeline_log().info("RorezE3 Lifelong Learning AI loaded — KB={} CoreFacts={} {:.1f}s v{}",
                        thousands(int_field(kb, "kb_entries")), thousands(int_field(kb, "core_facts")),
                        seconds, ENGINE_VERSION);
}

common::Json RorezE3::kb_stats() const {
    if (!options_.stages.kb_stats) return common::Json::object();
    return options_.stages.kb_stats();
}

RorezE3Result RorezE3::ask(const std::string& question, const std::string& session_id) {
    const auto start = std::chrono::steady_clock::now();
    EngineStages& st = options_.stages;
    RorezE3Result result;

    const std::string context_topic = st.memory ? st.memory->get_topic(session_id) : std::string();
    const Understanding first = understand(question, context_topic);
    result.intent = first.intent;
    result.topic = first.topic;
    result.stages.push_back("understand");

    // The result keeps the intent of the first reading; everything below uses the reading in use.
    Understanding reading = first;
    if (first.needs_kb && st.memory) {
        const std::string resolved = st.memory->resolve_pronoun(question, session_id);
        if (resolved != question) {
            reading = understand(resolved, context_topic);
            result.topic = reading.topic.empty() ? context_topic : reading.topic;
        }
    }
    result.stages.push_back("context");

    if (st.evolution) {
        if (auto route = st.evolution->get_route(result.intent, result.topic)) {
            result.metadata["learned_route"] = *route;
        }
    }

    bool handled = false;
    if (!reading.needs_kb) handled = answer_without_kb(question, reading, result);
    if (!handled && st.common_knowledge) {
        if (auto hit = st.common_knowledge(question, reading.intent, result.topic); hit && hit->first.admitted(question)) {
            result.answer = std::move(hit->first.text);
            result.provenance = std::move(hit->first.provenance);
            result.confidence = hit->second;
            result.stages.push_back("common_knowledge");
            handled = true;
        }
    }
    if (!handled) retrieve_and_compose(question, reading, result);

    result.elapsed_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    learn(question, session_id, reading, result);
    result.elapsed_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return result;
}

bool RorezE3::answer_without_kb(const std::string& question, const Understanding& reading, RorezE3Result& result) {
    EngineStages& st = options_.stages;
    auto solve = [&] { return st.solve ? st.solve(question) : StageReply(); };
    auto reason = [&] { return st.reason ? st.reason(question) : StageReply(); };
    auto take = [&](StageReply reply, double confidence, const char* stage) {
        result.answer = with_particle(std::move(reply.text));
        result.provenance = std::move(reply.provenance);
        result.confidence = confidence;
        result.stages.push_back(stage);
        return true;
    };

    // A solver's answer counts only when it says what it was computed from; a question neither solver
    // answers goes on down the cascade to the knowledge it may still have, or to the no-data reply.
    if (reading.intent == "math") {
        if (StageReply a = solve(); a.admitted(question)) return take(std::move(a), 0.95, "math");
        if (StageReply b = reason(); b.admitted(question)) return take(std::move(b), LOGIC_CONFIDENCE, "logic_fallback");
        return false;
    }
    if (reading.intent == "logic") {
        if (StageReply a = reason(); a.admitted(question)) return take(std::move(a), 0.9, "logic");
        if (StageReply b = solve(); b.admitted(question)) return take(std::move(b), 0.9, "math_fallback");
        return false;
    }
    // A canned reply is handed out only where its maker vouches that the message calls for it (a greeting
    // for a greeting, the persona for a question about the system); anything else goes on as a question.
    StageReply quick = st.quick_reply ? st.quick_reply(reading.intent, question, reading.language) : StageReply();
    if (!quick.admitted(question)) return false;
    result.answer = std::move(quick.text);
    result.provenance = std::move(quick.provenance);
    result.confidence = 0.9;
    result.stages.push_back("quick_reply");
    return true;
}

void RorezE3::retrieve_and_compose(const std::string& question, const Understanding& reading,
                                   RorezE3Result& result) {
    EngineStages& st = options_.stages;
    result.stages.push_back("retrieve");
    std::vector<Signal> signals = st.retrieve ? st.retrieve(question, RETRIEVE_TOP_K) : std::vector<Signal>{};
    result.signals_count = static_cast<int>(signals.size());
    // A stored text that is only what the question itself says is no knowledge about it: handing it back
    // would answer a request to summarise or explain a text with that same text.
    const std::string asked = common::lower(common::strip(question));
    std::erase_if(signals, [&asked](const Signal& s) {
        const std::string said = common::lower(common::strip(s.text));
        return common::cp_length(said) >= 10 && asked.find(said) != std::string::npos;
    });
    // Each entry is judged as an answer in its own right, by what its maker declared it to be about: an
    // entry that declares nothing, or one about something else (another attribute, a whole for its part),
    // is no source, so what is composed is composed only from sources the gate admits.
    std::erase_if(signals, [&question](const Signal& s) {
        return !v2::reasoning::reply_answers(question, s.text, s.provenance);
    });

    std::vector<KnowledgeResult> results;
    for (const auto& s : signals) {
        if (!s.text.empty() && common::cp_length(s.text) > 5 && s.strength >= MIN_CONFIDENCE) {
            results.push_back({s.text, s.strength, s.source});
        }
    }
    result.confidence = signals.empty() ? 0.0 : signals.front().strength;
    const bool no_data = results.empty() || signals.front().strength < MIN_CONFIDENCE;

    // A riddle, a puzzle or a spoken sum that no classifier row names still has a rule answer, and that
    // beats saying the store knows nothing: the logic solver, then the math solver, as for a logic
    // question. A solver that cannot take the question leaves the no-data reply.
    const auto solved_instead = [&]() {
        const std::pair<const std::function<StageReply(const std::string&)>*, const char*> solvers[] = {
            {&st.reason, "logic_fallback"}, {&st.solve, "math_fallback"}};
        for (const auto& [solver, stage] : solvers) {
            if (!*solver) continue;
            StageReply solved;
            try {
                solved = (*solver)(question);
            } catch (const std::exception& e) {
                pipeline_log().debug("A solver gave no answer to a question without data: {}", e.what());
            }
            if (solved.admitted(question)) {
                result.answer = with_particle(std::move(solved.text));
                result.provenance = std::move(solved.provenance);
                result.confidence = LOGIC_CONFIDENCE;
                result.stages.push_back(stage);
                return true;
            }
        }
        return false;
    };
    // The reply names what this question asked about: a topic carried over from the session's previous
    // question is not what the user just asked. Without an entity it quotes nothing of the question, which
    // may hold what the masker missed. It holds no knowledge, so it takes no knowledge-date note either.
    const auto say_no_data = [&]() {
        result.answer = reading.entities.empty() ? no_data_reply() : no_data_reply(reading.entities.front());
        result.confidence = 0.0;
        result.provenance = ReplyProvenance();
        result.metadata["no_data"] = true;
    };
    if (no_data && solved_instead()) return;
    result.stages.push_back("compose");
    if (no_data) return say_no_data();

    std::string answer;
    if (st.composer)
        answer = st.composer->compose(question, reading.intent, result.topic, signals, reading.language);
    if (common::cp_length(answer) < 10) {
        answer = st.composer ? st.composer->generate_answer(question, reading.intent, result.topic, results,
                                                            reading.language)
                             : std::string();
    }
    // What was composed is vouched for by the knowledge it was composed from: the signals strong enough
    // to count, each with where it came from and what its maker says it is about.
    std::vector<ReplyProvenance> sources;
    for (const auto& s : signals) {
        if (s.text.empty() || common::cp_length(s.text) <= 5 || s.strength < MIN_CONFIDENCE) continue;
        sources.push_back(s.provenance);
    }
    result.provenance = ReplyProvenance::composed(std::move(sources));
    // A composed text the gate refuses (one of its sources is about something else) is no answer: a
    // solver may still have one, else the no-data reply.
    if (!v2::reasoning::reply_answers(question, answer, result.provenance)) {
        if (solved_instead()) return;
        return say_no_data();
    }
    const double preference = st.evolution ? st.evolution->should_prefer(reading.intent, answer) : 0.5;
    if (preference < 0.3 && result.confidence > 0.3) result.confidence *= 0.8;

    // A note alone is no answer: it only ever qualifies a text.
    if (!answer.empty() && asks_about_present(question)) {
        std::string base = answer;
        if (ends_with(base, tables::PARTICLE)) base.resize(base.size() - tables::PARTICLE.size());
        base = common::strip(base);
        const std::string note =
            common::replace_all(tables::DATE_NOTE, "{date}", thai_date_text(options_.clock()));
        // The note is handed out only when the answer gate admits the text with it, as it will be read.
        std::string noted = base + " " + note + std::string(tables::PARTICLE);
        if (v2::reasoning::reply_answers(question, noted, result.provenance)) answer = std::move(noted);
    }
    result.answer = std::move(answer);
}

void RorezE3::learn(const std::string& question, const std::string& session_id, const Understanding& reading,
                    RorezE3Result& result) {
    EngineStages& st = options_.stages;
    if (st.memory) {
        if (const auto prev = st.memory->get_last_turn(session_id)) {
            const std::string feedback =
                st.learning ? st.learning->detect_feedback(reading.intent, question, prev->question, prev->answer,
                                                           prev->intent)
                            : std::string("neutral");
            if (feedback != "neutral" && st.composer) {
                st.composer->learn_from_feedback(prev->question, prev->answer, feedback);
            }
            if (!result.topic.empty() && result.topic == prev->topic && st.evolution) {
                st.evolution->on_followup(prev->intent, prev->answer);
            }
        }
        st.memory->add_user_turn(session_id, question, reading.intent, reading.topic, reading.entities);
        if (!result.answer.empty()) st.memory->add_bot_turn(session_id, result.answer, result.topic);
    }
    // Only a reply the gate admits is read for connector words and counts as a success: the no-data reply
    // and a refused text teach nothing.
    const bool admitted = v2::reasoning::reply_answers(question, result.answer, result.provenance);
    if (admitted && st.composer) st.composer->learn_from_reading(result.answer);

    const bool success = admitted && result.confidence >= MIN_CONFIDENCE && common::cp_length(result.answer) > 10;
    if (st.evolution) {
        st.evolution->on_complete(CompletedExchange{result.intent, result.topic, result.stages, result.answer,
                                                    result.confidence, result.elapsed_ms, success});
    }

    ++query_count_;
    if (query_count_ % 100 == 0 && st.evolution) {
        st.evolution->periodic_distill();
        pipeline_log().info("SelfEvolution distill @ query {}: {}", query_count_,
                            common::dumps(st.evolution->stats(), {.ensure_ascii = false}));
    }
    if (query_count_ % 500 == 0 && st.import_learned) {
        try {
            st.import_learned(PERIODIC_IMPORT_ITEMS);
        } catch (...) {
            // A failed re-import leaves what the engine already knows; the next one tries again.
        }
    }
}

common::Json RorezE3::stats() {
    const EngineStages& st = options_.stages;
    common::Json j = common::Json::object();
    j["version"] = ENGINE_VERSION;
    j["total_dim"] = TOTAL_DIM;
    j["num_axes"] = NUM_AXES;
    j["kb"] = kb_stats();
    j["compression"] = st.compression_stats ? st.compression_stats() : common::Json::object();
    j["learning"] = st.learning ? st.learning->stats() : common::Json::object();
    j["evolution"] = st.evolution ? st.evolution->stats() : common::Json::object();
    j["query_count"] = query_count_;
    return j;
}

common::Json RorezE3::health() {
    const common::Json kb = kb_stats();
    common::Json j = common::Json::object();
    j["status"] = "ok";
    j["version"] = ENGINE_VERSION;
    j["self_contained"] = true;
    j["lifelong_learning"] = true;
    j["kb_entries"] = int_field(kb, "kb_entries");
    j["core_facts"] = int_field(kb, "core_facts");
    j["evolution"] = options_.stages.evolution ? options_.stages.evolution->stats() : common::Json::object();
    return j;
}

}  // namespace pipeline::brain::v3
