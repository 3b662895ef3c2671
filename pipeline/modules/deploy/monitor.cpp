/*
 * Probes a service and its host through external commands, turns each probe into a CheckResult and
 * announces the failures. A run goes from start, which picks the checks and the loop interval, to
 * cycle, which first collects the results and then hands each failed one to send_alert, where the
 * channels are tried in turn. Each Monitor works on its own copy of the two default tables, so
 * overrides do not reach other monitors. stop and pause share stopped_, mu_ and cv_, which lets
 * another thread cut a wait short.
 */
#include "pipeline/modules/deploy/monitor.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "common/log.h"
#include "common/process.h"
#include "common/settings.h"
#include "common/text.h"
#include "pipeline/brain/memory/memory_tool.h"
#include "pipeline/modules/deploy/smtp_mail.h"

namespace pipeline::modules::deploy {

namespace fs = std::filesystem;

namespace {

// Accepts the text only if strtod consumes the whole of it: "0.123" gives 0.123, while "12abc", a
// lone sign or blank text gives nullopt. The checks rely on this to tell a reading from output
// they cannot interpret.
std::optional<double> parse_number(const std::string& text) {
    const std::string s = common::strip(text);
    if (s.empty()) return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (end != s.c_str() + s.size()) return std::nullopt;
    return v;
}

// A value in a curl config file: quoted, with its escapes, so any text stays one value.
std::string curl_config_quote(const std::string& s) {
    // A raw line break would end the option in the config file, so breaks are written as escapes.
    // The text built by alert_text holds three of them.
    std::string out = "\"";
    for (char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out += c;
        }
    }
    return out + "\"";
}

// A channel entry that names no setting yields the empty string, which send_line and send_email
// treat as a channel that is not configured.
std::string env_or_empty(const std::optional<common::TextSettingName>& name) {
    return name ? common::setting(*name) : std::string();
}

// Fixes the order in which checks run, whatever order the caller asked for, and drops names not
// listed here. Each name must also be a key in CHECKS and have its branch in cycle, which looks
// the entry up without testing for a miss.
const char* const CHECK_ORDER[] = {"health", "response_time", "error_rate", "disk_space"};

}  // namespace

std::string line_notify_url() {
    return common::setting("VELK_LINE_NOTIFY_URL");
}

// Built on the first call and deliberately left on the heap, so the reference stays valid even
// while other static objects are destroyed at exit. A vector keeps the order of insertion, which a
// map would replace by alphabetical order.
const std::vector<std::pair<std::string, CheckConfig>>& CHECKS() {
    static const auto* checks = [] {
        auto* c = new std::vector<std::pair<std::string, CheckConfig>>();
        CheckConfig health;
        health.endpoint = local_address(8080) + "/health";
        health.interval_seconds = 60;
        health.timeout_seconds = 10;
        health.retries = 3;
        CheckConfig response;
        response.endpoint = local_address(8080) + "/api/status";
        response.max_ms = 500;
        response.interval_seconds = 120;
        CheckConfig errors;
        errors.log_path = "/var/log/yarlo-api/error.log";
        errors.max_errors_per_minute = 10;
        errors.interval_seconds = 60;
        CheckConfig disk;
        disk.path = "/";
        disk.max_usage_percent = 85;
        disk.interval_seconds = 300;
        c->emplace_back("health", health);
        c->emplace_back("response_time", response);
        c->emplace_back("error_rate", errors);
        c->emplace_back("disk_space", disk);
        return c;
    }();
    return *checks;
}

// Built once, so the LINE address is read from the settings on the first call and a later change
// is not seen here. E-mail has neither host nor recipient by default: setting enabled alone is not
// enough, because send_email refuses to send without them.
const std::map<std::string, AlertChannelConfig>& ALERT_CHANNELS() {
    static const auto* channels = [] {
        auto* m = new std::map<std::string, AlertChannelConfig>();
        AlertChannelConfig line;
        line.enabled = true;
        line.token_env = common::TextSettingName("LINE_NOTIFY_TOKEN");
        line.api_url = line_notify_url();
        AlertChannelConfig email;
        email.enabled = false;
        email.smtp_port = 587;
        email.smtp_user_env = common::TextSettingName("SMTP_USER");
        email.smtp_pass_env = common::TextSettingName("SMTP_PASS");
        email.use_tls = true;
        email.subject_prefix = "[PLOVEX Alert]";
        AlertChannelConfig memory;
        memory.enabled = true;
        memory.source = "monitor";
        (*m)["line"] = line;
        (*m)["email"] = email;
        (*m)["memory"] = memory;
        return m;
    }();
    return *channels;
}

// One line per result, then the channels if an alert went out, then the verdict. Channel names
// repeat when several checks failed, as in "Alerts sent: memory, memory".
std::string MonitorReport::summary() const {
    std::string text = "=== Monitor Report ===";
    for (const CheckResult& r : results) {
        text += "\n  [" + std::string(r.passed ? "OK" : "ALERT") + "] " + r.check_type + ": " + r.message;
    }
    if (!alerts_sent.empty()) {
        std::string joined;
        for (const std::string& a : alerts_sent) joined += (joined.empty() ? "" : ", ") + a;
        text += "\n  Alerts sent: " + joined;
    }
    text += std::string("\n  Overall: ") + (all_healthy ? "HEALTHY" : "UNHEALTHY");
    return text;
}

// Starts from copies of the defaults and replaces entries whole, without merging fields: passing
// {"memory", {}} turns that channel off, since enabled is false in a fresh AlertChannelConfig.
Monitor::Monitor(fs::path project_path, const std::map<std::string, CheckConfig>& checks,
                 const std::map<std::string, AlertChannelConfig>& alert_channels, Sleeper sleeper)
    : project_(std::move(project_path)), checks_(CHECKS()), channels_(ALERT_CHANNELS()), sleeper_(std::move(sleeper)) {
    // Uses the member, because the parameter has already been moved from.
    common::note_project_folder(project_);
    // Walks the defaults rather than the argument, so an unknown check name is ignored and the
    // four known entries stay present, as cycle requires.
    for (auto& [name, cfg] : checks_) {
        if (const auto it = checks.find(name); it != checks.end()) cfg = it->second;
    }
    for (const auto& [name, cfg] : alert_channels) channels_[name] = cfg;
}

// The flag is set under mu_ so that it cannot change between the test of the predicate in pause
// and the moment the wait begins; otherwise the notification could be missed and the pause would
// run its full length.
void Monitor::stop() {
    {
        std::lock_guard lock(mu_);
        stopped_ = true;
    }
    cv_.notify_all();
}

// With a sleeper the wait is left to it entirely, without holding mu_, so the sleeper itself may
// call stop. Without one, stop ends the wait early, and once stopped_ is set further pauses return
// at once. The retries of check_health wait here too.
void Monitor::pause(double seconds) const {
    if (sleeper_) {
        sleeper_(seconds);
        return;
    }
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return stopped_.load(); });
}

// Without checks all four names are taken; an empty list or one of unknown names selects none, and
// the report is then empty and healthy. A single run returns its report after one cycle, whatever
// stopped_ says.
MonitorReport Monitor::start(std::optional<std::vector<std::string>> checks, bool continuous, int max_iterations) {
    std::vector<std::string> names;
    for (const char* name : CHECK_ORDER) {
        if (!checks || std::find(checks->begin(), checks->end(), name) != checks->end()) names.push_back(name);
    }
    // Clears the mark of an earlier stop so that the same monitor can run again; a stop made
    // before this point has no effect on the new run.
    stopped_ = false;
    // The loop has one common interval, the smallest among the selected checks, and runs them
    // together in each cycle. With disk_space at 300 and health at 60 the pause is 60 seconds, so
    // the disk is read every cycle as well.
    double interval = 0;
    bool first = true;
    for (const auto& [name, cfg] : checks_) {
        if (std::find(names.begin(), names.end(), name) == names.end()) continue;
        const double each = cfg.interval_seconds.value_or(60);
        interval = first ? each : std::min(interval, each);
        first = false;
    }
    // No check was selected, so the pause still needs a length; zero would make a continuous run
    // spin.
    if (first) interval = 60;
    int count = 0;
    while (true) {
        MonitorReport report = cycle(names);
        if (!continuous) return report;
        ++count;
        // Tested before the pause, so three iterations make two pauses and the last report comes
        // back without delay. A limit of 0 or less means no limit.
        if (max_iterations > 0 && count >= max_iterations) return report;
        // Looked at on both sides of the pause: here to skip the wait when stop came during the
        // cycle, below to avoid another cycle when it came during the wait. The empty report has
        // all_healthy true, so a caller recognises it by its missing results.
        if (stopped_) return {};
        pause(interval);
        if (stopped_) return {};
    }
}

// The results are gathered before the first alert goes out, so a slow channel does not delay the
// remaining checks. A check that keeps failing is announced again in each cycle, as no state is
// kept between cycles.
MonitorReport Monitor::cycle(const std::vector<std::string>& names) const {
    MonitorReport report;
    for (const std::string& name : names) {
        const auto it = std::find_if(checks_.begin(), checks_.end(), [&](const auto& c) { return c.first == name; });
        if (name == "health") report.results.push_back(check_health(it->second));
        else if (name == "response_time") report.results.push_back(check_response_time(it->second));
        else if (name == "error_rate") report.results.push_back(check_error_rate(it->second));
        else report.results.push_back(check_disk_space(it->second));
    }
    for (const CheckResult& r : report.results) {
        if (r.passed) continue;
        report.all_healthy = false;
        for (std::string& channel : send_alert(r)) report.alerts_sent.push_back(std::move(channel));
    }
    return report;
}

// Here retries is the total number of attempts, not the number after the first: 3 gives at most
// three requests with two pauses between them. With 0 no request is made and the check fails. The
// first 2xx status ends the loop.
CheckResult Monitor::check_health(const CheckConfig& cfg) const {
    CheckResult r;
    r.check_type = "health";
    r.target = cfg.endpoint;
    for (int attempt = 0; attempt < cfg.retries; ++attempt) {
        // The wait for a service still starting follows the pause scale; the cycle interval above does not.
        if (attempt > 0) pause(sleeper_ ? 2.0 : 2.0 * pause_scale());
        const auto status = curl_status(cfg.endpoint, cfg.timeout_seconds);
        if (status && *status >= 200 && *status <= 299) {
            r.passed = true;
            r.value = *status;
            r.message = "Health check passed (HTTP " + std::to_string(*status) + ")";
            r.timestamp = iso_utc_now();
            return r;
        }
    }
    r.message = "Health check failed after " + std::to_string(cfg.retries) + " retries";
    r.timestamp = iso_utc_now();
    return r;
}

// curl discards the body and prints the total time in seconds, which is converted: 0.123 becomes
// 123 ms, and a time equal to max_ms still passes. A run without a usable number leaves passed
// false, so an unreachable endpoint raises an alert.
CheckResult Monitor::check_response_time(const CheckConfig& cfg) const {
    CheckResult r;
    r.check_type = "response_time";
    r.target = cfg.endpoint;
    r.threshold = cfg.max_ms;
    r.unit = "ms";
    common::ProcessOptions options;
    // Longer than the 10 seconds given to curl, so that curl normally gives up by itself before
    // the process is ended from outside.
    options.timeout_s = 15;
    options.max_output = 4096;
    const common::ProcessResult run =
        common::run(common::Sandbox::own, {"curl", "-s", "-o", "/dev/null", "-w", "%{time_total}", "--max-time", "10", cfg.endpoint}, options);
    const auto seconds = run.ok() ? parse_number(run.out) : std::nullopt;
    if (!seconds) {
        r.message = "Could not measure response time";
    } else {
        r.value = *seconds * 1000;
        r.passed = r.value <= r.threshold;
        r.message = "Response time: " + fixed_text(r.value, 0) + "ms (max: " + fixed_text(cfg.max_ms, 0) + "ms)";
    }
    r.timestamp = iso_utc_now();
    return r;
}

// Counts matching lines among the last 100 of the log and passes up to and including the limit:
// with a limit of 10, ten lines pass and twelve fail. A log that is missing or cannot be read
// passes, with a message saying so.
CheckResult Monitor::check_error_rate(const CheckConfig& cfg) const {
    CheckResult r;
    r.check_type = "error_rate";
    r.target = cfg.log_path;
    r.threshold = cfg.max_errors_per_minute;
    r.unit = "errors/min";
    r.timestamp = iso_utc_now();
    std::error_code ec;
    if (!fs::exists(cfg.log_path, ec)) {
        r.passed = true;
        r.message = "Log file not found: " + cfg.log_path + " (assuming no errors)";
        return r;
    }
    // A project's own log is read in the project form; a system log by the system's own tail.
    const bool project_log = common::project_folder_of(cfg.log_path, project_).has_value();
    const CommandRun tail = run_command({"tail", "-n", "100", cfg.log_path}, project_log ? project_ : fs::path(),
                                        SHORT_COMMAND_TIMEOUT, project_log ? common::Sandbox::project : common::Sandbox::own,
                                        timed_out_text(SHORT_COMMAND_TIMEOUT));
    if (!tail.ok) {
        r.passed = true;
        r.message = "Could not read log file";
        return r;
    }
    int count = 0;
    std::istringstream in(tail.out);
    for (std::string line; std::getline(in, line);) {
        // Upper-cases ASCII letters by hand, independent of the locale, so "Error" and "error"
        // match too. A line holding both words counts once.
        std::transform(line.begin(), line.end(), line.begin(),
                       [](unsigned char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : static_cast<char>(c); });
        if (line.find("ERROR") != std::string::npos || line.find("EXCEPTION") != std::string::npos) ++count;
    }
    r.value = count;
    r.passed = count <= cfg.max_errors_per_minute;
    r.message = "Error rate: " + std::to_string(count) + " errors (max: " + std::to_string(cfg.max_errors_per_minute) +
                "/min)";
    return r;
}

// The result starts as passed with a "could not check" message, and each early return keeps it
// that way: an unreadable figure raises no alert.
CheckResult Monitor::check_disk_space(const CheckConfig& cfg) const {
    CheckResult r;
    r.check_type = "disk_space";
    r.target = cfg.path;
    r.threshold = cfg.max_usage_percent;
    r.unit = "%";
    r.timestamp = iso_utc_now();
    r.passed = true;
    r.message = "Could not check disk space";
    const bool project_path = common::project_folder_of(cfg.path, project_).has_value();
    const CommandRun df = run_command({"df", "-h", cfg.path}, project_path ? project_ : fs::path(), SHORT_COMMAND_TIMEOUT,
                                      project_path ? common::Sandbox::project : common::Sandbox::own,
                                      timed_out_text(SHORT_COMMAND_TIMEOUT));
    if (!df.ok) return r;
    std::istringstream in(df.out);
    std::string line;
    // The header must be skipped, because its "Use%" also ends in a percent sign and would be
    // taken for the reading.
    std::getline(in, line);
    if (!std::getline(in, line)) return r;
    std::istringstream fields(line);
    for (std::string field; fields >> field;) {
        // Looks for the first field ending in a percent sign instead of a fixed column. From
        // "/dev/x 9G 1G 90% /" it takes "90%", parses 90 and fails it against a limit of 85;
        // exactly 85 passes.
        if (field.size() < 2 || field.back() != '%') continue;
        const auto usage = parse_number(field.substr(0, field.size() - 1));
        if (!usage) return r;
        r.value = *usage;
        r.passed = *usage <= cfg.max_usage_percent;
        r.message = "Disk usage: " + fixed_text(*usage, 1) + "% (max: " +
                    fixed_text(cfg.max_usage_percent, 0) + "%)";
        return r;
    }
    return r;
}

std::string Monitor::alert_text(const CheckResult& result) {
    return "[ALERT] " + result.check_type + " check failed\nTarget: " + result.target + "\nMessage: " +
           result.message + "\nTime: " + result.timestamp;
}

// The channels are independent: one that fails does not keep the next from being tried. Each
// condition tests enabled before the send, so a disabled channel does no work, and the returned
// list names just those that accepted the alert.
std::vector<std::string> Monitor::send_alert(const CheckResult& result) const {
    std::vector<std::string> sent;
    const std::string text = alert_text(result);
    if (const auto it = channels_.find("line"); it != channels_.end() && it->second.enabled &&
                                                 send_line(it->second, text)) {
        sent.push_back("line");
    }
    if (const auto it = channels_.find("email"); it != channels_.end() && it->second.enabled &&
                                                  send_email(it->second, result, text)) {
        sent.push_back("email");
    }
    if (const auto it = channels_.find("memory"); it != channels_.end() && it->second.enabled &&
                                                   pipeline::brain::memory::MemoryTool(SHORT_COMMAND_TIMEOUT)
                                                       .addsrc(it->second.source, text)) {
        sent.push_back("memory");
    }
    return sent;
}

// A missing token returns false without a warning, as the channel is simply not set up; a refused
// or failed request is logged. data-urlencode makes the request a POST and encodes what follows
// "message=", so "&" or "=" in the text cannot split the form field.
bool Monitor::send_line(const AlertChannelConfig& cfg, const std::string& text) const {
    const std::string token = env_or_empty(cfg.token_env);
    if (token.empty()) return false;
    // The token and the message go to curl on its standard input, never on its argument vector, which any
    // user of the machine can read from the process list.
    const std::string config = "url = " + curl_config_quote(cfg.api_url) + "\nheader = " +
                               curl_config_quote("Authorization: Bearer " + token) + "\ndata-urlencode = " +
                               curl_config_quote("message=" + text) + "\n";
    common::ProcessOptions options;
    // The "-K -" arguments below make curl read its configuration from this input.
    options.stdin_data = config;
    options.timeout_s = 30;
    options.max_output = 65536;
    const common::ProcessResult run =
        common::run(common::Sandbox::own, {"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "20", "-K", "-"}, options);
    // curl exits 0 on any answer; only a 2xx status means the service took the alert.
    const std::string status = common::strip(run.out);
    if (run.ok() && status.size() == 3 && status[0] == '2' && std::isdigit(static_cast<unsigned char>(status[1])) &&
        std::isdigit(static_cast<unsigned char>(status[2]))) {
        return true;
    }
    common::logger("monitor").warn("LINE alert not sent: HTTP {}", status.empty() ? "000" : status);
    return false;
}

// Host, user, password and recipient are all required; if one is empty the method returns false
// without a warning. A delivery that was tried and failed is logged with the error from
// send_smtp_mail.
bool Monitor::send_email(const AlertChannelConfig& cfg, const CheckResult& result, const std::string& text) const {
    const std::string user = env_or_empty(cfg.smtp_user_env);
    const std::string password = env_or_empty(cfg.smtp_pass_env);
    if (cfg.smtp_host.empty() || user.empty() || password.empty() || cfg.to.empty()) return false;
    SmtpMail mail;
    mail.host = cfg.smtp_host;
    mail.port = cfg.smtp_port;
    mail.use_tls = cfg.use_tls;
    mail.user = user;
    mail.password = password;
    mail.from = cfg.from_addr.empty() ? user : cfg.from_addr;
    mail.to = cfg.to;
    mail.subject = cfg.subject_prefix + " " + result.check_type + " FAILED";
    mail.body = text;
    std::string error;
    if (send_smtp_mail(mail, &error)) return true;
    common::logger("monitor").warn("E-mail alert not sent: {}", error);
    return false;
}

}  // namespace pipeline::modules::deploy
