// Decoding through Qt's image plugins, for the formats the dedicated
// decoders leave: GIF (first frame), CMYK JPEG and the other plugins' formats.
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "io/codec_formats.h"

namespace halvex::codec {
namespace {

// Qt's image plugins report details (a bad Huffman table, a libpng read error)
// as log messages. While a picture is decoded or encoded on this thread they
// are collected and folded into the error instead of being printed.
thread_local std::string* tlCodecMessages = nullptr;
QtMessageHandler previousHandler = nullptr;

void codecMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (tlCodecMessages) {
        if (type != QtDebugMsg && type != QtInfoMsg) {
            std::string text = message.trimmed().toStdString();
            // libpng prefixes its own name; keep the reason.
            for (const char* prefix : {"libpng error: ", "libpng warning: "})
                if (text.rfind(prefix, 0) == 0) text.erase(0, std::strlen(prefix));
            if (type == QtWarningMsg && message.contains(QLatin1String("iCCP"))) return;  // harmless profile notes
            if (!tlCodecMessages->empty()) *tlCodecMessages += "; ";
            *tlCodecMessages += text;
        }
        return;
    }
    if (previousHandler) previousHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

class CodecMessageScope {
public:
    CodecMessageScope() {
        static const bool installed = [] {
            previousHandler = qInstallMessageHandler(codecMessageHandler);
            return true;
        }();
        (void)installed;
        tlCodecMessages = &messages_;
    }
    ~CodecMessageScope() { tlCodecMessages = nullptr; }
    // " (details)" when a plugin said anything, else "".
    std::string details() const { return messages_.empty() ? "" : " (" + messages_ + ")"; }

private:
    std::string messages_;
};

void raiseAllocationLimit() {
    // Qt refuses images above 256 MiB by default; allow the largest picture
    // we decode, converted to 32 bits per pixel, with room for the conversion.
    static const bool done = [] {
        QImageReader::setAllocationLimit(static_cast<int>(kMaxDecodePixels * 4 / (1024 * 1024) + 64));
        return true;
    }();
    (void)done;
}

// A GIF's canvas can be declared far larger than anything its few bytes
// draw (the rest is background): more than a megapixel at over 4096 pixels
// per byte is a damaged or hostile file, not a picture.
void checkPlausibleSize(const std::string& what, long long width, long long height, size_t fileSize) {
    if (width * height > (1LL << 20) && width * height > static_cast<long long>(fileSize) * 4096)
        throw ImageCodecError("Cannot decode " + what + ": " + std::to_string(fileSize) + " bytes are too few for a " +
                              std::to_string(width) + " x " + std::to_string(height) + " picture");
}

// The canvas Qt's GIF reader makes: the logical screen, grown to hold the
// first frame (a screen of width 0 takes the frame's). Zero when the header
// cannot be followed that far.
std::pair<long long, long long> gifCanvas(Bytes file) {
    const uint8_t* p = file.data;
    const size_t n = file.size;
    if (n < 13) return {0, 0};
    auto u16 = [&](size_t at) { return static_cast<long long>(p[at] | (p[at + 1] << 8)); };
    long long width = u16(6), height = u16(8);
    size_t at = 13 + ((p[10] & 0x80) ? 3u * (2u << (p[10] & 7)) : 0u);
    while (at < n && p[at] == 0x21) {  // extensions: label, then sub-blocks up to a 0 length
        at += 2;
        while (at < n && p[at] != 0) at += 1 + p[at];
        ++at;
    }
    if (at + 9 < n && p[at] == 0x2C) {
        width = std::max(width, u16(at + 1) + u16(at + 5));
        height = std::max(height, u16(at + 3) + u16(at + 7));
    }
    return {width, height};
}

Image readWith(QImageReader& reader, const std::string& what, size_t fileSize) {
    raiseAllocationLimit();
    CodecMessageScope messages;
    reader.setAutoTransform(true);  // EXIF orientation
    if (!reader.canRead()) throw ImageCodecError("Cannot decode " + what + ": not a PNG, JPEG, WebP, TIFF or GIF picture");
    const QSize size = reader.size();
    if (size.isValid() && static_cast<long long>(size.width()) * size.height() > kMaxDecodePixels)
        throw ImageCodecError("Cannot decode " + what + ": " + std::to_string(size.width()) + " x " +
                              std::to_string(size.height()) + " is larger than the 16384 x 16384 pixels supported");
    if (size.isValid()) checkPlausibleSize(what, size.width(), size.height(), fileSize);
    QImage img = reader.read();
    if (img.isNull())
        throw ImageCodecError("Cannot decode " + what + ": " + reader.errorString().toStdString() + messages.details());
    if (static_cast<long long>(img.width()) * img.height() > kMaxDecodePixels)
        throw ImageCodecError("Cannot decode " + what + ": picture larger than 16384 x 16384 pixels");
    // In place where the depth allows (32-bit formats): a huge GIF canvas then
    // needs two full-size buffers at once, not three.
    if (img.format() != QImage::Format_RGBA8888) img.convertTo(QImage::Format_RGBA8888);
    if (img.isNull() || img.format() != QImage::Format_RGBA8888) throw ImageCodecError("Cannot decode " + what + ": out of memory");
    Image out(img.width(), img.height());
    const size_t rowBytes = static_cast<size_t>(out.width) * 4;
    for (int y = 0; y < out.height; ++y) std::memcpy(out.pixel(0, y), img.constScanLine(y), rowBytes);
    return out;
}

}  // namespace

std::optional<ImageSize> qtSize(Bytes head) {
    QByteArray array = QByteArray::fromRawData(reinterpret_cast<const char*>(head.data), static_cast<qsizetype>(head.size));
    QBuffer buffer(&array);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    const QSize size = reader.size();
    if (!size.isValid()) return std::nullopt;
    return ImageSize{size.width(), size.height()};
}

Image decodeWithQt(Bytes file, const std::string& what) {
    QByteArray array = QByteArray::fromRawData(reinterpret_cast<const char*>(file.data), static_cast<qsizetype>(file.size));
    QBuffer buffer(&array);
    buffer.open(QIODevice::ReadOnly);
    if (file.size >= 6 && std::memcmp(file.data, "GIF8", 4) == 0) {
        const auto [width, height] = gifCanvas(file);
        if (width * height > kMaxDecodePixels)
            throw ImageCodecError("Cannot decode " + what + ": " + std::to_string(width) + " x " + std::to_string(height) +
                                  " is larger than the 16384 x 16384 pixels supported");
        checkPlausibleSize(what, width, height, file.size);
    }
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    return readWith(reader, what, file.size);
}

}  // namespace halvex::codec
