/*
 * Defines the table of extensions, leading dot included, that get no test; the header's extern
 * declaration gives this constexpr array its external linkage.
 */
#include "pipeline/modules/build/test_generator_internal.h"

namespace pipeline::modules::build::test_detail {

constexpr std::array<std::string_view, 28> NOT_CODE_KINDS = {
    ".sql", ".css",  ".scss", ".sass", ".less", ".json", ".md",   ".txt", ".rst", ".html",
    ".htm", ".yaml", ".yml",  ".toml", ".ini",  ".cfg",  ".conf", ".env", ".csv", ".xml",
    ".svg", ".png",  ".jpg",  ".jpeg", ".gif",  ".ico",  ".lock", ".pyi",
};

}  // namespace pipeline::modules::build::test_detail
