#pragma once
// Test-only helpers: git in a test's repository, and stand-ins for the outside programs a stage drives (pip, pytest, alembic, sudo, ...), written
// into a temporary bin folder put first on PATH. Each call appends "{name} {folder}" to a log, the folder
// relative to a project, so a test can read where every command ran. Header-only; include from tests only.

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/fs.h"
#include "common/process.h"
#include "common/process_git.h"
#include "common/test_support.h"

namespace pipeline::modules::deploy::testing {

// `git {args}` in `dir`, its output captured.
inline common::ProcessResult run_git(const std::filesystem::path& dir, const std::vector<std::string>& args) {
    return common::run_git(common::Sandbox::own, dir, args);
}

class WhereStandIns {
  public:
    // Writes the stand-ins into `root`/stand-in-bin and puts that folder first on PATH for `root`'s life.
    WhereStandIns(common::testing::TempRoot& root, const std::vector<std::string>& names)
        : bin_(root.path() / "stand-in-bin"), log_(root.path() / "where.log") {
        std::filesystem::create_directories(bin_);
        for (const std::string& name : names) {
            const std::filesystem::path file = bin_ / name;
            std::ofstream(file) << "#!/bin/sh\nprintf '%s %s\\n' '" << name << "' \"$PWD\" >> '" << log_.string()
                                << "'\nexit 0\n";
            ::chmod(file.c_str(), 0755);
        }
        const char* path = std::getenv("PATH");
        root.set("PATH", bin_.string() + ":" + (path ? path : "/usr/bin:/bin"));
        // The interpreter that makes the backend's virtual environment: the environment's python logs a
        // module it runs (`python -m pip`) under the module's name, so a stand-in pip is seen as "pip".
        const std::filesystem::path python = bin_ / "python3-venv-maker";
        std::ofstream(python) << R"(#!/bin/sh
for last; do :; done
mkdir -p "$last/bin"
cat > "$last/bin/python" <<'PY'
#!/bin/sh
name=python; if [ "$1" = -m ]; then name=$2; fi
printf '%s %s\n' "$name" "$PWD" >> ')" << log_.string() << R"('
exit 0
PY
chmod 755 "$last/bin/python"
)";
        ::chmod(python.c_str(), 0755);
        root.set("VELK_PYTHON3", python.string());
    }

    // The calls so far, each "{name} {folder relative to project}" ("." for the project itself).
    std::vector<std::string> calls(const std::filesystem::path& project) const {
        std::vector<std::string> out;
        std::istringstream in(common::read_text(log_).value_or(""));
        const std::filesystem::path base = std::filesystem::weakly_canonical(project);
        for (std::string line; std::getline(in, line);) {
            const std::size_t blank = line.find(' ');
            const std::filesystem::path where = std::filesystem::weakly_canonical(line.substr(blank + 1));
            out.push_back(line.substr(0, blank) + " " + where.lexically_relative(base).string());
        }
        return out;
    }
    void clear() const { std::filesystem::remove(log_); }

  private:
    std::filesystem::path bin_;
    std::filesystem::path log_;
};

}  // namespace pipeline::modules::deploy::testing
