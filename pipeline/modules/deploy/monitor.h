#pragma once
// The monitor checks a running service once or in a loop: the health endpoint answers with a success status,
// the API answers fast enough, the error log is quiet and the disk is not too full. Each failed check is
// announced through the alert channels: LINE Notify, e-mail over SMTP (off by default) and the memory program.
// Tokens and passwords come only from the environment. `start` blocks; `stop` may be called from any thread.
// The pause between health probe attempts follows VELK_DEPLOY_PAUSE_SCALE (see support.h).

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/settings_registry.h"
#include "pipeline/modules/deploy/support.h"

namespace pipeline::modules::deploy {

struct CheckResult {
    std::string check_type;
    std::string target;  // the address, path or log file examined
    bool passed = false;
    double value = 0.0;
    double threshold = 0.0;
    std::string unit;
    std::string message;
    std::string timestamp;  // ISO-8601 in UTC
};

struct MonitorReport {
    std::vector<CheckResult> results;
    std::vector<std::string> alerts_sent;  // one channel name per successful announcement
    bool all_healthy = true;
    std::string summary() const;
};

// One check's settings; each check uses its own subset.
struct CheckConfig {
    std::string endpoint;                 // health, response_time
    std::optional<double> interval_seconds;
    double timeout_seconds = 10;          // health
    int retries = 3;                      // health
    double max_ms = 500;                  // response_time
    std::string log_path;                 // error_rate
    int max_errors_per_minute = 10;       // error_rate
    std::string path;                     // disk_space
    double max_usage_percent = 85;        // disk_space
};

// One alert channel's settings; each channel uses its own subset.
struct AlertChannelConfig {
    bool enabled = false;
    std::optional<common::TextSettingName> token_env;  // line: the variable holding the access token
    std::string api_url;        // line: the notify address
    std::string smtp_host;      // email
    long smtp_port = 587;
    std::optional<common::TextSettingName> smtp_user_env;
    std::optional<common::TextSettingName> smtp_pass_env;
    bool use_tls = true;
    std::string to;
    std::string from_addr;      // the SMTP user when empty
    std::string subject_prefix;
    std::string source;         // memory
};

// The LINE Notify address: VELK_LINE_NOTIFY_URL, default the service's public address.
std::string line_notify_url();

// health, response_time, error_rate, disk_space, in this order.
const std::vector<std::pair<std::string, CheckConfig>>& CHECKS();
// line, email, memory.
const std::map<std::string, AlertChannelConfig>& ALERT_CHANNELS();

class Monitor {
  public:
    // The maps replace whole entries of CHECKS and ALERT_CHANNELS for this monitor only.
    explicit Monitor(std::filesystem::path project_path, const std::map<std::string, CheckConfig>& checks = {},
                     const std::map<std::string, AlertChannelConfig>& alert_channels = {}, Sleeper sleeper = {});

    // `checks` names the checks to run (default all four; other names are ignored). Answers the report of the
    // last cycle; a continuous run ended by `stop` answers an empty report.
    MonitorReport start(std::optional<std::vector<std::string>> checks = std::nullopt, bool continuous = false,
                        int max_iterations = 0);
    // Ends a continuous run after its current cycle or pause.
    void stop();

    // The text announced for a failed result.
    static std::string alert_text(const CheckResult& result);

  private:
    MonitorReport cycle(const std::vector<std::string>& names) const;
    CheckResult check_health(const CheckConfig& cfg) const;
    CheckResult check_response_time(const CheckConfig& cfg) const;
    CheckResult check_error_rate(const CheckConfig& cfg) const;
    CheckResult check_disk_space(const CheckConfig& cfg) const;
    std::vector<std::string> send_alert(const CheckResult& result) const;
    bool send_line(const AlertChannelConfig& cfg, const std::string& text) const;
    bool send_email(const AlertChannelConfig& cfg, const CheckResult& result, const std::string& text) const;
    void pause(double seconds) const;

    std::filesystem::path project_;
    std::vector<std::pair<std::string, CheckConfig>> checks_;
    std::map<std::string, AlertChannelConfig> channels_;
    Sleeper sleeper_;  // empty: wait on cv_ so that stop() wakes the pause
    std::atomic<bool> stopped_{false};
    mutable std::mutex mu_;  // guards the pause's wait on cv_
    mutable std::condition_variable cv_;
};

}  // namespace pipeline::modules::deploy
