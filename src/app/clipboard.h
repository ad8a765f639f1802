// Pictures through the system clipboard: what a paste brings (a picture file
// copied in a file manager, as text/uri-list, or picture data) and the shown
// result as picture data for a copy.
#pragma once

#include <QImage>
#include <QString>
#include <optional>
#include <variant>

#include "engine/image.h"

class QMimeData;

namespace halvex {

// A local picture or video file (the first of the copied files that is one), or decoded picture data.
using PastedSource = std::variant<QString, Image>;

// What a paste of `mime` brings; nothing when it holds neither a picture or
// video file nor picture data. Files come first: a file manager offers both
// the file and its icon as a picture.
std::optional<PastedSource> pastedSource(const QMimeData& mime);

// The clipboard's current content, as pastedSource().
std::optional<PastedSource> clipboardSource();

// Puts a copy of the picture on the clipboard (as image/png and the
// platform's picture types).
void copyToClipboard(const Image& picture);

// Conversions between the engine's RGBA buffer and QImage (straight alpha).
QImage toQImage(const Image& picture);
Image fromQImage(const QImage& image);

}  // namespace halvex
