// PNG decoding and encoding of a 3840 x 2160 photo and its dithered results:
// the fast reader against libspng alone, and the writer against the libspng
// writer it replaced (zlib level 4, unfiltered indexed rows; level 1 with
// run-length matching and Paeth for full colour), with the sizes (counter MB).
#include <benchmark/benchmark.h>
#include <spng.h>

#include <array>
#include <cstring>
#include <memory>

#include "bench_images.h"
#include "engine/engine.h"
#include "io/codec_formats.h"
#include "io/image_codec.h"

namespace halvex::bench {
namespace {

// Encoded once per process with the program's own writer. Both decoders below read these same
// bytes, so their times compare directly.
const std::vector<uint8_t>& photoPng() {
    static const std::vector<uint8_t> png = encodeImage(photo4k(), ImageFormat::Png);
    return png;
}

void BM_PngDecode4k_Libspng(benchmark::State& state) {
    const std::vector<uint8_t>& png = photoPng();
    // The decoded buffer's pointer goes to DoNotOptimize so the decode cannot be dropped as
    // unused.
    for (auto _ : state) benchmark::DoNotOptimize(codec::decodePngWithSpng({png.data(), png.size()}, "bench").image.data.data());
}

void BM_PngDecode4k_Fast(benchmark::State& state) {
    const std::vector<uint8_t>& png = photoPng();
    for (auto _ : state) benchmark::DoNotOptimize(codec::decodePng({png.data(), png.size()}, "bench").image.data.data());
}

// Runs the full engine pipeline on the photo. The callers keep the result in statics, so each
// variant is dithered once.
Image dithered(const char* category, const char* algorithm, const Palette& palette) {
    DitherEngine engine;
    ProcessingParams p;
    p.category = category;
    p.algorithm = algorithm;
    p.palette = palette;
    return engine.process(photo4k(), p);
}

// The libspng writer as it was: colours indexed in order of first
// appearance by the same open addressing (at most 256, opaque here), rows
// packed at the smallest depth.
std::vector<uint8_t> encodeWithLibspng(const Image& image) {
    // Colours are indexed in order of first appearance, so the first distinct pixel gets index 0.
    std::vector<std::array<uint8_t, 4>> colours;
    std::vector<uint8_t> indices(image.pixelCount());
    bool indexed = true;
    {
        // There are 1024 slots, a power of two, so the probe wraps with a mask. With at most 256
        // colours stored, at least 768 slots stay empty and every probe ends.
        constexpr uint32_t kSlots = 1024;
        std::array<uint32_t, kSlots> keys{};
        // A slot value of -1 marks an empty slot. An int16_t covers the stored indices 0..255.
        std::array<int16_t, kSlots> slots;
        slots.fill(-1);
        uint32_t lastKey = 0;
        int lastIndex = -1;
        for (size_t i = 0; i < indices.size() && indexed; ++i) {
            const uint8_t* p = image.data.data() + i * 4;
            uint32_t key;
            std::memcpy(&key, p, 4);
            // Consecutive equal pixels reuse the last index without hashing. lastIndex < 0 forces
            // a lookup on the first pixel even when its key equals the initial lastKey of 0.
            if (key != lastKey || lastIndex < 0) {
                // Multiplying and shifting right by 22 keeps the product's top 10 bits, which is a
                // slot in 0..1023.
                uint32_t slot = (key * 2654435761u) >> 22;
                while (slots[slot] >= 0 && keys[slot] != key) slot = (slot + 1) & (kSlots - 1);
                if (slots[slot] < 0) {
                    // A 257th distinct colour switches to truecolour. The partly filled indices
                    // are then never read.
                    if (colours.size() == 256) {
                        indexed = false;
                        break;
                    }
                    keys[slot] = key;
                    slots[slot] = static_cast<int16_t>(colours.size());
                    colours.push_back({p[0], p[1], p[2], p[3]});
                }
                lastKey = key;
                lastIndex = slots[slot];
            }
            indices[i] = static_cast<uint8_t>(lastIndex);
        }
    }
    // The deleter frees the libspng context on every path out of the function.
    struct Free {
        void operator()(spng_ctx* c) const { spng_ctx_free(c); }
    };
    std::unique_ptr<spng_ctx, Free> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
    std::vector<uint8_t> out;
    // Each chunk the encoder emits is appended to out. Returning 0 reports a successful write.
    spng_set_png_stream(
        ctx.get(),
        [](spng_ctx*, void* user, void* data, size_t n) {
            auto* v = static_cast<std::vector<uint8_t>*>(user);
            v->insert(v->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + n);
            return 0;
        },
        &out);
    const size_t n = colours.size();
    // Worked cases: 2 colours give 1 bit, 3 or 4 give 2 bits, 5..16 give 4 bits and 17..256 give 8
    // bits. Truecolour is 8 bits per channel.
    const int depth = !indexed ? 8 : n <= 2 ? 1 : n <= 4 ? 2 : n <= 16 ? 4 : 8;
    spng_ihdr ihdr{};
    ihdr.width = static_cast<uint32_t>(image.width);
    ihdr.height = static_cast<uint32_t>(image.height);
    ihdr.bit_depth = static_cast<uint8_t>(depth);
    ihdr.color_type = indexed ? SPNG_COLOR_TYPE_INDEXED : SPNG_COLOR_TYPE_TRUECOLOR;
    spng_set_ihdr(ctx.get(), &ihdr);
    if (indexed) {
        spng_plte plte{};
        plte.n_entries = static_cast<uint32_t>(n);
        // Entry i takes colours[i]'s RGB, so index i in the packed rows names the colour first
        // seen i-th.
        for (size_t i = 0; i < n; ++i) plte.entries[i] = {colours[i][0], colours[i][1], colours[i][2], 0};
        spng_set_plte(ctx.get(), &plte);
    }
    spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, indexed ? 4 : 1);
    spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_STRATEGY, indexed ? 0 : 3 /* Z_RLE */);
    spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, indexed ? SPNG_FILTER_CHOICE_NONE : SPNG_FILTER_CHOICE_PAETH);
    // No image buffer is passed. Progressive mode takes the rows one at a time through
    // spng_encode_row, and FINALIZE ends the file after the last row.
    spng_encode_image(ctx.get(), nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
    // Indexed rows round width×depth bits up to whole bytes, for example 3840 pixels at 4 bits =
    // 1920 bytes. Truecolour rows hold 3 bytes per pixel.
    const size_t rowBytes = indexed ? (static_cast<size_t>(image.width) * depth + 7) / 8 : static_cast<size_t>(image.width) * 3;
    std::vector<uint8_t> row(rowBytes);
    for (int y = 0; y < image.height; ++y) {
        // The row is cleared before each pass because indexed pixels are ORed into it.
        std::fill(row.begin(), row.end(), 0);
        // Indexed packing fills each byte from its most significant bits. At depth 4, x=2 lands in
        // byte 1 shifted by 4 (high nibble) and x=3 in byte 1 shifted by 0.
        for (int x = 0; x < image.width; ++x) {
            const size_t i = static_cast<size_t>(y) * image.width + x;
            // Truecolour copies R, G and B and drops the fourth byte of each pixel.
            if (!indexed) std::memcpy(&row[x * 3], image.data.data() + i * 4, 3);
            else row[x * depth / 8] |= static_cast<uint8_t>(indices[i] << (8 - depth - (x * depth) % 8));
        }
        spng_encode_row(ctx.get(), row.data(), rowBytes);
    }
    return out;
}

// The encoder is a compile-time function pointer, so one timing loop serves both writers.
template <std::vector<uint8_t> (*kEncode)(const Image&)>
void runEncode(benchmark::State& state, const Image& image) {
    size_t bytes = 0;
    for (auto _ : state) {
        const std::vector<uint8_t> png = kEncode(image);
        // The MB counter reports the size of the last iteration's output.
        bytes = png.size();
        benchmark::DoNotOptimize(png.data());
    }
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

// Adapts encodeImage to the signature that runEncode expects.
std::vector<uint8_t> encodeNow(const Image& image) { return encodeImage(image, ImageFormat::Png); }

// Each dithered result is built once and shared by both encoders, so they compress identical
// pixels.
const Image& fsBlackWhite() {
    static const Image image = dithered("error-diffusion", "floyd-steinberg", paletteBlackWhite());
    return image;
}
const Image& fsEga() {
    static const Image image = dithered("error-diffusion", "floyd-steinberg", paletteEga());
    return image;
}
const Image& bayerEga() {
    static const Image image = dithered("ordered", "bayer-8x8", paletteEga());
    return image;
}

void BM_PngEncode4k_FsBlackWhite(benchmark::State& state) { runEncode<encodeNow>(state, fsBlackWhite()); }
void BM_PngEncode4k_FsEga(benchmark::State& state) { runEncode<encodeNow>(state, fsEga()); }
void BM_PngEncode4k_BayerEga(benchmark::State& state) { runEncode<encodeNow>(state, bayerEga()); }
void BM_PngEncode4k_Photo(benchmark::State& state) { runEncode<encodeNow>(state, photo4k()); }
void BM_PngEncode4k_FsBlackWhite_Libspng(benchmark::State& state) { runEncode<encodeWithLibspng>(state, fsBlackWhite()); }
void BM_PngEncode4k_FsEga_Libspng(benchmark::State& state) { runEncode<encodeWithLibspng>(state, fsEga()); }
void BM_PngEncode4k_BayerEga_Libspng(benchmark::State& state) { runEncode<encodeWithLibspng>(state, bayerEga()); }
void BM_PngEncode4k_Photo_Libspng(benchmark::State& state) { runEncode<encodeWithLibspng>(state, photo4k()); }

// A dithered result as written (4-bit indexed): the reader's packed path.
const std::vector<uint8_t>& egaPng() {
    // Reuses the Floyd-Steinberg 16-colour result, which supplies the indexed input for the
    // decoders below.
    static const std::vector<uint8_t> png = encodeImage(fsEga(), ImageFormat::Png);
    return png;
}
void BM_PngDecode4kIndexed_Libspng(benchmark::State& state) {
    const std::vector<uint8_t>& png = egaPng();
    for (auto _ : state) benchmark::DoNotOptimize(codec::decodePngWithSpng({png.data(), png.size()}, "bench").image.data.data());
}
void BM_PngDecode4kIndexed_Fast(benchmark::State& state) {
    const std::vector<uint8_t>& png = egaPng();
    for (auto _ : state) benchmark::DoNotOptimize(codec::decodePng({png.data(), png.size()}, "bench").image.data.data());
}

// Registration order sets the order of the report: decoders first, then the program's encoders,
// then the libspng ones.
BENCHMARK(BM_PngDecode4k_Libspng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngDecode4kIndexed_Libspng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngDecode4kIndexed_Fast)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngDecode4k_Fast)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngEncode4k_FsBlackWhite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngEncode4k_FsEga)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngEncode4k_BayerEga)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngEncode4k_Photo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngEncode4k_FsBlackWhite_Libspng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngEncode4k_FsEga_Libspng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngEncode4k_BayerEga_Libspng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngEncode4k_Photo_Libspng)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace halvex::bench
