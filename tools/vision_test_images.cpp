/*
 * Draws white images with optional coloured bars and black text lines, and saves them as PNG
 * files. One function does the whole job: it paints in layers, text last, then frees the cairo
 * objects, and reports a failed write only after that.
 */
#include "tools/vision_test_images.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <stdexcept>

namespace tools::testing {

void write_png(const std::filesystem::path& path, const DrawnImage& image) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, image.width, image.height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    if (image.bars) {
        const double colors[3][3] = {{0.8, 0.1, 0.1}, {0.1, 0.5, 0.9}, {0.1, 0.7, 0.2}};
        for (int i = 0; i < 3; ++i) {
            cairo_set_source_rgb(cr, colors[i][0], colors[i][1], colors[i][2]);
            // Bars grow by 0.2 of the height from 0.3, with their feet 10 pixels above the bottom
            // edge: at height 400 they are 120, 200 and 280 tall.
            const double h = image.height * (0.3 + 0.2 * i);
            cairo_rectangle(cr, image.width * (0.15 + 0.25 * i), image.height - h - 10, image.width * 0.15,
                            h);
            cairo_fill(cr);
        }
    }
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, image.font_size);
    // Baseline of the first line; at size 40 the lines sit at 60, 124, 188.
    double y = image.font_size * 1.5;
    for (const auto& line : image.lines) {
        cairo_move_to(cr, image.font_size * 0.5, y);
        cairo_show_text(cr, line.c_str());
        y += image.font_size * 1.6;
    }
    cairo_destroy(cr);
    const auto status = cairo_surface_write_to_png(surface, path.c_str());
    cairo_surface_destroy(surface);
    // Let cairo and fontconfig drop their font caches, so the leak checker sees only our own memory.
    cairo_debug_reset_static_data();
    // Comes after the cairo reset, since cairo's font caches hold fontconfig objects.
    FcFini();
    if (status != CAIRO_STATUS_SUCCESS) {
        throw std::runtime_error(std::string("cairo could not write ") + path.string() + ": " +
                                 cairo_status_to_string(status));
    }
}

}  // namespace tools::testing
