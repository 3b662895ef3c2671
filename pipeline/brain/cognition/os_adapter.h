#pragma once
// The OS adapter: reads and searches files, lists folders, processes, system figures, companion services and
// logs, and runs commands, inside a sandbox of allowed folders, writing every action to an audit log kept in
// memory for the life of the adapter. No operation throws: a failure is a map with the one key `error`.
// Writing files and running commands need `write_enabled`; a command is split shell-style and run as an
// argument vector (no pipes, redirections or expansion). One caller at a time; the audit log is not guarded.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "pipeline/brain/cognition/adapters.h"

namespace pipeline::brain::cognition {

class OSAdapter : public BaseAdapter {
  public:
    // Roots: ~/yarlo-data, ~/ai_brain and /tmp.
    static std::vector<std::filesystem::path> default_allowed_paths();
    static const std::vector<std::string>& blocked_commands();

    explicit OSAdapter(bool write_enabled = false);
    OSAdapter(bool write_enabled, std::vector<std::filesystem::path> allowed_paths);

    std::string name() const override { return "os_adapter"; }
    NeuralSignal receive(const common::Json& input) override;  // a need with the input's text
    common::Json send(const NeuralSignal& signal) override;     // {content, metadata}
    bool is_available() override { return true; }

    common::Json read_file(const std::string& path, int max_lines = 200);
    common::Json write_file(const std::string& path, const std::string& content);
    common::Json find_files(const std::string& directory, const std::string& pattern = "*", int max_results = 50);
    common::Json list_dir(const std::string& path);
    common::Json list_processes(const std::optional<std::string>& filter_name = std::nullopt);
    common::Json system_info();
    common::Json service_status(const std::optional<std::string>& service_name = std::nullopt);
    common::Json read_logs(const std::string& log_name = "api", int lines = 50);
    common::Json run_command(const std::string& cmd, double timeout = 30);
    common::Json get_audit_log(std::size_t limit = 50) const;

    // The resolved path when it equals or lies inside an allowed root, by whole components.
    std::optional<std::filesystem::path> sandboxed(const std::string& path) const;
    bool write_enabled() const { return write_enabled_; }

  private:
    void audit(const std::string& action, common::Json details, const std::string& subject);
    common::Json not_allowed(const std::string& path) const;

    bool write_enabled_;
    std::vector<std::filesystem::path> roots_;
    common::Json audit_log_ = common::Json::array();
};

}  // namespace pipeline::brain::cognition
