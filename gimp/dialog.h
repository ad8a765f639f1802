/* The plug-in's dialog: category and algorithm, palette (Halvex's built-in
 * and saved palettes, GIMP's palettes, an indexed image's colormap), preset,
 * the numeric settings with their ranges from the library's settings table,
 * and a zoomable preview dithered on a thread of its own. */
#ifndef HALVEX_GIMP_DIALOG_H
#define HALVEX_GIMP_DIALOG_H

#include <glib.h>

#include "request.h"

G_BEGIN_DECLS

/* Shows the dialog with `request`'s settings; on OK, `request` holds the
 * chosen ones and TRUE is returned. */
gboolean dither_dialog_run (gint32         image_ID,
                            gint32         drawable_ID,
                            DitherRequest *request);

G_END_DECLS

#endif /* HALVEX_GIMP_DIALOG_H */
