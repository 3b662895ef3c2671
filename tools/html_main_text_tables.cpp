/*
 * Holds the word lists that the main-text extractor matches against element names, ARIA roles and
 * class or id words. Each list is a constexpr array local to this file plus a const copy under the
 * name the header declares extern. Both steps are constant expressions, so the public arrays are
 * filled before any run-time initialiser and other static objects may read them.
 */
#include "tools/html_main_text_tables.h"

namespace tools::html_tables {

// The length must agree here, in the definition below and in the header. A number larger than the
// list still compiles and leaves empty names at the end.
constexpr std::array<std::string_view, 23> DROPPED_ELEMENTS_DATA = {
    "script", "style",  "noscript", "template", "nav",    "header",   "footer", "aside",
    "form",   "iframe", "svg",      "math",     "canvas", "button",   "select", "textarea",
    "input",  "object", "embed",    "dialog",   "head",   "frameset", "label",
};
const std::array<std::string_view, 23> DROPPED_ELEMENTS = DROPPED_ELEMENTS_DATA;

// Rows and cells (tr, td, th) are not listed: the page test expects a whole row on one line, its
// cells joined by a bar.
constexpr std::array<std::string_view, 36> BLOCK_ELEMENTS_DATA = {
    "html",   "body", "p",          "div",     "section", "article", "main",       "h1",      "h2",
    "h3",     "h4",   "h5",         "h6",      "li",      "ul",      "ol",         "dl",      "dt",
    "dd",     "pre",  "blockquote", "table",   "thead",   "tbody",   "tfoot",      "caption", "address",
    "center", "hr",   "fieldset",   "details", "summary", "figure",  "figcaption", "hgroup",  "menu",
};
const std::array<std::string_view, 36> BLOCK_ELEMENTS = BLOCK_ELEMENTS_DATA;

constexpr std::array<std::string_view, 9> DROPPED_ROLES_DATA = {
    "navigation", "banner",      "contentinfo", "complementary", "search",
    "dialog",     "alertdialog", "menu",        "menubar",
};
const std::array<std::string_view, 9> DROPPED_ROLES = DROPPED_ROLES_DATA;

constexpr std::array<std::string_view, 4> COMMENT_WORDS_DATA = {"comment", "comments", "disqus", "replies"};
const std::array<std::string_view, 4> COMMENT_WORDS = COMMENT_WORDS_DATA;

// Singular and plural forms, such as ad and ads, are separate entries.
constexpr std::array<std::string_view, 32> FURNITURE_WORDS_DATA = {
    "sidebar",       "breadcrumb", "breadcrumbs", "cookie",  "cookies",   "consent",    "gdpr",  "advert",
    "advertisement", "ads",        "ad",          "sponsor", "sponsored", "promo",      "share", "sharing",
    "social",        "newsletter", "subscribe",   "related", "popup",     "modal",      "menu",  "navbar",
    "nav",           "navigation", "footer",      "header",  "masthead",  "pagination", "pager", "skiplink",
};
const std::array<std::string_view, 32> FURNITURE_WORDS = FURNITURE_WORDS_DATA;

constexpr std::array<std::string_view, 4> CONTENT_WORDS_DATA = {"article", "content", "main", "story"};
const std::array<std::string_view, 4> CONTENT_WORDS = CONTENT_WORDS_DATA;

}  // namespace tools::html_tables
