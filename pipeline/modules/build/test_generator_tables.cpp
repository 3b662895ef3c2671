#include "pipeline/modules/build/test_generator_internal.h"

namespace pipeline::modules::build::test_detail {

constexpr std::array<std::string_view, 18> UNTESTED_CODE_KINDS = {
    ".vue", ".svelte", ".go",  ".rs", ".rb", ".php",  ".java", ".kt",   ".swift",
    ".c",   ".cc",     ".cpp", ".cs", ".sh", ".bash", ".lua",  ".dart", ".scala",
};

}  // namespace pipeline::modules::build::test_detail
