#pragma once
// Procedures: small named programs of steps (assign, transform with a built-in operation, call another
// procedure, branch, loop, return) over JSON values, with parameters, test cases and the procedures they
// require. The ProcedureStore keeps them by name, runs them through its ProcedureExecutor, runs their tests and
// mirrors each into an attached brain file as a PROCEDURE node.
// Procedures are data read from files, so execution is bounded: 64-bit integer arithmetic that would overflow
// fails, ranges, powers, digit joins and text or list growth are capped, and step and expression nesting is
// capped so no file can exhaust the stack.
// No lock: a store and its executor are used by one thread at a time.

#include <array>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/json.h"
#include "pipeline/brain/v2/store/schema.h"

namespace pipeline::brain::v2::store {

class BrainFile;
class ProcedureStore;

// The 34 operations that TRANSFORM steps and inline {"op": ...} expressions can name.
inline constexpr std::array<std::string_view, 34> BUILTIN_OPS = {
    "add",   "sub",   "mul",    "div",      "mod",   "pow",          "neg",         "abs",    "eq",
    "ne",    "lt",    "le",     "gt",       "ge",    "len",          "sum",         "min",    "max",
    "sorted", "reversed", "range", "int",   "float", "str",          "list",        "split_digits",
    "join_digits", "concat", "slice", "index", "append", "and",      "or",          "not"};

inline constexpr std::size_t MAX_CALL_DEPTH = 50;        // executions under way at once in one executor
inline constexpr std::size_t MAX_ITERATIONS = 10000;     // elements one LOOP step may run
inline constexpr std::size_t MAX_NESTING = 32;           // steps and expressions nested within one execution
inline constexpr std::size_t MAX_VALUE_ITEMS = 100000;   // elements of a list an operation builds
inline constexpr std::size_t MAX_TEXT_BYTES = 1 << 20;   // bytes of a text an operation builds

// A failure of an execution: `kind` names its sort ("TypeError", "ZeroDivisionError", "RecursionError", ...).
class ProcedureError : public std::runtime_error {
public:
    ProcedureError(std::string kind, const std::string& message)
        : std::runtime_error(message), kind_(std::move(kind)) {}
    const std::string& kind() const { return kind_; }

private:
    std::string kind_;
};

// Python truth: null, false, 0, "", [] and {} are false.
bool truthy(const common::Json& v);
// Deep equality where numbers compare by value (1 == 1.0) and booleans as 0 and 1.
bool values_equal(const common::Json& a, const common::Json& b);
// Applies one of BUILTIN_OPS to evaluated arguments; throws ProcedureError.
common::Json apply_op(std::string_view op, const std::vector<common::Json>& args);

struct Step {
    StepType step_type = StepType::RETURN;
    common::Json args = common::Json::object();

    common::Json to_dict() const;
    // Throws FormatError on an unknown step type name.
    static Step from_dict(const common::Json& d);
};

struct TestCase {
    common::Json inputs = common::Json::object();
    common::Json expected;

    common::Json to_dict() const;
    // Both "inputs" and "expected" are required.
    static TestCase from_dict(const common::Json& d);
};

struct Procedure {
    std::string name;
    std::string description;
    std::vector<std::string> params;
    std::vector<Step> steps;
    std::vector<std::string> requires_;
    std::vector<std::string> enables;
    std::vector<TestCase> tests;
    std::vector<std::string> tags;
    std::string domain = "general";
    std::vector<std::string> constraints;

    // Step type names joined by "-" ("TRANSFORM-RETURN").
    std::string structure_fingerprint() const;
    common::Json to_dict() const;
    // Only "name" is required; the shorter saved form without enables, domain and constraints reads with
    // their defaults. Throws FormatError on a malformed field.
    static Procedure from_dict(const common::Json& d);
    // Compact JSON of the map form, UTF-8: the data of a PROCEDURE node.
    Bytes to_bytes() const;
    static Procedure from_bytes(ByteView bytes);
};

// Runs procedures, resolving CALL steps through the store that owns it. One counter of executions under way
// is shared by every execution, so executions must not run on two threads at once.
class ProcedureExecutor {
public:
    explicit ProcedureExecutor(const ProcedureStore& store) : store_(&store) {}
    // Throws ProcedureError; the counter is restored however the execution ends.
    common::Json execute(const Procedure& proc, const common::Json& inputs);

private:
    friend class ProcedureStore;
    struct Run;
    const ProcedureStore* store_;
    std::size_t active_ = 0;
};

class ProcedureStore {
public:
    // `brain`, when given, is not owned and must outlive the store (or be detached by load_from_brain).
    explicit ProcedureStore(BrainFile* brain = nullptr);
    ProcedureStore(ProcedureStore&& other) noexcept;
    ProcedureStore& operator=(ProcedureStore&&) = delete;
    ProcedureStore(const ProcedureStore&) = delete;

    // Replaces a procedure of the same name in place; mirrors it into the attached brain file.
    void add(Procedure proc);
    const Procedure* get(std::string_view name) const;
    // Drops the procedure stored under `name` (the others keep their order) and every PROCEDURE node of that
    // name in the attached brain file, so a later load does not bring it back. False when there is none.
    bool remove(std::string_view name);
    // Throws ProcedureError "Procedure not found: {name}" for an unknown name.
    common::Json execute(std::string_view name, const common::Json& inputs);
    // (all passed, messages); never throws.
    std::pair<bool, std::vector<std::string>> test(std::string_view name);
    std::vector<std::pair<std::string, std::pair<bool, std::vector<std::string>>>> test_all();
    std::vector<std::string> list_procedures() const;
    std::size_t count() const { return procedures_.size(); }
    // Procedures in the order their names were first added.
    const std::vector<Procedure>& procedures() const { return procedures_; }

    // Writes {name: map form} indented by 2, atomically.
    void save_json(const std::filesystem::path& path) const;
    // Throws std::runtime_error for a missing or unreadable file, FormatError for a malformed one.
    static ProcedureStore load_json(const std::filesystem::path& path);
    // Decodes every PROCEDURE node of the file (skipping ones that do not decode), attaches the file.
    std::size_t load_from_brain(BrainFile& brain);
    BrainFile* brain() const { return brain_; }

private:
    std::vector<Procedure> procedures_;
    std::unordered_map<std::string, std::size_t> index_;
    BrainFile* brain_ = nullptr;
    ProcedureExecutor executor_;
};

// A new procedure with empty `enables`, not added to any store. Throws FormatError on an unknown step type
// name or a test map without "inputs" or "expected".
Procedure make_procedure(std::string name, std::string description, std::vector<std::string> params,
                         const common::Json& steps, const common::Json& tests = common::Json::array(),
                         std::vector<std::string> requires_ = {}, std::vector<std::string> tags = {},
                         std::string domain = "general", std::vector<std::string> constraints = {});

}  // namespace pipeline::brain::v2::store
