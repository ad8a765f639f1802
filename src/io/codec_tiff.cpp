// TIFF through libtiff: read a band of rows at a time (scanlines of stripped
// files, a row of tiles of tiled ones; a turned picture whole), first
// directory only; written by TiffWriter row by row. libtiff never prints: its
// errors and warnings go to handlers that turn the first error into the
// codec's exception.
#include <tiffio.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "io/codec_formats.h"
#include "io/tiff_codec.h"

namespace halvex::codec {
namespace {

// The largest buffer a single libtiff allocation or one band of tiles may
// take: far above any strip or tile a real file holds, far below what a
// hostile header could ask for.
constexpr tmsize_t kMaxTiffAllocation = tmsize_t{1} << 30;

// libtiff's global handlers print to stderr: off, once, for the calls that
// have no per-file handler.
void silenceGlobalHandlers() {
    // The lambda runs only once per process, since a function-local static is initialised once;
    // passing null to both setters removes libtiff's default stderr printers.
    static const bool done = [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
        return true;
    }();
    (void)done;
}

// One file's messages: the first error is the reason given.
struct Messages {
    // Stays empty until the first error arrives; later errors are dropped, so fail reports the
    // earliest reason libtiff gave.
    std::string error;
};

// Installed per open through the options, with user pointing at the reader's or writer's Messages.
int onError(TIFF*, void* user, const char* module, const char* format, va_list args) {
    auto* messages = static_cast<Messages*>(user);
    if (messages && messages->error.empty()) {
        // vsnprintf cuts a longer message to 511 characters and the terminating zero.
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        messages->error = text;
        (void)module;
    }
    return 1;  // handled: nothing printed
}

// Every warning is dropped: returning 1 marks it as handled, so nothing is printed for it.
int onWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// A file in memory, read or written through libtiff's client procedures,
// or written through a sink (then nothing is kept and nothing can be read).
struct MemoryFile {
    // The input bytes for a reader. readProc copies from them and mapProc hands them out in place.
    const uint8_t* data = nullptr;  // reading
    size_t size = 0;
    // The growing output of an in-memory writer. readProc, seekProc and sizeProc also use it, so
    // libtiff can read back what it has already written.
    std::vector<uint8_t>* out = nullptr;  // writing
    // When set, every write goes to the sink at the current position. No bytes are kept, so reads
    // return 0 and mapping is refused.
    const TiffFileSink* sink = nullptr;   // writing to a file
    // The highest position ever written through the sink, used as the file's size for SEEK_END and
    // sizeProc.
    uint64_t sinkSize = 0;
    std::string sinkError;  // the sink's failure: libtiff is C, so nothing may be thrown through it
    // The offset shared by reads, writes and seeks. It may lie past the end after a seek: reads
    // there return 0, and a write grows the output vector up to it.
    size_t pos = 0;
};

// Copies at most n bytes from pos, cut at the end. For example, with size 100, pos 90 and n 20, it
// copies 10 bytes and leaves pos at 100. A sink writer, a negative n, or pos at or past the end
// all give 0.
tmsize_t readProc(thandle_t h, void* buf, tmsize_t n) {
    auto* f = static_cast<MemoryFile*>(h);
    if (f->sink) return 0;
    const size_t size = f->out ? f->out->size() : f->size;
    const uint8_t* data = f->out ? f->out->data() : f->data;
    if (n < 0 || f->pos >= size) return 0;
    const size_t count = std::min(static_cast<size_t>(n), size - f->pos);
    std::memcpy(buf, data + f->pos, count);
    f->pos += count;
    return static_cast<tmsize_t>(count);
}

// Sink path: once a sink write has thrown, every later write fails with -1 without calling the
// sink again. Exceptions are caught here because they must not unwind through libtiff's C frames.
tmsize_t writeProc(thandle_t h, void* buf, tmsize_t n) {
    auto* f = static_cast<MemoryFile*>(h);
    if (f->sink && n >= 0) {
        if (!f->sinkError.empty()) return -1;
        try {
            (*f->sink)(f->pos, buf, static_cast<size_t>(n));
        } catch (const std::exception& e) {
            f->sinkError = e.what();
            return -1;
        }
        f->pos += static_cast<size_t>(n);
        f->sinkSize = std::max<uint64_t>(f->sinkSize, f->pos);
        return n;
    }
    // A reader has no output vector, so any write to it fails, as does a negative count.
    if (!f->out || n < 0) return -1;
    const size_t end = f->pos + static_cast<size_t>(n);
    // resize zero-fills any gap left by a seek past the end before the bytes are copied in.
    if (end > f->out->size()) f->out->resize(end);
    std::memcpy(f->out->data() + f->pos, buf, static_cast<size_t>(n));
    f->pos = end;
    return n;
}

// Offsets come in unsigned and are reread as signed, so a backward seek works. For example, size
// 1000, SEEK_END and offset -8 give pos 992. Any other whence counts from 0.
toff_t seekProc(thandle_t h, toff_t offset, int whence) {
    auto* f = static_cast<MemoryFile*>(h);
    const size_t size = f->sink ? f->sinkSize : f->out ? f->out->size() : f->size;
    // Computed in long double so a large base plus offset cannot wrap around before the range
    // check.
    const long double base = whence == SEEK_CUR ? f->pos : whence == SEEK_END ? size : 0;
    const long double target = base + static_cast<long double>(static_cast<int64_t>(offset));
    // A target below zero or above 2^62 returns (toff_t)-1, libtiff's failure value, and leaves
    // pos unchanged.
    if (target < 0 || target > static_cast<long double>(uint64_t{1} << 62)) return static_cast<toff_t>(-1);
    f->pos = static_cast<size_t>(target);
    return f->pos;
}

// Does nothing: the MemoryFile is a member of the reader or writer, which frees it itself.
int closeProc(thandle_t) { return 0; }
// Picks the size from the same sources, in the same order, as seekProc: the sink's high-water
// mark, then the output vector, then the input.
toff_t sizeProc(thandle_t h) {
    auto* f = static_cast<MemoryFile*>(h);
    return f->sink ? f->sinkSize : f->out ? f->out->size() : f->size;
}
// Only a reader's input can be handed out in place. Writers report no mapping, because their bytes
// are still growing or are not kept.
int mapProc(thandle_t h, void** base, toff_t* size) {
    auto* f = static_cast<MemoryFile*>(h);
    if (f->out || f->sink) return 0;
    *base = const_cast<uint8_t*>(f->data);
    *size = f->size;
    return 1;
}
void unmapProc(thandle_t, void*, toff_t) {}

// The deleter lets a handle close on every exit path, including exceptions thrown by fail while a
// constructor is still running.
struct TiffClose {
    void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffClose>;

struct OptionsFree {
    void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};

// The error handler keeps the address of messages, so messages must outlive every handle opened
// with these options. Returns null if libtiff cannot allocate the options.
std::unique_ptr<TIFFOpenOptions, OptionsFree> openOptions(Messages& messages) {
    silenceGlobalHandlers();
    std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
    if (!options) return nullptr;
    // The cap on a single libtiff allocation, so a header that claims huge strips fails with an
    // error instead of allocating.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), kMaxTiffAllocation);
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), onError, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), onWarning, nullptr);
    return options;
}

// The handle keeps &file and, through the options, &messages. Both must therefore stay where they
// are for as long as the handle is open.
TiffHandle openTiff(MemoryFile& file, const char* mode, const std::string& name, Messages& messages) {
    const auto options = openOptions(messages);
    if (!options) return nullptr;
    return TiffHandle(TIFFClientOpenExt(name.c_str(), mode, &file, readProc, writeProc, seekProc, closeProc, sizeProc,
                                        mapProc, unmapProc, options.get()));
}

// Scales 0..65535 to 0..255 with rounding. 0 gives 0 and 65535 gives 255. Any v*257 maps back to
// v; for example, 32896 gives 128.
inline uint8_t to8(uint16_t x) { return static_cast<uint8_t>((x * 255u + 32895u) >> 16); }

// A picture's rows through libtiff, converted to RGBA.
class TiffRowReader final : public PictureRowReader {
public:
    // Runs in order: open, size check, resolution, sample layout, choice of conversion path, then
    // either per-row buffers or a whole RGBA read, and last the turn upright. Any failure throws
    // through fail, and the handle closes itself.
    TiffRowReader(Bytes bytes, const std::string& what, bool streamed = false) : what_(what) {
        file_.data = bytes.data;
        file_.size = bytes.size;
        tif_ = openTiff(file_, "rm", what, messages_);
        if (!tif_) fail("not a readable TIFF file");
        uint32_t w = 0, h = 0;
        if (!TIFFGetField(tif_.get(), TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif_.get(), TIFFTAG_IMAGELENGTH, &h))
            fail("the picture has no size");
        checkReaderSize(what_, w, h, streamed);
        width_ = static_cast<int>(w);
        height_ = static_cast<int>(h);
        readResolution();
        // When a tag is absent, TIFFGetFieldDefaulted supplies the TIFF default: 1 bit, 1 sample,
        // contiguous planes.
        TIFFGetFieldDefaulted(tif_.get(), TIFFTAG_BITSPERSAMPLE, &bits_);
        TIFFGetFieldDefaulted(tif_.get(), TIFFTAG_SAMPLESPERPIXEL, &samples_);
        TIFFGetFieldDefaulted(tif_.get(), TIFFTAG_PLANARCONFIG, &planar_);
        uint16_t format = SAMPLEFORMAT_UINT;
        TIFFGetFieldDefaulted(tif_.get(), TIFFTAG_SAMPLEFORMAT, &format);
        // Without a Photometric tag, three or more samples are taken as RGB and anything else as
        // grey with black at zero.
        if (!TIFFGetField(tif_.get(), TIFFTAG_PHOTOMETRIC, &photometric_))
            photometric_ = samples_ >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
        uint16_t compression = COMPRESSION_NONE;
        TIFFGetFieldDefaulted(tif_.get(), TIFFTAG_COMPRESSION, &compression);
        if (photometric_ == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG) {
            // libjpeg turns JPEG-compressed YCbCr into RGB.
            TIFFSetField(tif_.get(), TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
            photometric_ = PHOTOMETRIC_RGB;
        }
        uint16_t extraCount = 0;
        uint16_t* extra = nullptr;
        // Only the first extra sample is examined. Any type other than the two alpha kinds gives
        // no alpha.
        if (TIFFGetField(tif_.get(), TIFFTAG_EXTRASAMPLES, &extraCount, &extra) && extraCount > 0) {
            alpha_ = extra[0] == EXTRASAMPLE_ASSOCALPHA ? Alpha::Associated
                     : extra[0] == EXTRASAMPLE_UNASSALPHA ? Alpha::Unassociated
                                                          : Alpha::None;
        }
        // The colour samples that come before alpha: 3 for RGB, 4 for CMYK, 1 for grey or palette.
        const int colourSamples = photometric_ == PHOTOMETRIC_RGB ? 3 : photometric_ == PHOTOMETRIC_SEPARATED ? 4 : 1;
        // A picture that claims alpha but has no sample beyond its colour samples (for example RGB
        // with 3 samples) is read without alpha.
        if (alpha_ != Alpha::None && samples_ <= colourSamples) alpha_ = Alpha::None;
        // 16 bits is refused for palettes because palette_ is indexed by an 8-bit sample. Depths
        // of 1, 2 or 4 bits are accepted only for a single sample.
        const bool bitsOk = (bits_ == 8 || (bits_ == 16 && photometric_ != PHOTOMETRIC_PALETTE) ||
                             ((bits_ == 1 || bits_ == 2 || bits_ == 4) && samples_ == 1));
        // The rows-at-a-time path. CMYK is limited to 8 bits because convertRow reads its ink
        // bytes directly instead of through sample.
        ownConversion_ = format == SAMPLEFORMAT_UINT && bitsOk && samples_ >= colourSamples &&
                         planar_ == PLANARCONFIG_CONTIG &&
                         (photometric_ == PHOTOMETRIC_MINISBLACK || photometric_ == PHOTOMETRIC_MINISWHITE ||
                          photometric_ == PHOTOMETRIC_RGB || photometric_ == PHOTOMETRIC_PALETTE ||
                          (photometric_ == PHOTOMETRIC_SEPARATED && inkSetIsCmyk() && bits_ == 8));
        tiled_ = TIFFIsTiled(tif_.get()) != 0;
        // Tiles of less than a byte a pixel go through libtiff's conversion.
        if (tiled_ && bits_ < 8) ownConversion_ = false;
        // The colour map is needed only by convertRow; libtiff's own RGBA path reads it itself.
        if (photometric_ == PHOTOMETRIC_PALETTE && ownConversion_) readColormap();
        TIFFGetFieldDefaulted(tif_.get(), TIFFTAG_ORIENTATION, &orientation_);
        // Orientation values outside 1..8 are treated as top-left.
        if (orientation_ < ORIENTATION_TOPLEFT || orientation_ > ORIENTATION_LEFTBOT) orientation_ = ORIENTATION_TOPLEFT;
        // Read whole: within the bound of whole pictures.
        if (streamed && (!ownConversion_ || orientation_ != ORIENTATION_TOPLEFT)) checkDecodeSize(what_, w, h);
        if (ownConversion_) prepareBands();
        else readWithRgbaImage();
        // Runs after prepareBands, because it reads the stored rows through rawRow.
        if (orientation_ != ORIENTATION_TOPLEFT) turnUpright();
    }

    // Opaque is promised only on the own path with no alpha sample; libtiff's RGBA output carries
    // an alpha byte whose values are not checked.
    bool opaque() const override { return ownConversion_ && alpha_ == Alpha::None; }

    // Rows come out in order across calls, tracked by rowsRead_. Each row is width*4 bytes, and a
    // count of zero does nothing. After a turn, width_ and height_ are the upright dimensions.
    void readRows(uint8_t* rgba, int count) override {
        if (count < 0 || count > height_ - rowsRead_) fail("asked for rows past the last one");
        const size_t rowBytes = static_cast<size_t>(width_) * 4;
        for (int i = 0; i < count; ++i, ++rowsRead_) {
            uint8_t* out = rgba + static_cast<size_t>(i) * rowBytes;
            if (!ownConversion_) {
                std::memcpy(out, whole_.data() + static_cast<size_t>(rowsRead_) * rowBytes, rowBytes);
                continue;
            }
            convertRow(rawRow(rowsRead_), out);
        }
    }

private:
    enum class Alpha { None, Associated, Unassociated };

    // libtiff's first error, when there is one, is reported instead of the fallback text.
    [[noreturn]] void fail(const std::string& fallback) const {
        failDecode(what_, messages_.error.empty() ? fallback : messages_.error);
    }

    // A file without an InkSet tag counts as CMYK, but only when it has at least four samples.
    bool inkSetIsCmyk() {
        uint16_t inkSet = INKSET_CMYK;
        TIFFGetFieldDefaulted(tif_.get(), TIFFTAG_INKSET, &inkSet);
        return inkSet == INKSET_CMYK && samples_ >= 4;
    }

    // The resolution is kept only when both X and Y are present, positive and finite. Any unit
    // other than centimetre or none is read as inch.
    void readResolution() {
        float x = 0, y = 0;
        uint16_t unit = RESUNIT_INCH;
        if (!TIFFGetField(tif_.get(), TIFFTAG_XRESOLUTION, &x) || !TIFFGetField(tif_.get(), TIFFTAG_YRESOLUTION, &y)) return;
        TIFFGetFieldDefaulted(tif_.get(), TIFFTAG_RESOLUTIONUNIT, &unit);
        if (!(x > 0) || !(y > 0) || !std::isfinite(x) || !std::isfinite(y)) return;
        const Resolution::Unit u = unit == RESUNIT_CENTIMETER ? Resolution::Unit::Centimetre
                                   : unit == RESUNIT_NONE     ? Resolution::Unit::None
                                                              : Resolution::Unit::Inch;
        resolution_ = Resolution{u, x, y};
    }

    void readColormap() {
        uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
        if (!TIFFGetField(tif_.get(), TIFFTAG_COLORMAP, &r, &g, &b)) fail("a palette picture without its colour map");
        // libtiff's colour map has 1<<bits entries of 16 bits each. Copying stops at 256; with 4
        // bits only 16 entries are filled and the rest stay black.
        const size_t entries = size_t{1} << bits_;
        for (size_t i = 0; i < entries && i < 256; ++i) palette_[i] = {to8(r[i]), to8(g[i]), to8(b[i])};
    }

    void prepareBands() {
        // Zero for samples below 8 bits. It is used only by the tile path, which the constructor
        // restricts to 8 or 16 bits.
        pixelBytes_ = static_cast<size_t>(samples_) * (bits_ / 8);
        const size_t rowBits = static_cast<size_t>(width_) * samples_ * bits_;
        if (!tiled_) {
            const tmsize_t scanline = TIFFScanlineSize(tif_.get());
            // libtiff's scanline size must cover width*samples*bits rounded up to whole bytes. For
            // example, width 10 at 1 bit needs 2 bytes.
            if (scanline <= 0 || static_cast<size_t>(scanline) < (rowBits + 7) / 8) fail("the rows' size is not understood");
            band_.resize(static_cast<size_t>(scanline));
            return;
        }
        uint32_t tw = 0, th = 0;
        TIFFGetField(tif_.get(), TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif_.get(), TIFFTAG_TILELENGTH, &th);
        if (tw == 0 || th == 0) fail("the tiles' size is not understood");
        tileWidth_ = tw;
        tileHeight_ = th;
        const tmsize_t tileBytes = TIFFTileSize(tif_.get());
        // Tiles across one row, rounded up. For example, width 1000 with 256-pixel tiles gives 4.
        // That many tiles, held at once, must stay under the allocation cap.
        const double across = std::ceil(static_cast<double>(width_) / tw);
        // A tile may be larger than the picture; a row of tiles is held at once.
        if (tileBytes <= 0 || across * static_cast<double>(tileBytes) > static_cast<double>(kMaxTiffAllocation) ||
            static_cast<size_t>(tileBytes) < static_cast<size_t>(tw) * th * pixelBytes_)
            fail("the tiles are too large");
        tile_.resize(static_cast<size_t>(tileBytes));
    }

    // The stored samples of row y (rows are asked for in order).
    const uint8_t* rawRow(int y) {
        // Strips: each call reads scanline y into band_, so the returned pointer is valid only
        // until the next rawRow.
        if (!tiled_) {
            if (TIFFReadScanline(tif_.get(), band_.data(), static_cast<uint32_t>(y), 0) < 0) fail("a row cannot be read");
            return band_.data();
        }
        // The first row of the tile row that holds y. For example, with tiles 64 rows high, y 130
        // gives 128.
        const uint32_t top = static_cast<uint32_t>(y) / tileHeight_ * tileHeight_;
        // The band is reread only when y enters another tile row. bandTop_ starts at -1, so the
        // first row always loads.
        if (bandTop_ != static_cast<int64_t>(top)) {
            // Read the row of tiles holding y, keeping only the picture's part.
            const size_t bandRows = std::min<size_t>(tileHeight_, static_cast<size_t>(height_) - top);
            band_.resize(bandRows * width_ * pixelBytes_);
            for (uint32_t x = 0; x < static_cast<uint32_t>(width_); x += tileWidth_) {
                if (TIFFReadTile(tif_.get(), tile_.data(), x, top, 0, 0) < 0) fail("a tile cannot be read");
                // The rightmost tile is clipped. For example, width 1000, tile width 256 and x 768
                // keep 232 columns.
                const size_t columns = std::min<size_t>(tileWidth_, static_cast<size_t>(width_) - x);
                // Each tile row is read at the tile's stride and written at the picture's stride,
                // so band_ holds the band as one contiguous picture.
                for (size_t r = 0; r < bandRows; ++r)
                    std::memcpy(band_.data() + (r * width_ + x) * pixelBytes_, tile_.data() + r * tileWidth_ * pixelBytes_,
                                columns * pixelBytes_);
            }
            bandTop_ = top;
        }
        return band_.data() + (static_cast<size_t>(y) - top) * width_ * pixelBytes_;
    }

    // Sample s of pixel x, scaled to 8 bits.
    uint8_t sample(const uint8_t* row, size_t x, int s) const {
        // Samples are interleaved, so sample s of pixel x sits at x*samples_+s.
        const size_t index = x * samples_ + s;
        if (bits_ == 8) return row[index];
        if (bits_ == 16) {
            uint16_t v;
            // libtiff delivers 16-bit samples in native byte order, so a plain copy gives the
            // value.
            std::memcpy(&v, row + index * 2, 2);
            return to8(v);
        }
        const int perByte = 8 / bits_;
        const unsigned mask = (1u << bits_) - 1;
        // Sub-byte samples are packed with the most significant bits first, and each row starts on
        // a byte. For example, with 2 bits, index 5 is byte 1 shifted right by 4.
        const unsigned v = (row[index / perByte] >> (8 - bits_ * (static_cast<int>(index % perByte) + 1))) & mask;
        // Palette indices are returned unscaled. Grey is stretched by 255/mask: 17 for 4 bits, 85
        // for 2 bits, 255 for 1 bit.
        return photometric_ == PHOTOMETRIC_PALETTE ? static_cast<uint8_t>(v) : static_cast<uint8_t>(v * (255 / mask));
    }

    void convertRow(const uint8_t* row, uint8_t* out) const {
        const size_t w = static_cast<size_t>(width_);
        // The alpha sample is the one just after the colour samples.
        const int alphaSample = photometric_ == PHOTOMETRIC_RGB ? 3 : photometric_ == PHOTOMETRIC_SEPARATED ? 4 : 1;
        for (size_t x = 0; x < w; ++x, out += 4) {
            switch (photometric_) {
                case PHOTOMETRIC_RGB:
                    out[0] = sample(row, x, 0), out[1] = sample(row, x, 1), out[2] = sample(row, x, 2);
                    break;
                case PHOTOMETRIC_PALETTE: {
                    const auto& c = palette_[sample(row, x, 0)];
                    out[0] = c[0], out[1] = c[1], out[2] = c[2];
                    break;
                }
                case PHOTOMETRIC_SEPARATED: {
                    // CMYK converted plainly: each ink takes its share of white.
                    const unsigned k = 255 - row[x * samples_ + 3];
                    // For example, C 0 and K 0 give 255; K 255 gives 0 whatever the ink; C 128
                    // with K 0 gives 127.
                    for (int c = 0; c < 3; ++c) out[c] = static_cast<uint8_t>(((255 - row[x * samples_ + c]) * k + 127) / 255);
                    break;
                }
                default: {
                    uint8_t v = sample(row, x, 0);
                    if (photometric_ == PHOTOMETRIC_MINISWHITE) v = static_cast<uint8_t>(255 - v);
                    out[0] = out[1] = out[2] = v;
                }
            }
            // Without alpha every pixel is fully opaque.
            out[3] = 255;
            if (alpha_ != Alpha::None) {
                out[3] = sample(row, x, alphaSample);
                if (alpha_ == Alpha::Associated) {
                    // Stored multiplied by alpha: divide it out again.
                    const unsigned a = out[3];
                    // For example, a 128 with stored colour 64 gives (64*255+64)/128 = 128. Values
                    // above alpha clamp to 255, and zero alpha gives black.
                    for (int c = 0; c < 3; ++c) out[c] = a == 0 ? 0 : static_cast<uint8_t>(std::min(255u, (out[c] * 255u + a / 2) / a));
                }
            }
        }
    }

    // Everything else libtiff reads (YCbCr, CIE Lab, separate planes, tiles of
    // 1 to 4 bits...): its own RGBA conversion of the whole picture, in the
    // order the rows are stored (asked for in the file's own orientation,
    // libtiff flips nothing).
    void readWithRgbaImage() {
        char message[1024] = "";
        // TIFFRGBAImageOK writes its reason into message, which is reported when it is not empty.
        if (!TIFFRGBAImageOK(tif_.get(), message)) fail(message[0] ? message : "this kind of TIFF is not supported");
        // One 32-bit RGBA word per pixel for the whole picture.
        whole_.resize(static_cast<size_t>(width_) * height_ * 4);
        // The final 0 asks libtiff to carry on past errors within the picture; a failure of the
        // whole read still ends in fail.
        if (!TIFFReadRGBAImageOriented(tif_.get(), static_cast<uint32_t>(width_), static_cast<uint32_t>(height_),
                                       reinterpret_cast<uint32_t*>(whole_.data()), orientation_, 0))
            fail("the picture cannot be read");
        // Packed ABGR words: bytes R, G, B, A on a little-endian machine.
        if constexpr (std::endian::native == std::endian::big)
            for (size_t i = 0; i < whole_.size(); i += 4) std::reverse(whole_.begin() + i, whole_.begin() + i + 4);
    }

    // The Orientation tag says how the stored rows are turned (the values
    // EXIF took over): the whole picture is read and turned upright, as a
    // JPEG's EXIF orientation is, and rows come from it. The resolution
    // turns with a quarter turn.
    void turnUpright() {
        // On the own path every stored row is converted into stored; otherwise libtiff's RGBA
        // picture is moved in as it is.
        Image stored(width_, height_);
        if (ownConversion_) {
            for (int y = 0; y < height_; ++y) convertRow(rawRow(y), stored.pixel(0, y));
        } else {
            stored.data = std::move(whole_);
        }
        Image upright = applyExifOrientation(std::move(stored), orientation_);
        width_ = upright.width;
        height_ = upright.height;
        whole_ = std::move(upright.data);
        // Orientations 5 to 8 swap the axes, so the X and Y resolutions swap with them.
        if (orientation_ >= ORIENTATION_LEFTTOP && resolution_) std::swap(resolution_->x, resolution_->y);
        // From now on readRows copies from whole_, so the per-row buffers are freed.
        ownConversion_ = false;
        band_ = {};
        tile_ = {};
    }

    std::string what_;
    MemoryFile file_;
    Messages messages_;
    // Declared after file_ and messages_, so it is destroyed first: TIFFClose runs while the
    // MemoryFile and Messages it points at still exist.
    TiffHandle tif_;
    uint16_t orientation_ = ORIENTATION_TOPLEFT;
    uint16_t bits_ = 1, samples_ = 1, planar_ = PLANARCONFIG_CONTIG, photometric_ = PHOTOMETRIC_MINISBLACK;
    Alpha alpha_ = Alpha::None;
    bool ownConversion_ = false, tiled_ = false;
    // Indexed by an 8-bit palette index; entries the colour map does not fill stay black.
    std::array<std::array<uint8_t, 3>, 256> palette_{};
    size_t pixelBytes_ = 1;
    uint32_t tileWidth_ = 0, tileHeight_ = 0;
    // -1 means that no tile row is loaded yet.
    int64_t bandTop_ = -1;
    // band_ is one scanline, or the visible part of one tile row. tile_ is one tile. whole_ is the
    // full RGBA picture on libtiff's path or after a turn.
    std::vector<uint8_t> band_, tile_, whole_;
    // The count of rows already returned, which is also the next row readRows delivers.
    int rowsRead_ = 0;
};

// The most bytes a layout's strips can take: Group 4 can spend more than a
// byte on a pixel of noise, Deflate a little more than the raw rows.
uint64_t worstCaseBytes(const TiffLayout& layout) {
    // Multiplied in 64 bits, so large sizes cannot overflow. For example, 10000 by 10000 RGB gives
    // 300,000,000 plus 4,687,500.
    const uint64_t pixels = static_cast<uint64_t>(layout.width) * static_cast<uint64_t>(layout.height);
    switch (layout.kind) {
        case TiffLayout::Kind::Bilevel: return pixels * 2;
        case TiffLayout::Kind::Palette: return pixels + pixels / 64;
        case TiffLayout::Kind::Rgb: return pixels * 3 + pixels * 3 / 64;
        case TiffLayout::Kind::Rgba: return pixels * 4 + pixels * 4 / 64;
    }
    // Reached only if kind holds a value outside the four cases.
    return pixels * 4;
}

// Classic TIFF offsets are 32 bits: a file that may not fit is a BigTIFF.
// Every picture within the bounds of whole pictures fits.
constexpr uint64_t kClassicTiffBytes = (uint64_t{1} << 32) - (uint64_t{64} << 20);

// Writes rows with TIFFWriteScanline into a file in memory, or through a sink.
class TiffWriter final : public PictureRowWriter {
public:
    TiffWriter(TiffLayout layout, std::optional<Resolution> resolution, TiffFileSink sink = {})
        : layout_(std::move(layout)), sink_(std::move(sink)) {
        if (sink_) {
            file_.sink = &sink_;
        } else {
            file_.out = &bytes_;
        }
        // "w8" opens a BigTIFF whenever the worst case could pass the classic limit. The name
        // "tiff" appears only in libtiff's own messages.
        tif_ = openTiff(file_, worstCaseBytes(layout_) > kClassicTiffBytes ? "w8" : "w", "tiff", messages_);
        if (!tif_) fail("out of memory");
        TIFF* t = tif_.get();
        const auto w = static_cast<uint32_t>(layout_.width), h = static_cast<uint32_t>(layout_.height);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
        switch (layout_.kind) {
            case TiffLayout::Kind::Bilevel:
                // Fax convention: 0 is white, 1 is black ink.
                TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
                TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
                TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
                TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
                TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
                TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);  // one strip, as fax readers expect
                break;
            case TiffLayout::Kind::Palette: {
                const int depth = layout_.depth();
                TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, depth);
                TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
                TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
                // The colour map has 1<<depth entries, and unused ones stay black. Multiplying by
                // 257 maps 8 bits to 16 exactly (255 becomes 65535), and to8 maps each value back.
                std::vector<uint16_t> r(size_t{1} << depth), g(r.size()), b(r.size());
                for (size_t i = 0; i < layout_.colours.size(); ++i)
                    r[i] = layout_.colours[i][0] * 257, g[i] = layout_.colours[i][1] * 257, b[i] = layout_.colours[i][2] * 257;
                TIFFSetField(t, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
                TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
                break;
            }
            case TiffLayout::Kind::Rgb:
            case TiffLayout::Kind::Rgba: {
                const bool alpha = layout_.kind == TiffLayout::Kind::Rgba;
                TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
                TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, alpha ? 4 : 3);
                TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
                if (alpha) {
                    // Alpha is declared unassociated, so the samples are stored exactly as they
                    // arrive.
                    const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
                    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
                }
                TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
                TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
                break;
            }
        }
        if (layout_.kind != TiffLayout::Kind::Bilevel)
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
        if (resolution) writeResolution(*resolution);
        // Sized only after every tag is set, because the scanline size depends on the bit depth
        // and sample count.
        row_.resize(static_cast<size_t>(TIFFScanlineSize(t)));
        // index_ holds sorted (key, index) pairs. The key is the colour's RGBA bytes, alpha forced
        // to 255, copied into a word. writeRows builds its key the same way, so byte order does
        // not matter.
        if (layout_.kind == TiffLayout::Kind::Palette) {
            for (size_t i = 0; i < layout_.colours.size(); ++i) {
                uint32_t key;
                const uint8_t rgba[4] = {layout_.colours[i][0], layout_.colours[i][1], layout_.colours[i][2], 255};
                std::memcpy(&key, rgba, 4);
                index_.emplace_back(key, static_cast<uint8_t>(i));
            }
            std::sort(index_.begin(), index_.end());
        }
    }

    // Rows must arrive in order, each width*4 bytes, with rows_ counting them. A row beyond the
    // height fails before anything of it is written.
    void writeRows(const uint8_t* rgba, int count) override {
        const size_t w = static_cast<size_t>(layout_.width);
        for (int r = 0; r < count; ++r, rgba += w * 4) {
            if (rows_ >= layout_.height) fail("more rows than the picture's height");
            switch (layout_.kind) {
                case TiffLayout::Kind::Bilevel:
                    std::fill(row_.begin(), row_.end(), 0);
                    for (size_t x = 0; x < w; ++x)
                        if (rgba[x * 4] == 0) row_[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
                    break;
                case TiffLayout::Kind::Palette: {
                    const int depth = layout_.depth();
                    const int perByte = 8 / depth;
                    std::fill(row_.begin(), row_.end(), 0);
                    for (size_t x = 0; x < w; ++x) {
                        uint32_t key;
                        // The input alpha is ignored, so the key matches index_.
                        const uint8_t px[4] = {rgba[x * 4], rgba[x * 4 + 1], rgba[x * 4 + 2], 255};
                        std::memcpy(&key, px, 4);
                        const auto it = std::lower_bound(index_.begin(), index_.end(), std::make_pair(key, uint8_t{0}));
                        if (it == index_.end() || it->first != key) fail("a colour is not in the picture's palette");
                        // Indices are packed with the most significant bits first. For example, at
                        // depth 4, x 3 goes into the low half of byte 1.
                        row_[x / perByte] |= static_cast<uint8_t>(it->second << (8 - depth * (x % perByte + 1)));
                    }
                    break;
                }
                case TiffLayout::Kind::Rgb:
                    // Drops the alpha byte of each pixel.
                    for (size_t x = 0; x < w; ++x) std::memcpy(row_.data() + x * 3, rgba + x * 4, 3);
                    break;
                case TiffLayout::Kind::Rgba: std::memcpy(row_.data(), rgba, w * 4); break;
            }
            if (TIFFWriteScanline(tif_.get(), row_.data(), static_cast<uint32_t>(rows_), 0) < 0) fail("a row cannot be written");
            ++rows_;
        }
    }

    // Every row must have been written. The handle is released first, so TIFFClose runs exactly
    // once even if fail then throws. With a sink, bytes_ stays empty.
    std::vector<uint8_t> finish() override {
        if (rows_ != layout_.height) fail("the picture ended before its last row");
        TIFF* t = tif_.release();
        // Flushing writes the last strip and the directory; with a sink this is where a sink
        // failure shows up.
        const bool flushed = TIFFFlush(t) != 0;
        TIFFClose(t);
        if (!flushed) fail("the file cannot be finished");
        return std::move(bytes_);
    }

private:
    [[noreturn]] void fail(const std::string& fallback) const {
        // A sink failure comes first: libtiff's own error after a failed write would only restate
        // it.
        const std::string& why = !file_.sinkError.empty() ? file_.sinkError : messages_.error;
        throw ImageCodecError("Cannot encode tiff: " + (why.empty() ? fallback : why));
    }

    void writeResolution(const Resolution& r) {
        uint16_t unit = RESUNIT_INCH;
        double x = r.x, y = r.y;
        switch (r.unit) {
            case Resolution::Unit::None: unit = RESUNIT_NONE; break;
            case Resolution::Unit::Inch: break;
            case Resolution::Unit::Centimetre: unit = RESUNIT_CENTIMETER; break;
            case Resolution::Unit::Metre: {
                // Whole dots per inch when the pixels per metre came from them
                // (a 600 dpi PNG holds 23622), else per centimetre.
                const double dx = std::round(r.x * 0.0254), dy = std::round(r.y * 0.0254);
                if (std::round(dx / 0.0254) == r.x && std::round(dy / 0.0254) == r.y) {
                    x = dx, y = dy;
                } else {
                    unit = RESUNIT_CENTIMETER, x = r.x / 100, y = r.y / 100;
                }
                break;
            }
        }
        TIFFSetField(tif_.get(), TIFFTAG_XRESOLUTION, static_cast<float>(x));
        TIFFSetField(tif_.get(), TIFFTAG_YRESOLUTION, static_cast<float>(y));
        TIFFSetField(tif_.get(), TIFFTAG_RESOLUTIONUNIT, unit);
    }

    TiffLayout layout_;
    TiffFileSink sink_;
    std::vector<uint8_t> bytes_;
    MemoryFile file_;
    Messages messages_;
    TiffHandle tif_;
    std::vector<uint8_t> row_;
    std::vector<std::pair<uint32_t, uint8_t>> index_;
    int rows_ = 0;
};

}  // namespace

// For a palette, the fewest bits that hold every colour: 2 colours give 1 bit, 4 give 2, 16 give
// 4, 256 give 8. For example, 5 colours give 4 bits, and no colours give 1.
int TiffLayout::depth() const {
    if (kind == Kind::Bilevel) return 1;
    if (kind != Kind::Palette) return 8;
    const size_t n = colours.size();
    return n <= 2 ? 1 : n <= 4 ? 2 : n <= 16 ? 4 : 8;
}

// One pass over the pixels records whether all are opaque and keeps up to 256 distinct RGB values
// sorted. Any alpha below 255 gives Rgba. Only black and white (or no pixels at all) give Bilevel.
// At most 256 colours give Palette, in ascending RGB order, and anything more gives Rgb.
TiffLayout tiffLayoutFor(const Image& image) {
    TiffLayout layout;
    layout.width = image.width;
    layout.height = image.height;
    bool opaque = true;
    std::vector<uint32_t> seen;  // distinct RGB, sorted, while at most 256
    bool few = true;
    // No 24-bit key equals this, so the first pixel is always looked up.
    uint32_t last = 0xFFFFFFFFu;
    for (size_t i = 0; i < image.data.size(); i += 4) {
        const uint8_t* p = image.data.data() + i;
        opaque = opaque && p[3] == 255;
        // Once colours are too many, the pass continues only to find a non-opaque pixel and stops
        // at the first one.
        if (!few) {
            if (!opaque) break;
            continue;
        }
        const uint32_t key = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
        // A run of equal neighbouring pixels costs one comparison instead of a search.
        if (key == last) continue;
        last = key;
        const auto it = std::lower_bound(seen.begin(), seen.end(), key);
        if (it != seen.end() && *it == key) continue;
        // A 257th distinct colour ends the colour count without being inserted.
        if (seen.size() == 256) few = false;
        else seen.insert(it, key);
    }
    if (!opaque) {
        layout.kind = TiffLayout::Kind::Rgba;
    } else if (few && std::all_of(seen.begin(), seen.end(), [](uint32_t c) { return c == 0 || c == 0xFFFFFFu; })) {
        layout.kind = TiffLayout::Kind::Bilevel;
    } else if (few) {
        layout.kind = TiffLayout::Kind::Palette;
        for (uint32_t c : seen)
            layout.colours.push_back({static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c), 255});
    } else {
        layout.kind = TiffLayout::Kind::Rgb;
    }
    return layout;
}

std::unique_ptr<PictureRowReader> openTiffReader(Bytes file, const std::string& what, bool streamed) {
    return std::make_unique<TiffRowReader>(file, what, streamed);
}

std::unique_ptr<PictureRowWriter> openTiffWriter(const TiffLayout& layout, const std::optional<Resolution>& resolution) {
    // An empty picture is refused before anything is opened. With no sink, the file builds up in
    // memory and finish returns it.
    if (layout.width <= 0 || layout.height <= 0) throw ImageCodecError("Cannot encode an empty picture");
    return std::make_unique<TiffWriter>(layout, resolution);
}

std::unique_ptr<PictureRowWriter> openTiffWriter(const TiffLayout& layout, const std::optional<Resolution>& resolution,
                                                 TiffFileSink sink) {
    if (layout.width <= 0 || layout.height <= 0) throw ImageCodecError("Cannot encode an empty picture");
    // An empty sink function is a caller error, not a codec failure, hence the different
    // exception.
    if (!sink) throw std::invalid_argument("openTiffWriter: no sink");
    return std::make_unique<TiffWriter>(layout, resolution, std::move(sink));
}

std::vector<uint8_t> encodeTiff(const Image& image, const std::optional<Resolution>& resolution) {
    const std::unique_ptr<PictureRowWriter> writer = openTiffWriter(tiffLayoutFor(image), resolution);
    // All the image's rows go in one call.
    writer->writeRows(image.data.data(), image.height);
    return writer->finish();
}

// A non-streamed reader. Width, height and resolution are read after construction, so a turned
// picture reports its upright size and swapped resolution.
DecodedPicture decodeTiff(Bytes file, const std::string& what) {
    TiffRowReader reader(file, what);
    Image out(reader.width(), reader.height());
    reader.readRows(out.data.data(), out.height);
    return {std::move(out), reader.resolution()};
}

std::optional<ImageSize> tiffSize(const std::string& path) {
    // Read from the file as libtiff asks (its first directory may lie
    // anywhere), never the whole file.
    Messages messages;
    // messages only gathers errors so nothing is printed; it is declared before tif, so it
    // outlives the handle.
    const auto options = openOptions(messages);
    if (!options) return std::nullopt;
    const TiffHandle tif(TIFFOpenExt(path.c_str(), "rm", options.get()));
    uint32_t w = 0, h = 0;
    // No size is given when the open fails, when either tag is missing or zero, or when a value
    // does not fit an int.
    if (!tif || !TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h) ||
        w == 0 || h == 0 || w > 0x7FFFFFFFu || h > 0x7FFFFFFFu)
        return std::nullopt;
    return ImageSize{static_cast<int>(w), static_cast<int>(h)};
}

}  // namespace halvex::codec
