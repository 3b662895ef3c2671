#pragma once
// The browser tester's fixed texts: the scripts it runs in the page and the lines of its prompts.

#include <array>
#include <string_view>

namespace pipeline::modules::quality::browser_tables {

// Run at the start of every document: wraps console.error and console.warn, listens for uncaught errors,
// broken images, scripts and style sheets and rejected promises, and wraps fetch and XMLHttpRequest, into
// four lists on the window (emptied for each new document).
extern const std::string_view CAPTURE_SCRIPT;
// Answers the four lists.
extern const std::string_view READ_CAPTURED_SCRIPT;
// Links, buttons, forms, inputs and headings for the AI's test plan.
extern const std::string_view PAGE_FACTS_SCRIPT;
// The counts and flags of the accessibility and layout checks.
extern const std::string_view UXUI_PROBE_SCRIPT;
// Whether the body is wider than the window.
extern const std::string_view OVERFLOW_SCRIPT;
// The page's visible content as JSON text, for the specification check.
extern const std::string_view PAGE_CONTENT_SCRIPT;

// The JSON template of a test case in the test-plan prompt.
extern const std::array<std::string_view, 7> PLAN_TEMPLATE_LINES;

}  // namespace pipeline::modules::quality::browser_tables
