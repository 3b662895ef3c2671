// The frame's own small routes (rate-limit info, API keys, key check) and the route documentation.

#include "common/json.h"
#include "velk/api/api.h"
#include "velk/api/request_model.h"
#include "velk/api/respond.h"

namespace velk::api {

namespace {

// Works in one pass over the input, so the ampersands it writes are not escaped again: "<a&b>"
// becomes "&lt;a&amp;b&gt;". The quote is covered too, which lets the result stand inside a
// double-quoted attribute.
std::string html_escape(std::string_view s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

// Built on the first call, which the language makes thread-safe for a local static, and never
// freed, so it stays valid for handlers still running at exit.
const RequestModel& api_key_request() {
    static const RequestModel* model = &(new RequestModel())->required("name", FieldType::Text);
    return *model;
}

}  // namespace

// Each method and path here must match the route table exactly, because bind() throws for a route
// it does not find. The handlers capture this, so they are valid only as long as this Api lives.
void Api::bind_frame_routes() {
    bind("GET", "/rate-limit", [this](Request& r) {
        common::Json out = common::Json::object();
        out["client_ip"] = r.client_ip;
        // Looked up by the client decision's key, the one require_limit() counts under, so the
        // figures belong to the caller's own bucket; client_ip is only shown.
        out["write_remaining"] = write_limiter_.remaining(r.client_key);
        // The limits and the window are written out here and not read from the limiters, so a
        // change to the limiters has to be repeated in this answer.
        out["write_limit"] = 30;
        out["read_remaining"] = read_limiter_.remaining(r.client_key);
        out["read_limit"] = 120;
        out["window_seconds"] = 60;
        // Cheap fits because the answer comes from memory. The other routes below read or write
        // the key file and so keep the default, MayBlock.
        return json_response(out);
    }, HandlerCost::Cheap);

    bind("POST", "/admin/api-keys", [this](Request& r) {
        // A body that does not fit the model throws before any key is created, and handle() turns
        // that into a 422.
        common::Json body = api_key_request().parse_body(r);
        std::string name = body["name"];
        std::string key = keys_.create(name);
        common::Json out = common::Json::object();
        out["api_key"] = key;
        out["name"] = name;
        out["note"] = "Save this key — it cannot be retrieved later.";
        return json_response(out);
    });

    bind("GET", "/admin/api-keys", [this](Request&) {
        common::Json keys = common::Json::array();
        for (const auto& k : keys_.list()) {
            common::Json item = common::Json::object();
            // Shows 16 of the 64 hex digits, enough to tell entries apart. For a shorter,
            // hand-edited key substr() just returns what there is.
            item["key_hash"] = k.key_hash.substr(0, 16) + "...";
            item["name"] = k.name;
            item["created"] = k.created;
            item["permissions"] = k.permissions;
            keys.push_back(item);
        }
        common::Json out = common::Json::object();
        out["keys"] = keys;
        return json_response(out);
    });

    // A missing or wrong key is not refused here: the answer then has authenticated false and
    // key_name null.
    bind("GET", "/auth/verify", [this](Request& r) {
        auto name = verify_api_key(r);
        common::Json out = common::Json::object();
        out["authenticated"] = name.has_value();
        // Both branches are made Json because the conditional operator needs one common type for a
        // string and a null.
        out["key_name"] = name ? common::Json(*name) : common::Json(nullptr);
        out["client_ip"] = r.client_ip;
        out["localhost"] = is_local(r);
        return json_response(out);
    });
}

// Builds the page from the live bindings, in table order. A bound route shows "served", or
// "waiting for start-up" if it needs the orchestrator and there is none; an unbound one that needs
// it shows "not initialized" until then.
Response Api::docs() const {
    std::string rows;
    // Read once, so that all rows agree even if the orchestrator is set while the page is being
    // built.
    const bool orchestrated = has_orchestrator();
    std::size_t served = 0;
    for (std::size_t i = 0; i < route_table().size(); ++i) {
        const RouteSpec& s = route_table()[i];
        const bool bound = static_cast<bool>(handlers_[i]);
        // Any other unbound route answers 404 and is left out, so an unbound route that needs the
        // orchestrator drops off the page once there is one.
        if (!bound && !(s.needs_orchestrator && !orchestrated)) continue;
        ++served;
        std::string guards;
        for (Guard g : s.guards) {
            if (g == Guard::None) continue;
            // The separator is added only after earlier text, so guards a and b give "a, b" with
            // no leading comma.
            guards += (guards.empty() ? "" : ", ") + std::string(guard_name(g));
        }
        if (!s.handler_guards.empty()) guards += (guards.empty() ? "" : ", ") + std::string(s.handler_guards);
        std::string state = bound
                                ? (s.needs_orchestrator && !orchestrated ? "waiting for start-up" : "served")
                                : "not initialized";
        rows += "<tr><td>" + std::string(s.method) + "</td><td><code>" + html_escape(s.path) +
                "</code></td><td>" + std::string(s.handler) + "</td><td>" + html_escape(guards) +
                "</td><td>" + (s.needs_orchestrator ? "yes" : "") + "</td><td>" + state + "</td></tr>\n";
    }
    // The limits in this legend are fixed text, like those in the rate-limit answer, and must be
    // kept in step with the limiters by hand.
    std::string page =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + std::string(TITLE) + " " +
        std::string(APP_VERSION) +
        " - routes</title><style>body{font-family:sans-serif;background:#111;color:#ddd;margin:2em}"
        "table{border-collapse:collapse}td,th{border:1px solid #444;padding:4px 8px;text-align:left}"
        "code{color:#8cf}</style></head><body><h1>" +
        std::string(TITLE) + " <small>" + std::string(APP_VERSION) + "</small></h1><p>" +
        std::string(DESCRIPTION) + ". " + std::to_string(served) +
        " routes, matched in this order. Guards: W write authorisation (local, tunnelled or X-Api-Key / "
        "Authorization: Bearer), R1/R2 write rate limit (30 per 60 s), A auth rate limit (10 per 60 s), "
        "L local only, I internal callers only. Refusals answer {\"detail\": text}; invalid bodies answer "
        "422 with a list of field errors.</p><table><tr><th>method</th><th>path</th><th>handler</th>"
        "<th>guards</th><th>needs start-up</th><th>state</th></tr>\n" +
        rows + "</table></body></html>\n";
    return html_response(page);
}

}  // namespace velk::api
