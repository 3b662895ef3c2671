/*
 * Renders the tray icon with cairo and hands it out either as an in-memory pixel image or as a PNG
 * file. Both forms start from the same drawing step, and each call owns a new surface that is
 * released on return. The in-memory form copies cairo's rows and divides the colours by alpha
 * again, because cairo keeps them premultiplied.
 */
#include "velk/tray/icon.h"

#include <cairo.h>

#include <cmath>
#include <memory>
#include <stdexcept>

namespace velk::tray {

namespace {

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;

Surface draw() {
    Surface s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, ICON_SIZE, ICON_SIZE), &cairo_surface_destroy);
    cairo_t* cr = cairo_create(s.get());
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    // CLEAR would erase whatever is drawn next, so the operator goes back to OVER before the
    // circle.
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    // The circle fills the box (2, 2)-(62, 62).
    cairo_arc(cr, 32.0, 32.0, 30.0, 0.0, 2.0 * M_PI);
    cairo_set_source_rgb(cr, 16 / 255.0, 185 / 255.0, 129 / 255.0);
    cairo_fill(cr);
    // The product's initial, 36 px, centred on its own bounding box and raised by 4 px.
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 36.0);
    cairo_text_extents_t te;
    cairo_text_extents(cr, "V", &te);
    // The move sets the glyph's origin, not its ink box, so the bearing is subtracted. With a
    // width of 24 and a bearing of 1, x is 19 and the ink spans 20 to 44.
    const double x = (ICON_SIZE - te.width) / 2.0 - te.x_bearing;
    const double y = (ICON_SIZE - te.height) / 2.0 - 4.0 - te.y_bearing;
    cairo_move_to(cr, x, y);
    cairo_set_source_rgb(cr, 1.0, 1.0, 1.0);
    cairo_show_text(cr, "V");
    cairo_destroy(cr);
    // Pending drawing has to reach the pixel buffer before make_icon reads it directly.
    cairo_surface_flush(s.get());
    return s;
}

}  // namespace

IconImage make_icon() {
    Surface s = draw();
    IconImage img;
    img.width = cairo_image_surface_get_width(s.get());
    img.height = cairo_image_surface_get_height(s.get());
    // Rows are found by the stride in bytes, since a row may be padded beyond width * 4.
    const int stride = cairo_image_surface_get_stride(s.get());
    const unsigned char* data = cairo_image_surface_get_data(s.get());
    img.pixels.resize(static_cast<std::size_t>(img.width) * img.height);
    for (int y = 0; y < img.height; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < img.width; ++x) {
            const uint32_t p = row[x];  // premultiplied ARGB in native order
            Rgba c;
            c.a = static_cast<uint8_t>(p >> 24);
            // Undoes the premultiplication: 93 at alpha 128 gives 93 * 255 / 128, rounded to 185.
            // Alpha 0 has no colour to recover and would divide by zero.
            auto un = [&c](uint32_t v) {
                return c.a == 0 ? uint8_t{0} : static_cast<uint8_t>(std::lround(v * 255.0 / c.a));
            };
            c.r = un((p >> 16) & 0xff);
            c.g = un((p >> 8) & 0xff);
            c.b = un(p & 0xff);
            img.pixels[static_cast<std::size_t>(y) * img.width + x] = c;
        }
    }
    return img;
}

void write_icon_png(const std::filesystem::path& file) {
    Surface s = draw();
    if (cairo_surface_write_to_png(s.get(), file.c_str()) != CAIRO_STATUS_SUCCESS) {
        throw std::runtime_error("cannot write the tray icon to " + file.string());
    }
}

}  // namespace velk::tray
