// The one way the program writes a file for the user: the host's save dialog
// and what a save reports. Plain C++; the Qt dialog lives in the window
// (app/export/qt_save_dialog.h) and tests substitute their own.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace halvex {

// One file-type entry of the save dialog: display name and extensions
// without dots, e.g. {"PNG Image", {"png"}}.
struct SaveFilter {
    std::string name;
    std::vector<std::string> extensions;
    bool operator==(const SaveFilter&) const = default;
};

// The host's native save dialog.
class SaveDialog {
public:
    virtual ~SaveDialog() = default;
    // Asks the user for a path. suggestedName is the bare file name (the
    // dialog opens in its own default folder); filters may be empty. Returns
    // nothing when the user cancels; throws std::runtime_error when the dialog
    // cannot be shown.
    virtual std::optional<std::string> chooseSavePath(const std::string& suggestedName,
                                                      const std::vector<SaveFilter>& filters) = 0;
};

// How a save ended.
enum class SaveStatus {
    Written,     // written whole at the path the user chose
    Downloaded,  // written to the download folder (no dialog, or it failed)
    Cancelled,   // the user cancelled the dialog; nothing written
    Failed,      // nothing could be written (logged)
    NoImage,     // an export without a picture: nothing done
};

struct SaveResult {
    SaveStatus status = SaveStatus::NoImage;
    std::string path;   // the file written, when one was; for Failed, the last file tried
    std::string error;  // for Failed: why nothing could be written
    // True when the file was written or handed to the download fallback.
    bool completed() const { return status == SaveStatus::Written || status == SaveStatus::Downloaded; }
};

// The filters in the dialog's text form: "PNG Image (*.png);;SVG Image (*.svg)".
std::string saveFilterText(const std::vector<SaveFilter>& filters);

}  // namespace halvex
