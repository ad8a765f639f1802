/* The dialog's preview: a GimpDrawablePreview that zooms. It shows the part
 * of the drawable the filter changes (the selection's bounds, or the whole
 * layer), magnified or reduced by a GimpZoomModel (the buttons beside its
 * "Preview" switch, or Ctrl and the wheel), with the dithered pixels blended
 * into the original by the selection's values, as they will be applied. */
#ifndef HALVEX_GIMP_PREVIEW_H
#define HALVEX_GIMP_PREVIEW_H

#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>

G_BEGIN_DECLS

#define DITHER_TYPE_PREVIEW    (dither_preview_get_type ())
#define DITHER_PREVIEW(obj)    (G_TYPE_CHECK_INSTANCE_CAST ((obj), DITHER_TYPE_PREVIEW, DitherPreview))
#define DITHER_IS_PREVIEW(obj) (G_TYPE_CHECK_INSTANCE_TYPE ((obj), DITHER_TYPE_PREVIEW))

typedef struct _DitherPreview      DitherPreview;
typedef struct _DitherPreviewClass DitherPreviewClass;

GType       dither_preview_get_type    (void) G_GNUC_CONST;

/* A preview of `drawable_ID` (`width` x `height` pixels in `original`, RGBA
 * rows of width * 4 bytes) showing the box `box` of it; `mask` holds the
 * selection's values over the box (box width bytes a row), or is NULL when
 * there is no selection. The buffers stay the caller's and must outlive the
 * widget. */
GtkWidget * dither_preview_new         (gint32               drawable_ID,
                                        const guint8        *original,
                                        gint                 width,
                                        gint                 height,
                                        const GeglRectangle *box,
                                        const guint8        *mask);

/* Shows `result` (the same size as the original; NULL: the original) where
 * the "Preview" switch is on, from now on. */
void        dither_preview_set_result  (DitherPreview *preview,
                                        const guint8  *result);

/* The zoom factor (1: one screen pixel per layer pixel). */
gdouble     dither_preview_get_zoom    (DitherPreview *preview);

G_END_DECLS

#endif /* HALVEX_GIMP_PREVIEW_H */
