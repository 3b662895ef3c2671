// The hearing sense: a transcript from the cloud transcription service, its language, the recording's size
// and a rough emotion of the words. No local transcription model is available on this node.

#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>

#include "common/http_client.h"
#include "common/log.h"
#include "common/random.h"
#include "common/settings.h"
#include "common/text.h"
#include "pipeline/brain/v2/hub/perception.h"

namespace pipeline::brain::v2::hub {
namespace {

constexpr const char* AUDIO_LOGGER = "cognara.v2.perception";

// English entries have to be lower case, because the transcript is lowered before the search.
constexpr std::string_view POSITIVE[] = {"ดีใจ", "สุข",   "ขอบคุณ", "เยี่ยม", "สนุก", "รัก",  "ชอบ",       "สบาย",
                                         "happy", "great", "thanks", "love",  "nice", "good", "wonderful"};
constexpr std::string_view NEGATIVE[] = {"เศร้า", "เสียใจ", "โกรธ",  "โมโห",       "กลัว",  "เบื่อ",    "เหนื่อย", "ปวด",
                                         "sad",  "angry", "upset", "frustrated", "tired", "worried", "afraid"};
constexpr std::string_view QUESTION[] = {"ทำไม", "อะไร", "อย่างไร", "ไหม", "หรือ", "เมื่อไหร่"};

template <std::size_t N>
int count_in(const std::string& text, const std::string_view (&words)[N]) {
    int n = 0;
    // Counts how many listed words occur, not how often: "good good" adds one. The search is by
    // substring, which Thai needs because it puts no spaces between words; it also finds "good"
    // inside "goodbye".
    for (std::string_view w : words) n += text.find(w) != std::string::npos ? 1 : 0;
    return n;
}

std::string language_name(const std::string& code) {
    if (code == "th") return "ไทย";
    if (code == "en") return "English";
    if (code == "ja") return "日本語";
    if (code == "zh") return "中文";
    if (code == "ko") return "한국어";
    // An unlisted code is passed through, so the language signal still has something to show.
    return code;
}

std::string strip_quotes(std::string v) {
    v = common::strip(v);
    // Removes one matching pair. Without the size test a lone quote would pass as its own closing
    // quote and vanish.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
    return v;
}

struct Transcript {
    std::string text;
    double duration = 0.0;
    std::string language;
};

// Builds a multipart form by hand, posts it and reads the JSON answer. No key, a failed status and
// an empty text all give nullopt; the caller also catches exceptions from here.
std::optional<Transcript> transcribe(const TranscriptionConfig& config, const std::filesystem::path& path,
                                     const std::string& language) {
    // Checked before the recording is opened, so without a key nothing is read or sent.
    if (!config.api_key || config.api_key->empty()) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // Random, so that the marker is very unlikely to occur in the recording's bytes, where it
    // would end the part early.
    const std::string boundary = "velk" + common::random_hex(12);
    std::string body;
    const auto field = [&](const std::string& name, const std::string& value) {
        // The format asks for CRLF line ends and an empty line between a part's header and its
        // value.
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
    };
    field("model", "whisper-1");
    field("response_format", "verbose_json");
    if (!language.empty()) field("language", language);
    // Only the extension of the path goes into the form, not the file's own name. The two dashes
    // after the last boundary close the form.
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"audio" +
            path.extension().string() + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes.str() +
            "\r\n--" + boundary + "--\r\n";
    common::HttpRequest request;
    request.method = "POST";
    request.url = config.url;
    request.body = std::move(body);
    request.timeout_s = config.timeout_s;
    request.headers["Authorization"] = "Bearer " + *config.api_key;
    // Has to carry the same boundary as the body, or the parts cannot be found.
    request.headers["Content-Type"] = "multipart/form-data; boundary=" + boundary;
    const common::HttpResponse r = common::http_request(request);
    if (!r.ok()) {
        common::logger(AUDIO_LOGGER).debug("Transcription failed: HTTP {} {}", r.status, r.error);
        return std::nullopt;
    }
    const common::Json j = common::parse_json(r.body);
    Transcript t;
    t.text = common::strip(j.value("text", ""));
    // A missing or non-numeric duration counts as 0.0 instead of failing the whole transcript.
    t.duration = j.contains("duration") && j["duration"].is_number() ? j["duration"].get<double>() : 0.0;
    t.language = j.value("language", language);
    // The service names languages in full; the signal keeps the short code when it can.
    if (t.language == "thai") t.language = "th";
    else if (t.language == "english") t.language = "en";
    // A blank text counts as no transcript at all, so the caller emits no empty speech signal and
    // no language signal either.
    if (t.text.empty()) return std::nullopt;
    return t;
}

double round1(double v) { return std::round(v * 10.0) / 10.0; }

std::string one_place(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

}  // namespace

TranscriptionConfig TranscriptionConfig::from_settings() {
    TranscriptionConfig c;
    c.url = common::setting("OPENAI_TRANSCRIPTION_URL");
    // A key from settings wins, and the file below is then not opened.
    if (auto key = common::setting("OPENAI_API_KEY"); !key.empty()) {
        c.api_key = key;
        return c;
    }
    std::ifstream in(common::home_dir() / "ai_brain" / ".env");
    // A missing file ends the loop at once and leaves the key unset, which turns transcription
    // off. The first line that starts with the name is used, and 15 is the length of
    // "OPENAI_API_KEY=".
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("OPENAI_API_KEY=")) {
            c.api_key = strip_quotes(line.substr(15));
            break;
        }
    return c;
}

common::Json transcript_emotion(const std::string& transcript) {
    const std::string t = common::lower(transcript);
    // The larger of the first two counts decides. The question words matter only when those two
    // are equal, zero included; with no question word either, the result is the empty object.
    const int pos = count_in(t, POSITIVE), neg = count_in(t, NEGATIVE), q = count_in(t, QUESTION);
    const auto emotion = [](const char* label, int count, const char* valence) {
        return common::Json{{"label", label},
                            {"confidence", std::min(0.5 + 0.1 * count, 0.9)},
                            {"valence", valence},
                            {"score", count}};
    };
    if (pos > neg && pos > 0) return emotion("เชิงบวก", pos, "positive");
    if (neg > pos) return emotion("เชิงลบ", neg, "negative");
    if (q > 0) return common::Json{{"label", "สงสัย/ถาม"}, {"confidence", 0.6}, {"valence", "neutral"}, {"score", q}};
    return common::Json::object();
}

AudioSense::AudioSense(TranscriptionConfig config) : config_(std::move(config)) {}

// A path takes precedence over bytes. The size signal is produced for any regular file; speech,
// language and emotion depend on a transcript.
std::vector<SensorySignal> AudioSense::perceive_audio(const std::string& audio_path,
                                                      const std::optional<std::string>& audio_bytes,
                                                      const std::string& language) {
    const auto started = std::chrono::steady_clock::now();
    std::filesystem::path path = audio_path;
    std::optional<std::filesystem::path> temporary;
    std::error_code ec;
    // The upload reads from a path, so bytes are first written to a file with a random name.
    if (audio_path.empty() && audio_bytes) {
        temporary = std::filesystem::temp_directory_path(ec) / ("velk-audio-" + common::random_hex(8) + ".wav");
        // The unnamed stream closes at the end of this statement, so the bytes are flushed before
        // the file is read back.
        std::ofstream(*temporary, std::ios::binary) << *audio_bytes;
        std::filesystem::permissions(*temporary, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::replace, ec);
        path = *temporary;
    }
    std::vector<SensorySignal> out;
    // A missing path or a directory gives an empty result, not an exception.
    if (!path.empty() && std::filesystem::is_regular_file(path, ec)) {
        const std::string source = audio_path.empty() ? "bytes" : audio_path;
        std::optional<Transcript> t;
        // A failed request leaves the transcript empty, and the facts about the file are still
        // reported.
        try {
            t = transcribe(config_, path, language);
        } catch (const std::exception& e) {
            common::logger(AUDIO_LOGGER).debug("Transcription error: {}", e.what());
        }
        const double now = perception_now();
        if (t) {
            out.push_back({SenseType::AUDIO, AudioFeatureType::SPEECH, t->text, 0.85,
                           common::Json{{"duration_sec", round1(t->duration)},
                                        {"word_count", common::split(t->text).size()}},
                           source, now});
            if (!t->language.empty())
                out.push_back({SenseType::AUDIO, AudioFeatureType::LANGUAGE, "ภาษา: " + language_name(t->language),
                               0.9, common::Json{{"language_code", t->language}}, source, now});
        }
        const double duration = t ? t->duration : 0.0;
        const auto size = std::filesystem::file_size(path, ec);
        // Whole kilobytes, rounded down: 4096 bytes show as 4KB and 10 bytes as 0KB. Without a
        // transcript the duration shows as 0.0.
        out.push_back({SenseType::AUDIO, "audio_meta",
                       "ไฟล์เสียง " + one_place(duration) + "s (" + std::to_string(size / 1024) + "KB)", 1.0,
                       common::Json{{"file_size", size}, {"duration_sec", round1(duration)}}, source, now});
        if (t) {
            const common::Json emotion = transcript_emotion(t->text);
            // An empty object has no label or confidence to read, so a neutral transcript adds no
            // emotion signal.
            if (!emotion.empty())
                out.push_back({SenseType::AUDIO, AudioFeatureType::EMOTION,
                               "อารมณ์: " + emotion["label"].get<std::string>(), emotion["confidence"].get<double>(),
                               emotion, source, now});
        }
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        common::logger(AUDIO_LOGGER).info("AudioSense: {} signals, {:.1f}ms", out.size(), ms);
    }
    // Reached after a failed transcription too, because the catch above keeps that exception from
    // leaving the method.
    if (temporary) std::filesystem::remove(*temporary, ec);
    return out;
}

}  // namespace pipeline::brain::v2::hub
