/*
 * Wraps page capture behind a vision interface: the constructor tries to build the engine once,
 * and analyze_page checks for it before it touches the page. Neither method passes the screenshot
 * to the engine.
 */
#include "tools/browser_automation/vision_browser.h"

#include <iostream>

#include "tools/vision_engine.h"

namespace tools::browser_automation {

VisionBrowserController::VisionBrowserController(BrowserManager* manager) : manager_(manager) {
    try {
        engine_ = std::make_unique<tools::VisionEngine>();
    } catch (const std::exception&) {
        std::cout << "[VisionBrowser] Vision engine not available" << std::endl;
    }
}

// Defined here because the header only forward-declares VisionEngine, and destroying the
// unique_ptr needs the complete type.
VisionBrowserController::~VisionBrowserController() = default;

common::Json VisionBrowserController::analyze_page(PageController& page) {
    if (!engine_) return {{"error", "Vision engine not available"}};
    const std::string png = page.screenshot();
    return {{"page_url", page.get_url()},
            {"page_title", page.get_title()},
            {"screenshot_size", png.size()},
            {"note", "Vision analysis placeholder - TODO: integrate vision engine"}};
}

bool VisionBrowserController::find_and_click(PageController& page, const std::string& description) {
    std::cout << "[VisionBrowser] Looking for: " << description << std::endl;
    page.screenshot();
    return false;
}

}  // namespace tools::browser_automation
