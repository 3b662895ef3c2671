/*
 * Holds the fixed name lists behind the dependency checks. The header has to be included here: its
 * extern declarations give these constexpr arrays external linkage, and without them other files
 * could not link against the tables.
 */
#include "pipeline/modules/audit/dependency_manager_tables.h"

namespace pipeline::modules::audit::tables {

// The size is repeated in the header. An array given fewer entries than its size would end in
// empty strings, and an empty string is contained in any licence text.
constexpr std::array<std::string_view, 5> RESTRICTIVE_LICENSES = {"AGPL-3.0", "SSPL-1.0", "EUPL-1.2", "GPL-3.0",
                                                                  "GPL-2.0"};

constexpr std::array<std::string_view, 5> DEPENDENCY_CHECKS = {"unused", "duplicates", "versions", "licenses",
                                                               "audit"};

constexpr std::array<std::string_view, 16> PYTHON_SKIP_DIRS = {
    ".claude", "archive", "output", "out", ".next", "coverage", "build", "projects",
    ".venv", "node_modules", "__pycache__", ".netlify", "dist", ".git", "venv", "data",
};

// The Python list without ".venv", "__pycache__" and "venv".
constexpr std::array<std::string_view, 13> SCRIPT_SKIP_DIRS = {
    ".claude", "archive", "output", "out", ".next", "coverage", "build",
    "projects", "node_modules", ".netlify", "dist", ".git", "data",
};

constexpr std::array<std::string_view, 4> SCRIPT_EXTENSIONS = {".js", ".tsx", ".ts", ".jsx"};

// Lets `import yaml` be matched with a requirement on pyyaml, which shares no usable name with it.
constexpr std::array<ModuleDistribution, 16> MODULE_DISTRIBUTIONS = {{
    {"PIL", "pillow"},
    {"yaml", "pyyaml"},
    {"cv2", "opencv-python"},
    {"sklearn", "scikit-learn"},
    {"bs4", "beautifulsoup4"},
    {"jwt", "pyjwt"},
    {"jose", "python-jose"},
    {"dotenv", "python-dotenv"},
    {"dateutil", "python-dateutil"},
    {"multipart", "python-multipart"},
    {"psycopg2", "psycopg2-binary"},
    {"magic", "python-magic"},
    {"docx", "python-docx"},
    {"serial", "pyserial"},
    {"Crypto", "pycryptodome"},
    {"google", "protobuf"},
}};

}  // namespace pipeline::modules::audit::tables
