// The two cloud providers: the image and a fixed prompt go to a vision model over HTTPS; its JSON answer
// becomes the result. The API key is read from the companion settings file and sent only in a header.

#include <algorithm>
#include <fstream>
#include <iterator>
#include <new>
#include <sstream>
#include <stdexcept>

#include "common/curl_library.h"
#include "common/hash.h"
#include "common/http_client.h"
#include "common/log.h"
#include "common/settings.h"
#include "common/text.h"
#include "tools/interaction_bridge.h"
#include "tools/vision_providers.h"

namespace tools {

namespace {

// The domains a cloud reply may name; parse_cloud_reply turns others into "general". The same six
// names stand in the prompt's "domain" line and in domain_agent_map, so a new domain has to be
// added in all three places.
constexpr std::string_view DOMAINS[] = {"building", "medical", "product", "chart", "document", "general"};

// The comparison is exact and case-sensitive, so "Medical" does not count as known.
bool known_domain(const std::string& d) {
    return std::find(std::begin(DOMAINS), std::end(DOMAINS), d) != std::end(DOMAINS);
}

// Lets a loosely typed reply still fill a text field. Null counts as absent and gives the
// fallback, a string comes back without quotes, and other values are written as JSON text, so the
// number 5 becomes "5". With ensure_ascii off, Thai text inside such values stays readable.
std::string as_text(const common::Json& v, const std::string& fallback) {
    if (v.is_null()) return fallback;
    if (v.is_string()) return v.get<std::string>();
    return common::dumps(v, {.ensure_ascii = false});
}

std::string member_text(const common::Json& obj, const char* key, const std::string& fallback) {
    auto it = obj.find(key);
    return it == obj.end() ? fallback : as_text(*it, fallback);
}

// The common shape of a failed analysis: domain "general", type "unknown", confidence 0.0. Each
// caller puts an "error" key in the metadata, and analyze relies on that key to tell a failed
// parse from a real result.
VisionResult failure(const std::string& provider, const std::string& description, common::Json metadata) {
    VisionResult r;
    r.provider = provider;
    r.domain = "general";
    r.classification = {{"type", "unknown"}, {"confidence", 0.0}};
    r.description = description;
    r.suggested_agent = "orchestrator";
    r.metadata = std::move(metadata);
    return r;
}

// Used for transport errors, HTTP statuses outside 2xx and replies with an unexpected envelope.
// The text is cut twice: 500 for the description people read, 1000 for the metadata kept for
// diagnosis.
VisionResult subprocess_error(const std::string& provider, const std::string& error_output) {
    return failure(provider, "ai_brain subprocess error: " + common::cp_prefix(error_output, 500),
                   {{"error", "subprocess_error"}, {"stderr", common::cp_prefix(error_output, 1000)}});
}

// Derived classes report the listed base they match: a std::filesystem::filesystem_error gives
// "runtime_error". A std::out_of_range, such as map::at throws, is none of the three and gives
// "exception".
std::string error_type_name(const std::exception& e) {
    if (dynamic_cast<const std::invalid_argument*>(&e)) return "invalid_argument";
    if (dynamic_cast<const std::bad_alloc*>(&e)) return "bad_alloc";
    if (dynamic_cast<const std::runtime_error*>(&e)) return "runtime_error";
    return "exception";
}

// The type comes from the extension alone, lower-cased first so that "SCAN.JPG" gives image/jpeg;
// the file's bytes are not examined.
std::string media_type(const std::filesystem::path& path, bool claude) {
    const std::string ext = common::lower(path.extension().string());
    if (ext == ".png") return "image/png";
    if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
    if (ext == ".gif") return "image/gif";
    if (ext == ".webp") return "image/webp";
    if (claude) {
        if (ext == ".bmp") return "image/bmp";
        if (ext == ".tiff" || ext == ".tif") return "image/tiff";
    }
    return "image/png";
}

// Binary mode keeps newline translation from altering image bytes on platforms that do it. The
// exception for an unreadable file is caught in analyze and becomes a failure result. An empty
// file gives an empty string.
std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The .env file's line wins over `setting`, the environment's value (or its declared default).
std::string base_url(const std::map<std::string, std::string>& env_file, const std::string& name,
                     const std::string& setting) {
    // An entry that is present but empty in the file counts as unset and falls through to the
    // setting. Trailing slashes are dropped because the callers append a path that starts with
    // one: "host//" becomes "host", then "host/v1/messages".
    std::string url;
    if (auto it = env_file.find(name); it != env_file.end() && !it->second.empty())
        url = it->second;
    else
        url = setting;
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

// Accepts a number or a string holding one, and gives a value from 0.0 to 1.0. A missing member,
// another JSON type or a string without a number leaves the middle value 0.5.
double confidence_of(const common::Json& data) {
    double c = 0.5;
    if (auto it = data.find("confidence"); it != data.end()) {
        if (it->is_number()) {
            c = it->get<double>();
        } else if (it->is_string()) {
            try {
                // std::stod reads a leading number and ignores what follows, so "0.9 (high)" gives
                // 0.9. It throws when there is no number or when the number is out of range, and
                // both cases end at 0.5.
                c = std::stod(it->get<std::string>());
            } catch (const std::exception&) {
                c = 0.5;
            }
        }
    }
    if (!(c >= 0.0)) c = 0.0;  // also catches NaN
    // The upper bound is applied last: 1.7 becomes 1.0, and so does an infinity parsed from a
    // string.
    return std::min(1.0, c);
}

// Hands a successful analysis to the interaction bridge as an instruction and output pair. It is a
// side effect only: exceptions are logged at debug level and dropped, so a failed capture does not
// cost the caller the finished result.
void capture_analysis(const VisionResult& r, const std::filesystem::path& image_path,
                      const std::optional<std::string>& hint, bool claude) {
    try {
        std::string instruction = "Analyze image: " + image_path.filename().string();
        if (hint && !hint->empty()) instruction += " (hint: " + *hint + ")";
        const std::string output =
            "Domain: " + r.domain +
            ", Type: " + as_text(r.classification.value("type", common::Json("unknown")), "unknown") +
            ", Confidence: " + whole_percent(r.confidence()) + ", Agent: " + r.suggested_agent +
            "\nDescription: " + r.description;
        CaptureOptions o;
        o.agent_id = r.suggested_agent;
        o.context = {{"image_path", image_path.string()},
                     {"domain_hint", hint ? common::Json(*hint) : common::Json()},
                     {"classification", r.classification},
                     {"entities", r.entities}};
        o.tags = claude ? std::vector<std::string>{"vision", "claude", "plovex-training", r.domain}
                        : std::vector<std::string>{"vision", "openai", "gpt4o", "plovex-training", r.domain};
        capture("vision_analysis", r.provider, instruction, output, o);
    } catch (const std::exception& e) {
        common::logger("tools.vision").debug("capture of a cloud analysis failed: {}", e.what());
    }
}

}  // namespace

// Turns the model's text into a result in three steps: remove a code fence, parse, then fill each
// field with a default where the reply lacks it. Bad JSON is reported as a failure result with
// "parse_error", not as an exception, so analyze can pass it straight on.
VisionResult parse_cloud_reply(const std::string& reply, const std::string& provider,
                               const std::string& label, const std::string& model,
                               const std::filesystem::path& image_path) {
    std::string text = common::strip(reply);
    // Fences are removed only when the reply opens with one. Then every line that starts with the
    // marker goes, including an opening line with a language tag, and the lines between are kept.
    // A reply with prose ahead of the fence reaches the parser unchanged and ends as a parse
    // error.
    if (text.rfind("```", 0) == 0) {
        std::vector<std::string> kept;
        for (const auto& line : common::split(text, "\n")) {
            if (common::strip(line).rfind("```", 0) != 0) kept.push_back(line);
        }
        text = common::strip(common::join(kept, "\n"));
    }
    // Two cases end in the same failure: text the parser rejects, and valid JSON that is not an
    // object, such as "[1]". The second must be stopped here because the code below looks up
    // members by key.
    common::Json data;
    std::string error;
    try {
        data = common::parse_json(text);
        if (!data.is_object()) error = "expected a JSON object";
    } catch (const std::exception& e) {
        error = e.what();
    }
    if (!error.empty()) {
        return failure(provider, "Failed to parse " + label + " response: " + error,
                       {{"error", "parse_error"}, {"raw_response", common::cp_prefix(reply, 500)}});
    }
    VisionResult r;
    r.provider = provider;
    const std::string domain = member_text(data, "domain", "general");
    // The domain is normalised before the agent is chosen, since the agent lookup below uses
    // r.domain and not the raw reply.
    r.domain = known_domain(domain) ? domain : "general";
    const double confidence = confidence_of(data);
    r.classification = {{"type", member_text(data, "image_type", "unknown")}, {"confidence", confidence}};
    r.description = member_text(data, "description", "");
    if (auto it = data.find("entities"); it != data.end() && it->is_array()) r.entities = *it;
    r.raw_text = "";
    const std::string agent = member_text(data, "suggested_agent", "");
    // An agent named by the model is taken as it stands, without a check against a list. Only a
    // missing or empty one falls back to the domain's default, so "chart" without an agent gives
    // "trader".
    r.suggested_agent = agent.empty() ? domain_default_agent(r.domain) : agent;
    r.suggested_action = member_text(data, "suggested_action", "");
    // A successful result must not have an "error" key here, because analyze reads that key as
    // failure and would skip the capture.
    r.metadata = {{"model", model}, {"image_path", image_path.string()}, {"via", "ai_brain_venv"}};
    return r;
}

std::string CloudVisionProvider::name() const {
    return vendor_ == Vendor::claude ? "cloud_claude" : "cloud_openai";
}

std::string CloudVisionProvider::model() const {
    return vendor_ == Vendor::claude ? "claude-sonnet-4-20250514" : "gpt-4o";
}

// Reads the settings file on each call, so a key added while the process runs is noticed without a
// restart. Only the file counts for the key; the environment is not consulted, unlike for the base
// address.
bool CloudVisionProvider::is_available() const {
    const auto env = read_ai_brain_env();
    auto it = env.find(vendor_ == Vendor::claude ? "ANTHROPIC_API_KEY" : "OPENAI_API_KEY");
    return it != env.end() && !it->second.empty();
}

// Checks the file and the key, sends one request, unwraps the vendor's envelope and leaves the
// inner JSON to parse_cloud_reply. Only the missing-file check stands outside the try block, so
// its exception reaches the caller while standard exceptions from the later steps become failure
// results.
VisionResult CloudVisionProvider::analyze(const std::filesystem::path& image_path,
                                          const std::optional<std::string>& domain_hint) const {
    std::error_code ec;
    // With the error_code overload, a lookup that itself fails returns false instead of throwing,
    // so it is reported as a missing image too.
    if (!std::filesystem::exists(image_path, ec))
        throw std::runtime_error("Image not found: " + image_path.string());
    const bool claude = vendor_ == Vendor::claude;
    const std::string provider = name();
    const std::string label = claude ? "Claude" : "GPT-4o";
    if (!is_available()) {
        return failure(provider,
                       (claude ? "Claude Vision API" : "GPT-4o Vision API") +
                           std::string(" not available (ai_brain venv or API key missing)"),
                       {{"error", "api_not_available"}});
    }
    VisionResult result;
    try {
        // The file is read a second time after is_available. Should the key have vanished in
        // between, at() throws and the handler below turns that into a failure result.
        const auto env = read_ai_brain_env();
        const std::string key = env.at(claude ? "ANTHROPIC_API_KEY" : "OPENAI_API_KEY");
        const std::string mime = media_type(image_path, claude);
        const std::string data = common::base64_encode(read_bytes(image_path));
        const std::string prompt = cloud_vision_prompt(domain_hint);
        common::Json body;
        std::string url;
        std::map<std::string, std::string> headers;
        if (claude) {
            url = base_url(env, "ANTHROPIC_BASE_URL", common::setting("ANTHROPIC_BASE_URL")) + "/v1/messages";
            headers = {{"x-api-key", key}, {"anthropic-version", "2023-06-01"}};
            // Brace depth decides the JSON shape: a list made up of string-keyed pairs becomes an
            // object, other lists become arrays. The extra level around the role makes "messages"
            // an array of one message, and "content" an array with the image first and the prompt
            // second.
            body = {{"model", model()},
                    {"max_tokens", 1024},
                    {"messages",
                     {{{"role", "user"},
                       {"content",
                        {{{"type", "image"},
                          {"source", {{"type", "base64"}, {"media_type", mime}, {"data", data}}}},
                         {{"type", "text"}, {"text", prompt}}}}}}}};
        } else {
            url = base_url(env, "OPENAI_BASE_URL", common::setting("OPENAI_BASE_URL")) + "/v1/chat/completions";
            headers = {{"Authorization", "Bearer " + key}};
            // Same message layout as the other branch, but the image travels as a data URL, with
            // the media type and the base64 text joined in one string, for example
            // "data:image/png;base64,...".
            body = {
                {"model", model()},
                {"max_tokens", 1024},
                {"messages",
                 {{{"role", "user"},
                   {"content",
                    {{{"type", "image_url"}, {"image_url", {{"url", "data:" + mime + ";base64," + data}}}},
                     {{"type", "text"}, {"text", prompt}}}}}}}};
        }
        const double timeout = common::setting_number("VELK_VISION_CLOUD_TIMEOUT_S");
        const auto resp =
            common::http_post_json(url, common::dumps(body, {.ensure_ascii = false}), timeout, headers);
        if (!resp.error.empty()) {
            // The error arrives as text, so a time-out is recognised by comparing it with
            // libcurl's own message for that code. This gives time-outs their own "timeout" error;
            // other transport errors go to subprocess_error.
            if (resp.error == common::curl::easy_strerror(CURLE_OPERATION_TIMEDOUT)) {
                return failure(provider, label + " Vision API timeout", {{"error", "timeout"}});
            }
            return subprocess_error(provider, resp.error);
        }
        if (resp.status < 200 || resp.status >= 300) {
            // An error body usually says more than the status, so it is preferred; with an empty
            // body the message becomes, for example, "HTTP status 503".
            return subprocess_error(
                provider, resp.body.empty() ? "HTTP status " + std::to_string(resp.status) : resp.body);
        }
        std::string reply;
        // This inner try keeps the response body in the report when the envelope has another
        // shape; the outer handler would give only the exception's text. A missing key, an empty
        // array or a non-text value all throw here. Only the first content block or first choice
        // is read.
        try {
            const auto envelope = common::parse_json(resp.body);
            reply = claude ? envelope.at("content").at(0).at("text").get<std::string>()
                           : envelope.at("choices").at(0).at("message").at("content").get<std::string>();
        } catch (const std::exception& e) {
            return subprocess_error(provider, std::string("unexpected reply from the vision API (") +
                                                  e.what() + "): " + resp.body);
        }
        result = parse_cloud_reply(reply, provider, label, model(), image_path);
        // Leaves before the capture below, so replies that could not be parsed are not recorded as
        // analyses.
        if (result.metadata.contains("error")) return result;
    } catch (const std::exception& e) {
        return failure(provider, std::string("Subprocess error: ") + e.what(),
                       {{"error", error_type_name(e)}});
    }
    capture_analysis(result, image_path, domain_hint, claude);
    return result;
}

}  // namespace tools
