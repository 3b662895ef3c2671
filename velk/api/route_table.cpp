#include "velk/api/route_table.h"

namespace velk::api {

namespace {
bool is_param(std::string_view segment) {
    return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

// Walks the pattern and the path segment by segment ("/a/b" is "a", "b"; "/" is one empty segment, so
// "/" only matches "/") without building anything; `on_param` sees each "{name}" and the segment it took.
// Every request is matched against the routes in order, so a route that does not match costs no allocation.
template <class OnParam>
bool walk(std::string_view pattern, std::string_view path, OnParam&& on_param) {
    if (!pattern.empty() && pattern.front() == '/') pattern.remove_prefix(1);
    if (!path.empty() && path.front() == '/') path.remove_prefix(1);
    while (true) {
        const auto pat_end = pattern.find('/');
        const auto got_end = path.find('/');
        const std::string_view p = pattern.substr(0, pat_end);
        const std::string_view got = path.substr(0, got_end);
        if (is_param(p)) {
            if (got.empty()) return false;
            on_param(p.substr(1, p.size() - 2), got);
        } else if (p != got) {
            return false;
        }
        const bool pattern_done = pat_end == std::string_view::npos;
        const bool path_done = got_end == std::string_view::npos;
        if (pattern_done || path_done) return pattern_done == path_done;
        pattern.remove_prefix(pat_end + 1);
        path.remove_prefix(got_end + 1);
    }
}
}  // namespace

bool route_path_matches(std::string_view pattern, std::string_view path) {
    return walk(pattern, path, [](std::string_view, std::string_view) {});
}

bool match_route_path(std::string_view pattern, std::string_view path,
                      std::map<std::string, std::string>& params) {
    if (!route_path_matches(pattern, path)) return false;
    std::map<std::string, std::string> found;
    walk(pattern, path,
         [&found](std::string_view name, std::string_view value) { found.emplace(name, value); });
    params = std::move(found);
    return true;
}

}  // namespace velk::api
