#pragma once
// What the build stages need to know about Python sources, answered by one small script run with the
// system's python3 in isolated mode (its own `ast` parser, so the answers match the language exactly). One
// process reads every source of a call, so a review batch or a writer's check costs one interpreter start.
// A missing interpreter, a time-out or an unreadable answer leaves every file of the call unchecked; the
// caller treats that as "no checks" for those files.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pipeline::modules::build {

inline constexpr double PYTHON_CHECK_TIMEOUT = 30.0;  // seconds one analysis run may take

struct PyParam {
    std::string name;
    std::optional<std::string> annotation;  // the annotation's source text
};

struct PyField {  // an annotated class-level name
    std::string name;
    std::string annotation;
    std::optional<std::string> default_call;  // the called name's source text when the default is a call
    bool has_default = false;
    bool ellipsis_arg = false;  // the default call has a literal `...` among its positional arguments
    std::optional<std::string> description;  // the default call's literal text keyword `description`
};

struct PyDef {
    std::string kind;  // "FunctionDef", "AsyncFunctionDef" or "ClassDef"
    std::string name;
    int line = 0;
    std::optional<std::string> returns;  // functions: the return annotation's source text
    std::vector<PyParam> params;         // functions: positional-only and ordinary positional parameters
    std::vector<std::string> bases;      // classes: the bases' source texts
    std::vector<PyField> fields;         // classes
    bool opens_with_string = false;      // the body's first statement is a string
    std::optional<std::string> docstring;
    bool is_function() const { return kind != "ClassDef"; }
};

struct PySyntaxError {
    int line = 0;
    std::string message;
};

struct PySourceInfo {
    std::string path;
    bool checked = false;  // false: no interpreter or no answer; nothing below is known
    std::optional<PySyntaxError> syntax_error;
    std::vector<PyDef> defs;        // every function and class at any depth, in source order
    std::vector<int> bare_excepts;  // lines of `except:` clauses without a type
    std::optional<std::string> module_docstring;
    // Module names the source imports: each name of a plain import, the module of a "from" import that
    // names one (relative level left out), in the order of a breadth-first walk of the tree.
    std::vector<std::string> imports;
};

// The script itself, kept here so other stages can run it with their own questions.
const std::string& python_source_script();

// The imported module names of each file (read by the script, bad bytes replaced), in one run; nullopt for
// a file that does not parse or cannot be read, and for every file when the run fails.
std::vector<std::optional<std::vector<std::string>>> python_imports(const std::vector<std::string>& paths,
                                                                    double timeout_s = 120.0);

// Analyses (path, source) pairs in one run; the answer has one entry per pair, in order.
std::vector<PySourceInfo> analyze_python_sources(const std::vector<std::pair<std::string, std::string>>& sources,
                                                 double timeout_s = PYTHON_CHECK_TIMEOUT);

}  // namespace pipeline::modules::build
