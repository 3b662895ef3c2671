#pragma once
// How a requirements.txt of a model's answer joins the project's own. Free functions; any thread may call
// them.

#include <string>

namespace pipeline::modules::build {

// A requirements.txt of a model's answer added to the project's `existing` one: every line of `existing`
// stays where it is, and each requirement of `answer` is either appended (a package the file does not name
// yet) or joined to the line that names it, which then holds the bounds of both ("pydantic" and
// "pydantic>=1.10,<2" give "pydantic>=1.10,<2"): a task's bounds are never dropped, and no task's list drops
// another's packages. A line that pins a direct reference ("pkg @ https://...") stays as it is, being already
// exact.
std::string merge_requirements(const std::string& existing, const std::string& answer);

}  // namespace pipeline::modules::build
