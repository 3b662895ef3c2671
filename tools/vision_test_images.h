#pragma once
// Test and benchmark helper: draws RGB images with cairo (DejaVu Sans through fontconfig) and writes them as
// PNG, so OCR runs on real rendered text. Any thread.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tools::testing {

struct DrawnImage {
    int width = 800;
    int height = 400;
    std::vector<std::string> lines;  // drawn top to bottom, black on white
    double font_size = 40.0;
    bool bars = false;  // draw a few coloured bars (a chart without words)
};

inline DrawnImage blank_image(int width, int height) {
    DrawnImage d;
    d.width = width;
    d.height = height;
    return d;
}
inline DrawnImage text_image(int width, int height, std::vector<std::string> lines, double font_size) {
    DrawnImage d = blank_image(width, height);
    d.lines = std::move(lines);
    d.font_size = font_size;
    return d;
}

// Writes the PNG; throws std::runtime_error when cairo fails.
void write_png(const std::filesystem::path& path, const DrawnImage& image);

}  // namespace tools::testing
