/*
 * Adds the two fixed Python modules to a generated project, leaving alone those already there. One
 * target folder is chosen for both, then each module is handled by itself, so a refusal of one
 * does not stop the other.
 */
#include "pipeline/runner/safety_modules.h"

#include <spdlog/spdlog.h>

#include "common/fs.h"
#include "common/log.h"
#include "common/project_file.h"

namespace pipeline::runner {

namespace fs = std::filesystem;

std::vector<std::string> inject_safety_files(const fs::path& project_dir) {
    auto& log = common::logger("pipeline.safety_templates");
    fs::path target = project_dir;
    // The error code keeps a missing or unreadable folder from throwing; it just counts as no
    // match.
    std::error_code ec;
    for (const char* sub : {"src", "app", "lib"}) {
        if (fs::is_directory(project_dir / sub, ec)) {
            target = project_dir / sub;
            break;
        }
    }
    std::vector<std::string> created;
    const std::pair<const char*, std::string_view> modules[] = {{"ai_safety.py", AI_SAFETY_PY},
                                                                {"checkpoint.py", CHECKPOINT_PY}};
    for (const auto& [name, text] : modules) {
        const fs::path file = target / name;
        // The project is model-written: a src/ linked out of it is refused, never written through.
        try {
            // False means the file was already there, so it is left out of the answer, which lists
            // only new files.
            if (!common::create_project_file(project_dir, file, text)) continue;
        } catch (const std::runtime_error& e) {
            log.warn("Not injected: {}", e.what());
            continue;
        }
        const std::string rel = fs::relative(file, project_dir).generic_string();
        log.info("Injected: {}", rel);
        created.push_back(rel);
    }
    return created;
}

}  // namespace pipeline::runner
