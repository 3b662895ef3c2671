/*
 * Extracts the main text and a title from an HTML page. libxml2 parses the page into a tree;
 * Walker drops hidden and boilerplate elements and turns the rest into blocks, one per line of
 * text, with counts of characters, link characters and commas. select_text scores the containers
 * of these blocks and joins the blocks found in the best one and in its comparable siblings.
 * Blocks point into the tree, so the document must stay alive until the selection is done.
 */
#include "tools/html_main_text.h"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "common/text.h"
#include "tools/html_main_text_tables.h"

namespace tools {
namespace {

namespace ht = html_tables;

// An exact comparison, so callers lower-case attribute values before asking.
template <std::size_t N>
bool listed(const std::array<std::string_view, N>& table, std::string_view word) {
    return std::find(table.begin(), table.end(), word) != table.end();
}

// Changes only A to Z and does not depend on the locale. Bytes of multi-byte UTF-8 characters pass
// through untouched.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The view points into the node and is valid only as long as the document.
std::string_view name_of(const xmlNode* n) {
    return n->name ? std::string_view(reinterpret_cast<const char*>(n->name)) : std::string_view();
}

// The key must be given in lower case, since only the attribute's name is lowered.
const xmlAttr* find_attr(const xmlNode* n, std::string_view key) {
    for (const xmlAttr* a = n->properties; a; a = a->next) {
        if (a->name && ascii_lower(reinterpret_cast<const char*>(a->name)) == key) return a;
    }
    return nullptr;
}

// A missing attribute and an empty one both give "". Where mere presence matters, as with
// "hidden", use find_attr.
std::string attr(const xmlNode* n, std::string_view key) {
    std::string value;
    if (const xmlAttr* a = find_attr(n, key)) {
        for (const xmlNode* c = a->children; c; c = c->next) {
            if (c->content) value += reinterpret_cast<const char*>(c->content);
        }
    }
    return value;
}

// Class and id split into lower-case words ("post-comments main_nav" -> post, comments, main, nav).
std::vector<std::string> marker_words(const xmlNode* n) {
    // The space keeps the last class and the id from running together into one word.
    std::string s = ascii_lower(attr(n, "class") + " " + attr(n, "id"));
    std::vector<std::string> words;
    std::string w;
    for (char c : s) {
        if (ascii_alnum(c)) {
            w.push_back(c);
        } else if (!w.empty()) {
            words.push_back(std::move(w));
            w.clear();
        }
    }
    if (!w.empty()) words.push_back(std::move(w));
    return words;
}

// The "hidden" attribute counts by its presence, whatever its value. Whitespace is removed from
// the style first, so "display: none" matches as well as "display:none".
bool is_hidden(const xmlNode* n) {
    if (find_attr(n, "hidden")) return true;
    if (ascii_lower(attr(n, "aria-hidden")) == "true") return true;
    std::string style;
    for (char c : ascii_lower(attr(n, "style"))) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') style.push_back(c);
    }
    return style.find("display:none") != std::string::npos ||
           style.find("visibility:hidden") != std::string::npos;
}

bool is_furniture(const xmlNode* n, std::string_view name) {
    // These elements hold the page's content, so a class or role on them must not remove the whole
    // page.
    if (name == "html" || name == "body" || name == "main" || name == "article") return false;
    if (listed(ht::DROPPED_ROLES, ascii_lower(attr(n, "role")))) return true;
    bool furniture = false;
    bool content = false;
    for (const auto& w : marker_words(n)) {
        // A comment word decides at once, even beside a content word. A furniture word is weaker:
        // one content word in the same class or id keeps the element.
        if (listed(ht::COMMENT_WORDS, w)) return true;
        furniture = furniture || listed(ht::FURNITURE_WORDS, w);
        content = content || listed(ht::CONTENT_WORDS, w);
    }
    return furniture && !content;
}

bool is_heading(std::string_view name) {
    return name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6';
}

// Counts are in code points, not bytes, so a Thai letter of three bytes weighs as much as a Latin
// one against the length limits in select_text.
struct Block {
    std::string text;
    std::size_t chars = 0;       // code points
    std::size_t link_chars = 0;  // code points inside links
    std::size_t commas = 0;
    const xmlNode* owner = nullptr;  // the block element the text belongs to
    bool heading = false;
};

// Turns the element tree into lines of text, each owned by its nearest block element.
class Walker {
  public:
    std::vector<Block> blocks;
    std::string first_h1;

    // Goes through the siblings in a loop and descends by recursion, so blocks come out in
    // document order.
    void visit(const xmlNode* n) {
        for (; n; n = n->next) {
            switch (n->type) {
                case XML_TEXT_NODE:
                case XML_CDATA_SECTION_NODE:
                    if (n->content) text(reinterpret_cast<const char*>(n->content));
                    break;
                case XML_ELEMENT_NODE:
                    element(n);
                    break;
                case XML_DOCUMENT_NODE:
                case XML_HTML_DOCUMENT_NODE:
                    visit(n->children);
                    break;
                default:  // markup comments, processing instructions, document types
                    break;
            }
        }
    }

    // Must be called after the last visit: text behind the last block element is still in cur_ and
    // would be missing from blocks.
    void finish() { flush(); }

  private:
    void element(const xmlNode* n) {
        const std::string_view name = name_of(n);
        // The title is read separately by find_title; here it would turn up as a line of the text.
        // Returning drops the element with its whole subtree.
        if (name == "title" || listed(ht::DROPPED_ELEMENTS, name) || is_hidden(n) || is_furniture(n, name))
            return;
        if (name == "br") {
            // A row stays on one line, so a line break inside it becomes a space.
            if (row_depth_ > 0)
                pending_space_ = true;
            else
                flush();
            return;
        }
        if (name == "a") {
            // A depth and not a flag, so that leaving a nested link does not end the outer one.
            ++link_depth_;
            visit(n->children);
            --link_depth_;
            return;
        }
        // An outermost table row becomes one block owned by the row: cells "a" and "b" give "a |
        // b". Rows of a table nested in a cell do not come here and stay on the outer row's line.
        if (name == "tr" && row_depth_ == 0) {
            flush();
            const xmlNode* saved = owner_;
            owner_ = n;
            ++row_depth_;
            cells_ = 0;
            visit(n->children);
            --row_depth_;
            flush();
            owner_ = saved;
            return;
        }
        if ((name == "td" || name == "th") && row_depth_ > 0) {
            // The separator needs an earlier cell and some text on the line, so an empty first
            // cell does not leave a leading " | ".
            if (cells_++ > 0 && !cur_.text.empty()) append_raw(" | ");
            // The separator ends in a space already; a pending one would double it.
            pending_space_ = false;
            visit(n->children);
            pending_space_ = true;
            return;
        }
        const bool block =
            listed(ht::BLOCK_ELEMENTS, name) || is_heading(name) || name == "td" || name == "th";
        if (!block) {
            visit(n->children);
            return;
        }
        if (row_depth_ > 0) {  // blocks inside a table cell stay on the row's line
            pending_space_ = true;
            visit(n->children);
            pending_space_ = true;
            return;
        }
        // Text collected so far belongs to the outer block, so it is flushed before the owner
        // changes, and the inner text is flushed before the owner is restored.
        // "<div>intro<p>body</p>tail</div>" gives three blocks, owned by the div, the p and the
        // div.
        flush();
        const xmlNode* saved = owner_;
        owner_ = n;
        const bool pre = name == "pre";
        if (pre) ++pre_depth_;
        visit(n->children);
        flush();
        if (pre) --pre_depth_;
        owner_ = saved;
    }

    void append_raw(std::string_view s) {
        cur_.text += s;
        cur_.chars += common::cp_length(s);
    }

    // Whitespace is only remembered and written as one space before the next character. Runs
    // therefore collapse, and a line does not begin with a space.
    void text(std::string_view s) {
        for (std::size_t i = 0; i < s.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(s[i]);
            // Line breaks inside pre are kept as separate blocks, except within a table row, which
            // must stay on one line.
            if (c == '\n' && pre_depth_ > 0 && row_depth_ == 0) {
                flush();
                continue;
            }
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
                pending_space_ = true;
                continue;
            }
            if (c == 0xC2 && i + 1 < s.size() &&
                static_cast<unsigned char>(s[i + 1]) == 0xA0) {  // no-break space
                pending_space_ = true;
                ++i;
                continue;
            }
            // Zero-width space (word marks in Thai pages) and byte-order marks would split words for search.
            if (c == 0xE2 && s.substr(i, 3) == "\xE2\x80\x8B") {
                i += 2;
                continue;
            }
            if (c == 0xEF && s.substr(i, 3) == "\xEF\xBB\xBF") {
                i += 2;
                continue;
            }
            // UTF-8 continuation bytes have the form 10xxxxxx. Skipping them keeps the counts in
            // code points and stops a space from being put inside a character.
            const bool starts_char = (c & 0xC0) != 0x80;
            if (starts_char && pending_space_) {
                if (!cur_.text.empty()) {
                    cur_.text.push_back(' ');
                    ++cur_.chars;
                    if (link_depth_ > 0) ++cur_.link_chars;
                }
                pending_space_ = false;
            }
            cur_.text.push_back(static_cast<char>(c));
            if (starts_char) {
                ++cur_.chars;
                if (link_depth_ > 0) ++cur_.link_chars;
                if (c == ',') ++cur_.commas;
            }
        }
    }

    void flush() {
        pending_space_ = false;
        if (cur_.text.empty()) return;
        cur_.owner = owner_;
        cur_.heading = owner_ && is_heading(name_of(owner_));
        // Only headings that passed the filters in element get here, so a hidden h1 cannot become
        // the title.
        if (first_h1.empty() && owner_ && name_of(owner_) == "h1") first_h1 = cur_.text;
        blocks.push_back(std::move(cur_));
        // The moved-from block is replaced so that its counts start at zero again for the next
        // line.
        cur_ = Block{};
    }

    Block cur_;
    const xmlNode* owner_ = nullptr;
    bool pending_space_ = false;
    int link_depth_ = 0;
    int pre_depth_ = 0;
    int row_depth_ = 0;
    int cells_ = 0;
};

// Totals for an element and everything below it. An element without text has link density 0, which
// avoids a division by zero.
struct Tally {
    std::size_t chars = 0;
    std::size_t link_chars = 0;
    double score = 0.0;
    double link_density() const {
        return chars ? static_cast<double>(link_chars) / static_cast<double>(chars) : 0.0;
    }
    // A score of 10 with 40 of 100 characters in links is worth 6.
    double weighted() const { return score * (1.0 - link_density()); }
};

// A node counts as inside itself. A null owner, meaning text outside any block element, is inside
// nothing.
bool inside(const xmlNode* n, const std::vector<const xmlNode*>& roots) {
    for (; n; n = n->parent) {
        if (std::find(roots.begin(), roots.end(), n) != roots.end()) return true;
    }
    return false;
}

// Scores the parents of every paragraph of running text (commas and length count), discounts link-heavy
// containers, and keeps the best container with the siblings that score near it.
std::string select_text(const std::vector<Block>& blocks) {
    std::unordered_map<const xmlNode*, Tally> tally;
    std::vector<const xmlNode*> candidates;  // in document order, so ties resolve the same way every time
    for (const auto& b : blocks) {
        // Adds each block to all of its ancestors, so the link density of a container covers its
        // whole subtree.
        for (const xmlNode* p = b.owner; p; p = p->parent) {
            auto& t = tally[p];
            t.chars += b.chars;
            t.link_chars += b.link_chars;
        }
    }
    for (const auto& b : blocks) {
        // Headings and lines under 25 characters earn no score, but they are still printed when
        // they lie in a chosen container.
        if (b.heading || b.chars < 25 || !b.owner) continue;
        // A paragraph of 250 characters with 3 commas scores 1 + 3 + 2 = 6. The length part stops
        // at 3, so one very long paragraph cannot decide alone.
        const double s = 1.0 + static_cast<double>(b.commas) +
                         static_cast<double>(std::min<std::size_t>(b.chars / 100, 3));
        const xmlNode* parent = b.owner->parent;
        // The parent gets the full score and the grandparent half: 6 and 3 in the example above.
        // This lets a container win whose paragraphs are spread over several inner divisions.
        for (double share : {1.0, 0.5}) {
            if (!parent || parent->type != XML_ELEMENT_NODE) break;
            auto& t = tally[parent];
            // A share is at least 0.5, so a score of 0 means the element has not been seen yet and
            // enters the list once.
            if (t.score == 0.0) candidates.push_back(parent);
            t.score += s * share;
            parent = parent->parent;
        }
    }
    const xmlNode* best = nullptr;
    for (const xmlNode* c : candidates) {
        // The strict comparison keeps the earlier candidate on a tie.
        if (!best || tally[c].weighted() > tally[best].weighted()) best = c;
    }
    std::vector<const xmlNode*> roots;
    if (best) {
        roots.push_back(best);
        // A best score of 80 asks 16 of its siblings; a best score of 30 would ask 6, so the floor
        // of 10 applies.
        const double threshold = std::max(10.0, tally[best].weighted() * 0.2);
        const xmlNode* first = best->parent ? best->parent->children : nullptr;
        for (const xmlNode* s = first; s; s = s->next) {
            if (s == best || s->type != XML_ELEMENT_NODE) continue;
            auto it = tally.find(s);
            // A sibling without collected text has no entry.
            if (it == tally.end()) continue;
            const Tally& t = it->second;
            // Scores go to parents, so a plain paragraph beside the best container may have none
            // of its own. The second test admits it by length and few links.
            if (t.weighted() >= threshold || (t.chars >= 80 && t.link_density() < 0.25)) roots.push_back(s);
        }
    }
    std::string out;
    for (const auto& b : blocks) {
        // Without a scored paragraph there is no best container, and the blocks are filtered by
        // links alone. Short pages thus still give text.
        if (best && !inside(b.owner, roots)) continue;
        if (b.link_chars * 2 > b.chars) continue;  // menus and link lists that escaped the markers
        if (!out.empty()) out.push_back('\n');
        out += b.text;
    }
    return out;
}

std::string collapse(std::string_view s) { return common::join(common::split(s), " "); }

// The first non-empty value of each kind wins. Both are collected because extract_main_text
// prefers og:title.
void find_title(const xmlNode* n, std::string& title, std::string& og_title) {
    for (; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        const std::string_view name = name_of(n);
        if (name == "title" && title.empty()) {
            std::string t;
            for (const xmlNode* c = n->children; c; c = c->next) {
                if (c->content) t += reinterpret_cast<const char*>(c->content);
            }
            title = collapse(t);
        } else if (name == "meta" && og_title.empty()) {
            // Joining the two attributes matches a page that puts the key in either one while the
            // other is absent.
            const std::string prop = ascii_lower(attr(n, "property") + attr(n, "name"));
            if (prop == "og:title") og_title = collapse(attr(n, "content"));
        }
        if (name != "body") find_title(n->children, title, og_title);  // both live in the head
    }
}

// The charset a <meta> near the top declares, lower-cased ("" when none).
std::string meta_charset(std::string_view html) {
    const std::string head = ascii_lower(html.substr(0, 4096));
    const auto at = head.find("charset=");
    if (at == std::string::npos) return "";
    std::size_t i = at + 8;
    while (i < head.size() && (head[i] == '"' || head[i] == '\'' || head[i] == ' ')) ++i;
    std::string cs;
    while (i < head.size() && (ascii_alnum(head[i]) || head[i] == '-' || head[i] == '_' || head[i] == ':'))
        cs += head[i++];
    return cs;
}

void ignore_errors(void*, const char*, ...) {}
void ignore_structured(void*, xmlErrorPtr) {}

}  // namespace

// Called at the start of every extraction, so the thread doing the work has its handlers set,
// while the library itself is initialised once per process.
void prepare_html_parser() {
    static std::once_flag init;
    std::call_once(init, [] { xmlInitParser(); });
    // Error handlers are per thread in libxml2; parse errors of hostile pages must not reach the console.
    xmlSetGenericErrorFunc(nullptr, ignore_errors);
    xmlSetStructuredErrorFunc(nullptr, ignore_structured);
}

// For 'text/html; charset="UTF-8"; x=y' this gives "utf-8": the value is cut at the next
// semicolon, then spaces and quotes are stripped.
std::string charset_of_content_type(std::string_view content_type) {
    const std::string lowered = ascii_lower(content_type);
    const auto at = lowered.find("charset=");
    if (at == std::string::npos) return "";
    const std::string cs = lowered.substr(at + 8);
    return common::strip(cs.substr(0, cs.find(';')), " \t\"'");
}

MainText extract_main_text(std::string_view html, std::string_view charset) {
    prepare_html_parser();

    // The caller's charset wins over the one in the page, and without either the page is taken as
    // UTF-8.
    std::string encoding = ascii_lower(charset);
    if (encoding.empty()) encoding = meta_charset(html);
    std::string input;
    if (encoding.empty() || encoding == "utf-8" || encoding == "utf8") {
        // Invalid bytes would make the parser fall back to Latin-1 and garble the whole page.
        input = common::sanitize_utf8(html.substr(0, INT_MAX));
        encoding = "UTF-8";
    } else {
        // Other encodings go to the parser as raw bytes, since repairing them as UTF-8 would
        // destroy their characters. The cut at INT_MAX is there because htmlReadMemory takes its
        // length as an int.
        input = std::string(html.substr(0, INT_MAX));
    }
    const int options = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET |
                        HTML_PARSE_COMPACT;
    htmlDocPtr doc =
        htmlReadMemory(input.data(), static_cast<int>(input.size()), nullptr, encoding.c_str(), options);
    // The second attempt reads the page as UTF-8, so ASCII parts survive even when the named
    // encoding is unknown.
    if (!doc && encoding != "UTF-8") {  // an encoding the converter does not know
        input = common::sanitize_utf8(input);
        doc = htmlReadMemory(input.data(), static_cast<int>(input.size()), nullptr, "UTF-8", options);
    }
    MainText out;
    if (!doc) return out;
    std::string title;
    std::string og_title;
    // The cast relies on libxml2 giving documents and nodes the same leading fields, among them
    // type, children and next.
    find_title(reinterpret_cast<const xmlNode*>(doc)->children, title, og_title);
    Walker walker;
    walker.visit(reinterpret_cast<const xmlNode*>(doc));
    walker.finish();
    // Must run before xmlFreeDoc, because the blocks' owners are nodes of this document. The title
    // falls back from og:title to the title element and then to the first h1.
    out.text = common::sanitize_utf8(select_text(walker.blocks));
    out.title = common::sanitize_utf8(!og_title.empty() ? og_title
                                      : !title.empty()  ? title
                                                        : walker.first_h1);
    xmlFreeDoc(doc);
    return out;
}

}  // namespace tools
