#pragma once
// Main text of a web page: the article without menus, headers, footers, side panels, forms, scripts,
// comments (markup comments and readers' comment sections) and link lists, tables kept one row per line.
// Favours precision: the densest block of running text wins, with the sibling blocks that belong to it.
// Pure functions, safe to call from any thread.

#include <string>
#include <string_view>

namespace tools {

struct MainText {
    std::string title;  // the page's og:title, else its <title>, else its first <h1>; may be empty
    std::string text;   // one block of text (paragraph, heading, list item, table row) per line; valid UTF-8
};

// `charset` is the one the HTTP answer announced ("" lets the page's own <meta> decide, UTF-8 otherwise).
// Never throws on bad markup; nesting deeper than the parser's limit (256) ends the document there.
MainText extract_main_text(std::string_view html, std::string_view charset = "");

// The charset a Content-Type header announces, lower-cased ("" when it names none), as extract_main_text
// takes it.
std::string charset_of_content_type(std::string_view content_type);

// Initialises the HTML parser once per process and silences its error output on the calling thread. Every
// reader of HTML in this folder calls it before parsing (extract_main_text does so itself).
void prepare_html_parser();

}  // namespace tools
