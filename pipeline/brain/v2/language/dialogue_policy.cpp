/*
 * Turns a user message into a DialogueAction by moving a conversation's context through states
 * with named triggers. The public entry takes the lock, picks the context and settles which
 * entities count; the inner step then reads the message as a reply if a confirmation or question
 * is open, checks for missing fields, classifies the task, and lets the resulting state choose the
 * helper that builds the action. Those helpers copy the context into the action after changing it,
 * so the caller sees the state after the move. Transitions, required fields, word lists and
 * templates come from the tables header, so trigger and field names used here must match its
 * spelling.
 */
#include "pipeline/brain/v2/language/dialogue_policy.h"

#include <algorithm>

#include "common/num.h"
#include "common/text.h"
#include "pipeline/brain/v2/language/dialogue_policy_tables.h"

namespace pipeline::brain::v2::language {

using common::Json;
namespace tb = tables;
namespace DS = DialogueState;

namespace {

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

// Takes the first table row that matches both the current state and the trigger. When no row
// matches, the state stays as it was and nothing is reported, so callers test ctx.state afterwards
// instead of assuming that the move happened.
void fire(DialogueContext& ctx, std::string_view trigger) {
    for (const auto& t : tb::STATE_TRANSITIONS)
        if (t.state == ctx.state && t.trigger == trigger) {
            ctx.state = std::string(t.next);
            return;
        }
}

// Tests presence only: a key whose value is null still counts, and a map that is not an object has
// no keys.
bool has_key(const Json& map, std::string_view key) { return map.is_object() && map.contains(key); }

// Folds a missing key, a null value and a non-object map into an empty string, which lets callers
// chain fallbacks with a plain empty() test.
std::string text_of(const Json& map, std::string_view key) {
    if (!has_key(map, key)) return "";
    const Json& v = map.at(std::string(key));
    if (v.is_null()) return "";
    return value_text(v);
}

std::size_t number_count(const Json& entities) {
    if (!has_key(entities, "numbers")) return 0;
    const Json& n = entities.at("numbers");
    return n.is_array() ? n.size() : 0;
}

// Zero and false are not empty, so confirm still shows them to the user.
bool empty_value(const Json& v) {
    return v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty()) ||
           ((v.is_array() || v.is_object()) && v.empty());
}

// Lists the required fields that neither this message nor the earlier answers supply, in table
// order; clarify asks about the first. An unset type, or an intent without a row in the table,
// requires nothing. Since store_answer saves replies in confirmed_facts under the same field name,
// an answered field is found on the next pass.
std::vector<std::string> missing_fields(const DialogueContext& ctx, std::optional<int> type, const Json& entities) {
    std::vector<std::string> missing;
    if (!type) return missing;
    const auto row = std::find_if(tb::REQUIRED_FIELDS.begin(), tb::REQUIRED_FIELDS.end(),
                                  [&](const auto& r) { return static_cast<int>(r.intent) == *type; });
    if (row == tb::REQUIRED_FIELDS.end()) return missing;
    const Json& facts = ctx.confirmed_facts;
    const auto either = [&](std::string_view key) { return has_key(entities, key) || has_key(facts, key); };
    for (const auto field : row->fields) {
        // Empty names in a row are skipped, so a row may have fewer real fields than slots.
        if (field.empty()) continue;
        bool absent = false;
        // A topic must be specific as well as present. It is taken from the entities, then the
        // facts, then the running topic, and a vague answer stored earlier leaves the field
        // missing.
        if (field == "topic") {
            std::string topic = text_of(entities, "topic");
            if (topic.empty()) topic = text_of(facts, "topic");
            if (topic.empty()) topic = ctx.current_topic;
            absent = is_vague_topic(topic);
        } else if (field == "number") {
            // The entities carry a list named "numbers", while a stored answer sits under
            // "number", so both spellings are checked.
            absent = number_count(entities) == 0 && !has_key(facts, "number");
        } else if (field == "target_item") {
            // Two numbers in the message also satisfy this field, because they already give both
            // sides of a comparison.
            absent = !either("target_item") && number_count(entities) < 2;
        } else if (field == "advice_topic") {
            if (!either("advice_topic")) {
                std::string topic = text_of(entities, "topic");
                if (topic.empty()) topic = text_of(facts, "advice_topic");
                if (topic.empty()) topic = ctx.current_topic;
                absent = is_vague_topic(topic);
            }
        } else {
            absent = !either(field);
        }
        if (absent) missing.emplace_back(field);
    }
    return missing;
}

// Maps the intent and the running topic to a task type. "tutorial" and "multi_step" make decide_in
// build a step plan, while the other results go through the confidence check. An unset type equals
// none of the intents and ends as "single_question".
std::string detect_task_type(const DialogueContext& ctx, std::optional<int> type) {
    const std::string topic = common::lower(ctx.current_topic);
    if (type == static_cast<int>(IntentType::COMPARE)) return "comparison";
    if (type == static_cast<int>(IntentType::HOW_TO)) {
        for (const auto& t : tb::MULTI_STEP_TOPICS)
            if (contains(topic, t.key)) return "tutorial";
        return "multi_step";
    }
    if (type == static_cast<int>(IntentType::CODE)) {
        for (const auto w : tb::CODE_TUTORIAL_WORDS)
            if (contains(topic, w)) return "tutorial";
        return "single_question";
    }
    // The limit is strict: a topic that splits into five pieces is still a single question, and
    // six make it an exploration.
    if (type == static_cast<int>(IntentType::EXPLAIN))
        return common::split(ctx.current_topic).size() > 5 ? "exploration" : "single_question";
    return "single_question";
}

// Builds the guide's steps. A topic containing a key from the table gets that key's own steps
// whatever the task type is; otherwise the tutorial or generic list is used, with the topic filled
// in using its original letter case.
std::vector<std::string> plan_steps(const std::string& task_type, const std::string& topic) {
    const std::string lowered = common::lower(topic);
    std::vector<std::string> steps;
    for (const auto& t : tb::MULTI_STEP_TOPICS)
        if (contains(lowered, t.key)) {
            // Each table row names a slice of one shared word array: first = 4 and count = 3 would
            // take entries 4, 5 and 6.
            for (std::size_t i = t.first; i < t.first + t.count; ++i) steps.emplace_back(tb::MULTI_STEP_WORDS[i]);
            return steps;
        }
    const auto& generic = task_type == "tutorial" ? tb::TUTORIAL_STEPS : tb::GENERIC_STEPS;
    for (const auto s : generic) steps.push_back(common::replace_all(s, "{topic}", topic));
    return steps;
}

// Scores how well the request is understood. decide_in only compares the result with 0.3, so the
// returned 0.2 (no or unknown intent, or advice on a vague topic) leads to the low-confidence
// trigger, while 0.3 itself already counts as high. The confidence shown in the action is set
// separately by each helper.
double estimate_confidence(const DialogueContext& ctx, std::optional<int> type, const Json& entities) {
    if (!type || *type == static_cast<int>(IntentType::UNKNOWN)) return 0.2;
    const auto t = static_cast<IntentType>(*type);
    switch (t) {
        case IntentType::ADVICE: {
            std::string topic = text_of(entities, "topic");
            if (topic.empty()) topic = text_of(entities, "advice_topic");
            if (topic.empty()) topic = ctx.current_topic;
            return !topic.empty() && !is_vague_topic(topic) ? 0.7 : 0.2;
        }
        case IntentType::GREETING:
        case IntentType::FAREWELL:
        case IntentType::THANKS:
            return 0.95;
        case IntentType::MATH:
            if (has_key(entities, "operation") && has_key(entities, "a")) return 0.95;
            return number_count(entities) >= 2 ? 0.8 : 0.5;
        case IntentType::EXPLAIN:
        case IntentType::DEFINE:
        case IntentType::HOW_TO:
            return !text_of(entities, "topic").empty() || !ctx.current_topic.empty() ? 0.7 : 0.3;
        case IntentType::COMPARE:
            return has_key(entities, "target_item") || has_key(ctx.confirmed_facts, "target_item") ? 0.7 : 0.3;
        case IntentType::CODE:
            return has_key(entities, "code_language") ? 0.7 : 0.5;
        default:
            return 0.5;
    }
}

// Table suggestions for the task type come first and the topic suggestion last, so the cut to
// three drops the topic suggestion when the table already supplies three.
std::vector<std::string> follow_ups(const DialogueContext& ctx, const std::string& topic) {
    std::vector<std::string> out;
    for (const auto& f : tb::FOLLOW_UPS)
        if (f.key == ctx.task_type) out.emplace_back(f.text);
    if (!topic.empty()) out.push_back("อธิบาย " + topic + " เพิ่ม");
    if (out.size() > 3) out.resize(3);
    return out;
}

// Starts from a generic question naming the field, which a matching template then replaces, so a
// field without a template can still be asked about. An empty topic is filled with a neutral
// phrase to keep the sentence whole.
ClarificationQuestion question_for(const std::string& field, const std::string& topic) {
    ClarificationQuestion q;
    q.field_name = field;
    q.question = "ช่วยระบุ " + field + " ด้วยครับ";
    for (const auto& t : tb::CLARIFICATION_TEMPLATES)
        if (t.key == field) q.question = common::replace_all(t.text, "{topic}", topic.empty() ? "เรื่องนี้" : topic);
    q.reason = "ต้องการ " + field + " เพื่อตอบคำถามได้ตรงจุด";
    q.required = field == "topic" || field == "operation";
    for (const auto& o : tb::QUESTION_OPTIONS)
        if (o.key == field)
            for (std::size_t i = o.first; i < o.first + o.count; ++i) q.options.emplace_back(tb::QUESTION_OPTION_WORDS[i]);
    return q;
}

// Saves the reply as a fact under the field that was asked for and closes the question. The caller
// must have checked that pending_question is set, since it is dereferenced at once.
void store_answer(DialogueContext& ctx, std::string_view message) {
    const ClarificationQuestion q = *ctx.pending_question;
    const std::string answer = common::strip(message);
    const std::string lowered = common::lower(answer);
    Json value = answer;
    for (const auto& option : q.options) {
        const std::string o = common::lower(option);
        // Matches in both directions, ignoring case, so a sentence around an option and a
        // shortened form of it both select it. The first matching option wins and is stored in its
        // own spelling; without a match the stripped reply is stored. An empty reply is contained
        // in any option, so it takes the first one if there are options.
        if (contains(lowered, o) || contains(o, lowered)) {
            value = option;
            break;
        }
    }
    ctx.confirmed_facts[q.field_name] = value;
    ctx.pending_question.reset();
}

}  // namespace

// A topic is vague when nothing is left after removing filler words and vague phrases, so a
// combination of such words is caught as well as an exact entry. An empty or blank topic is vague
// too.
bool is_vague_topic(std::string_view topic) {
    std::string t = common::strip(common::lower(topic));
    if (t.empty()) return true;
    if (std::find(VAGUE_TOPICS.begin(), VAGUE_TOPICS.end(), t) != VAGUE_TOPICS.end()) return true;
    for (const auto filler : tb::FILLER_WORDS) t = common::replace_all(t, filler, "");
    t = common::strip(t);
    if (t.empty()) return true;
    std::vector<std::string_view> vague(VAGUE_TOPICS.begin(), VAGUE_TOPICS.end());
    // Longer phrases must go first. If a short phrase lying inside a longer one were removed
    // earlier, the longer one would no longer match and its remainder would pass for a real topic.
    // Length is counted in code points because bytes would overstate Thai text.
    std::stable_sort(vague.begin(), vague.end(),
                     [](auto a, auto b) { return common::cp_length(a) > common::cp_length(b); });
    for (const auto v : vague) t = common::replace_all(t, v, "");
    return common::strip(t).empty();
}

Json ClarificationQuestion::to_dict() const {
    return Json{{"question", question}, {"reason", reason}, {"options", options}, {"required", required},
                {"field_name", field_name}};
}

// The planned steps and the last intent type are left out of this form, and pending_question is
// null when no question is open.
Json DialogueContext::to_dict() const {
    return Json{{"state", state},
                {"task_type", task_type},
                {"missing_info", missing_info},
                {"clarifications_asked", clarifications_asked},
                {"max_clarifications", max_clarifications},
                {"steps_completed", steps_completed},
                {"total_steps", total_steps},
                {"confirmed_facts", confirmed_facts},
                {"pending_question", pending_question ? pending_question->to_dict() : Json(nullptr)},
                {"current_topic", current_topic}};
}

Json DialogueAction::to_dict() const {
    return Json{{"action_type", action_type},
                {"message", message},
                {"context", context.to_dict()},
                {"suggestions", suggestions},
                {"confidence", common::py_round(confidence, 3)}};
}

DialogueIntent::DialogueIntent(const Intent& intent)
    : type(static_cast<int>(intent.type)), topic(intent.topic), entities(intent.entities) {}

// Reads loosely typed input without rejecting it: a part with the wrong kind of value, or an
// unrecognised type name, keeps its default. A bare integer is the type itself, whereas a bare
// string is ignored, because names are read only from the "type" key of an object.
DialogueIntent::DialogueIntent(const Json& value) {
    if (value.is_number_integer()) {
        type = value.get<int>();
        return;
    }
    if (!value.is_object()) return;
    if (const auto t = value.find("type"); t != value.end()) {
        if (t->is_number_integer()) type = t->get<int>();
        else if (t->is_string())
            if (const auto named = intent_from_name(t->get<std::string>())) type = static_cast<int>(*named);
    }
    if (const auto t = value.find("topic"); t != value.end() && t->is_string()) topic = t->get<std::string>();
    if (const auto e = value.find("entities"); e != value.end() && e->is_object()) entities = *e;
}

// The conversation limit is raised to at least 1 because context_for returns the front entry after
// evicting; with 0 it would evict the entry it had just added and read from an empty list.
DialoguePolicy::DialoguePolicy(int max_clarifications, std::size_t max_conversations)
    : max_clarifications_(max_clarifications), max_conversations_(std::max<std::size_t>(1, max_conversations)) {
    default_context_.max_clarifications = max_clarifications_;
}

// Finds or creates the context for a key and marks it as most recently used. The caller must hold
// mu_ and use the reference only while holding it, since a later call may evict that entry.
DialogueContext& DialoguePolicy::context_for(const std::optional<std::string>& key) {
    if (!key) return default_context_;
    if (const auto it = index_.find(*key); it != index_.end()) {
        // Splicing moves the list node without invalidating iterators, so the one stored in index_
        // stays correct.
        keyed_.splice(keyed_.begin(), keyed_, it->second);
        return it->second->second;
    }
    DialogueContext fresh;
    // A new context carries the struct's default limit, so the policy's own limit has to be copied
    // in wherever one is created.
    fresh.max_clarifications = max_clarifications_;
    keyed_.emplace_front(*key, std::move(fresh));
    index_[*key] = keyed_.begin();
    if (keyed_.size() > max_conversations_) {
        // The index entry goes first, because its key is read from the list node that pop_back
        // destroys.
        index_.erase(keyed_.back().first);
        keyed_.pop_back();
    }
    return keyed_.front().second;
}

DialogueAction DialoguePolicy::decide(std::string_view message, const DialogueIntent& intent,
                                      const std::optional<Json>& entities, const std::optional<Json>&,
                                      const std::optional<std::string>& conversation_key) {
    std::lock_guard lock(mu_);
    DialogueContext& ctx = context_for(conversation_key);
    // Entities passed by the caller replace the intent's own rather than merging with them.
    // Anything that is not an object falls back to the intent's, and then to an empty object, so
    // later code can rely on having an object.
    const Json& ents = entities && entities->is_object() ? *entities : intent.entities;
    return decide_in(ctx, message, intent, ents.is_object() ? ents : Json::object());
}

// Runs one message through the state machine. The checks are ordered so that one call can pass
// through several states: each block tests the state that the block before it may have set, and
// the returns at the end act on wherever it stopped. The caller holds mu_.
DialogueAction DialoguePolicy::decide_in(DialogueContext& ctx, std::string_view message,
                                         const DialogueIntent& intent, const Json& entities) {
    ++total_dialogues_;
    std::optional<int> type = intent.type;
    std::string topic = intent.topic;
    if (topic.empty() && has_key(entities, "topic")) topic = text_of(entities, "topic");
    // The previous topic carries over only if the message has no "topic" entity. If that key is
    // present but empty or null, the running topic is cleared.
    if (topic.empty() && !has_key(entities, "topic")) topic = ctx.current_topic;
    ctx.current_topic = topic;

    if (ctx.state == DS::CONFIRMING) {
        // A reply to "ถูกต้องไหมครับ?": yes finishes the task, no asks again (within the question limit),
        // anything else is a new start with the facts kept.
        const std::string reply = common::lower(common::strip(message));
        const bool may_ask = ctx.clarifications_asked < ctx.max_clarifications;
        if (may_ask && (contains(reply, "ไม่ใช่") || contains(reply, "แก้ไข"))) {
            fire(ctx, "corrected");
            if (ctx.missing_info.empty()) ctx.missing_info = {"topic"};
            return clarify(ctx);
        }
        // "ไม่ใช่" (no) contains "ใช่" (yes), so the negative has to be ruled out before looking
        // for the positive. This matters once the question limit is reached, when the branch above
        // no longer catches a "no".
        if (!contains(reply, "ไม่ใช่") && (contains(reply, "ถูกต้อง") || contains(reply, "ใช่"))) {
            fire(ctx, "confirmed");
            fire(ctx, "high_confidence");
            return complete(ctx, topic);
        }
        ctx.state = std::string(DS::IDLE);
    }
    // A context just put back to idle above also passes here, so the same message is handled at
    // once instead of being lost.
    if (ctx.state == DS::IDLE) fire(ctx, "user_message");
    if (ctx.state == DS::CLARIFYING && ctx.pending_question) {
        store_answer(ctx, message);
        fire(ctx, "user_response");
        // The reply to a question is judged by the intent that raised the question, because a bare
        // answer such as a number would otherwise replace the original request.
        if (ctx.last_intent_type) type = ctx.last_intent_type;
    }
    ctx.last_intent_type = type;

    if (ctx.state == DS::UNDERSTANDING) {
        const auto missing = missing_fields(ctx, type, entities);
        if (missing.empty()) {
            fire(ctx, "info_complete");
        } else {
            ctx.missing_info = missing;
            // With a limit of 3, questions are asked while the count is 0, 1 or 2. The count
            // belongs to the context and does not restart with a new task; it returns to zero when
            // the context is reset or created again.
            if (ctx.clarifications_asked >= ctx.max_clarifications) {
                // Out of questions: go on with what is known, as a clarification past the limit does.
                ctx.state = std::string(DS::PROCESSING);
            } else {
                fire(ctx, "info_incomplete");
            }
        }
    }
    if (ctx.state == DS::CLARIFYING) return clarify(ctx);
    if (ctx.state == DS::PROCESSING) {
        ctx.task_type = detect_task_type(ctx, type);
        if (ctx.task_type == "multi_step" || ctx.task_type == "tutorial") {
            // total_steps is taken from the plan and the progress counter is cleared with it,
            // which keeps the indexes used by guide within guide_steps.
            ctx.guide_steps = plan_steps(ctx.task_type, topic);
            ctx.total_steps = static_cast<int>(ctx.guide_steps.size());
            ctx.steps_completed = 0;
            fire(ctx, "multi_step");
        } else {
            fire(ctx, estimate_confidence(ctx, type, entities) < 0.3 ? "low_confidence" : "high_confidence");
        }
    }
    if (ctx.state == DS::CONFIRMING) return confirm(ctx, topic, entities);
    if (ctx.state == DS::GUIDING) return guide(ctx, topic);
    if (ctx.state == DS::COMPLETING) return complete(ctx, topic);
    return respond(ctx, topic);
}

// Asks for the first missing field, or for the topic if none is listed, and counts the question
// against the limit. It leaves the question in the context so that the next message can be stored
// as its answer.
DialogueAction DialoguePolicy::clarify(DialogueContext& ctx) {
    ++total_clarifications_;
    ++ctx.clarifications_asked;
    const std::string field = ctx.missing_info.empty() ? "topic" : ctx.missing_info.front();
    ctx.pending_question = question_for(field, ctx.current_topic);
    DialogueAction a;
    a.action_type = "clarify";
    a.message = ctx.pending_question->question;
    a.suggestions = ctx.pending_question->options;
    a.confidence = 0.5;
    a.context = ctx;
    return a;
}

// Sums up what was understood without changing the context: the facts are merged into a local
// copy, where non-null entities of this message override earlier answers. No trigger is fired, so
// the state remains confirming and the next message is read as the reply.
DialogueAction DialoguePolicy::confirm(DialogueContext& ctx, const std::string& topic, const Json& entities) const {
    Json facts = ctx.confirmed_facts;
    for (const auto& [k, v] : entities.items())
        if (!v.is_null()) facts[k] = v;
    std::vector<std::string> parts;
    if (!topic.empty()) parts.push_back("เรื่อง: " + topic);
    // The topic has already been put at the front, so its key is skipped here. Topic "x" with
    // number 5 gives "เรื่อง: x, number: 5".
    for (const auto& [k, v] : facts.items())
        if (k != "topic" && !empty_value(v)) parts.push_back(k + ": " + value_text(v));
    DialogueAction a;
    a.action_type = "confirm";
    a.message = "เข้าใจว่าต้องการ: " + common::join(parts, ", ") + " — ถูกต้องไหมครับ?";
    a.suggestions = {"ถูกต้อง", "ไม่ใช่ แก้ไข"};
    a.confidence = 0.5;
    a.context = ctx;
    return a;
}

// Shows one step per call, whatever the message says. With three steps, the first call shows 1 of
// 3 and announces step 2, and the third shows 3 of 3 without a preview and fires last_step. The
// counter guides_generated_ grows on each call, including one that ends in complete.
DialogueAction DialoguePolicy::guide(DialogueContext& ctx, const std::string& topic) {
    ++guides_generated_;
    const int i = ctx.steps_completed, n = ctx.total_steps;
    // Covers an empty plan and a plan already walked to its end, before guide_steps is indexed.
    if (i >= n || static_cast<std::size_t>(i) >= ctx.guide_steps.size()) {
        fire(ctx, "last_step");
        return complete(ctx, topic);
    }
    std::string message = common::replace_all(tb::GUIDE_TEMPLATES.progress, "{current}", std::to_string(i + 1));
    message = common::replace_all(message, "{total}", std::to_string(n));
    message = common::replace_all(message, "{step}", ctx.guide_steps[static_cast<std::size_t>(i)]);
    ++ctx.steps_completed;
    if (i + 1 >= n) {
        fire(ctx, "last_step");
    } else {
        message += "\n" + common::replace_all(tb::GUIDE_TEMPLATES.next, "{action}",
                                               ctx.guide_steps[static_cast<std::size_t>(i + 1)]);
        fire(ctx, "next_step");
    }
    DialogueAction a;
    a.action_type = "guide";
    a.message = message;
    a.confidence = 0.8;
    a.context = ctx;
    return a;
}

// Closes the task with the template for its type, falling back to the table's first template if
// none matches. An empty task type, possible when a task ends before being classified, counts as a
// single question.
DialogueAction DialoguePolicy::complete(DialogueContext& ctx, const std::string& topic) {
    ++completions_;
    const std::string task = ctx.task_type.empty() ? "single_question" : ctx.task_type;
    std::string text;
    for (const auto& c : tb::COMPLETION_TEMPLATES)
        if (c.key == task) text = std::string(c.text);
    if (text.empty()) text = std::string(tb::COMPLETION_TEMPLATES.front().text);
    text = common::replace_all(text, "{total}", std::to_string(ctx.total_steps));
    text = common::replace_all(text, "{summary}", topic.empty() ? "ตอบคำถาม" : "ตอบเรื่อง " + topic);
    DialogueAction a;
    a.action_type = "complete";
    a.message = text;
    a.suggestions = follow_ups(ctx, topic);
    a.confidence = 0.9;
    // Fired before the context is copied, so the returned action already shows the state that the
    // next message will start from.
    fire(ctx, "done");
    a.context = ctx;
    return a;
}

// Fallback for a state that none of the helpers above handles. It leaves the message empty, so the
// action carries only the suggestions and the new state.
DialogueAction DialoguePolicy::respond(DialogueContext& ctx, const std::string& topic) const {
    fire(ctx, "high_confidence");
    fire(ctx, "done");
    DialogueAction a;
    a.action_type = "respond";
    a.suggestions = follow_ups(ctx, topic);
    a.confidence = 0.7;
    a.context = ctx;
    return a;
}

// Overwrites the context in place. Because it goes through context_for, resetting an unknown key
// creates an entry for it and may evict the least recently used one.
void DialoguePolicy::reset(const std::optional<std::string>& conversation_key) {
    std::lock_guard lock(mu_);
    DialogueContext fresh;
    fresh.max_clarifications = max_clarifications_;
    context_for(conversation_key) = std::move(fresh);
}

// Returns a copy and, unlike decide and reset, neither creates an entry nor changes the order of
// use. An unknown key yields the context a new conversation would start with.
DialogueContext DialoguePolicy::get_state(const std::optional<std::string>& conversation_key) const {
    std::lock_guard lock(mu_);
    if (!conversation_key) return default_context_;
    if (const auto it = index_.find(*conversation_key); it != index_.end()) return it->second->second;
    DialogueContext fresh;
    fresh.max_clarifications = max_clarifications_;
    return fresh;
}

Json DialoguePolicy::stats() const {
    std::lock_guard lock(mu_);
    // At least 1, so the ratios are zero rather than a division by zero before the first message.
    // A "dialogue" here is one decide call, not one conversation: 3 completions in 8 calls give a
    // completion rate of 37.5%.
    const double dialogues = static_cast<double>(std::max<std::size_t>(total_dialogues_, 1));
    return Json{{"total_dialogues", total_dialogues_},
                {"clarifications_asked", total_clarifications_},
                {"avg_clarifications_per_dialogue", common::py_round(static_cast<double>(total_clarifications_) / dialogues, 2)},
                {"guides_generated", guides_generated_},
                {"completions", completions_},
                {"completion_rate", common::fixed_text(static_cast<double>(completions_) / dialogues * 100, 1) + "%"},
                {"current_state", default_context_.state}};
}

}  // namespace pipeline::brain::v2::language
