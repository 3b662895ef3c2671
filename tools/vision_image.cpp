/*
 * Decodes an image with Leptonica, derives its features from the size, the depth and a 256-step
 * grey histogram, and lets Tesseract read its text. read_image() runs the steps in order: size,
 * pixel limit, full decode, features, then a palette-free version for the OCR object. A failure
 * before the features ends the call with the reason in the result. What outlives a call is
 * Leptonica's message setting and one shared recogniser, whose mutex lets a single page through at
 * a time.
 */
#include "tools/vision_image.h"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#ifdef _OPENMP
#include <omp.h>
#endif

#include "common/num.h"

namespace tools::vision_image {

namespace {

// pixDestroy drops one reference and frees the image at the last, so an original and its clone can
// each have their own PixPtr.
struct PixDeleter {
    void operator()(Pix* p) const {
        if (p) pixDestroy(&p);
    }
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

void quiet_leptonica() {
    // Leptonica reports every unreadable file on standard error; the provider reports it in the result
    // instead.
    static std::once_flag once;
    // The setting is process-wide, and call_once lets threads arrive here together.
    std::call_once(once, [] { setMsgSeverity(L_SEVERITY_NONE); });
}

// GIF headers are read by decoding the whole image in some builds, so the size is taken from the logical
// screen descriptor directly.
std::optional<std::pair<long long, long long>> gif_size(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::array<unsigned char, 10> head{};
    // A file that cannot be opened or is shorter than 10 bytes gives nothing, and read_image()
    // then tries Leptonica's header reader.
    if (!in.read(reinterpret_cast<char*>(head.data()), head.size())) return std::nullopt;
    if (head[0] != 'G' || head[1] != 'I' || head[2] != 'F') return std::nullopt;
    // Width and height are 16-bit numbers, low byte first: bytes 0x40 0x01 give 64 + 256 = 320.
    return std::make_pair(static_cast<long long>(head[6] | (head[7] << 8)),
                          static_cast<long long>(head[8] | (head[9] << 8)));
}

// Grey level of every pixel as Pillow's "L" conversion gives it (luma 299/587/114 per 1000).
std::array<uint64_t, 256> grey_histogram(Pix* pix) {
    std::array<uint64_t, 256> hist{};
    const l_int32 w = pixGetWidth(pix), h = pixGetHeight(pix), d = pixGetDepth(pix), wpl = pixGetWpl(pix);
    const l_uint32* data = pixGetData(pix);
    PIXCMAP* cmap = pixGetColormap(pix);
    std::array<int, 256> cmap_grey{};
    // Palette colours are turned into grey once, so each pixel below needs only a lookup. Indices
    // past the palette's end stay 0.
    if (cmap) {
        const l_int32 n = pixcmapGetCount(cmap);
        for (l_int32 i = 0; i < n && i < 256; ++i) {
            l_int32 r = 0, g = 0, b = 0;
            pixcmapGetColor(cmap, i, &r, &g, &b);
            // Adding 500 rounds to the nearest level: pure red gives (76245 + 500) / 1000 = 76,
            // and white stays at 255.
            cmap_grey[i] = (299 * r + 587 * g + 114 * b + 500) / 1000;
        }
    }
    for (l_int32 y = 0; y < h; ++y) {
        // wpl counts 32-bit words per row, padding included. The cast keeps the product from
        // overflowing 32 bits on large images.
        const l_uint32* line = data + static_cast<std::ptrdiff_t>(y) * wpl;
        for (l_int32 x = 0; x < w; ++x) {
            int v = 0;
            switch (d) {
                case 1: {
                    const int bit = GET_DATA_BIT(line, x);
                    v = cmap ? cmap_grey[bit] : (bit ? 0 : 255);  // leptonica: 1 is black
                    break;
                }
                case 2: {
                    const int q = GET_DATA_DIBIT(line, x);
                    // Spreads 0 to 3 over 0 to 255; the factor 17 does the same for 0 to 15 below.
                    v = cmap ? cmap_grey[q] : q * 85;
                    break;
                }
                case 4: {
                    const int q = GET_DATA_QBIT(line, x);
                    v = cmap ? cmap_grey[q] : q * 17;
                    break;
                }
                case 8: {
                    const int q = GET_DATA_BYTE(line, x);
                    v = cmap ? cmap_grey[q] : q;
                    break;
                }
                case 16:
                    // Keeps the high byte of the 16-bit sample.
                    v = GET_DATA_TWO_BYTES(line, x) >> 8;
                    break;
                case 32: {
                    const l_uint32 px = line[x];
                    const int r = (px >> L_RED_SHIFT) & 0xff, g = (px >> L_GREEN_SHIFT) & 0xff,
                              b = (px >> L_BLUE_SHIFT) & 0xff;
                    v = (299 * r + 587 * g + 114 * b + 500) / 1000;
                    break;
                }
                default:
                    v = 0;
            }
            // Every case above yields 0 to 255, so the index stays inside the histogram.
            ++hist[static_cast<std::size_t>(v)];
        }
    }
    return hist;
}

common::Json features_of(Pix* pix) {
    const long long w = pixGetWidth(pix), h = pixGetHeight(pix);
    const auto hist = grey_histogram(pix);
    uint64_t total = 0, weighted = 0, edges = 0;
    for (std::size_t i = 0; i < hist.size(); ++i) {
        total += hist[i];
        weighted += hist[i] * i;
        // Counts the darkest and the lightest quarter of the grey scale, not contours: an
        // all-white page has an edge_density of 1.0.
        if (i < 64 || i >= 192) edges += hist[i];
    }
    common::Json f = common::Json::object();
    f["width"] = w;
    f["height"] = h;
    f["aspect_ratio"] = h > 0 ? common::py_round(static_cast<double>(w) / static_cast<double>(h), 3) : 1.0;
    f["avg_brightness"] =
        total > 0 ? common::py_round(static_cast<double>(weighted) / static_cast<double>(total), 1) : 128.0;
    f["edge_density"] =
        total > 0 ? common::py_round(static_cast<double>(edges) / static_cast<double>(total), 3) : 0.0;
    // RGB, RGBA and CMYK images decode to 32 bits per pixel; palette and grey images keep fewer.
    f["is_color"] = pixGetDepth(pix) == 32;
    return f;
}

// Holds the one recogniser. Both public methods lock before init_locked(), so the first caller
// loads the data while others wait.
class Ocr {
  public:
    // "" when no trained data loads.
    std::string languages() {
        std::lock_guard<std::mutex> lock(mu_);
        init_locked();
        return languages_;
    }

    std::string read(Pix* pix) {
        std::lock_guard<std::mutex> lock(mu_);
        init_locked();
        if (!api_) return {};
#ifdef _OPENMP
        // Pages are read one at a time behind this lock; the recogniser's own worker threads only spin
        // against the rest of a busy machine (tens of times slower under load), so this thread reads alone.
        omp_set_dynamic(1);
        // This setting belongs to the calling thread, so it is made on every read and not once in
        // init_locked().
        omp_set_num_threads(1);
#endif
        api_->SetImage(pix);
        // Tesseract hands over an array made with new[], which the char[] form frees correctly; it
        // may be null.
        std::unique_ptr<char[]> text(api_->GetUTF8Text());
        // Drops the page and its results but keeps the loaded language data for the next one.
        api_->Clear();
        return text ? std::string(text.get()) : std::string();
    }

  private:
    void init_locked() {
        if (tried_) return;
        // Set before the attempt, so a failed load is not repeated for every image; data installed
        // later is not noticed by this process.
        tried_ = true;
        for (const char* langs : {"tha+eng", "eng"}) {
            auto api = std::make_unique<tesseract::TessBaseAPI>();
            if (api->Init(nullptr, langs) == 0) {
                api->SetPageSegMode(tesseract::PSM_AUTO);
                api->SetVariable("debug_file", "/dev/null");
                // Assigned only after a successful Init, so a null api_ tells read() that there is
                // no trained data.
                api_ = std::move(api);
                languages_ = langs;
                return;
            }
            api->End();
        }
    }

    std::mutex mu_;  // guards api_ (one page at a time), tried_ and languages_
    bool tried_ = false;
    std::string languages_;
    std::unique_ptr<tesseract::TessBaseAPI> api_;
};

Ocr& ocr() {
    // Never deleted, so a thread still reading while the process exits does not lose the object.
    static Ocr* p = new Ocr();
    return *p;
}

// Tesseract takes 1, 8 and 32 bits per pixel without a palette.
PixPtr for_ocr(Pix* pix) {
    Pix* out = nullptr;
    // The palette is checked before the depth, because the pixel values of a palette image are
    // indices, not grey levels.
    if (pixGetColormap(pix)) {
        out = pixRemoveColormap(pix, REMOVE_CMAP_BASED_ON_SRC);
    } else if (const int d = pixGetDepth(pix); d == 2 || d == 4 || d == 16) {
        out = pixConvertTo8(pix, 0);
    } else {
        // A clone shares the pixels and only adds a reference, so releasing it leaves the caller's
        // image intact.
        out = pixClone(pix);
    }
    return PixPtr(out);
}

}  // namespace

std::string ocr_languages() { return ocr().languages(); }

ImageReading read_image(const std::filesystem::path& path, long long max_pixels, bool want_ocr) {
    quiet_leptonica();
    ImageReading reading;
    const std::string file = path.string();
    long long w = 0, h = 0;
    if (auto g = gif_size(path)) {
        std::tie(w, h) = *g;
    } else {
        l_int32 format = 0, pw = 0, ph = 0, bps = 0, spp = 0, iscmap = 0;
        if (pixReadHeader(file.c_str(), &format, &pw, &ph, &bps, &spp, &iscmap) != 0) {
            reading.error = "Cannot read image: " + path.filename().string();
            return reading;
        }
        w = pw;
        h = ph;
    }
    // The product is taken in 64 bits, as two 16-bit GIF sides alone can exceed 32 signed bits. An
    // image of exactly max_pixels passes.
    if (w * h > max_pixels) {
        reading.error = "Image too large: " + std::to_string(w) + "x" + std::to_string(h) +
                        " pixels (limit " + std::to_string(max_pixels) + ")";
        return reading;
    }
    PixPtr pix(pixRead(file.c_str()));
    // A good header does not guarantee good pixel data, so the decode can still fail here.
    if (!pix) {
        reading.error = "Cannot read image: " + path.filename().string();
        return reading;
    }
    // Set before OCR, so an image without text, or a machine without trained data, still yields
    // features.
    reading.readable = true;
    reading.features = features_of(pix.get());
    if (want_ocr) {
        PixPtr page = for_ocr(pix.get());
        if (page) reading.ocr_text = ocr().read(page.get());
    }
    return reading;
}

}  // namespace tools::vision_image
