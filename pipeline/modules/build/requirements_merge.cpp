#include "pipeline/modules/build/requirements_merge.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <vector>

#include "common/text.h"

namespace pipeline::modules::build {

namespace {

// One requirement line taken apart: "name[extras] clause,clause ; marker".
struct Requirement {
    std::string key;   // the name as pip compares it: lower case, "_" and "." as "-"
    std::string name;  // as written
    std::vector<std::string> extras;
    std::vector<std::string> clauses;  // version clauses without blanks (">=1.10", "<2")
    std::string marker;
    bool direct = false;  // "name @ url": exact already
};

void add_unique(std::vector<std::string>& to, const std::string& item) {
    if (!item.empty() && std::find(to.begin(), to.end(), item) == to.end()) to.push_back(item);
}

// The requirement a line states; nothing for a blank line, a comment or an option ("-r base.txt").
std::optional<Requirement> parse_requirement(const std::string& line) {
    std::string text = common::strip(line.substr(0, line.find(" #")));
    if (text.empty() || text.front() == '#' || text.front() == '-') return std::nullopt;
    Requirement r;
    if (const auto semi = text.find(';'); semi != std::string::npos) {
        r.marker = common::strip(text.substr(semi + 1));
        text = common::strip(text.substr(0, semi));
    }
    std::size_t at = 0;
    while (at < text.size() && (std::isalnum(static_cast<unsigned char>(text[at])) || text[at] == '-' ||
                                text[at] == '_' || text[at] == '.'))
        ++at;
    if (at == 0) return std::nullopt;
    r.name = text.substr(0, at);
    for (const char c : r.name)
        r.key += c == '_' || c == '.' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string rest = common::strip(text.substr(at));
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        for (const auto& e :
             common::split(rest.substr(1, close == std::string::npos ? std::string::npos : close - 1), ","))
            add_unique(r.extras, common::strip(e));
        rest = close == std::string::npos ? "" : common::strip(rest.substr(close + 1));
    }
    if (!rest.empty() && rest.front() == '@') {
        r.direct = true;
        return r;
    }
    for (const auto& c : common::split(rest, ",")) {
        std::string clause;
        for (const char ch : c)
            if (!std::isspace(static_cast<unsigned char>(ch))) clause += ch;
        add_unique(r.clauses, clause);
    }
    return r;
}

std::string requirement_text(const Requirement& r) {
    std::string out = r.name;
    if (!r.extras.empty()) out += "[" + common::join(r.extras, ",") + "]";
    out += common::join(r.clauses, ",");
    if (!r.marker.empty()) out += "; " + r.marker;
    return out;
}

struct Line {
    std::string text;
    std::optional<Requirement> requirement;
};

}  // namespace

std::string merge_requirements(const std::string& existing, const std::string& answer) {
    std::vector<Line> lines;
    for (const auto& text : common::split(existing, "\n")) lines.push_back({text, parse_requirement(text)});
    // split gives one empty piece after a final newline: it is the line end, not a line.
    if (!lines.empty() && lines.back().text.empty()) lines.pop_back();
    for (const auto& text : common::split(answer, "\n")) {
        auto wanted = parse_requirement(text);
        if (!wanted) continue;
        const auto same = std::find_if(lines.begin(), lines.end(), [&](const Line& l) {
            return l.requirement && l.requirement->key == wanted->key;
        });
        if (same == lines.end()) {
            lines.push_back({common::strip(text.substr(0, text.find(" #"))), wanted});
            continue;
        }
        Requirement& held = *same->requirement;
        // An exact reference, or bounds under another environment marker, cannot be joined clause by clause:
        // the stricter exact reference is kept, and a marked line keeps its own.
        if (held.direct) continue;
        if (wanted->direct ||
            (!held.marker.empty() && !wanted->marker.empty() && held.marker != wanted->marker)) {
            if (wanted->direct) *same = {common::strip(text.substr(0, text.find(" #"))), wanted};
            continue;
        }
        const std::size_t clauses = held.clauses.size(), extras = held.extras.size();
        for (const auto& c : wanted->clauses) add_unique(held.clauses, c);
        for (const auto& e : wanted->extras) add_unique(held.extras, e);
        const bool marked = held.marker.empty() && !wanted->marker.empty();
        if (marked) held.marker = wanted->marker;
        if (held.clauses.size() != clauses || held.extras.size() != extras || marked)
            same->text = requirement_text(held);
    }
    std::string out;
    for (const auto& l : lines) out += l.text + "\n";
    return out;
}

}  // namespace pipeline::modules::build
