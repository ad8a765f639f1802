// Image decoding and encoding through Qt's image plugins.
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <unordered_map>

#include "io/image_codec.h"

namespace halvex {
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

Image readWith(QImageReader& reader, const std::string& what) {
    raiseAllocationLimit();
    CodecMessageScope messages;
    reader.setAutoTransform(true);  // EXIF orientation
    if (!reader.canRead()) throw ImageCodecError("Cannot decode " + what + ": not a PNG, JPEG, WebP or GIF picture");
    const QSize size = reader.size();
    if (size.isValid() && static_cast<long long>(size.width()) * size.height() > kMaxDecodePixels)
        throw ImageCodecError("Cannot decode " + what + ": " + std::to_string(size.width()) + " x " +
                              std::to_string(size.height()) + " is larger than the 16384 x 16384 pixels supported");
    QImage img = reader.read();
    if (img.isNull())
        throw ImageCodecError("Cannot decode " + what + ": " + reader.errorString().toStdString() + messages.details());
    if (static_cast<long long>(img.width()) * img.height() > kMaxDecodePixels)
        throw ImageCodecError("Cannot decode " + what + ": picture larger than 16384 x 16384 pixels");
    if (img.format() != QImage::Format_RGBA8888) img = img.convertToFormat(QImage::Format_RGBA8888);
    if (img.isNull()) throw ImageCodecError("Cannot decode " + what + ": out of memory");
    Image out(img.width(), img.height());
    const size_t rowBytes = static_cast<size_t>(out.width) * 4;
    for (int y = 0; y < out.height; ++y) std::memcpy(out.pixel(0, y), img.constScanLine(y), rowBytes);
    return out;
}

// Exact indexed copy when the picture has at most 256 distinct RGBA values;
// a null image otherwise.
QImage indexedCopy(const Image& image) {
    std::unordered_map<uint32_t, int> index;
    index.reserve(512);
    QList<QRgb> table;
    QImage out(image.width, image.height, QImage::Format_Indexed8);
    if (out.isNull()) return {};
    uint32_t lastKey = 0;
    int lastIndex = -1;
    for (int y = 0; y < image.height; ++y) {
        const uint8_t* p = image.pixel(0, y);
        uchar* o = out.scanLine(y);
        for (int x = 0; x < image.width; ++x, p += 4) {
            uint32_t key;
            std::memcpy(&key, p, 4);
            if (key != lastKey || lastIndex < 0) {
                auto it = index.find(key);
                if (it == index.end()) {
                    if (table.size() == 256) return {};
                    it = index.emplace(key, static_cast<int>(table.size())).first;
                    table.push_back(qRgba(p[0], p[1], p[2], p[3]));
                }
                lastKey = key;
                lastIndex = it->second;
            }
            o[x] = static_cast<uchar>(lastIndex);
        }
    }
    out.setColorTable(table);
    return out;
}

}  // namespace

Image decodeImageFile(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        throw ImageCodecError("Cannot read " + path + ": " + (std::filesystem::exists(path, ec) ? "not a file" : "no such file"));
    QImageReader reader(QString::fromStdString(path));
    reader.setDecideFormatFromContent(true);
    return readWith(reader, path);
}

Image decodeImageBytes(const std::vector<uint8_t>& bytes) {
    QByteArray array = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&array);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    return readWith(reader, "picture data");
}

ImageFormat imageFormatForPath(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == ".png") return ImageFormat::Png;
    if (ext == ".jpg" || ext == ".jpeg") return ImageFormat::Jpeg;
    if (ext == ".webp") return ImageFormat::Webp;
    throw ImageCodecError("Unsupported output format '" + ext + "': use .png, .jpg, .jpeg or .webp");
}

std::vector<uint8_t> encodeImage(const Image& image, ImageFormat format, int quality) {
    if (image.width <= 0 || image.height <= 0) throw ImageCodecError("Cannot encode an empty picture");
    QImage view(image.data.data(), image.width, image.height, image.width * 4, QImage::Format_RGBA8888);
    QImage source;
    const char* qtFormat = "png";
    switch (format) {
        case ImageFormat::Png:
            source = indexedCopy(image);
            if (source.isNull()) source = view;
            break;
        case ImageFormat::Jpeg:
            qtFormat = "jpeg";
            source = view.convertToFormat(QImage::Format_RGB888);
            break;
        case ImageFormat::Webp:
            qtFormat = "webp";
            source = view;
            break;
    }
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    CodecMessageScope messages;
    QImageWriter writer(&buffer, qtFormat);
    if (format != ImageFormat::Png) writer.setQuality(std::clamp(quality, 1, 100));
    if (!writer.write(source))
        throw ImageCodecError("Cannot encode " + std::string(qtFormat) + ": " + writer.errorString().toStdString() +
                              messages.details());
    return std::vector<uint8_t>(out.begin(), out.end());
}

}  // namespace halvex
