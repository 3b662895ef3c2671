/*
 * Turns a request's JSON body or query parameters into an object that fits a declared list of
 * fields, or throws RequestModelError with the errors found. The list is built by chained calls
 * before parsing. parse_body and parse_query each make a JSON object and pass it to validate,
 * which fills defaults, converts values in place through coerce and then runs each field's own
 * check. Query texts go through from_query_text before that; one that does not convert stays a
 * text, and coerce then refuses it where the type does not take texts.
 */
#include "velk/api/request_model.h"

#include <cmath>

#include "common/num.h"
#include "common/text.h"

namespace velk::api {

// what() gives a fixed text; the details are in the JSON list of errors.
RequestModelError::RequestModelError(common::Json errors)
    : std::runtime_error("request does not match its model"), errors_(std::move(errors)) {}

RequestModel& RequestModel::field(FieldSpec spec) {
    fields_.push_back(std::move(spec));
    return *this;
}

// The absent default is what makes a field required: validate and parse_body both test for just
// that.
RequestModel& RequestModel::required(std::string name, FieldType type, FieldCheck check) {
    return field(FieldSpec{std::move(name), type, std::nullopt, false, std::move(check)});
}

// A null default does more than fill a gap: it also lets the client send an explicit null, which
// validate then leaves as it is.
RequestModel& RequestModel::optional(std::string name, FieldType type, common::Json default_value,
                                     FieldCheck check) {
    return field(FieldSpec{std::move(name), type, std::move(default_value), false, std::move(check)});
}

namespace {

// The location is a pair such as "body" and the field's name, so a client can tell which part of
// the request the error is about.
common::Json error_item(const char* type, const char* where, const std::string& field, const std::string& msg,
                        const common::Json& input) {
    common::Json e = common::Json::object();
    e["type"] = type;
    e["loc"] = common::Json::array({where, field});
    e["msg"] = msg;
    e["input"] = input;
    return e;
}

common::Json from_query_text(const std::string& text, FieldType type);

// Coerces `v` in place to the field type; answers the framework's error type and message on failure.
std::optional<std::pair<const char*, const char*>> coerce(common::Json& v, FieldType type) {
    switch (type) {
        case FieldType::Any:
            return std::nullopt;
        case FieldType::Text:
            if (v.is_string()) return std::nullopt;
            return std::pair{"string_type", "Input should be a valid string"};
        case FieldType::Integer:
            // A boolean counts as 1 or 0 here, while Number refuses it.
            if (v.is_string() || v.is_boolean()) {
                common::Json c = v.is_boolean() ? common::Json(v.get<bool>() ? 1 : 0)
                                                : from_query_text(v.get<std::string>(), FieldType::Integer);
                // A text that did not convert comes back from from_query_text still a string, so
                // the type of the result tells success from failure. The value is replaced only on
                // success, which leaves the original for the error's input.
                if (c.is_number_integer()) {
                    v = c;
                    return std::nullopt;
                }
                return std::pair{"int_parsing",
                                 "Input should be a valid integer, unable to parse string as an integer"};
            }
            if (v.is_number_integer()) return std::nullopt;
            if (v.is_number_float()) {
                double d = v.get<double>();
                // A whole float is taken as an integer: 3.0 becomes 3, while 3.5 is refused. The
                // bound lies just under 2^63 (about 9.223e18), because casting a double outside
                // the range of int64_t is undefined.
                if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 9.2e18) {
                    v = static_cast<int64_t>(d);
                    return std::nullopt;
                }
                return std::pair{"int_from_float",
                                 "Input should be a valid integer, got a number with a fractional part"};
            }
            return std::pair{"int_type", "Input should be a valid integer"};
        case FieldType::Number:
            if (v.is_string()) {
                common::Json c = from_query_text(v.get<std::string>(), FieldType::Number);
                if (c.is_number()) {
                    v = c;
                    return std::nullopt;
                }
                return std::pair{"float_parsing",
                                 "Input should be a valid number, unable to parse string as a number"};
            }
            if (v.is_number()) {
                if (v.is_number_float() && !std::isfinite(v.get<double>())) {
                    return std::pair{"finite_number", "Input should be a finite number"};
                }
                return std::nullopt;
            }
            return std::pair{"float_type", "Input should be a valid number"};
        // Stricter than Number: a text in a JSON body is refused. A query parameter still works,
        // because parse_query has converted it to a number before it gets here.
        case FieldType::JsonNumber:
            if (!v.is_number()) return std::pair{"float_type", "Input should be a valid number"};
            if (v.is_number_float() && !std::isfinite(v.get<double>())) {
                return std::pair{"finite_number", "Input should be a finite number"};
            }
            return std::nullopt;
        case FieldType::JsonInteger:
            if (!v.is_number()) return std::pair{"int_type", "Input should be a valid integer"};
            // With texts and booleans refused above, the Integer rules are left to treat numbers
            // alone, so 3.0 still becomes 3.
            return coerce(v, FieldType::Integer);
        case FieldType::Boolean:
            if (v.is_boolean()) return std::nullopt;
            // An integer is first written out as text and then read by the same word list as a
            // string: 1 becomes "1" and then true, while 2 stays "2" and is refused. A float such
            // as 1.0 does not enter this branch.
            if (v.is_string() || v.is_number_integer()) {
                common::Json c = v.is_string() ? from_query_text(v.get<std::string>(), FieldType::Boolean)
                                               : common::Json(v.dump());
                if (c.is_string()) c = from_query_text(c.get<std::string>(), FieldType::Boolean);
                if (c.is_boolean()) {
                    v = c;
                    return std::nullopt;
                }
                return std::pair{"bool_parsing",
                                 "Input should be a valid boolean, unable to interpret input"};
            }
            return std::pair{"bool_type", "Input should be a valid boolean"};
        case FieldType::List:
            // The elements are not looked at; a field that needs more of them has to say so in its
            // check.
            if (v.is_array()) return std::nullopt;
            return std::pair{"list_type", "Input should be a valid list"};
        case FieldType::Object:
            if (v.is_object()) return std::nullopt;
            return std::pair{"dict_type", "Input should be a valid dictionary"};
    }
    return std::nullopt;
}

// Texts (query parameters, or strings where a number or flag is expected) become the field's type the
// way the framework's lax mode reads them; a text that does not convert is answered unchanged.
common::Json from_query_text(const std::string& text, FieldType type) {
    auto is_int = [&](const std::string& t) {
        // The sign is skipped only when something follows it, so a lone "-" is tested as a digit
        // and fails.
        std::size_t i = (t.size() > 1 && (t[0] == '-' || t[0] == '+')) ? 1 : 0;
        // The 19 characters include a sign. Nineteen digits can still pass the 64-bit limit:
        // 9223372036854775807 converts, while 9223372036854775808 makes stoll throw.
        return i < t.size() && t.size() <= 19 && t.find_first_not_of("0123456789", i) == std::string::npos;
    };
    std::string t = common::strip(text);
    // A query parameter is always a text: the JSON-only types read it as their lax forms.
    if (type == FieldType::JsonNumber) type = FieldType::Number;
    if (type == FieldType::JsonInteger) type = FieldType::Integer;
    switch (type) {
        case FieldType::Integer:
            if (is_int(t)) {
                try {
                    return std::stoll(t);
                } catch (const std::out_of_range&) {
                    // Past 64 bits: left as text, so the field is refused as not an integer.
                }
            }
            break;
        case FieldType::Number: {
            try {
                std::size_t used = 0;
                double d = std::stod(t, &used);
                // stod stops at the first character it cannot use, so the count must cover the
                // whole text: "12abc" uses 2 of 5 characters and is left as text. A text with no
                // number at all throws and ends the same way.
                if (used == t.size()) return d;
            } catch (const std::exception&) {
            }
            break;
        }
        case FieldType::Boolean: {
            std::string l = common::lower(t);
            if (l == "true" || l == "1" || l == "yes" || l == "on" || l == "t" || l == "y") return true;
            if (l == "false" || l == "0" || l == "no" || l == "off" || l == "f" || l == "n") return false;
            break;
        }
        // Any and Text keep the text as sent. So do List and Object, which coerce then refuses.
        default:
            break;
    }
    // The original text is returned, not the stripped copy, so a Text field keeps its spaces and
    // an error shows what was sent.
    return text;
}

}  // namespace

FieldCheck number_between(double lo, double hi) {
    // The bounds are captured by value because the check outlives this call.
    return [lo, hi](const common::Json& value) -> std::optional<std::string> {
        // A value that is no number passes, since types are judged by coerce and not by the check.
        if (!value.is_number()) return std::nullopt;
        auto text = [](double x) {
            // A whole bound is shown without decimals, 1 rather than 1.0; the limit of 1e15 keeps
            // the cast well inside int64_t.
            return std::floor(x) == x && std::fabs(x) < 1e15 ? std::to_string(static_cast<int64_t>(x))
                                                             : common::float_text(x);
        };
        const double d = value.get<double>();
        if (d < lo) return "Input should be greater than or equal to " + text(lo);
        if (d > hi) return "Input should be less than or equal to " + text(hi);
        return std::nullopt;
    };
}

// Appends to the errors instead of throwing, so one pass reports the faults of several fields, at
// most one for each, in the order the fields were declared. Members of the object that no field
// names are left in place.
void RequestModel::validate(common::Json& object, const char* where, common::Json& errors) const {
    // Copied before the loop changes anything, so an error for a missing field shows the object as
    // it was handed in, without defaults or converted values.
    const common::Json input = object;
    for (const auto& f : fields_) {
        if (!object.contains(f.name)) {
            if (f.default_value) {
                // A default goes in as it is, without coerce or the check, so it must already have
                // the right type and range.
                object[f.name] = *f.default_value;
                continue;
            }
            errors.push_back(error_item("missing", where, f.name, "Field required", input));
            continue;
        }
        common::Json& v = object[f.name];
        // An accepted null skips both coerce and the check; for other fields coerce decides about
        // it.
        if (v.is_null() && (f.nullable || (f.default_value && f.default_value->is_null()))) continue;
        if (auto bad = coerce(v, f.type)) {
            errors.push_back(error_item(bad->first, where, f.name, bad->second, v));
            continue;
        }
        if (f.check) {
            // The check runs after coerce and sees the converted value, which is also the one the
            // error shows: a text "5" in an Integer field is 5 by now.
            if (auto msg = f.check(v)) errors.push_back(error_item("value_error", where, f.name, *msg, v));
        }
    }
}

common::Json RequestModel::parse_body(const Request& request) const {
    common::Json object;
    // A blank body counts as an empty object when no field is required. Otherwise it gives a
    // single error for the whole body instead of one for each missing field.
    if (common::strip(request.body).empty()) {
        common::Json errors = common::Json::array();
        bool any_required = false;
        for (const auto& f : fields_) any_required = any_required || !f.default_value;
        if (any_required) {
            common::Json e = common::Json::object();
            e["type"] = "missing";
            e["loc"] = common::Json::array({"body"});
            e["msg"] = "Field required";
            e["input"] = nullptr;
            errors.push_back(e);
            throw RequestModelError(errors);
        }
        // The empty object still goes through validate below, which is what fills in the defaults.
        object = common::Json::object();
    } else {
        try {
            object = common::parse_json(request.body);
        } catch (const std::exception& ex) {
            common::Json e = common::Json::object();
            e["type"] = "json_invalid";
            e["loc"] = common::Json::array({"body"});
            e["msg"] = "JSON decode error";
            e["input"] = common::Json::object();
            // The parser's own message is passed on to the client here.
            e["ctx"] = common::Json{{"error", ex.what()}};
            throw RequestModelError(common::Json::array({e}));
        }
    }
    // Valid JSON can still be an array, a number or null; validate looks fields up by name, so it
    // must be given an object.
    if (!object.is_object()) {
        common::Json e = common::Json::object();
        e["type"] = "model_attributes_type";
        e["loc"] = common::Json::array({"body"});
        e["msg"] = "Input should be a valid dictionary or object to extract fields from";
        e["input"] = object;
        throw RequestModelError(common::Json::array({e}));
    }
    common::Json errors = common::Json::array();
    validate(object, "body", errors);
    if (!errors.empty()) throw RequestModelError(errors);
    return object;
}

common::Json RequestModel::parse_query(const Request& request) const {
    common::Json object = common::Json::object();
    for (const auto& f : fields_) {
        // Only parameters the model names are read, so others are ignored. An absent one is left
        // out of the object, and validate then fills its default or reports it missing.
        if (auto v = request.query_param(f.name)) object[f.name] = from_query_text(*v, f.type);
    }
    common::Json errors = common::Json::array();
    validate(object, "query", errors);
    if (!errors.empty()) throw RequestModelError(errors);
    return object;
}

}  // namespace velk::api
