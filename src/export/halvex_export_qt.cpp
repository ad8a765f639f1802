// HalvexExport on Qt: encoding through the shared image codec, the download
// folder from QStandardPaths, digit grouping from QLocale.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <exception>

#include "common/atomic_file.h"
#include "common/log.h"
#include "export/halvex_export.h"
#include "io/image_codec.h"

namespace halvex {
namespace {

// Attempts at "name (n).ext" before the download fallback gives up.
constexpr int kMaxDownloadSuffix = 9999;

// Both sides must be positive and the buffer non-empty; otherwise every export returns NoImage or
// nothing before any encoding.
bool hasPicture(const Image& image) { return image.width > 0 && image.height > 0 && !image.data.empty(); }

// Anything but "jpg" or "webp" maps to PNG.
ImageFormat codecFormat(const std::string& extension) {
    if (extension == "jpg") return ImageFormat::Jpeg;
    if (extension == "webp") return ImageFormat::Webp;
    return ImageFormat::Png;
}

// A file name that stays inside the download folder.
std::string safeFileName(const std::string& name) {
    std::string safe = name;
    // Separators and NUL become "_" so the name cannot leave the download folder or end early:
    // "a/b.png" becomes "a_b.png".
    for (char& c : safe)
        if (c == '/' || c == '\\' || c == '\0') c = '_';
    // An empty, "." or ".." name takes the default export name instead.
    if (safe.empty() || safe == "." || safe == "..") safe = std::string(kDefaultExportName);
    return safe;
}

// "name.ext" -> "name (n).ext"; the extension is the text after the last
// dot that is not the first character.
QString numberedName(const QString& name, int n) {
    if (n == 0) return name;
    const int dot = name.lastIndexOf('.');
    const QString suffix = QStringLiteral(" (%1)").arg(n);
    // No dot, or only a leading one, appends the number: ".png" gives ".png (3)", while "a.b.png"
    // gives "a.b (3).png".
    if (dot <= 0) return name + suffix;
    return name.left(dot) + suffix + name.mid(dot);
}

// The picture enlarged and encoded, named and filtered for its format.
std::optional<ExportFile> encodeRaster(const Image& image, const ExportOptions& options, const EncodeProgress& progress) {
    const std::string extension = rasterExtension(options.format);
    std::vector<uint8_t> bytes;
    try {
        // Scaling runs inside the try, so a scale outside 1..16 throws invalid_argument and ends
        // as a logged encoding failure.
        bytes = encodeImage(scaleNearest(image, options.scale), codecFormat(extension), options.quality, progress);
    } catch (const EncodeCancelled&) {
        return std::nullopt;  // stopped on request: not a failure
    } catch (const std::exception&) {
        // Other exceptions empty the bytes so they reach the single log line below.
        bytes.clear();
    }
    if (bytes.empty()) {
        logLine("Failed to create export blob");
        return std::nullopt;
    }
    return ExportFile{std::move(bytes), suggestedFileName(options.filename, extension), {rasterSaveFilter(extension)}};
}

// The SVG document of the picture's cells.
std::optional<ExportFile> encodeSvg(const Image& image, const ExportOptions& options) {
    std::string document;
    try {
        document = buildSvgDocument(image);
    } catch (const std::exception& e) {
        logLine(std::string("Failed to create SVG document: ") + e.what());
        return std::nullopt;
    }
    return ExportFile{std::vector<uint8_t>(document.begin(), document.end()), suggestedFileName(options.filename, "svg"),
                      {svgSaveFilter()}};
}

}  // namespace

HalvexExport::HalvexExport(SaveDialog* dialog, std::string downloadFolder)
    : dialog_(dialog), downloadFolder_(std::move(downloadFolder)) {}

SaveResult HalvexExport::exportImage(const Image& image, const ExportOptions& options) {
    if (!hasPicture(image)) return {SaveStatus::NoImage, {}, {}};
    const std::optional<ExportFile> file = encodeRaster(image, options, {});
    // A failed encoding never opens the dialog; encodeRaster has already logged it.
    return file ? saveFile(*file) : SaveResult{SaveStatus::Failed, {}, {}};
}

SaveResult HalvexExport::exportSVG(const Image& image, const ExportOptions& options) {
    if (!hasPicture(image)) return {SaveStatus::NoImage, {}, {}};
    const std::optional<ExportFile> file = encodeSvg(image, options);
    return file ? saveFile(*file) : SaveResult{SaveStatus::Failed, {}, {}};
}

SaveResult HalvexExport::exportAs(const Image& image, ExportOptions options) {
    // options is a copy, so filling in the default name leaves the caller's record untouched.
    if (options.filename.empty()) options.filename = kDefaultExportName;
    // Only the exact string "svg" selects SVG; "SVG" or anything else takes the raster path.
    if (options.format == "svg") return exportSVG(image, options);
    return exportImage(image, options);
}

std::optional<ExportFile> HalvexExport::encodeExport(const Image& image, ExportOptions options,
                                                    const EncodeProgress& progress) {
    if (!hasPicture(image)) return std::nullopt;
    if (options.filename.empty()) options.filename = kDefaultExportName;
    // Only the raster path receives progress, so an SVG build cannot be stopped through it.
    return options.format == "svg" ? encodeSvg(image, options) : encodeRaster(image, options, progress);
}

SaveResult HalvexExport::saveBlobAs(const std::vector<uint8_t>& bytes, const std::string& suggestedName,
                                    const std::vector<SaveFilter>& filters) {
    return saveBlobAs(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), suggestedName,
                      filters);
}

SaveResult HalvexExport::saveBlobAs(std::string_view bytes, const std::string& suggestedName,
                                    const std::vector<SaveFilter>& filters) {
    // The dialog's answer alone decides whether the bytes go to the chosen path, the download
    // folder or nowhere.
    return writeSaveFile(bytes, askSavePath(suggestedName, filters), suggestedName);
}

HalvexExport::SaveTarget HalvexExport::askSavePath(const std::string& suggestedName,
                                                    const std::vector<SaveFilter>& filters) {
    if (dialog_ == nullptr) return {SaveTarget::Kind::NoDialog, {}, {}};
    std::optional<std::string> path;
    try {
        // A dialog that throws counts as no dialog, but its message travels in error so the
        // fallback logs why.
        path = dialog_->chooseSavePath(suggestedName, filters);
    } catch (const std::exception& e) {
        return {SaveTarget::Kind::NoDialog, {}, e.what()};
    }
    // An empty path counts as a cancel, like no answer.
    if (!path || path->empty()) return {SaveTarget::Kind::Cancelled, {}, {}};
    return {SaveTarget::Kind::Chosen, *path, {}};
}

SaveResult HalvexExport::writeSaveFile(std::string_view bytes, const SaveTarget& target,
                                       const std::string& suggestedName) const {
    switch (target.kind) {
        case SaveTarget::Kind::Cancelled: return {SaveStatus::Cancelled, {}, {}};
        case SaveTarget::Kind::NoDialog:
            if (!target.error.empty()) logLine("Native save failed, using download fallback: " + target.error);
            return downloadBlob(bytes, suggestedName);
        case SaveTarget::Kind::Chosen: break;
    }
    try {
        // Any exception from the write sends the same bytes to the download folder under the
        // suggested name.
        writeFileAtomic(target.path, bytes);
    } catch (const std::exception& e) {
        logLine(std::string("Native save failed, using download fallback: ") + e.what());
        SaveResult fallback = downloadBlob(bytes, suggestedName);
        // When the fallback fails too, its error names both causes; the path is the last download
        // file tried.
        if (fallback.status == SaveStatus::Failed)
            fallback.error += std::string(" (the chosen file failed first: ") + e.what() + ")";
        return fallback;
    }
    return {SaveStatus::Written, target.path, {}};
}

std::string HalvexExport::downloadFolder() const {
    // A folder set by the host wins over Qt's writable Downloads location, which may be empty.
    if (!downloadFolder_.empty()) return downloadFolder_;
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation).toStdString();
}

SaveResult HalvexExport::downloadBlob(std::string_view bytes, const std::string& fileName) const {
    const QString folder = QString::fromStdString(downloadFolder());
    const QString name = QString::fromStdString(safeFileName(fileName));
    QString wanted = folder.isEmpty() ? name : QDir(folder).filePath(name);
    auto fail = [&wanted](const QString& why) {
        logLine("Download fallback failed: " + why.toStdString());
        return SaveResult{SaveStatus::Failed, wanted.toStdString(), why.toStdString()};
    };
    if (folder.isEmpty()) return fail(QStringLiteral("no download folder"));
    if (!QDir().mkpath(folder)) return fail(QStringLiteral("cannot create ") + folder);

    // Write the whole file under a temporary name first, then give it the
    // first free name with a rename that never replaces an existing file.
    QTemporaryFile temp(QDir(folder).filePath(QStringLiteral(".halvex-download-XXXXXX")));
    // The temporary file sits in the target folder, so the rename below only renames within it.
    if (!temp.open()) return fail(temp.errorString());
    // A short write or failed flush gives up; temp's destructor removes the partial file.
    if (temp.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size()) ||
        !temp.flush())
        return fail(temp.errorString());
    // These replace the owner-only permissions a QTemporaryFile is created with: owner read and
    // write, read for group and others.
    temp.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                        QFileDevice::ReadOther);
    temp.close();

    const QDir dir(folder);
    // The plain name first, then "name (1).ext" up to "name (9999).ext".
    for (int n = 0; n <= kMaxDownloadSuffix; ++n) {
        const QString candidate = dir.filePath(numberedName(name, n));
        if (QFileInfo::exists(candidate)) continue;
        wanted = candidate;
        // QFile::rename refuses an existing target, so a file made between the check and the
        // rename is never replaced.
        if (QFile::rename(temp.fileName(), candidate)) {
            temp.setAutoRemove(false);
            return {SaveStatus::Downloaded, candidate.toStdString(), {}};
        }
        // A failed rename whose target still does not exist is a write error that ends the search;
        // a name another file took meanwhile just moves the loop on.
        if (!QFileInfo::exists(candidate)) return fail(QStringLiteral("cannot write ") + candidate);
    }
    // Every numbered name is taken; the temporary file is removed when temp goes out of scope.
    return fail(QStringLiteral("no free name for ") + name);
}

std::string HalvexExport::toDataURL(const Image& image, std::string_view format) {
    if (!hasPicture(image)) return {};
    const std::string extension = rasterExtension(format);
    try {
        // Encoded at the picture's own size and default quality, with no progress callback; an
        // unknown format gives a PNG data URL.
        return dataUrl(mimeTypeForExtension(extension), encodeImage(image, codecFormat(extension), kDefaultExportQuality));
    } catch (const std::exception&) {
        return {};
    }
}

std::string localizedSvgNote(const SvgInfo& info) {
    // QLocale() is the default locale, so 120000 reads "120,000" in English and "120.000" in
    // German.
    return svgNoteText(info, QLocale().toString(static_cast<qlonglong>(info.cellCount)).toStdString());
}

}  // namespace halvex
