/*
 * Converts between the engine's Image and QImage, and reads paste sources from MIME data,
 * preferring a local image or video file over embedded picture data. Copies and clipboard reads go
 * through the application's QClipboard.
 */
#include "app/clipboard.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QMimeDatabase>
#include <QUrl>
#include <cstring>

namespace halvex {
namespace {

bool isMediaFile(const QString& path) {
    if (!QFileInfo(path).isFile()) return false;
    // The type comes from the file name's extension alone; the contents are not read.
    const QString type = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension).name();
    return type.startsWith(QLatin1String("image/")) || type.startsWith(QLatin1String("video/"));
}

}  // namespace

QImage toQImage(const Image& picture) {
    QImage image(picture.width, picture.height, QImage::Format_RGBA8888);
    const size_t rowBytes = static_cast<size_t>(picture.width) * 4;
    // Rows are copied one by one through scanLine, so the QImage's own row stride is respected.
    for (int y = 0; y < picture.height; ++y) std::memcpy(image.scanLine(y), picture.pixel(0, y), rowBytes);
    return image;
}

Image fromQImage(const QImage& source) {
    // Any source format, premultiplied ones included, becomes straight RGBA8888 before the copy.
    const QImage image = source.convertToFormat(QImage::Format_RGBA8888);
    Image picture(image.width(), image.height());
    const size_t rowBytes = static_cast<size_t>(image.width()) * 4;
    for (int y = 0; y < image.height(); ++y) std::memcpy(picture.pixel(0, y), image.constScanLine(y), rowBytes);
    return picture;
}

std::optional<PastedSource> pastedSource(const QMimeData& mime) {
    // The first local URL that names an image or video file wins; remote URLs and other files are
    // skipped.
    if (mime.hasUrls())
        for (const QUrl& url : mime.urls())
            if (url.isLocalFile() && isMediaFile(url.toLocalFile())) return url.toLocalFile();
    if (mime.hasImage()) {
        const QImage image = qvariant_cast<QImage>(mime.imageData());
        // A null QImage, as when the image data does not convert, falls through to nullopt.
        if (!image.isNull()) return fromQImage(image);
    }
    return std::nullopt;
}

std::optional<PastedSource> clipboardSource() {
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    // A null MIME pointer gives nullopt.
    return mime ? pastedSource(*mime) : std::nullopt;
}

void copyToClipboard(const Image& picture) { QGuiApplication::clipboard()->setImage(toQImage(picture)); }

}  // namespace halvex
