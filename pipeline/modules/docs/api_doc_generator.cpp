/*
 * Scans a project's Python sources for app and router decorators and writes the endpoints found as
 * an OpenAPI document, a Markdown page or both. Routes and their signature parameters come from a
 * line-by-line text scan; docstrings, body models and schemas come from parsed sources. The
 * generate method joins the two: routes first, then docstrings merged into them, then schemas,
 * then request bodies that refer to those schemas, and output last. The later steps add to the
 * same RouteInfo objects, so their order matters.
 */
#include "pipeline/modules/docs/api_doc_generator.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "common/fs.h"
#include "common/log.h"
#include "common/pyform.h"
#include "common/regex.h"
#include "common/text.h"
#include "pipeline/modules/build/project_path.h"
#include "pipeline/modules/build/python_source.h"
#include "pipeline/modules/docs/doc_support.h"
#include "pipeline/modules/quality/project_files.h"

namespace pipeline::modules::docs {

namespace {

using common::Json;

constexpr std::array<std::string_view, 4> API_SKIP = {".venv", "venv", "node_modules", "__pycache__"};
// Used for the model scan only; the route scan uses the shorter list above.
constexpr std::array<std::string_view, 5> MODEL_SKIP = {".venv", "venv", "node_modules", "__pycache__",
                                                        ".git"};
// Annotations of handler parameters that are never the request body.
constexpr std::array<std::string_view, 8> NOT_BODY = {"Response", "Request", "str",  "int",
                                                      "float",    "bool",    "list", "dict"};

// Splits at line feeds and drops one trailing carriage return, so files with Windows line ends
// give the same lines to the patterns below.
std::vector<std::string> text_lines(const std::string& text) {
    std::vector<std::string> lines = common::split(text, "\n");
    for (auto& l : lines) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
    }
    return lines;
}

// Supplies the tag for a route that names none. The leading slash leaves an empty piece at index
// 0, so /users/{id} gives users from index 1.
std::string first_segment(const std::string& path) {
    if (path.find('/') == std::string::npos) return "general";
    return common::split(path, "/").at(1);
}

// Cuts a type hint at its first bracket: List[int] gives List. Without a bracket, find returns
// npos and the whole hint is kept.
std::string base_of(const std::string& hint) { return common::strip(hint.substr(0, hint.find('['))); }

// Looks only at the part before the bracket, so list[int] becomes array. A missing or unknown hint
// becomes string.
std::string openapi_type(const std::string& hint) {
    static const std::map<std::string, std::string, std::less<>> types = {
        {"str", "string"},      {"int", "integer"}, {"float", "number"}, {"bool", "boolean"},
        {"list", "array"},      {"List", "array"},  {"dict", "object"},  {"Dict", "object"},
        {"Optional", "string"}, {"Any", "string"}};
    auto it = types.find(base_of(hint));
    return it == types.end() ? "string" : it->second;
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

std::string title_of(const std::string& function_name) {
    return common::py_title(common::replace_all(function_name, "_", " "));
}

// One "name (type): description" entry of a documentation string. A name appears once per route: the
// signature's entry keeps its place, type and requirement and takes the description; a name the signature
// lacks is appended; a name documented twice keeps its first entry.
void add_docstring_parameter(RouteInfo& route, const std::string& name, const common::Match& m,
                             std::set<std::string>& documented) {
    if (!documented.insert(name).second) return;
    for (Json& p : route.parameters) {
        if (common::json_text(p, "name") == name) {
            p["description"] = m.str(3);
            return;
        }
    }
    route.parameters.push_back({{"name", name},
                                {"type", m.groups[2] ? m.str(2) : "string"},
                                {"in", "query"},
                                {"required", false},
                                {"description", m.str(3)}});
}

// Summary, description and parameters of a handler's documentation string.
void read_docstring(const std::string& doc, RouteInfo& route) {
    // Groups are name, optional type in parentheses, and description: "user_id (int): The user"
    // gives user_id, int and The user, while "limit: Page size" leaves group 2 unset.
    static const common::Regex param(R"re(\s*(\w+)\s*(?:\(([^)]+)\))?\s*:\s*(.*))re");
    const auto lines = text_lines(doc);
    if (lines.empty()) return;
    std::set<std::string> documented;
    // The first line alone is the summary. When it is blank, the route's own summary is left
    // untouched further down.
    const std::string summary = common::strip(lines[0]);
    std::vector<std::string> description;
    bool in_params = false;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string trimmed = common::strip(lines[i]);
        if (trimmed.starts_with("Args:") || trimmed.starts_with("Parameters:")) {
            in_params = true;
            continue;
        }
        // Ends the parameter section. The heading line itself is dropped, and the lines after it
        // count as description again.
        if (trimmed.starts_with("Returns:") || trimmed.starts_with("Raises:")) {
            in_params = false;
            continue;
        }
        if (in_params) {
            // A line in the section that does not fit the pattern is ignored and does not reach
            // the description.
            if (auto m = param.match(lines[i])) add_docstring_parameter(route, m->str(1), *m, documented);
            continue;
        }
        // Blank lines are kept too, so paragraph breaks survive; only the ends of the joined text
        // are stripped.
        description.push_back(trimmed);
    }
    if (!summary.empty()) route.summary = summary;
    const std::string desc = common::strip(common::join(description, "\n"));
    if (!desc.empty()) route.description = desc;
}

// Gives the first function of that name, or null. The pointer leads into info and is valid only as
// long as info is neither changed nor destroyed.
const build::PyDef* find_function(const build::PySourceInfo& info, const std::string& name) {
    for (const auto& d : info.defs) {
        if (d.is_function() && d.name == name) return &d;
    }
    return nullptr;
}

// Returns the class name of the first parameter that looks like a model. A plain name must start
// with a capital and not be in NOT_BODY: UserCreate passes, Request and str do not. A dotted name
// gives its last part, so schemas.UserCreate gives UserCreate. Hints with brackets match neither
// pattern and are passed over. The caller still checks that a schema of that name exists.
std::optional<std::string> body_model(const build::PyDef& def) {
    static const common::Regex simple(R"re([A-Za-z_]\w*)re");
    static const common::Regex dotted(R"re([A-Za-z_]\w*(?:\s*\.\s*[A-Za-z_]\w*)+)re");
    for (const auto& p : def.params) {
        if (p.name == "self" || p.name == "cls" || !p.annotation) continue;
        const std::string& a = *p.annotation;
        if (simple.fullmatch(a)) {
            // The pattern guarantees at least one character. The cast is needed because isupper is
            // undefined for negative char values.
            if (std::isupper(static_cast<unsigned char>(a[0])) &&
                std::find(NOT_BODY.begin(), NOT_BODY.end(), a) == NOT_BODY.end()) {
                return a;
            }
            continue;
        }
        if (dotted.fullmatch(a)) return common::strip(a.substr(a.rfind('.') + 1));
    }
    return std::nullopt;
}

bool is_base_model(const std::string& base) {
    const std::string b = common::strip(base);
    // The dot is part of the suffix, so pydantic.BaseModel counts but MyBaseModel does not.
    return b == "BaseModel" || b.ends_with(".BaseModel");
}

}  // namespace

// The clock is read only for the time printed on the Markdown page.
ApiDocGenerator::ApiDocGenerator(std::filesystem::path project_path, common::Clock clock)
    : project_(std::move(project_path)), clock_(std::move(clock)) {}

// Reads parameters from the source text, beginning at the line where the handler was found. It
// works on text alone, so it also runs for routes whose file is never parsed.
Json ApiDocGenerator::signature_parameters(const std::vector<std::string>& lines, std::size_t start) {
    Json params = Json::array();
    std::string joined;
    long depth = 0;
    bool seen_open = false;
    // Joins at most ten lines, which bounds the work when parentheses never balance.
    for (std::size_t i = start; i < lines.size() && i < start + 10; ++i) {
        joined += lines[i] + " ";
        const long opens = static_cast<long>(common::count_of(lines[i], "("));
        depth += opens - static_cast<long>(common::count_of(lines[i], ")"));
        if (opens > 0) seen_open = true;
        // The depth is also zero before the first parenthesis, so seen_open keeps the loop from
        // stopping on a line that has none.
        if (seen_open && depth <= 0) break;
    }
    const std::size_t open = joined.find('(');
    if (open == std::string::npos) return params;
    const std::size_t close = joined.find(')', open + 1);
    const std::string inner =
        joined.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
    for (const auto& raw : common::split(inner, ",")) {
        const std::string part = common::strip(raw);
        if (part.empty() || part == "self" || part == "cls" || contains(part, "Depends(")) continue;
        const bool has_eq = contains(part, "=");
        // A parameter with an ordinary default, such as limit: int = 10, is left out; one with a
        // Query or Path default stays.
        if (has_eq && !contains(part, "Query") && !contains(part, "Path")) continue;
        const std::size_t colon = part.find(':');
        // A missing character gives npos, the largest value, so min picks whichever of colon and
        // equals sign comes first; with neither, the whole text is the name.
        std::string name = common::strip(part.substr(0, std::min(colon, part.find('='))));
        std::string hint;
        if (colon != std::string::npos) {
            const std::string after = part.substr(colon + 1);
            hint = common::strip(after.substr(0, after.find('=')));
        }
        // Skips *args, **kwargs and a bare star. The empty check must come first, since the next
        // test reads the first character.
        if (name.empty() || name[0] == '*') continue;
        // The first marker found in the parameter's text wins, and one without a marker counts as
        // query.
        const char* in = contains(part, "Path")     ? "path"
                         : contains(part, "Query")  ? "query"
                         : contains(part, "Body")   ? "body"
                         : contains(part, "Header") ? "header"
                                                    : "query";
        // For limit: int = Query(10) this stores limit, integer, query and not required; the
        // equals sign is what makes it optional.
        params.push_back({{"name", name}, {"type", openapi_type(hint)}, {"in", in}, {"required", !has_eq}});
    }
    return params;
}

std::vector<RouteInfo> ApiDocGenerator::find_routes() const {
    // Groups are 1 method, 2 path, 3 status code, 4 the inside of the tags list and 5 deprecated.
    // The pattern sees one line at a time, so these must stand on the decorator's first line.
    static const common::Regex decorator(
        R"re(@(?:app|router)\.(get|post|put|delete|patch|options|head)\s*\(["']([^"']+)["'](?:.*?status_code\s*=\s*(\d+))?(?:.*?tags\s*=\s*\[([^\]]*)\])?(?:.*?deprecated\s*=\s*(True))?)re");
    static const common::Regex handler(R"re(\s*(?:async\s+)?def\s+(\w+))re");
    static const common::Regex response(R"re(response_model\s*=\s*(\w+))re");
    std::vector<RouteInfo> routes;
    for (const auto& rel : python_files(project_, API_SKIP)) {
        const auto text = quality::read_project_text(project_ / rel);
        if (!text) continue;
        const auto lines = text_lines(*text);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const auto m = decorator.search(quality::cap_line(lines[i]));
            if (!m) continue;
            RouteInfo route;
            route.method = common::upper(m->str(1));
            route.path = m->str(2);
            route.file = quality::relative_text(rel);
            // Nine digits at most fit a 32-bit int, so stoi cannot throw for overflow on a long
            // number.
            if (m->groups[3]) route.status_code = std::stoi(m->str(3).substr(0, 9));
            if (m->groups[4]) {
                for (const auto& t : common::split(m->str(4), ",")) {
                    // Strips blanks and both kinds of quotes from each piece; empty pieces, as
                    // after a trailing comma, are dropped.
                    std::string tag = common::strip(t, " \t\"'");
                    if (!tag.empty()) route.tags.push_back(std::move(tag));
                }
            }
            route.deprecated = m->groups[5].has_value();
            if (auto r = response.search(lines[i])) route.response_model = r->str(1);
            // From here on each route has at least one tag, which the Markdown grouping uses.
            if (route.tags.empty()) route.tags.push_back(first_segment(route.path));
            std::size_t start = i + 1;
            // Looks at up to four lines after the decorator, which leaves room for further
            // decorators in between. If no def turns up, function_name stays empty and later steps
            // skip the handler lookup.
            for (std::size_t j = i + 1; j < lines.size() && j <= i + 4; ++j) {
                if (auto h = handler.match(lines[j])) {
                    route.function_name = h->str(1);
                    // The index counts from zero, the reported line from one.
                    route.line = static_cast<int>(j + 1);
                    // The parameter scan must begin at the def, or the parentheses of a decorator
                    // in between would be read as the signature.
                    start = j;
                    break;
                }
            }
            route.parameters = signature_parameters(lines, start);
            routes.push_back(std::move(route));
        }
    }
    return routes;
}

// Translates a Python annotation into an OpenAPI schema, calling itself for the inner type.
// Optional[List[int]] first unwraps to List[int], which gives an array with integer items, and
// nullable is then added on the way back.
Json ApiDocGenerator::field_schema(const std::string& annotation) {
    static const std::map<std::string, std::string, std::less<>> simple = {
        {"str", "string"}, {"int", "integer"},     {"float", "number"}, {"bool", "boolean"},
        {"Any", "string"}, {"datetime", "string"}, {"date", "string"}};
    const std::string a = common::strip(annotation);
    if (a.empty()) return {{"type", "string"}};
    // Takes what lies between the opening prefix and the final bracket; the argument is the prefix
    // length, 9 for Optional[ and 5 for list[.
    const auto inner = [&](std::size_t open) { return a.substr(open, a.size() - open - 1); };
    if (a.starts_with("Optional[") && a.ends_with("]")) {
        Json schema = field_schema(inner(9));
        schema["nullable"] = true;
        return schema;
    }
    if ((a.starts_with("list[") || a.starts_with("List[")) && a.ends_with("]")) {
        return {{"type", "array"}, {"items", field_schema(inner(5))}};
    }
    if ((a.starts_with("dict[") || a.starts_with("Dict[")) && a.ends_with("]")) return {{"type", "object"}};
    const std::string base = base_of(a);
    if (auto it = simple.find(base); it != simple.end()) return {{"type", it->second}};
    // A capitalised name not in the table above is taken for a model, so Address becomes a
    // reference to that schema. Other names, such as bytes, fall through to string.
    if (!base.empty() && std::isupper(static_cast<unsigned char>(base[0]))) {
        return {{"$ref", "#/components/schemas/" + base}};
    }
    return {{"type", "string"}};
}

// Collects a schema for each class that names BaseModel directly among its bases. A class that
// inherits it through another model is not picked up.
Json ApiDocGenerator::model_schemas() const {
    std::vector<std::pair<std::string, std::string>> sources;
    for (const auto& rel : python_files(project_, MODEL_SKIP)) {
        auto text = quality::read_project_text(project_ / rel);
        // A plain text search first, so that files without the word are never parsed.
        if (text && contains(*text, "BaseModel"))
            sources.emplace_back(quality::relative_text(rel), std::move(*text));
    }
    Json schemas = Json::object();
    for (const auto& info : build::analyze_python_sources(sources)) {
        for (const auto& def : info.defs) {
            if (def.is_function() || std::none_of(def.bases.begin(), def.bases.end(), is_base_model))
                continue;
            Json properties = Json::object();
            Json required = Json::array();
            for (const auto& f : def.fields) {
                Json schema = field_schema(f.annotation);
                if (f.description) schema["description"] = *f.description;
                properties[f.name] = std::move(schema);
                // Required means no default at all, or a default that is a call with an ellipsis,
                // as in Field(...).
                const bool needed = !f.has_default || (f.default_call && f.ellipsis_arg);
                // Annotations that mention Optional or None, such as int | None, are never listed
                // as required.
                if (needed && !contains(f.annotation, "Optional") && !contains(f.annotation, "None")) {
                    required.push_back(f.name);
                }
            }
            // A model without fields gets no schema, and so cannot become a request body either.
            if (properties.empty()) continue;
            Json schema = {{"type", "object"}, {"properties", std::move(properties)}};
            // OpenAPI 3.0 does not allow an empty required list, so the key is left out instead.
            if (!required.empty()) schema["required"] = std::move(required);
            // Keyed by the bare class name: of two models with the same name, the later one
            // replaces the earlier.
            schemas[def.name] = std::move(schema);
        }
    }
    return schemas;
}

// Builds the whole document from finished routes; docstrings and request bodies must already be
// merged in, since nothing is read from the handlers here.
Json ApiDocGenerator::openapi(const std::vector<RouteInfo>& routes, const Json& schemas) const {
    const std::string name = project_name(project_);
    Json paths = Json::object();
    for (const auto& r : routes) {
        Json op = Json::object();
        op["summary"] = r.summary.empty() ? title_of(r.function_name) : r.summary;
        op["operationId"] = r.function_name;
        op["tags"] = r.tags;
        // OpenAPI demands a description in each response, so it is present even without a response
        // model.
        Json answer = {{"description", "Successful response"}};
        if (!r.response_model.empty()) {
            answer["content"] = {
                {"application/json", {{"schema", {{"$ref", "#/components/schemas/" + r.response_model}}}}}};
        }
        op["responses"] = {{std::to_string(r.status_code), std::move(answer)}};
        if (!r.description.empty()) op["description"] = r.description;
        if (r.deprecated) op["deprecated"] = true;
        if (!r.parameters.empty()) {
            Json params = Json::array();
            for (const auto& p : r.parameters) {
                Json entry = {{"name", common::json_text(p, "name")},
                              {"in", common::json_text(p, "in", "query")},
                              {"required", p.value("required", false)},
                              {"schema", {{"type", common::json_text(p, "type", "string")}}}};
                if (p.contains("description")) entry["description"] = p["description"];
                params.push_back(std::move(entry));
            }
            op["parameters"] = std::move(params);
        }
        const bool has_body = r.method == "POST" || r.method == "PUT" || r.method == "PATCH";
        // The body is still null when generate found no matching model, and the operation then has
        // no requestBody.
        if (has_body && !r.request_body.is_null()) {
            op["requestBody"] = {{"required", true},
                                 {"content", {{"application/json", {{"schema", r.request_body}}}}}};
        }
        // Methods of the same path share one entry, under lower-case keys as OpenAPI requires. A
        // second route with the same path and method overwrites the first.
        paths[r.path][common::lower(r.method)] = std::move(op);
    }
    return {
        {"openapi", "3.0.3"},
        {"info",
         {{"title", name + " API"}, {"version", "1.0.0"}, {"description", "API documentation for " + name}}},
        {"paths", std::move(paths)},
        {"components", {{"schemas", schemas}}}};
}

// Writes a summary table in the order the routes were found, then a detailed section per tag.
// Without routes the page ends after a short notice.
std::string ApiDocGenerator::markdown(const std::vector<RouteInfo>& routes) const {
    Lines out;
    out.heading(1, project_name(project_) + " API");
    out.para("Generated: " + utc_minute_text(clock_()) + " UTC");
    if (routes.empty()) {
        out.para("No API endpoints found.");
        return out.text();
    }
    out.heading(2, "Endpoints");
    out.add("| Method | Path | Summary |").add("|--------|------|---------|");
    for (const auto& r : routes) {
        const std::string summary =
            r.summary.empty() ? common::replace_all(r.function_name, "_", " ") : r.summary;
        out.add("| `" + r.method + "` | `" + r.path + "` | " + summary +
                (r.deprecated ? " (deprecated)" : "") + " |");
    }
    // The blank line ends the table, so that the next heading is not read as part of it.
    out.add("");
    std::map<std::string, std::vector<const RouteInfo*>> groups;
    // Each route goes under its first tag only and so is described once. The map sorts the
    // sections by tag, and the pointers refer to the caller's vector.
    for (const auto& r : routes) groups[r.tags.empty() ? "general" : r.tags.front()].push_back(&r);
    for (const auto& [tag, members] : groups) {
        out.heading(2, common::py_title(tag));
        for (const RouteInfo* r : members) {
            out.para("### `" + r->method + " " + r->path + "`" + (r->deprecated ? " **DEPRECATED**" : ""));
            if (!r->summary.empty()) out.para("**" + r->summary + "**");
            if (!r->description.empty()) out.para(r->description);
            if (!r->parameters.empty()) {
                out.para("**Parameters:**");
                out.add("| Name | In | Type | Required | Description |");
                out.add("|------|-----|------|----------|-------------|");
                for (const auto& p : r->parameters) {
                    out.add("| `" + common::json_text(p, "name") + "` | " +
                            common::json_text(p, "in", "query") + " | " +
                            common::json_text(p, "type", "string") + " | " +
                            (p.value("required", false) ? "True" : "False") + " | " +
                            common::json_text(p, "description") + " |");
                }
                out.add("");
            }
            if (!r->response_model.empty()) out.para("**Response:** `" + r->response_model + "`");
            out.para("**Source:** `" + r->file + ":" + std::to_string(r->line) + "`");
            out.para("---");
        }
    }
    return out.text();
}

// Runs all steps and returns the routes even when nothing is written. Formats other than openapi
// and markdown are ignored.
ApiDocResult ApiDocGenerator::generate(const std::string& output_dir,
                                       const std::vector<std::string>& formats) const {
    ApiDocResult result;
    result.routes = find_routes();

    std::vector<std::pair<std::string, std::string>> sources;
    for (const auto& r : result.routes) {
        if (r.function_name.empty()) continue;
        // Several routes often share a file; it is read and parsed once.
        if (std::any_of(sources.begin(), sources.end(), [&](const auto& s) { return s.first == r.file; }))
            continue;
        if (auto text = quality::read_project_text(project_ / r.file))
            sources.emplace_back(r.file, std::move(*text));
    }
    std::map<std::string, build::PySourceInfo> parsed;
    for (auto& info : build::analyze_python_sources(sources)) parsed[info.path] = std::move(info);
    // Gives the parsed handler of a route, or null if it has no handler name or its file was not
    // parsed. The pointer leads into parsed, which must not change while it is in use.
    const auto handler_def = [&](const RouteInfo& r) -> const build::PyDef* {
        auto it = parsed.find(r.file);
        if (r.function_name.empty() || it == parsed.end()) return nullptr;
        return find_function(it->second, r.function_name);
    };
    // Signature parameters are already in place, so the docstring can add descriptions to them
    // instead of creating second entries.
    for (auto& r : result.routes) {
        if (const build::PyDef* def = handler_def(r); def && def->docstring)
            read_docstring(*def->docstring, r);
    }

    // Must precede the loop below, which refers only to models that have a schema here.
    const Json schemas = model_schemas();
    for (auto& r : result.routes) {
        if ((r.method != "POST" && r.method != "PUT" && r.method != "PATCH") || !r.request_body.is_null())
            continue;
        const build::PyDef* def = handler_def(r);
        if (!def) continue;
        // Without the contains check, a handler annotated with some other class would get a
        // reference that leads nowhere.
        if (auto model = body_model(*def); model && schemas.contains(*model)) {
            r.request_body = {{"$ref", "#/components/schemas/" + *model}};
        }
    }

    const auto wants = [&](std::string_view f) {
        return std::find(formats.begin(), formats.end(), f) != formats.end();
    };
    const std::string folder = output_dir.empty() ? "docs" : output_dir;
    // Checked before anything is written: a folder that is refused ends the run with an error,
    // though the routes found are still returned.
    const auto dir = build::inside_project(project_, folder);
    if (!dir) {
        result.errors.push_back(build::outside_project_note(output_dir));
        result.success = false;
        return result;
    }
    // A user's own API page is never replaced: the generated one goes beside it.
    const auto write_api_document = [&](ApiDocResult& r, const std::string& name, const std::string& text) {
        std::error_code ec;
        fs::create_directories(*dir, ec);
        const DocumentWrite written = write_document(project_, (fs::path(folder) / name).lexically_normal().string(), text);
        // Records the path reported by the write, since it can differ from the name asked for.
        r.files.push_back(written.path);
        if (!written.note.empty()) {
            common::logger("pipeline.modules.docs").warn("{}", written.note);
            // The note goes to the caller as well as to the log, and does not count as an error.
            r.notes.push_back(written.note);
        }
    };
    if (wants("openapi")) {
        result.openapi_spec = openapi(result.routes, schemas);
        common::DumpOptions options;
        options.indent = 2;
        options.ensure_ascii = false;
        // One final newline, as the project's formatter writes a file.
        write_api_document(result, "openapi.json", common::dumps(result.openapi_spec, options) + "\n");
    }
    if (wants("markdown")) {
        result.markdown = markdown(result.routes);
        write_api_document(result, "API.md", result.markdown);
    }
    result.success = result.errors.empty();
    return result;
}

}  // namespace pipeline::modules::docs
