#include "velk/api/route_table.h"

namespace velk::api {

namespace {
// Splits "/a/b" into "a", "b"; "/" gives one empty segment, so "/" only matches "/".
std::vector<std::string_view> segments(std::string_view path) {
    std::vector<std::string_view> out;
    if (!path.empty() && path.front() == '/') path.remove_prefix(1);
    while (true) {
        auto slash = path.find('/');
        out.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return out;
}
}  // namespace

bool match_route_path(std::string_view pattern, std::string_view path,
                      std::map<std::string, std::string>& params) {
    auto pat = segments(pattern);
    auto got = segments(path);
    if (pat.size() != got.size()) return false;
    std::map<std::string, std::string> found;
    for (std::size_t i = 0; i < pat.size(); ++i) {
        std::string_view p = pat[i];
        if (p.size() > 2 && p.front() == '{' && p.back() == '}') {
            if (got[i].empty()) return false;
            found.emplace(std::string(p.substr(1, p.size() - 2)), std::string(got[i]));
        } else if (p != got[i]) {
            return false;
        }
    }
    params = std::move(found);
    return true;
}

}  // namespace velk::api
