/*
 * Turns Python files into C++ records by sending one JSON request to a helper process and decoding
 * its reply. Both public functions first build a result with one slot per input, then fill the
 * slots by position, so the helper must answer in request order. A failed run returns the slots as
 * they were built, and an exception while decoding resets all of them, so no half-decoded entry
 * reaches a caller.
 */
#include "pipeline/modules/build/python_source.h"

#include "common/json.h"
#include "common/log.h"
#include "common/process.h"
#include "common/settings.h"

namespace pipeline::modules::build {

namespace {

// A missing key and a JSON null both give nullopt, while an empty string stays a present value.
// For def f(x: int, y) the helper sends "int" for x and null for y.
std::optional<std::string> opt_text(const common::Json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Reads function and class entries alike. The helper sends no bases or fields for a function and
// no params or returns for a class, so the fallbacks leave those members empty. Exceptions pass to
// the catch in analyze_python_sources.
PyDef read_def(const common::Json& d) {
    PyDef def;
    def.kind = common::json_text(d, "kind");
    def.name = common::json_text(d, "name");
    def.line = static_cast<int>(common::json_int(d, "line"));
    def.returns = opt_text(d, "returns");
    def.docstring = opt_text(d, "docstring");
    def.opens_with_string = d.value("opens_with_string", false);
    for (const auto& p : d.value("params", common::Json::array())) {
        def.params.push_back({common::json_text(p, "name"), opt_text(p, "annotation")});
    }
    for (const auto& b : d.value("bases", common::Json::array())) {
        if (b.is_string()) def.bases.push_back(b.get<std::string>());
    }
    for (const auto& f : d.value("fields", common::Json::array())) {
        // The values must follow the declaration order of PyField. A default of Field(...,
        // description="n") gives default_call "Field", has_default and ellipsis_arg true and
        // description "n"; a default of 3 sets only has_default, since the helper sends
        // ellipsis_arg for calls alone.
        def.fields.push_back({common::json_text(f, "name"), common::json_text(f, "annotation"),
                              opt_text(f, "default_call"), f.value("has_default", false),
                              f.value("ellipsis_arg", false), opt_text(f, "description")});
    }
    return def;
}

// Asks the helper script one question; the answer's "files" list, or nothing when python3 is missing,
// times out, fails or answers unreadably (each logged as `what` skipped).
std::optional<common::Json> ask_python_helper(const common::Json& request, double timeout_s, const char* what,
                                              std::size_t count) {
    common::ProcessOptions options;
    options.timeout_s = timeout_s;
    // The script reads standard input only when it gets no arguments of its own; a further
    // argument after it would be opened as a file path.
    options.stdin_data = common::dumps(request);
    // The system's own helper, isolated from the user's site (-I): it parses the files it is handed (their
    // paths come on standard input, never as arguments) and runs none of them.
    auto result = common::run(common::Sandbox::own, {common::python_interpreter(), "-I", "-c", python_source_script()}, options);
    auto& log = common::logger("pipeline.modules.build");
    if (!result.ok()) {
        log.warn("{} skipped for {} file(s): {}", what, count,
                 result.missing ? "python3 not found" : result.timed_out ? "timed out" : result.err);
        return std::nullopt;
    }
    try {
        common::Json answer = common::parse_json(result.out);
        // A reply without "files" throws here and so ends in the same catch as text that does not
        // parse.
        return answer.at("files");
    } catch (const std::exception& e) {
        log.warn("{} skipped: unreadable answer: {}", what, e.what());
        return std::nullopt;
    }
}

}  // namespace


std::vector<PySourceInfo> analyze_python_sources(const std::vector<std::pair<std::string, std::string>>& sources,
                                                 double timeout_s) {
    std::vector<PySourceInfo> out;
    for (const auto& item : sources) {
        out.emplace_back();
        // The path comes from the request, not the reply, so an entry left unchecked still says
        // which file it stands for.
        out.back().path = item.first;
    }
    if (sources.empty()) return out;

    common::Json request = {{"files", common::Json::array()}};
    for (const auto& [path, text] : sources) request["files"].push_back({{"path", path}, {"source", text}});
    const auto files = ask_python_helper(request, timeout_s, "Python checks", sources.size());
    if (!files) return out;
    try {
        // The double bound leaves entries unchecked when the reply is short and ignores any
        // surplus.
        for (std::size_t i = 0; i < out.size() && i < files->size(); ++i) {
            const auto& f = (*files)[i];
            PySourceInfo& info = out[i];
            // Set before the syntax test: a file that does not parse counts as checked, and its
            // empty defs then mean a syntax error, not a source without definitions.
            info.checked = true;
            if (f.contains("syntax_error")) {
                const auto& e = f["syntax_error"];
                info.syntax_error = PySyntaxError{static_cast<int>(common::json_int(e, "line")),
                                                  common::json_text(e, "message")};
                continue;
            }
            for (const auto& d : f.value("defs", common::Json::array())) info.defs.push_back(read_def(d));
            for (const auto& l : f.value("bare_excepts", common::Json::array())) {
                if (l.is_number_integer()) info.bare_excepts.push_back(l.get<int>());
            }
            info.module_docstring = opt_text(f, "module_docstring");
            for (const auto& m : f.value("imports", common::Json::array()))
                if (m.is_string()) info.imports.push_back(m.get<std::string>());
        }
    } catch (const std::exception& e) {
        common::logger("pipeline.modules.build").warn("Python checks skipped: unreadable answer: {}", e.what());
        // An exception at a later entry can come after earlier ones were filled, so every entry
        // goes back to unchecked. The path is moved out first because assigning a fresh
        // PySourceInfo would erase it.
        for (auto& info : out) {
            std::string path = std::move(info.path);
            info = PySourceInfo();
            info.path = std::move(path);
        }
    }
    return out;
}

std::vector<std::optional<std::vector<std::string>>> python_imports(const std::vector<std::string>& paths,
                                                                    double timeout_s) {
    std::vector<std::optional<std::vector<std::string>>> out(paths.size());
    if (paths.empty()) return out;
    common::Json request = {{"question", "imports"}, {"paths", paths}};
    const auto files = ask_python_helper(request, timeout_s, "Import scan", paths.size());
    if (!files) return out;
    try {
        for (std::size_t i = 0; i < out.size() && i < files->size(); ++i) {
            const auto& f = (*files)[i];
            // The script reports an unreadable file under syntax_error too, so both cases stay
            // nullopt. A file that parses but imports nothing gets an empty list instead.
            if (f.contains("syntax_error") || !f.contains("imports")) continue;
            std::vector<std::string> names;
            for (const auto& m : f["imports"])
                if (m.is_string()) names.push_back(m.get<std::string>());
            out[i] = std::move(names);
        }
    } catch (const std::exception& e) {
        common::logger("pipeline.modules.build").warn("Import scan skipped: unreadable answer: {}", e.what());
        out.assign(paths.size(), std::nullopt);
    }
    return out;
}

}  // namespace pipeline::modules::build
