// HalvexExport: turns the picture the preview shows into a file (PNG, JPEG or
// WebP at 1x, 2x or 4x, or an SVG of merged cell runs) and owns the one way
// the program saves a file: the host's save dialog, the whole file written
// atomically, and the download-folder fallback. Implemented with Qt Core/Gui
// (halvex_export_qt.cpp); this header is Qt-free.
//
// An export is two steps: encoding (encodeExport: scaling and encoding, or
// building the SVG), which touches no shared state and may run on any
// thread, and saving (saveFile, saveBlobAs), which opens the save dialog and
// so runs on the window's thread. exportImage, exportSVG and exportAs do both
// on the caller's thread. Failures are written to the diagnostic log, never
// thrown.
//
// How the export modal uses it: on opening and on every format change it
// shows, for `svg`, localizedSvgNote(getSVGInfo(finalBuffer)); "Download"
// hides the modal, encodes the final buffer with the modal's values on a
// worker thread, then, back on the window's thread, saves the file with a
// QtSaveDialog (app/export/qt_save_dialog.h) parented to the main window.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/image.h"
#include "export/raster.h"
#include "export/save_dialog.h"
#include "export/svg.h"
#include "io/image_codec.h"

namespace halvex {

// An encoded export waiting to be saved: the file's bytes, the suggested file
// name and the save dialog's filter.
struct ExportFile {
    std::vector<uint8_t> bytes;
    std::string suggestedName;
    std::vector<SaveFilter> filters;
};

class HalvexExport {
public:
    // dialog: the host's save dialog, not owned; null when the host has none
    // (every save then goes to the download folder). downloadFolder: where
    // downloadBlob writes; empty means the user's Downloads folder.
    explicit HalvexExport(SaveDialog* dialog = nullptr, std::string downloadFolder = {});

    void setSaveDialog(SaveDialog* dialog) { dialog_ = dialog; }
    void setDownloadFolder(std::string folder) { downloadFolder_ = std::move(folder); }

    // Enlarges by options.scale (nearest neighbour), encodes as options.format
    // (png lossless with alpha; jpg and webp at options.quality), and saves
    // under filename.<ext> with that format's filter. Logs "Failed to create
    // export blob" and saves nothing when encoding fails. NoImage without a picture.
    SaveResult exportImage(const Image& image, const ExportOptions& options);

    // Builds the SVG document and saves it under filename.svg with the
    // "SVG Image" filter. NoImage without a picture.
    SaveResult exportSVG(const Image& image, const ExportOptions& options = {});

    // The modal's "Download": an empty file name becomes "halvex-export";
    // `svg` runs exportSVG, every other format exportImage.
    SaveResult exportAs(const Image& image, ExportOptions options);

    // The encoding half of exportAs, safe on any thread: the file exportAs
    // would save. Nothing without a picture, or when encoding fails (logged
    // as exportImage and exportSVG log it), or when `progress` (told the
    // share of a raster's encoding done) asked it to stop.
    static std::optional<ExportFile> encodeExport(const Image& image, ExportOptions options,
                                                  const EncodeProgress& progress = {});
    // The saving half: offers the file through saveBlobAs.
    SaveResult saveFile(const ExportFile& file) { return saveBlobAs(file.bytes, file.suggestedName, file.filters); }

    // The cell grid of the picture (see svg.h).
    static SvgInfo getSVGInfo(const Image& image) { return halvex::getSVGInfo(image); }

    // Offers the bytes through the save dialog and writes the whole file
    // atomically at the chosen path (an existing file is replaced only by a
    // complete new one). Cancelled: nothing written. When the dialog or the
    // write fails, logs a warning and falls back to downloadBlob.
    SaveResult saveBlobAs(std::string_view bytes, const std::string& suggestedName,
                          const std::vector<SaveFilter>& filters);
    SaveResult saveBlobAs(const std::vector<uint8_t>& bytes, const std::string& suggestedName,
                          const std::vector<SaveFilter>& filters);

    // saveBlobAs in two halves, for large files written away from the
    // window's thread: askSavePath runs the dialog (window's thread);
    // writeSaveFile (any thread) writes the bytes where it was answered, or
    // into the download folder when there was no dialog or the write failed.
    struct SaveTarget {
        enum class Kind { Chosen, Cancelled, NoDialog } kind = Kind::NoDialog;
        std::string path;   // Chosen: the path the user chose
        std::string error;  // NoDialog: why the dialog could not be shown (empty: there is none)
    };
    SaveTarget askSavePath(const std::string& suggestedName, const std::vector<SaveFilter>& filters);
    SaveResult writeSaveFile(std::string_view bytes, const SaveTarget& target, const std::string& suggestedName) const;

    // Writes the bytes into the download folder under the file name, or the
    // first free "name (1).ext", "name (2).ext", ...; never replaces a file.
    // Path separators in the name become "_". Failed (and logged) when
    // nothing could be written.
    SaveResult downloadBlob(std::string_view bytes, const std::string& fileName) const;

    // The picture at its own size as "data:image/<type>;base64,..." for
    // format png (default), jpg or webp; empty without a picture or when
    // encoding fails.
    static std::string toDataURL(const Image& image, std::string_view format = "png");

    // The folder downloadBlob writes to.
    std::string downloadFolder() const;

private:
    SaveDialog* dialog_;
    std::string downloadFolder_;
};

// The export note of the SVG format with the cell count grouped as the
// user's locale does (e.g. "120,000").
std::string localizedSvgNote(const SvgInfo& info);

}  // namespace halvex
