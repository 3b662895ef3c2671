/*
 * Stores named procedures, converts them to and from JSON, and interprets their steps. A procedure
 * arrives through a dict, bytes or the builder, is held in the store's list with a name index
 * beside it, and may also be mirrored as a node in a brain file. To execute one, the executor
 * binds the inputs to a fresh variable map and runs the steps in order until a RETURN or the end.
 * A CALL step goes back through the store to find its callee and re-enters the same executor, so
 * the call depth counter is shared by the whole chain. Malformed data raises FormatError while
 * loading, and ProcedureError once steps are running.
 */
#include "pipeline/brain/v2/store/procedure_store.h"

#include <algorithm>

#include "common/fs.h"
#include "common/py_repr.h"
#include "pipeline/brain/v2/store/encoding.h"

namespace pipeline::brain::v2::store {

using common::Json;

namespace {

// A missing key and an explicit null both give an empty list. Any other non-list, or a list
// holding even one non-text, is rejected as a whole.
std::vector<std::string> text_list(const Json& d, const char* key) {
    std::vector<std::string> out;
    const auto it = d.find(key);
    if (it == d.end() || it->is_null()) return out;
    if (!it->is_array()) throw FormatError(std::string("Procedure field \"") + key + "\" must be a list");
    for (const Json& v : *it) {
        if (!v.is_string()) throw FormatError(std::string("Procedure field \"") + key + "\" must hold texts");
        out.push_back(v.get<std::string>());
    }
    return out;
}

std::string text_field(const Json& d, const char* key, const char* fallback) {
    const auto it = d.find(key);
    if (it == d.end() || it->is_null()) return fallback;
    if (!it->is_string()) throw FormatError(std::string("Procedure field \"") + key + "\" must be a text");
    return it->get<std::string>();
}

// Returns a reference, not a copy: either into d, which must outlive its use, or to a static empty
// list, so that the missing and null cases don't refer to a dead temporary.
const Json& list_field(const Json& d, const char* key) {
    static const Json EMPTY = Json::array();
    const auto it = d.find(key);
    if (it == d.end() || it->is_null()) return EMPTY;
    if (!it->is_array()) throw FormatError(std::string("Procedure field \"") + key + "\" must be a list");
    return *it;
}

// Used when building test failure messages. Catching the error here keeps the rest of the message,
// so one value that can't be printed doesn't hide the mismatch being reported.
std::string repr(const Json& v) {
    try {
        return common::py_repr(v);
    } catch (const std::invalid_argument&) {
        return "<value nested too deeply>";
    }
}

}  // namespace

Json Step::to_dict() const { return {{"type", name_of(step_type)}, {"args", args}}; }

// Checks only the outer shape: a known type name and a map of arguments. Which arguments a type
// needs is checked when the step runs, and steps nested in "args" stay raw JSON until run_steps
// reaches them.
Step Step::from_dict(const Json& d) {
    if (!d.is_object()) throw FormatError("A step must be a map");
    const auto t = d.find("type");
    if (t == d.end() || !t->is_string()) throw FormatError("A step needs a \"type\" name");
    Step s;
    s.step_type = step_type_from_name(t->get<std::string>());
    if (const auto a = d.find("args"); a != d.end() && !a->is_null()) {
        if (!a->is_object()) throw FormatError("Step \"args\" must be a map");
        s.args = *a;
    }
    return s;
}

Json TestCase::to_dict() const { return {{"inputs", inputs}, {"expected", expected}}; }

// Both keys must be present, but null is accepted as a value, so a test can expect null. The check
// also has to come first because operator[] on a const Json must not be given a missing key.
TestCase TestCase::from_dict(const Json& d) {
    if (!d.is_object() || !d.contains("inputs") || !d.contains("expected"))
        throw FormatError("A test case needs \"inputs\" and \"expected\"");
    return {d["inputs"], d["expected"]};
}

// Joins the type names of the top-level steps with '-', so three steps give three names and two
// dashes. Arguments and steps nested in branches or loop bodies don't count, so procedures
// differing only there share a fingerprint; no steps give an empty text.
std::string Procedure::structure_fingerprint() const {
    std::string out;
    for (const Step& s : steps) {
        if (!out.empty()) out += '-';
        out += name_of(s.step_type);
    }
    return out;
}

Json Procedure::to_dict() const {
    Json st = Json::array(), ts = Json::array();
    for (const Step& s : steps) st.push_back(s.to_dict());
    for (const TestCase& t : tests) ts.push_back(t.to_dict());
    return {{"name", name},         {"description", description}, {"params", params},
            {"steps", std::move(st)}, {"requires", requires_},     {"enables", enables},
            {"tests", std::move(ts)}, {"tags", tags},              {"domain", domain},
            {"constraints", constraints}};
}

// Only "name" is required. The other fields fall back to empty, or to "general" for the domain,
// when missing or null, but a field of the wrong type throws rather than being defaulted.
Procedure Procedure::from_dict(const Json& d) {
    if (!d.is_object()) throw FormatError("A procedure must be a map");
    const auto n = d.find("name");
    if (n == d.end() || !n->is_string()) throw FormatError("A procedure needs a \"name\" text");
    Procedure p;
    p.name = n->get<std::string>();
    p.description = text_field(d, "description", "");
    p.params = text_list(d, "params");
    for (const Json& s : list_field(d, "steps")) p.steps.push_back(Step::from_dict(s));
    p.requires_ = text_list(d, "requires");
    p.enables = text_list(d, "enables");
    for (const Json& t : list_field(d, "tests")) p.tests.push_back(TestCase::from_dict(t));
    p.tags = text_list(d, "tags");
    p.domain = text_field(d, "domain", "general");
    p.constraints = text_list(d, "constraints");
    return p;
}

Bytes Procedure::to_bytes() const {
    // The replace handler swaps invalid UTF-8 for the replacement character; the default handler
    // would throw. Such text therefore does not come back byte for byte from from_bytes.
    const std::string s = to_dict().dump(-1, ' ', false, Json::error_handler_t::replace);
    return Bytes(s.begin(), s.end());
}

Procedure Procedure::from_bytes(ByteView bytes) {
    Json d;
    try {
        d = Json::parse(decode_text(bytes));
    } catch (const Json::parse_error& e) {
        throw FormatError(std::string("Procedure bytes are not JSON: ") + e.what());
    }
    return from_dict(d);
}

// ---------------------------------------------------------------------------------------------------------------

struct ProcedureExecutor::Run {
    ProcedureExecutor& exec;
    Json env = Json::object();
    std::size_t nesting = 0;

    struct Result {
        bool returned = false;
        Json value;
    };

    // Counts one level of step or expression nesting for the life of the guard.
    struct Level {
        // The count is undone by hand before throwing because a destructor doesn't run for an
        // object whose constructor failed. Steps and expressions share the count: a RETURN of "$x"
        // inside a CONDITION inside a LOOP reaches 4, three steps plus one expression.
        explicit Level(Run& r) : run(r) {
            if (++run.nesting > MAX_NESTING) {
                --run.nesting;
                throw ProcedureError("RecursionError", "Max nesting depth (" + std::to_string(MAX_NESTING) + ") exceeded");
            }
        }
        ~Level() { --run.nesting; }
        Run& run;
    };

    static const Json& arg(const Step& s, const char* key) {
        const auto it = s.args.find(key);
        if (it == s.args.end())
            throw ProcedureError("KeyError", std::string("Step ") + std::string(name_of(s.step_type)) +
                                                 " lacks argument \"" + key + "\"");
        return *it;
    }

    // Treats null like a missing argument, whereas arg() passes null through as a real value. The
    // pointer refers into s.args, so it is good only while the step lives.
    static const Json* optional_arg(const Step& s, const char* key) {
        const auto it = s.args.find(key);
        return it == s.args.end() || it->is_null() ? nullptr : &*it;
    }

    static std::string var_name(const Json& v, const char* what) {
        if (!v.is_string()) throw ProcedureError("TypeError", std::string(what) + " must be a variable name");
        return v.get<std::string>();
    }

    // A text starting with '$' is a variable lookup: "$x" reads env["x"], and an unset name raises
    // NameError. A map with "op" is an operation, and a list is evaluated item by item. Everything
    // else is returned as it stands, including a map without "op", whose contents are not
    // evaluated.
    Json eval(const Json& expr) {
        Level level(*this);
        if (expr.is_string()) {
            const auto& s = expr.get_ref<const std::string&>();
            if (s.empty() || s[0] != '$') return expr;
            const std::string name = s.substr(1);
            const auto it = env.find(name);
            if (it == env.end()) throw ProcedureError("NameError", "Variable not found: " + name);
            return *it;
        }
        if (expr.is_object()) {
            const auto op = expr.find("op");
            if (op == expr.end()) return expr;
            if (!op->is_string()) throw ProcedureError("TypeError", "An operation's \"op\" must be a text");
            return apply_op(op->get_ref<const std::string&>(), eval_args(expr.value("args", Json::array())));
        }
        if (expr.is_array()) {
            Json out = Json::array();
            for (const Json& e : expr) out.push_back(eval(e));
            return out;
        }
        return expr;
    }

    std::vector<Json> eval_args(const Json& args) {
        if (!args.is_array()) throw ProcedureError("TypeError", "Operation \"args\" must be a list");
        std::vector<Json> out;
        out.reserve(args.size());
        for (const Json& a : args) out.push_back(eval(a));
        return out;
    }

    void store(const Step& s, const Json& value) {
        if (const Json* rv = optional_arg(s, "result_var")) env[var_name(*rv, "result_var")] = value;
    }

    // Parses the raw steps of a branch or loop body just before running each one, so a malformed
    // nested step fails only when reached, after earlier steps have taken effect. The result is
    // that of the last step run, or null for an empty list, and a RETURN stops the list at once.
    Result run_steps(const Json& steps, const char* what) {
        if (!steps.is_array()) throw ProcedureError("TypeError", std::string(what) + " must be a list of steps");
        Result last;
        for (const Json& d : steps) {
            Step s;
            try {
                s = Step::from_dict(d);
            } catch (const FormatError& e) {
                throw ProcedureError("ValueError", e.what());
            }
            last = run_step(s);
            if (last.returned) return last;
        }
        return last;
    }

    Result run_step(const Step& s) {
        Level level(*this);
        switch (s.step_type) {
            case StepType::ASSIGN:
                // The right side of an assignment is evaluated first, so assigning x from "$x"
                // while x is unset raises NameError instead of reading a freshly created null.
                env[var_name(arg(s, "var"), "var")] = eval(arg(s, "expr"));
                return {};
            case StepType::TRANSFORM: {
                const Json& op = arg(s, "op");
                if (!op.is_string()) throw ProcedureError("TypeError", "TRANSFORM \"op\" must be a text");
                const Json* args = optional_arg(s, "args");
                Json value = apply_op(op.get_ref<const std::string&>(), eval_args(args ? *args : Json::array()));
                store(s, value);
                return {false, std::move(value)};
            }
            // Argument values are evaluated in the caller's variables before the callee is looked
            // up. The callee sees just those whose keys are in its params; execute ignores the
            // rest.
            case StepType::CALL: {
                const Json& proc = arg(s, "procedure");
                if (!proc.is_string()) throw ProcedureError("TypeError", "CALL \"procedure\" must be a text");
                Json inputs = Json::object();
                if (const Json* args = optional_arg(s, "args")) {
                    if (!args->is_object()) throw ProcedureError("TypeError", "CALL \"args\" must be a map");
                    for (const auto& [k, v] : args->items()) inputs[k] = eval(v);
                }
                const Procedure* callee = exec.store_->get(proc.get_ref<const std::string&>());
                if (!callee) throw ProcedureError("KeyError", "Procedure not found: " + proc.get<std::string>());
                Json value = exec.execute(*callee, inputs);
                store(s, value);
                // The flag is false even if the callee ended with RETURN: that ends the callee,
                // and the caller carries on with its next step.
                return {false, std::move(value)};
            }
            case StepType::CONDITION: {
                const bool yes = truthy(eval(arg(s, "check")));
                const Json* branch = optional_arg(s, yes ? "if_true" : "if_false");
                // The branch's Result is passed on unchanged, so a RETURN inside it ends the whole
                // procedure. Without a branch for the outcome, the step yields null.
                return branch ? run_steps(*branch, yes ? "if_true" : "if_false") : Result{};
            }
            case StepType::LOOP: {
                const std::string var = var_name(arg(s, "var"), "var");
                const Json iterable = eval(arg(s, "iterable"));
                // The loop walks its own copy, so a body that reassigns the source variable
                // doesn't change which items are visited.
                Json items;
                if (iterable.is_array()) items = iterable;
                else if (iterable.is_string() || iterable.is_object()) items = apply_op("list", {iterable});
                else throw ProcedureError("TypeError", "LOOP \"iterable\" must be a list, text or map");
                const Json* body = optional_arg(s, "body");
                std::size_t done = 0;
                for (const Json& item : items) {
                    // Tested before the item is used, so exactly MAX_ITERATIONS items are allowed
                    // and the next one throws.
                    if (done >= MAX_ITERATIONS)
                        throw ProcedureError("RuntimeError",
                                             "Max iterations (" + std::to_string(MAX_ITERATIONS) + ") exceeded");
                    ++done;
                    // The loop variable lives in the same map as the others: it overwrites a
                    // variable of that name and keeps the last item after the loop. An empty
                    // iterable leaves it untouched.
                    env[var] = item;
                    if (body) {
                        Result r = run_steps(*body, "body");
                        if (r.returned) return r;
                    }
                }
                // The loop's own result is a list it never fills.
                return {false, Json::array()};
            }
            case StepType::RETURN:
                return {true, eval(arg(s, "value"))};
        }
        throw ProcedureError("ValueError", "Unknown step type");
    }
};

// Runs the steps and gives the RETURN value, or the last step's value if there is no RETURN; that
// is null when the last step is an ASSIGN or there are no steps. A param missing from inputs isn't
// an error here, but reading it later raises NameError.
Json ProcedureExecutor::execute(const Procedure& proc, const Json& inputs) {
    if (active_ >= MAX_CALL_DEPTH)
        throw ProcedureError("RecursionError", "Max call depth (" + std::to_string(MAX_CALL_DEPTH) + ") exceeded");
    ++active_;
    // Lowers the depth on each way out, exceptions included. Without it, a failed run would leave
    // the count raised and later calls would reach the limit too early.
    struct Restore {
        std::size_t& n;
        ~Restore() { --n; }
    } restore{active_};
    Run run{*this};
    if (inputs.is_object()) {
        for (const std::string& p : proc.params)
            if (const auto it = inputs.find(p); it != inputs.end()) run.env[p] = *it;
    }
    Run::Result last;
    for (const Step& s : proc.steps) {
        last = run.run_step(s);
        if (last.returned) break;
    }
    return last.value;
}

// ---------------------------------------------------------------------------------------------------------------

ProcedureStore::ProcedureStore(BrainFile* brain) : brain_(brain), executor_(*this) {}

// The executor is built anew instead of moved, because it refers back to its store and a moved one
// would still look up callees in the old store.
ProcedureStore::ProcedureStore(ProcedureStore&& other) noexcept
    : procedures_(std::move(other.procedures_)),
      index_(std::move(other.index_)),
      brain_(other.brain_),
      executor_(*this) {}

// Adds a procedure, or replaces the one with the same name in its existing position. With a brain
// attached, each add writes a new node, even for a replacement, and it does so first, while proc
// is still intact.
void ProcedureStore::add(Procedure proc) {
    if (brain_) {
        Node n;
        n.node_type = NodeType::PROCEDURE;
        n.node_id = brain_->next_id();
        n.name = proc.name;
        n.data = proc.to_bytes();
        for (const std::string& req : proc.requires_) {
            // Links only to requirements already in this store, so add the required procedures
            // first; a requirement added later gets no edge from this node.
            if (!get(req)) continue;
            if (const Node* target = brain_->get_by_name(req))
                n.edges.push_back({n.node_id, target->node_id, LinkType::REQUIRES});
        }
        brain_->add_node(std::move(n));
    }
    if (const auto it = index_.find(proc.name); it != index_.end()) {
        procedures_[it->second] = std::move(proc);
        return;
    }
    // The size before the push is the slot the new entry will take. The name must also be read
    // here, before proc is moved from.
    index_[proc.name] = procedures_.size();
    procedures_.push_back(std::move(proc));
}

// The pointer refers into the store's own list. Treat it as valid only until the next add or
// remove, and copy the procedure if it must last longer.
const Procedure* ProcedureStore::get(std::string_view name) const {
    const auto it = index_.find(std::string(name));
    return it == index_.end() ? nullptr : &procedures_[it->second];
}

bool ProcedureStore::remove(std::string_view name) {
    const auto it = index_.find(std::string(name));
    if (it == index_.end()) return false;
    const std::size_t position = it->second;
    index_.erase(it);
    procedures_.erase(procedures_.begin() + static_cast<std::ptrdiff_t>(position));
    // Closes the gap in the index: with A, B and C at 0, 1 and 2, removing A moves B to 0 and C to
    // 1. Skipping this would make names resolve to the wrong procedure.
    for (auto& [other, at] : index_)
        if (at > position) --at;
    if (brain_) {
        // A replaced procedure left one node per version behind; all of them carry the name.
        std::vector<std::int64_t> mirrored;
        for (const Node& n : brain_->nodes())
            if (n.node_type == NodeType::PROCEDURE && n.name == name) mirrored.push_back(n.node_id);
        // The ids are gathered first so that the node list isn't changed while it is being walked.
        for (const std::int64_t id : mirrored) brain_->remove_node(id);
    }
    return true;
}

Json ProcedureStore::execute(std::string_view name, const Json& inputs) {
    const Procedure* p = get(name);
    if (!p) throw ProcedureError("KeyError", "Procedure not found: " + std::string(name));
    return executor_.execute(*p, inputs);
}

// Returns whether all tests passed, with one message per failure, numbered from 0. A procedure
// without tests passes, and an unknown name fails with a message instead of throwing.
std::pair<bool, std::vector<std::string>> ProcedureStore::test(std::string_view name) {
    const Procedure* p = get(name);
    if (!p) return {false, {"Procedure not found: " + std::string(name)}};
    const Procedure proc = *p;  // a test run may not add procedures, but keep the copy stable regardless
    std::vector<std::string> messages;
    for (std::size_t i = 0; i < proc.tests.size(); ++i) {
        const TestCase& tc = proc.tests[i];
        // A test that throws is recorded as a failure and the loop goes on, so a single run
        // reports the other tests too.
        try {
            const Json result = executor_.execute(proc, tc.inputs);
            if (!values_equal(result, tc.expected))
                messages.push_back("Test " + std::to_string(i) + ": expected " + repr(tc.expected) + ", got " +
                                   repr(result) + " (inputs=" + repr(tc.inputs) + ")");
        } catch (const ProcedureError& e) {
            messages.push_back("Test " + std::to_string(i) + ": " + e.kind() + ": " + e.what());
        } catch (const std::exception& e) {
            messages.push_back("Test " + std::to_string(i) + ": Error: " + e.what());
        }
    }
    return {messages.empty(), std::move(messages)};
}

std::vector<std::pair<std::string, std::pair<bool, std::vector<std::string>>>> ProcedureStore::test_all() {
    std::vector<std::pair<std::string, std::pair<bool, std::vector<std::string>>>> out;
    for (const std::string& name : list_procedures()) out.emplace_back(name, test(name));
    return out;
}

std::vector<std::string> ProcedureStore::list_procedures() const {
    std::vector<std::string> out;
    for (const Procedure& p : procedures_) out.push_back(p.name);
    return out;
}

void ProcedureStore::save_json(const std::filesystem::path& path) const {
    Json doc = Json::object();
    // Names are unique within the store, so no entry overwrites another in the map.
    for (const Procedure& p : procedures_) doc[p.name] = p.to_dict();
    common::write_atomic(path, doc.dump(2, ' ', false, Json::error_handler_t::replace), 0600);
}

ProcedureStore ProcedureStore::load_json(const std::filesystem::path& path) {
    const auto text = common::read_text(path);
    if (!text) throw std::runtime_error("File not found: " + path.string());
    Json doc;
    try {
        doc = Json::parse(*text);
    } catch (const Json::parse_error& e) {
        throw FormatError("Procedure file " + path.string() + " is not JSON: " + e.what());
    }
    if (!doc.is_object()) throw FormatError("Procedure file " + path.string() + " must hold a map");
    ProcedureStore store;
    // The procedure is named by its own "name" field, not by the map key. One entry that doesn't
    // decode aborts the whole load, unlike load_from_brain, which skips it.
    for (const auto& [name, d] : doc.items()) store.add(Procedure::from_dict(d));
    return store;
}

// Adds to what the store already holds. The count is of decoded nodes, not of distinct procedures:
// two versions under one name count as 2 but leave one procedure, the later one.
std::size_t ProcedureStore::load_from_brain(BrainFile& brain) {
    brain_ = nullptr;  // decoded procedures come from the file; they are not mirrored back into it
    std::size_t n = 0;
    for (const Node& node : brain.find_by_type(NodeType::PROCEDURE)) {
        try {
            add(Procedure::from_bytes(node.data));
            ++n;
        } catch (const std::exception&) {
            continue;  // a node that does not decode is skipped
        }
    }
    // From here on, add and remove also change this brain, so it must outlive its use by the
    // store.
    brain_ = &brain;
    return n;
}

Procedure make_procedure(std::string name, std::string description, std::vector<std::string> params,
                         const Json& steps, const Json& tests, std::vector<std::string> requires_,
                         std::vector<std::string> tags, std::string domain, std::vector<std::string> constraints) {
    Procedure p;
    p.name = std::move(name);
    p.description = std::move(description);
    p.params = std::move(params);
    // Stricter than Procedure::from_dict: null steps are rejected here, while null tests still
    // mean none. The "enables" list can't be passed in and stays empty.
    if (!steps.is_array()) throw FormatError("Procedure steps must be a list");
    for (const Json& s : steps) p.steps.push_back(Step::from_dict(s));
    if (!tests.is_null()) {
        if (!tests.is_array()) throw FormatError("Procedure tests must be a list");
        for (const Json& t : tests) p.tests.push_back(TestCase::from_dict(t));
    }
    p.requires_ = std::move(requires_);
    p.tags = std::move(tags);
    p.domain = std::move(domain);
    p.constraints = std::move(constraints);
    return p;
}

}  // namespace pipeline::brain::v2::store
