#pragma once
// The tray icon: a transparent 64x64 image with a filled green circle and the product's initial in white.
// Drawn with cairo; safe from any thread (each call draws its own image).

#include <cstdint>
#include <filesystem>
#include <vector>

namespace velk::tray {

struct Rgba {
    uint8_t r = 0, g = 0, b = 0, a = 0;
};

struct IconImage {
    int width = 0;
    int height = 0;
    std::vector<Rgba> pixels;  // row by row, not premultiplied
    Rgba at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

inline constexpr int ICON_SIZE = 64;

IconImage make_icon();
// Writes the icon as a PNG file (for the indicator, which takes a file). Throws std::runtime_error.
void write_icon_png(const std::filesystem::path& file);

}  // namespace velk::tray
