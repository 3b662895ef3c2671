#pragma once
// A page controller helped by the tools' image-understanding engine, for now a placeholder: it reports
// whether the engine can be built, measures a screenshot of the page, and clicks nothing by description.
// Single-threaded use.

#include <memory>
#include <string>

#include "common/json.h"
#include "tools/browser_automation/browser_manager.h"

namespace tools {
class VisionEngine;
}

namespace tools::browser_automation {

class VisionBrowserController {
  public:
    // Builds a VisionEngine; when that fails it keeps none and prints "[VisionBrowser] Vision engine not available".
    explicit VisionBrowserController(BrowserManager* manager = nullptr);
    ~VisionBrowserController();

    bool has_engine() const { return engine_ != nullptr; }
    // {error} without an engine; else {page_url, page_title, screenshot_size, note}. The engine is not called.
    common::Json analyze_page(PageController& page);
    // Prints what it looks for, takes a screenshot and answers false: nothing is clicked.
    bool find_and_click(PageController& page, const std::string& description);

  private:
    [[maybe_unused]] BrowserManager* manager_;  // held for the owner; nothing here drives it yet
    std::unique_ptr<tools::VisionEngine> engine_;
};

}  // namespace tools::browser_automation
