#pragma once
// Image decoding, image features and OCR for the local vision provider. Leptonica decodes the image once;
// Tesseract reads its text. The OCR engine is one process-wide object made on first use, behind a lock,
// so any thread may call these functions.

#include <filesystem>
#include <string>

#include "common/json.h"

namespace tools::vision_image {

struct ImageReading {
    bool readable = false;
    // {"width", "height", "aspect_ratio", "avg_brightness", "edge_density", "is_color"}; empty when
    // unreadable.
    common::Json features = common::Json::object();
    std::string ocr_text;  // as the OCR engine gave it (untrimmed); empty without OCR
    std::string error;     // why the image was not read (too large, not an image), empty when read
};

// Reads the image at `path`: its header first (an image of more than `max_pixels` pixels is refused before it
// is decoded), then its pixels, then its text when `want_ocr`.
ImageReading read_image(const std::filesystem::path& path, long long max_pixels, bool want_ocr = true);

// The OCR languages in use: "tha+eng", "eng", or "" when no trained data could be loaded.
std::string ocr_languages();

}  // namespace tools::vision_image
