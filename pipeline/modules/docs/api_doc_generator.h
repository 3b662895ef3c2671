#pragma once
// API documentation of a generated FastAPI project, read straight from its Python sources: route decorators,
// handler signatures and documentation strings, and Pydantic model classes. It writes an OpenAPI 3.0.3
// description (openapi.json) and a Markdown reference (API.md). Documentation strings and models come from
// the Python-source helper (python3's own parser): a file that does not parse gives none. One thread at a
// time per generator.
#include <filesystem>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json.h"

namespace pipeline::modules::docs {

struct RouteInfo {
    std::string method;  // upper case
    std::string path;
    std::string function_name;
    std::string file;  // relative to the project root
    int line = 0;      // the handler's definition, 1-based; 0 when not found
    std::string summary;
    std::string description;
    common::Json parameters = common::Json::array();  // maps: name, type, in, required[, description]
    common::Json request_body;                        // null when none
    std::string response_model;
    int status_code = 200;
    std::vector<std::string> tags;
    bool deprecated = false;
};

struct ApiDocResult {
    std::vector<RouteInfo> routes;
    common::Json openapi_spec = common::Json::object();
    std::string markdown;
    bool success = true;  // true when `errors` is empty
    std::vector<std::string> errors;
    std::vector<std::string> notes;  // documents written beside a user's own (see write_document)
    std::vector<std::string> files;  // the documents written, relative to the project
};

class ApiDocGenerator {
  public:
    explicit ApiDocGenerator(std::filesystem::path project_path,
                             common::Clock clock = common::system_clock());

    // `output_dir` is relative to the project root (created when missing) and must stay inside it; `formats`
    // holds "markdown" and/or "openapi". A failure to write an output file throws.
    ApiDocResult generate(const std::string& output_dir = "docs",
                          const std::vector<std::string>& formats = {"markdown", "openapi"}) const;

    // The routes of every source file, with their signature parameters (no documentation strings yet).
    std::vector<RouteInfo> find_routes() const;
    // Schemas of the BaseModel classes, keyed by class name.
    common::Json model_schemas() const;
    common::Json openapi(const std::vector<RouteInfo>& routes, const common::Json& schemas) const;
    std::string markdown(const std::vector<RouteInfo>& routes) const;

    // The parameters read from a handler's signature, starting at `lines[start]`.
    static common::Json signature_parameters(const std::vector<std::string>& lines, std::size_t start);
    // The schema of one annotation's source text.
    static common::Json field_schema(const std::string& annotation);

  private:
    std::filesystem::path project_;
    common::Clock clock_;
};

}  // namespace pipeline::modules::docs
