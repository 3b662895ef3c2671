// RerudI2::chat: the chat turn over the hub's own engines, and the fast paths' place in its dispatch.

#include <memory>
#include <string>

#include "common/log.h"
#include "common/text.h"

#include "pipeline/brain/abacus/engine.h"
#include "pipeline/brain/abacus/rag_fusion.h"

#include "pipeline/brain/v2/hub/brain.h"
#include "pipeline/brain/v2/hub/chat.h"
#include "pipeline/brain/v2/hub/chat_turn.h"
#include "pipeline/brain/v2/hub/fast_paths.h"
#include "pipeline/brain/v2/knowledge/background_learner.h"
#include "pipeline/brain/v2/knowledge/context_compressor.h"
#include "pipeline/brain/v2/knowledge/conversation.h"
#include "pipeline/brain/v2/knowledge/knowledge_expander.h"
#include "pipeline/brain/v2/knowledge/unified_knowledge.h"
#include "pipeline/brain/v2/knowledge/user_memory.h"
#include "pipeline/brain/v2/koopman/koopman_brain_layer.h"
#include "pipeline/brain/v2/language/axis_vector.h"
#include "pipeline/brain/v2/language/dialogue_policy.h"
#include "pipeline/brain/v2/language/language_engine.h"
#include "pipeline/brain/v2/language/probability_matrix.h"
#include "pipeline/brain/v2/language/probability_tensor.h"
#include "pipeline/brain/v2/language/routing_matrices.h"
#include "pipeline/brain/v2/language/semantic_nlu.h"
#include "pipeline/brain/v2/reasoning/emotion.h"
#include "pipeline/brain/v2/reasoning/self_analyzer.h"
#include "pipeline/brain/v2/reasoning/self_corrector.h"
#include "pipeline/brain/v2/hub/message_secrets.h"
#include "pipeline/brain/v2/metrics/collector.h"
#include "pipeline/brain/v2/reasoning/trend.h"

namespace pipeline::brain::v2::hub {

using common::Json;

// Wires the hub's engines into a chat turn and puts the fast paths into its dispatch. The chat
// method collects the engines into a ChatPorts of closures, hands them to run_chat_turn and masks
// known secrets in the response that comes back. The closures hold shared pointers to their
// engines, while counters, dispatch and teacher calls reach into the hub itself. The abacus engine
// is made once, during the first chat, and then serves later turns under its own lock. The
// fast-path hook can answer a message outright, or rewrite its intent as MATH and let dispatch
// carry on with that.
void install_fast_paths(RerudI2& hub) {
    hub.fast_paths = [](RerudI2&, language::Intent& intent, Json&) -> std::optional<std::string> {
        FastPathOutcome out = run_fast_paths(intent.text);
        if (out.math_entities) {
            // The word problem goes on as MATH so the math handler can solve it from these entities.
            language::Intent math;
            math.type = language::IntentType::MATH;
            math.text = intent.text;
            math.topic = "math";
            math.confidence = 0.95;
            math.language = intent.language;
            math.entities = std::move(*out.math_entities);
            // The intent is the dispatch's own reference, so this assignment is what later steps
            // see even when no reply is returned. It comes last because text and language are read
            // from the old intent first.
            intent = std::move(math);
        }
        return out.reply;
    };
    // The math handler's knowledge query gains the turn's two strongest abacus domains.
    hub.math_query_adjust = [](const std::string& query, const Json& context) {
        // Without a column list from the abacus the query goes out unchanged.
        if (!context.contains("_abacus_columns") || !context["_abacus_columns"].is_array()) return query;
        std::vector<std::pair<std::string, int>> weights;
        // Entries must be a [domain, integer] pair, and others are skipped rather than failing the
        // query. For example, ["math", 3] is used, while ["math", 2.5] and ["math"] are dropped.
        for (const auto& c : context["_abacus_columns"])
            if (c.is_array() && c.size() == 2 && c[0].is_string() && c[1].is_number_integer())
                weights.emplace_back(c[0].get<std::string>(), c[1].get<int>());
        return abacus::RAGFusion::adjust_chromadb_query(query, weights);
    };
}

// Each closure copies the shared pointer, so the engine lives at least as long as the ports that
// use it.
void install_abacus_ports(ChatPorts& p, const std::shared_ptr<abacus::AbacusEngine>& engine) {
    p.abacus_process = [engine](const std::string& message, const std::string& user) {
        return engine->process(message, user);
    };
    p.distiller_lookup = [engine](const std::string& hash) -> std::optional<FusionSource> {
        auto lock = engine->lock();
        const auto rec = engine->distiller.lookup(hash);
        if (!rec) return std::nullopt;
        // The source is built before the lock goes out of scope, so the record's fields are read
        // while the engine is still locked.
        return FusionSource{rec->answer, rec->confidence, rec->provenance};
    };
    p.user_domains = [engine](const std::string& user) {
        auto lock = engine->lock();
        return engine->episodic.get_user_domains(user);
    };
    p.distill = [engine](const std::string& hash, const std::string& answer, const std::string& method,
                         const std::string& domain, double confidence, const store::ReplyProvenance& provenance) {
        auto lock = engine->lock();
        engine->distiller.distill(hash, answer, method, domain, confidence, provenance);
    };
    p.abacus_outcome = [engine](const Json& context, bool success) {
        // The context is parsed before the lock is taken, so other turns wait only for the
        // recording itself.
        abacus::AbacusContext ctx = abacus::AbacusContext::from_dict(context);
        auto lock = engine->lock();
        engine->accumulator.record(ctx, success);
    };
    // Fusion is given the (user-raised) domain weights; they do not weigh the sources.
    p.fuse = [engine](const FusionInputs& in) -> std::optional<FusionOutput> {
        // A missing source is passed as an empty optional, not as a blank answer, so fusion can
        // tell absent from empty.
        std::optional<abacus::FusionAnswer> flash;
        if (in.flash) flash = abacus::FusionAnswer{in.flash->answer, in.flash->confidence};
        std::optional<std::vector<abacus::FusionPassage>> memory;
        // An empty memory list stays nullopt; the vector comes into being only when there is a
        // passage to put in it.
        if (!in.memory.empty()) {
            memory.emplace();
            for (const auto& m : in.memory) memory->push_back({m.answer, m.confidence});
        }
        std::vector<std::pair<std::string, int>> weights(in.domain_weights.begin(), in.domain_weights.end());
        // Declared outside the locked block so that the result outlives it: the lock covers the
        // fuse call, and unpacking the JSON happens after its release.
        Json fused;
        {
            auto lock = engine->lock();
            fused = abacus::RAGFusion::fuse(engine->config()->flags, flash, memory,
                                            abacus::FusionAnswer{in.brain.answer, in.brain.confidence}, weights);
        }
        // A result without both keys means that nothing was fused. One that has them is expected
        // to carry a numeric confidence and sources_used as well, since both are read below
        // without a check.
        if (!fused.contains("answer") || !fused.contains("source")) return std::nullopt;
        return FusionOutput{fused["answer"].get<std::string>(), fused["confidence"].get<double>(),
                            fused["source"].get<std::string>(), fused["sources_used"].get<int>()};
    };
}

// Builds the ports anew on each call. Some closures capture the hub itself and the counters are
// raw pointers into it, so the result must not outlive the hub. The engines tested with an if
// below are optional: when one is null its port keeps its default value, and nothing is called in
// its place.
ChatPorts RerudI2::chat_ports() {
    ChatPorts p;
    const BrainEngines& e = engines;
    // Required engines: the hub always builds them; a missing one fails the turn like a failing one.
    p.session = [conv = e.conversations](const std::string& id) {
        // The check runs when the port is called, not when it is built, so chat_ports itself
        // succeeds without the engine and the error surfaces inside the turn.
        if (!conv) throw std::runtime_error("no conversation manager");
        return conv->get_or_create(id);
    };
    p.understand = [pm = e.prob_matrix, lang = e.language](const std::string& text, const std::string& prev) {
        if (!pm) throw std::runtime_error("no probability matrix");
        // The language engine goes in as a raw pointer, null when the hub has none. The captured
        // shared pointer keeps it alive during the call.
        return pm->understand(text, prev, lang.get());
    };
    p.record_transition = [pm = e.prob_matrix](const std::string& prev, const std::string& next) {
        // Unlike understand above, a missing matrix is passed over here: recording a transition is
        // a side effect and the turn needs no result from it.
        if (pm) pm->record_transition(prev, next);
    };
    p.route = [rm = e.routing](const std::string& text, const std::string& domain) {
        if (!rm) throw std::runtime_error("no routing matrices");
        return rm->route(text, domain);
    };
    p.assess_axes = [ac = e.axis_computer](const std::string& text, const language::UnderstandResult& u,
                                           const language::RoutingResult& r) {
        if (!ac) throw std::runtime_error("no axis computer");
        // The addresses are those of the caller's own results, so they are good for the length of
        // this call.
        return ac->compute_phase1(text, &u, &r);
    };
    // Intent and context go through by reference, so whatever dispatch changes in them, such as a
    // MATH intent from the fast paths, is visible to the turn afterwards.
    p.process = [this](language::Intent& intent, Json& context) { return _process(intent, context); };
    p.next_source = [this](const std::string& question) { return ask_teacher_bounded(question, "next-source"); };
    p.generate_reply = [lang = e.language](const language::Intent& intent, const std::optional<Json>& result,
                                           const Json& context) {
        if (!lang) throw std::runtime_error("no language engine");
        return lang->generate(intent, result, context);
    };

    p.pause_loops = pause_background_loops;
    p.resume_loops = resume_background_loops;
    // Both koopman ports are set together or not at all, so a turn never has one half of the pair
    // without the other.
    if (auto k = e._koopman_layer) {
        p.koopman_pre = [k](const std::string& m, std::optional<int> worlds) { return k->pre_chat(m, worlds); };
        p.koopman_post = [k](const std::string& m, const std::string& a, double c, double ms, bool ok,
                             const store::ReplyProvenance& provenance) {
            k->post_chat(m, a, c, ms, ok, provenance);
        };
    }
    if (auto em = e.emotion) p.analyse_emotion = [em](const std::string& t) { return em->analyze(t).to_dict(); };
    if (auto ec = e.emotional_compass)
        p.detect_emotion = [ec](const std::string& t) {
            return std::string(reasoning::emotion_name(ec->analyze(t).primary_emotion));
        };
    if (auto sa = e.self_analyzer) {
        p.record_success = [sa](const std::string& problem, const std::string& method, const std::string& procedure,
                                const Json& inputs, const std::string& output, double elapsed_ms) {
            // The output text is wrapped as a JSON string value; it is not parsed, so an output
            // that looks like JSON is still stored as text.
            sa->record_success(problem, method, procedure, inputs, Json(output), elapsed_ms);
        };
        p.record_failure = [sa](const std::string& problem, const std::string& method, const std::string& procedure,
                                const Json& inputs, const std::string& error) {
            sa->record_failure(problem, method, procedure, inputs, error);
        };
    }
    if (auto cg = e._cognitive) {
        p.cognitive_pre = [cg](const std::string& m, double confidence, int turns, bool owner) {
            return cg->pre_process(m, confidence, turns, owner);
        };
        p.cognitive_post = [cg](const cognitive::CognitivePass& pass, double confidence, bool sufficient,
                                bool teacher, const std::string& reply) {
            return cg->post_process(pass, confidence, sufficient, teacher, reply);
        };
    }
    // Surrounding whitespace is stripped first, so a variable that is unset or holds only blanks
    // leaves owner_user_id at its default instead of naming a blank owner.
    if (const std::string owner = common::strip(env("BRAIN_OWNER_USER_ID")); !owner.empty()) p.owner_user_id = owner;
    if (auto tr = e.trend)
        p.add_trend_point = [tr](const std::string& topic, bool success) { tr->add_data_point(topic, success); };
    if (auto mc = e._collector)
        p.record_metrics = [mc](const TurnMetrics& m) {
            mc->record_chat(m.latency_ms, m.intent_type, m.method_used, m.thinking_levels, m.confidence, m.success,
                            m.escalated, m.response_length, m.session_id, std::nullopt, m.category, m.learned);
        };
    // The analysis result is dropped here, so this port serves only for what the call does inside
    // the engine. The tensor port below works the same way.
    if (auto nlu = e.semantic_nlu) p.semantic_analyse = [nlu](const std::string& t) { nlu->analyze(t); };
    if (auto tensor = e.tensor) p.tensor = [tensor](const std::string& t, const Json& c) { tensor->process(t, c); };
    if (auto dp = e.dialogue)
        p.dialogue = [dp](const std::string& m, const language::Intent& intent, const Json& context) {
            return dp->decide(m, language::DialogueIntent(intent), intent.entities, context);
        };
    if (auto um = e._user_memory) {
        p.user_context = [um](const std::string& user) { return um->get_context(user, 5); };
        p.user_entities = [um](const std::string& user) { return um->get_user_entities(user); };
        p.save_summary = [um](const knowledge::ConversationSummary& s) { return um->save_summary(s); };
    }
    if (auto cc = e.ctx_compressor)
        p.compress_context = [cc](const std::string& t, const std::map<std::string, std::string>& meta) {
            cc->add(t, "user", 0.5, meta);
        };
    if (auto sc = e.corrector)
        p.correct = [sc](const std::string& reply, const std::string& message, const Json& context,
                         double confidence) {
            // Only the corrected text and the number of corrections leave this closure; the rest
            // of the result is not handed to the turn.
            const reasoning::CorrectionResult r = sc->check(reply, message, context, confidence);
            return std::pair<std::string, int>(r.corrected_text, r.corrections_made);
        };
    if (auto bl = e.bg_learner) p.learner_message = [bl](const std::string& t) { bl->on_message(t, "user"); };
    // Two engines are needed, one to extract the facts and one to store them, so the port stays
    // unset when either is missing.
    if (auto fx = e.fact_expander; fx && e.unified_kb)
        p.expand_facts = [fx, kb = e.unified_kb](const std::string& t) {
            for (const knowledge::ExtractedFact& f : fx->extract_facts(t, knowledge::FactSource::USER)) {
                knowledge::AddOptions o;
                o.node_type = "fact";
                o.confidence = f.confidence;
                o.source = "user";
                // The subject becomes a lower-case tag, and an empty subject gives no tag rather
                // than an empty one. A fact of "Cats", "like", "fish" is stored as the text "Cats
                // like fish" with the tag "cats".
                o.tags = f.subject.empty() ? std::vector<std::string>{}
                                           : std::vector<std::string>{common::lower(f.subject)};
                kb->add(f.subject + " " + f.predicate + " " + f.obj, o);
            }
        };
    if (auto mem = memory) {
        p.capture_experience = [mem](const std::string& q, const std::string& a, double c, const std::string& subj,
                                     const store::ReplyProvenance& provenance) {
            mem->_capture_experience(q, Json(a), c, subj, provenance);
        };
        // The rejected-reply file sits in the memory's data folder when there is a memory, and
        // otherwise in the hub's. The name is the same in both branches and has to stay so.
        p.garbage_file = mem->data_dir() / "garbage_patterns_learned.json";
    } else {
        p.garbage_file = data_dir() / "garbage_patterns_learned.json";
    }
    // The turn gets the addresses of the hub's own counters, so totals run on across turns
    // although the ports are rebuilt for each one.
    p.total_chats = &_total_chats;
    p.total_teacher_calls = &_total_teacher_calls;
    p.total_self_answers = &_total_self_answers;
    p.total_corrections = &_total_corrections;
    // Made once and then shared, so turns on different threads count in the same object. A new one
    // per call would start every count again.
    std::call_once(chat_turn_counts_once, [this] { chat_turn_counts = std::make_shared<SessionTurnCounts>(); });
    p.turn_counts = chat_turn_counts;
    // The abacus memory is built on the first chat; when it cannot be built the chat runs without it.
    std::call_once(abacus_once, [this] {
        // Catching inside the call_once matters: an exception that left the lambda would keep the
        // flag unset and make the next chat try again. As it is, a failed build is logged once and
        // later chats go on without the abacus.
        try {
            abacus_engine = std::make_shared<abacus::AbacusEngine>();
            // Set after the pointer is assigned, with release order, so that save_abacus, which
            // does not pass through the call_once, sees a finished engine whenever it reads true.
            abacus_made.store(true, std::memory_order_release);
        } catch (const std::exception& e) {
            common::logger("cognara.v2.brain").warn("Abacus unavailable: {}", e.what());
        }
    });
    // Returning from call_once already orders this read after the build, so the pointer can be
    // tested directly. It is null after a failed build, and the abacus ports then stay at their
    // defaults.
    if (abacus_engine) install_abacus_ports(p, abacus_engine);
    return p;
}

void RerudI2::save_abacus() {
    // The acquire load pairs with the release store in chat_ports. If no chat has built the engine
    // there is nothing to save, and this call does not build one.
    if (abacus_made.load(std::memory_order_acquire) && abacus_engine) abacus_engine->save();
}

// Runs one whole turn with ports built for it alone. Nothing is caught here, so an exception that
// leaves chat_ports or run_chat_turn reaches the caller.
ChatResult RerudI2::chat(const std::string& message, const std::string& session_id, const Percept* percept) {
    ChatResult out = run_chat_turn(chat_ports(), message, session_id, percept);
    // The turn saw the message masked; a value masked before can still come back from a store or a source.
    out.response = mask_known_secrets(out.response);
    return out;
}

}  // namespace pipeline::brain::v2::hub
