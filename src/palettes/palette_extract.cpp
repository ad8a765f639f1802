// Palette extraction through libimagequant.
#include "palettes/palette_extract.h"

#include <libimagequant.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/numeric.h"

namespace halvex {
namespace {

// unique_ptr calls these deleters only for a non-null handle, so each libimagequant object is
// destroyed on every way out of extractPalette, the throws included.
struct AttrDeleter {
    void operator()(liq_attr* a) const { liq_attr_destroy(a); }
};
struct ImageDeleter {
    void operator()(liq_image* i) const { liq_image_destroy(i); }
};
struct ResultDeleter {
    void operator()(liq_result* r) const { liq_result_destroy(r); }
};

// Speed 1..10: 3 is the quantiser's slower, finer setting; a palette is
// extracted once, not per frame.
constexpr int kQuantiserSpeed = 3;
// libimagequant's own reading of 0: the sRGB curve.
constexpr double kSrgbGamma = 0.0;

}  // namespace

Palette extractPalette(const Image& image, int count) {
    if (count < kMinExtractColours || count > kMaxExtractColours)
        throw std::invalid_argument("palette extraction: the number of colours must be " +
                                    std::to_string(kMinExtractColours) + ".." + std::to_string(kMaxExtractColours) +
                                    ", not " + std::to_string(count));
    // Rejects a zero or negative size and a buffer that is not exactly pixelCount() RGBA bytes, so
    // the loop below can read data[i * 4 + 3] for every pixel without leaving the buffer.
    if (image.width <= 0 || image.height <= 0 || image.data.size() != image.pixelCount() * 4)
        throw std::invalid_argument("palette extraction: the picture is empty");

    // Opaque copy: the palette has no alpha. Fully transparent pixels carry
    // no colour the user sees, so they weigh nothing.
    std::vector<uint8_t> opaque(image.data);
    // One weight a pixel: 0 where alpha is 0, otherwise 255, so a half-transparent pixel counts as
    // much as an opaque one. Its alpha in the copy is then set to 255.
    std::vector<unsigned char> importance(image.pixelCount());
    bool anyVisible = false;
    for (size_t i = 0; i < image.pixelCount(); ++i) {
        importance[i] = image.data[i * 4 + 3] == 0 ? 0 : 255;
        anyVisible |= importance[i] != 0;
        opaque[i * 4 + 3] = 255;
    }
    // With every weight 0, no colour would be represented, so this is an error rather than an
    // empty palette.
    if (!anyVisible) throw std::invalid_argument("palette extraction: the picture is wholly transparent");

    std::unique_ptr<liq_attr, AttrDeleter> attr(liq_attr_create());
    if (!attr) throw std::runtime_error("palette extraction: the quantiser could not start");
    if (liq_set_max_colors(attr.get(), count) != LIQ_OK || liq_set_speed(attr.get(), kQuantiserSpeed) != LIQ_OK)
        throw std::runtime_error("palette extraction: the quantiser refused its settings");
    std::unique_ptr<liq_image, ImageDeleter> liqImage(
        liq_image_create_rgba(attr.get(), opaque.data(), image.width, image.height, kSrgbGamma));
    if (!liqImage) throw std::runtime_error("palette extraction: the quantiser refused the picture");
    // The map is handed over only when at least one pixel is fully transparent. LIQ_COPY_PIXELS
    // has the library keep its own copy of the map.
    if (std::find(importance.begin(), importance.end(), 0) != importance.end() &&
        liq_image_set_importance_map(liqImage.get(), importance.data(), importance.size(), LIQ_COPY_PIXELS) != LIQ_OK)
        throw std::runtime_error("palette extraction: the quantiser refused the transparency map");
    // The result arrives through an out-parameter. It is wrapped before the status is checked, so
    // it is freed even when quantising reports an error.
    liq_result* raw = nullptr;
    const liq_error status = liq_image_quantize(liqImage.get(), attr.get(), &raw);
    std::unique_ptr<liq_result, ResultDeleter> result(raw);
    if (status != LIQ_OK || !result)
        throw std::runtime_error("palette extraction: quantising failed (libimagequant error " + std::to_string(status) + ")");
    const liq_palette* found = liq_get_palette(result.get());

    Palette palette;
    // Entries with the same RGB are kept once (the first wins), so the palette holds only distinct
    // colours.
    for (unsigned i = 0; i < found->count; ++i) {
        const Color c{found->entries[i].r, found->entries[i].g, found->entries[i].b};
        if (std::find(palette.begin(), palette.end(), c) == palette.end()) palette.push_back(c);
    }
    // Luminance first, then red, green and blue, so the order is total over distinct colours.
    // Black (0,0,0) comes before (0,0,255), which comes before white.
    std::sort(palette.begin(), palette.end(), [](const Color& a, const Color& b) {
        const double la = luminance(a.r, a.g, a.b), lb = luminance(b.r, b.g, b.b);
        if (la != lb) return la < lb;
        if (a.r != b.r) return a.r < b.r;
        if (a.g != b.g) return a.g < b.g;
        return a.b < b.b;
    });
    return palette;
}

}  // namespace halvex
