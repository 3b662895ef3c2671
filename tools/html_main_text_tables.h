#pragma once
// Literal vocabulary of the main-text extractor: which elements are dropped, which break lines, and the
// class and id words that mark page furniture.

#include <array>
#include <string_view>

namespace tools::html_tables {

// Elements whose whole subtree is page furniture, code or form controls.
extern const std::array<std::string_view, 23> DROPPED_ELEMENTS;
// Elements that start and end a line of text.
extern const std::array<std::string_view, 36> BLOCK_ELEMENTS;
// ARIA roles of navigation, banners, side panels and dialogs.
extern const std::array<std::string_view, 9> DROPPED_ROLES;
// Words of a class or id that mark a readers' comment section: always dropped.
extern const std::array<std::string_view, 4> COMMENT_WORDS;
// Words of a class or id that mark menus, adverts, sharing bars and the like.
extern const std::array<std::string_view, 32> FURNITURE_WORDS;
// Words of a class or id that mark the article itself; they outweigh furniture words on the same element.
extern const std::array<std::string_view, 4> CONTENT_WORDS;

}  // namespace tools::html_tables
