/* Dithering a drawable in place: the whole layer is dithered as `halvex
 * dither` dithers a picture, and GIMP's shadow buffer carries the result onto
 * the selection (blended by its values at feathered edges) as one undo step. */
#ifndef HALVEX_GIMP_APPLY_H
#define HALVEX_GIMP_APPLY_H

#include <glib.h>
#include <babl/babl.h>
#include <halvex.h>

G_BEGIN_DECLS

/* The format the plug-in reads and writes a drawable's pixels in: 8-bit
 * R, G, B, A in the drawable's own colour space (values as stored, as the
 * command line reads them from a file). */
const Babl * dither_pixel_format   (gint32 drawable_ID);

/* The drawable's pixels in that format, rows of width * 4 bytes (NULL with
 * an error when memory runs out). */
guint8     * dither_read_drawable  (gint32   drawable_ID,
                                    GError **error);

/* Dithers the drawable (its selected part when there is a selection) with
 * `params`, showing GIMP's progress. An indexed image stays indexed when
 * every dithered colour is in its colormap, and is converted to RGB (as
 * Image > Mode > RGB does) otherwise. FALSE with the library's message when
 * it refuses. */
gboolean     dither_drawable       (gint32               image_ID,
                                    gint32               drawable_ID,
                                    const halvex_params *params,
                                    GError             **error);

G_END_DECLS

#endif /* HALVEX_GIMP_APPLY_H */
