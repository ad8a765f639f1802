/* What one run of plug-in-halvex-dither asks for (the procedure's string
 * arguments), and the library's parameters built from it. */
#ifndef HALVEX_GIMP_REQUEST_H
#define HALVEX_GIMP_REQUEST_H

#include <glib.h>
#include <halvex.h>

G_BEGIN_DECLS

/* The keyword of the palette argument that names the image's own colormap. */
#define DITHER_PALETTE_COLORMAP "colormap"

/* The string arguments, layered as the command line layers its options:
 * the start values, then `preset`, then the `settings` record (--params),
 * then `category`, `algorithm` and `palette` (single flags). An empty string
 * leaves what comes before it. */
typedef struct
{
  gchar *category;  /* "ordered" */
  gchar *algorithm; /* "bayer-8x8" */
  gchar *palette;   /* a Halvex palette id ("retro/ega", "custom/mine"), a
                     * GIMP palette name, or "colormap" */
  gchar *preset;    /* a built-in preset id ("retro-gameboy") */
  gchar *settings;  /* a parameters record: {"contrast":60,"scale":2} */
} DitherRequest;

/* Copies of the strings (NULL reads as ""). */
void     dither_request_set         (DitherRequest *request,
                                     const gchar   *category,
                                     const gchar   *algorithm,
                                     const gchar   *palette,
                                     const gchar   *preset,
                                     const gchar   *settings);
void     dither_request_clear       (DitherRequest *request);

/* The request as text for gimp_set_data, and back. Reading gives FALSE
 * (and leaves the request alone) for text it does not recognise. */
gchar  * dither_request_to_data     (const DitherRequest *request,
                                     gsize               *length);
gboolean dither_request_from_data   (DitherRequest *request,
                                     const gchar   *data,
                                     gsize          length);

/* The library's parameters for the request on `image_ID` (whose colormap
 * "colormap" names). On failure NULL, with the library's message in `error`
 * (domain DITHER_ERROR, code the halvex_status). */
halvex_params * dither_request_build (const DitherRequest *request,
                                      gint32               image_ID,
                                      GError             **error);

/* The colours a palette argument names, as r, g, b bytes (NULL with an error
 * for a name that is none of the kinds above); *count gets their number. */
guint8 * dither_palette_colors      (const gchar *palette,
                                     gint32       image_ID,
                                     gsize       *count,
                                     GError     **error);

#define DITHER_ERROR (dither_error_quark ())
GQuark   dither_error_quark         (void);

/* Sets `error` from the library's last error and the status it returned. */
void     dither_error_from_library  (GError      **error,
                                     halvex_status status);

G_END_DECLS

#endif /* HALVEX_GIMP_REQUEST_H */
