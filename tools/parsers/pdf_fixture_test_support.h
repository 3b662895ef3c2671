#pragma once
// Writes small PDF files with cairo's PDF surface, for tests and benchmarks only (never in a library).

#include <cairo-pdf.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tools::parsers::testing {

struct FixturePage {
    std::vector<std::string> lines;              // drawn top to bottom
    std::vector<std::vector<std::string>> grid;  // cells drawn in columns 150 points apart
    int images = 0;
};

inline void write_pdf(const std::filesystem::path& path, const std::vector<FixturePage>& pages) {
    cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 595, 842);
    cairo_t* cr = cairo_create(surface);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 12);
    for (const auto& page : pages) {
        double y = 60;
        cairo_set_source_rgb(cr, 0, 0, 0);
        for (const auto& line : page.lines) {
            cairo_move_to(cr, 50, y);
            cairo_show_text(cr, line.c_str());
            y += 20;
        }
        y += 20;
        for (const auto& row : page.grid) {
            double x = 50;
            for (const auto& cell : row) {
                cairo_move_to(cr, x, y);
                cairo_show_text(cr, cell.c_str());
                x += 150;
            }
            y += 20;
        }
        for (int i = 0; i < page.images; ++i) {
            cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 8, 8);
            cairo_t* ic = cairo_create(image);
            cairo_set_source_rgb(ic, 0.2 * i, 0.5, 0.9);
            cairo_paint(ic);
            cairo_destroy(ic);
            cairo_surface_mark_dirty(image);
            cairo_save(cr);
            cairo_translate(cr, 50 + 40 * i, 700);
            cairo_scale(cr, 4, 4);
            cairo_set_source_surface(cr, image, 0, 0);
            cairo_paint(cr);
            cairo_restore(cr);
            cairo_surface_destroy(image);
        }
        cairo_show_page(cr);
    }
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
    // Let cairo and fontconfig drop their font caches, so the leak checker sees only our own memory.
    cairo_debug_reset_static_data();
    FcFini();
}

// `count` pages, page k reading "Page k".
inline void write_numbered_pdf(const std::filesystem::path& path, int count) {
    std::vector<FixturePage> pages(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) pages[i].lines = {"Page " + std::to_string(i + 1)};
    write_pdf(path, pages);
}

}  // namespace tools::parsers::testing
