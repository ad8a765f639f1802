// The fast PNG reader (see png_reader.h).
#include "io/png_reader.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <spng.h>

#include <algorithm>
#include <cstring>

#include "io/png_kernels.h"

namespace halvex::codec {
namespace {

// Deleter for the libspng context, so the unique_ptr in open frees it on each early return and
// when an error is thrown.
struct SpngFree {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

// Reads a 4-byte PNG length or CRC field, stored most significant byte first; callers first check
// that the four bytes lie inside the file.
uint32_t bigEndian32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Rows inflated at a time: about 256 KiB, so that a batch is unfiltered while
// it is still in the cache.
constexpr size_t kBatchBytes = 256 * 1024;

}  // namespace

PngRowReader::PngRowReader(Bytes file, std::string what) : file_(file), what_(std::move(what)) {}
PngRowReader::~PngRowReader() = default;

void PngRowReader::fail(const std::string& reason) const { failDecode(what_, reason); }

std::unique_ptr<PngRowReader> PngRowReader::open(Bytes file, const std::string& what, bool streamed) {
    // libspng reads the chunks before the image data, with the settings of
    // its own decode (decodePng), so both see the same palette and tRNS.
    std::unique_ptr<spng_ctx, SpngFree> ctx(spng_ctx_new(0));
    if (!ctx) return nullptr;
    // Uses libspng's two CRC settings: a bad CRC in a critical chunk is an error, and an ancillary
    // chunk with a bad CRC is dropped.
    spng_set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_DISCARD);
    // Caps a single chunk at 64 MiB and libspng's total chunk cache at 256 MiB.
    spng_set_chunk_limits(ctx.get(), 64u << 20, 256u << 20);
    spng_set_image_limits(ctx.get(), 1u << 24, 1u << 24);
    spng_set_png_buffer(ctx.get(), file.data, file.size);
    spng_ihdr ihdr{};
    if (spng_get_ihdr(ctx.get(), &ihdr) != 0) return nullptr;
    checkReaderSize(what, ihdr.width, ihdr.height, streamed);
    // Interlaced and 16-bit pictures are declined with nullptr here, after the size check, so
    // libspng decodes them.
    if (ihdr.interlace_method != 0 || ihdr.bit_depth > 8) return nullptr;
    spng_plte plte{};
    spng_trns trns{};
    spng_phys phys{};
    const int plteErr = spng_get_plte(ctx.get(), &plte);
    // A missing PLTE is accepted unless the picture is indexed and needs one; any other libspng
    // error declines the file.
    if (plteErr != 0 && (plteErr != SPNG_ECHUNKAVAIL || ihdr.color_type == SPNG_COLOR_TYPE_INDEXED)) return nullptr;
    const int trnsErr = spng_get_trns(ctx.get(), &trns);
    if (trnsErr != 0 && trnsErr != SPNG_ECHUNKAVAIL) return nullptr;
    const int physErr = spng_get_phys(ctx.get(), &phys);
    if (physErr != 0 && physErr != SPNG_ECHUNKAVAIL) return nullptr;

    // Deflate packs at most 1032 bytes into one: a file too short for its
    // rows is cut short, said before any row buffer is made.
    const int channelCount = ihdr.color_type == 2 ? 3 : ihdr.color_type == 4 ? 2 : ihdr.color_type == 6 ? 4 : 1;
    // Stored bytes per row, filter byte included, computed in double so that width times height
    // cannot overflow. For example, 100 RGB pixels at 8 bits give (2400 + 7) / 8 + 1 = 301 bytes.
    // With 1000 rows that is 301000 bytes, so a file under about 292 bytes cannot hold them.
    const double storedBytes = (static_cast<double>(ihdr.width) * channelCount * ihdr.bit_depth + 7) / 8 + 1;
    if (static_cast<double>(file.size) * 1032 < storedBytes * ihdr.height) failDecode(what, "the file is cut short");
    std::unique_ptr<PngRowReader> r(new PngRowReader(file, what));
    r->width_ = static_cast<int>(ihdr.width);
    r->height_ = static_cast<int>(ihdr.height);
    r->depth_ = ihdr.bit_depth;
    r->colourType_ = ihdr.color_type;
    const int channels = ihdr.color_type == 2 ? 3 : ihdr.color_type == 4 ? 2 : ihdr.color_type == 6 ? 4 : 1;
    // bpp_ is the filter step in whole bytes: grey at 1 bit gives 1 * 1 / 8 = 0, raised to 1; RGB
    // at 8 bits gives 3; grey with alpha gives 2.
    r->bpp_ = std::max(1, channels * ihdr.bit_depth / 8);
    // Stored row bytes, rounded up to whole bytes: five 4-bit palette pixels take (20 + 7) / 8 = 3
    // bytes.
    r->rowBytes_ = (static_cast<size_t>(ihdr.width) * channels * ihdr.bit_depth + 7) / 8;
    // A resolution is kept only when both densities are positive; unit specifier 1 means metres,
    // and any other value is read as an aspect ratio.
    if (physErr == 0 && phys.ppu_x > 0 && phys.ppu_y > 0)
        r->resolution_ = Resolution{phys.unit_specifier == 1 ? Resolution::Unit::Metre : Resolution::Unit::None,
                                    static_cast<double>(phys.ppu_x), static_cast<double>(phys.ppu_y)};
    if (ihdr.color_type == SPNG_COLOR_TYPE_INDEXED) {
        // libspng's table: indices past the palette read as opaque black.
        for (uint32_t i = 0; i < 256; ++i) {
            uint8_t rgba[4] = {0, 0, 0, 255};
            if (i < plte.n_entries) rgba[0] = plte.entries[i].red, rgba[1] = plte.entries[i].green, rgba[2] = plte.entries[i].blue;
            if (trnsErr == 0 && i < trns.n_type3_entries) rgba[3] = trns.type3_alpha[i];
            std::memcpy(&r->palette_[i], rgba, 4);
        }
    } else if (trnsErr == 0) {
        r->hasKey_ = true;
        r->key_ = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE
                      ? std::array<uint16_t, 3>{trns.gray, 0, 0}
                      : std::array<uint16_t, 3>{trns.red, trns.green, trns.blue};
    }
    // Indexed pictures are opaque when there is no tRNS or every listed alpha is 255. Grey and RGB
    // pictures are opaque only without tRNS. Pictures with an alpha channel are never reported
    // opaque.
    r->opaque_ = ihdr.color_type == SPNG_COLOR_TYPE_INDEXED
                     ? trnsErr != 0 || std::all_of(trns.type3_alpha, trns.type3_alpha + trns.n_type3_entries,
                                                   [](uint8_t a) { return a == 255; })
                     : (ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE || ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR) &&
                           trnsErr != 0;
    if (ihdr.bit_depth < 8) {
        // 1, 2 or 4 bits: grey levels stretched to 0..255 (255, 85 or 17
        // apart) act as a palette, the colour key transparent; each stored
        // byte then expands to its 8 / depth pixels through one table.
        const unsigned levels = 1u << ihdr.bit_depth;
        if (ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE)
            for (unsigned v = 0; v < levels; ++v) {
                // The step between levels is 255 / (levels - 1): at depth 2 it is 85, giving greys
                // 0, 85, 170 and 255.
                const auto grey = static_cast<uint8_t>(v * (255 / (levels - 1)));
                // The colour key is compared with the stored level v, not with the stretched grey.
                const uint8_t rgba[4] = {grey, grey, grey, static_cast<uint8_t>(r->hasKey_ && v == r->key_[0] ? 0 : 255)};
                std::memcpy(&r->palette_[v], rgba, 4);
            }
        const unsigned perByte = 8 / ihdr.bit_depth;
        r->byteTable_.resize(256 * perByte);
        for (unsigned b = 0; b < 256; ++b)
            for (unsigned k = 0; k < perByte; ++k)
                r->byteTable_[b * perByte + k] = r->palette_[(b >> (8 - ihdr.bit_depth * (k + 1))) & (levels - 1)];
    }

    // The first IDAT chunk, past the chunks libspng has read.
    size_t at = 8;
    // Walks chunk headers from just past the 8-byte signature; each chunk spans 12 bytes plus its
    // data. The walk gives nullptr if the file ends first, or if a length exceeds PNG's limit of
    // 2^31 - 1.
    for (;;) {
        if (at + 8 > file.size) return nullptr;
        const uint32_t length = bigEndian32(file.data + at);
        if (length > 0x7FFFFFFFu) return nullptr;
        if (std::memcmp(file.data + at + 4, "IDAT", 4) == 0) break;
        at += 12 + static_cast<size_t>(length);
    }
    r->chunkAt_ = at;
    r->next_ = at + 8;
    r->declaredEnd_ = r->next_ + bigEndian32(file.data + at);
    // declaredEnd_ may lie past the end of the file. chunkEnd_ clamps it so inflate never reads
    // outside the file, and nextIdat later reports the file as cut short.
    r->chunkEnd_ = std::min(file.size, r->declaredEnd_);
    r->inflater_ = std::make_unique<inflate_state>();
    isal_inflate_init(r->inflater_.get());
    // ISAL_ZLIB makes igzip parse the zlib header and check the Adler-32 trailer, so streamEnded_
    // is set only after the checksum.
    r->inflater_->crc_flag = ISAL_ZLIB;

    const size_t stored = r->rowBytes_ + 1;
    // With 302 stored bytes per row, a batch holds 262144 / 302 = 868 rows, clamped to the
    // picture's height. A row larger than 256 KiB still gets a batch of one.
    r->batchRows_ = std::clamp<size_t>(kBatchBytes / stored, 1, static_cast<size_t>(r->height_));
    // The slack past the last row of the batch lets the bpp 3 unfilter kernel read whole groups
    // past the end of that row.
    r->batch_.resize(r->batchRows_ * stored + pngKernels::kRowSlack);
    r->prev_.assign(r->rowBytes_ + pngKernels::kRowSlack, 0);
    r->current_.assign(r->rowBytes_ + pngKernels::kRowSlack, 0);
    return r;
}

// Checks the current chunk and then moves on. It throws if that chunk is truncated or fails its
// CRC, and returns false when the next chunk is not IDAT.
bool PngRowReader::nextIdat() {
    // The chunk just read must be whole, and its CRC hold, before the next.
    if (declaredEnd_ + 4 > file_.size) fail("the file is cut short");
    // The CRC covers the chunk type and data, from chunkAt_ + 4 to the declared end, where the
    // stored CRC follows.
    const uint32_t crc = crc32_gzip_refl(0, file_.data + chunkAt_ + 4, declaredEnd_ - chunkAt_ - 4);
    if (crc != bigEndian32(file_.data + declaredEnd_)) fail("an IDAT chunk is damaged (CRC mismatch)");
    const size_t at = declaredEnd_ + 4;
    if (at + 8 > file_.size || std::memcmp(file_.data + at + 4, "IDAT", 4) != 0) return false;
    const uint32_t length = bigEndian32(file_.data + at);
    if (length > 0x7FFFFFFFu) fail("an IDAT chunk is damaged");
    chunkAt_ = at;
    next_ = at + 8;
    declaredEnd_ = next_ + length;
    chunkEnd_ = std::min(file_.size, declaredEnd_);
    return true;
}

size_t PngRowReader::inflate(uint8_t* out, size_t bytes) {
    inflate_state& s = *inflater_;
    size_t got = 0;
    while (got < bytes && !streamEnded_) {
        // The output request is capped at 1 GiB because igzip's avail_out is 32 bits. The input
        // fits too, since a chunk holds at most 2^31 - 1 bytes.
        const uint32_t room = static_cast<uint32_t>(std::min<size_t>(bytes - got, size_t{1} << 30));
        s.next_out = out + got;
        s.avail_out = room;
        s.next_in = const_cast<uint8_t*>(file_.data + next_);
        s.avail_in = static_cast<uint32_t>(chunkEnd_ - next_);
        const int result = isal_inflate(&s);
        const size_t produced = room - s.avail_out;
        got += produced;
        // Whatever input the inflater left unread stays at next_ for the next call.
        next_ = chunkEnd_ - s.avail_in;
        if (result != ISAL_DECOMP_OK) fail("the image data is damaged");
        if (s.block_state == ISAL_BLOCK_FINISH) streamEnded_ = true;
        // Out of input with nothing more to give: on to the next chunk. (The
        // inflater may hold a few bytes' worth of bits; it gives those first.)
        else if (produced == 0 && s.avail_in == 0 && !nextIdat()) break;
    }
    // Fewer than `bytes` means the data ran out: either no IDAT chunk followed, or the stream
    // ended.
    return got;
}

void PngRowReader::expandRow(const uint8_t* row, uint8_t* rgba) const {
    const size_t w = static_cast<size_t>(width_);
    if (depth_ == 8) {
        switch (colourType_) {
            // 8-bit RGBA rows are already in the output layout.
            case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA: std::memcpy(rgba, row, w * 4); return;
            case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA: pngKernels::greyAlphaToRgba(row, rgba, w); return;
            case SPNG_COLOR_TYPE_TRUECOLOR:
                pngKernels::rgbToRgba(row, rgba, w);
                if (hasKey_)
                    for (size_t x = 0; x < w; ++x)
                        if (row[x * 3] == key_[0] && row[x * 3 + 1] == key_[1] && row[x * 3 + 2] == key_[2]) rgba[x * 4 + 3] = 0;
                return;
            case SPNG_COLOR_TYPE_GRAYSCALE:
                pngKernels::greyToRgba(row, rgba, w);
                if (hasKey_)
                    for (size_t x = 0; x < w; ++x)
                        if (row[x] == key_[0]) rgba[x * 4 + 3] = 0;
                return;
            default:
                // Indexed at 8 bits: each byte selects a palette entry, using the full 256-entry
                // table.
                for (size_t x = 0; x < w; ++x) std::memcpy(rgba + x * 4, &palette_[row[x]], 4);
                return;
        }
    }
    // 1, 2 or 4 bits (palette or grey): whole bytes through the byte table,
    // then the pixels of the last, partly used byte.
    const size_t perByte = static_cast<size_t>(8 / depth_);
    const size_t whole = w / perByte;
    for (size_t i = 0; i < whole; ++i) std::memcpy(rgba + i * perByte * 4, &byteTable_[row[i] * perByte], perByte * 4);
    // The last byte's unused low bits are ignored: x % perByte selects only the pixels that exist.
    for (size_t x = whole * perByte; x < w; ++x) std::memcpy(rgba + x * 4, &byteTable_[row[whole] * perByte + x % perByte], 4);
}

// Refills the batch only when it is used up. Each row is unfiltered against prev_ into current_,
// expanded into the caller's buffer at a stride of width * 4, and then the two rows swap roles.
void PngRowReader::readRows(uint8_t* rgba, int count) {
    if (count < 0 || count > height_ - rowsRead_) fail("asked for rows past the last one");
    const size_t stored = rowBytes_ + 1;
    for (int i = 0; i < count; ++i) {
        if (batchAt_ == batchCount_) {
            // The final batch may hold fewer rows, so the inflater is never asked for bytes past
            // the last row.
            const size_t rows = std::min(batchRows_, static_cast<size_t>(height_ - rowsRead_));
            if (inflate(batch_.data(), rows * stored) != rows * stored) fail("the image data ends before the last row");
            batchAt_ = 0;
            batchCount_ = rows;
        }
        const uint8_t* row = batch_.data() + batchAt_++ * stored;
        // The filter byte is checked before unfilterRow, which handles only types 0 to 4.
        if (row[0] > 4) fail("a row has an unknown filter type");
        pngKernels::unfilterRow(row[0], row + 1, prev_.data(), current_.data(), rowBytes_, bpp_);
        expandRow(current_.data(), rgba + static_cast<size_t>(i) * width_ * 4);
        // Swapping the vectors, not copying them, makes this row the previous row for the next
        // one.
        std::swap(prev_, current_);
        ++rowsRead_;
    }
}

// Tries to inflate one more byte and requires none. The deflate stream must have finished exactly
// at the declared end of the current chunk. nextIdat then checks that chunk's CRC and that no
// further IDAT follows. Any error thrown along the way counts as not clean.
bool PngRowReader::endsCleanly() {
    if (rowsRead_ != height_) return false;
    try {
        uint8_t extra;
        if (inflate(&extra, 1) != 0 || !streamEnded_ || next_ != declaredEnd_) return false;
        // The last chunk's CRC, and no image data after the stream's end.
        return !nextIdat();
    } catch (const ImageCodecError&) {
        return false;
    }
}

}  // namespace halvex::codec
