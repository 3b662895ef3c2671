#pragma once
// The auditor's tables: folders its statistics skip and the languages it names by extension.

#include <array>
#include <string_view>

namespace pipeline::modules::audit::tables {

struct ExtensionLanguage {
    std::string_view extension;
    std::string_view language;
};

extern const std::array<std::string_view, 24> AUDIT_SKIP_DIRS;
extern const std::array<ExtensionLanguage, 5> AUDIT_EXT_MAP;

}  // namespace pipeline::modules::audit::tables
