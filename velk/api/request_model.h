#pragma once
// Request models: typed fields with defaults and per-field messages. A body or query that breaks the model
// is refused with 422 and the list of every field error, in the server framework's usual form:
//   {"detail": [{"type": "missing", "loc": ["body", "name"], "msg": "Field required", "input": {...}}]}
// A model is built once (e.g. a function-local static) and is then read-only, so any thread may parse.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "velk/api/http_types.h"

namespace velk::api {

// JsonNumber / JsonInteger take only what the body sends as a JSON number (a finite one), never a text
// or a flag: for amounts and measurements, where "1" or true read as a number would be a guess.
enum class FieldType { Text, Integer, Number, Boolean, List, Object, Any, JsonNumber, JsonInteger };


// A check beyond the type: answers the field's own message when the value is refused.
using FieldCheck = std::function<std::optional<std::string>(const common::Json& value)>;
// A check for numbers within [lo, hi], with the framework's bound messages.
FieldCheck number_between(double lo, double hi);

struct FieldSpec {
    std::string name;
    FieldType type = FieldType::Any;
    std::optional<common::Json> default_value;  // nullopt: required
    bool nullable = false;                      // null accepted (and kept as null)
    FieldCheck check;
};

// Thrown by parse_*; the frame answers 422 with errors().
class RequestModelError : public std::runtime_error {
  public:
    explicit RequestModelError(common::Json errors);
    const common::Json& errors() const { return errors_; }

  private:
    common::Json errors_;
};

class RequestModel {
  public:
    RequestModel& field(FieldSpec spec);
    RequestModel& required(std::string name, FieldType type, FieldCheck check = {});
    RequestModel& optional(std::string name, FieldType type, common::Json default_value,
                           FieldCheck check = {});

    // The JSON body as an object holding every model field (defaults filled in, values coerced the way
    // the framework's lax mode does: "5" and 5.0 are the integer 5, "true" is a flag). Unknown keys are
    // kept. Throws RequestModelError.
    common::Json parse_body(const Request& request) const;
    // The same over query parameters, whose texts are converted to the field types.
    common::Json parse_query(const Request& request) const;

    const std::vector<FieldSpec>& fields() const { return fields_; }

  private:
    void validate(common::Json& object, const char* where, common::Json& errors) const;
    std::vector<FieldSpec> fields_;
};

}  // namespace velk::api
