/* A GimpDrawablePreview that zooms: the scrolled preview's bounds are the
 * shown box at the zoom factor, so its scroll bars, dragging and navigation
 * work in zoomed pixels, and drawing maps each screen pixel back to the
 * layer pixels under it (one magnified, or the mean of a reduced block). */
#include "preview.h"

#include <math.h>

/* The preview's side at most, in screen pixels, and its zoom range. */
#define PREVIEW_SIZE  480
#define ZOOM_MIN      (1.0 / 16.0)
#define ZOOM_MAX      16.0

/* Instance state; the GimpDrawablePreview parent comes first so the GObject casts between the two
   types work. */
struct _DitherPreview
{
  GimpDrawablePreview  parent_instance;

  /* Owned by the preview: made in dither_preview_new and released in dispose. */
  GimpZoomModel       *zoom;
  GtkWidget           *zoom_label;
  gdouble              factor;      /* the zoom the bounds are set for */
  gboolean             recentre;    /* put (centre_x, centre_y) in the middle at the next allocation */
  /* Kept in box pixels, so a point survives a change of factor: zoomed divides the view's middle
     by the old factor, and area_allocated multiplies by the new one. */
  gdouble              centre_x;    /* in box pixels */
  gdouble              centre_y;

  /* Borrowed buffers, never freed here: original and result hold the whole layer as RGBA rows, and
     mask holds one byte per pixel of the box only. */
  const guint8        *original;
  const guint8        *result;
  const guint8        *mask;
  /* The whole layer's size; width is the row stride in pixels used to index original and result. */
  gint                 width;
  gint                 height;
  /* The region shown, in layer coordinates; its x and y are added to every box-relative index into
     the layer buffers. */
  GeglRectangle        box;
};

struct _DitherPreviewClass
{
  GimpDrawablePreviewClass parent_class;
};

/* Also defines dither_preview_parent_class, which dispose and style_set chain up through. */
G_DEFINE_TYPE (DitherPreview, dither_preview, GIMP_TYPE_DRAWABLE_PREVIEW)

static void
dither_preview_init (DitherPreview *preview)
{
  /* Non-zero from the start, because zoomed divides by the current factor. */
  preview->factor = 1.0;
}

static void
dither_preview_dispose (GObject *object)
{
  DitherPreview *preview = DITHER_PREVIEW (object);

  /* g_clear_object also NULLs the pointer, so a second dispose does not release the model twice. */
  g_clear_object (&preview->zoom);
  G_OBJECT_CLASS (dither_preview_parent_class)->dispose (object);
}

/* The layer pixels [first[i], last[i]) of the box under each of `count`
 * screen pixels from `start` (in zoomed pixels), along a side of `size`. */
static void
screen_to_box (gint    start,
               gint    count,
               gdouble factor,
               gint    size,
               gint   *first,
               gint   *last)
{
  /* Example at factor 2 from start 10: pixel 10 gives floor(5)=5 and floor(5.5)=5, and the clamp
     raises b to 6; pixel 11 also gives [5, 6). So one layer pixel fills two screen pixels. */
  gint i;

  for (i = 0; i < count; i++)
    {
      /* At factor 0.25 from start 3: a = floor(12) = 12 and b = floor(16) = 16, so the screen
         pixel averages layer pixels 12 to 15. */
      gint a = (gint) floor ((start + i) / factor);
      gint b = (gint) floor ((start + i + 1) / factor);

      /* Keeps a inside the box and makes b at least a + 1, so each screen pixel covers at least
         one layer pixel and draw never divides by zero. Bounds rounded up by ceil can reach past
         the box's edge. */
      a = CLAMP (a, 0, size - 1);
      b = CLAMP (b, a + 1, size);
      first[i] = a;
      last[i]  = b;
    }
}

static void
dither_preview_draw (GimpPreview *gimp_preview)
{
  DitherPreview *preview = DITHER_PREVIEW (gimp_preview);
  const guint8  *shown;
  gint           x, y, w, h, i, j;
  gint          *x0, *x1, *y0, *y1;
  guint8        *buffer;

  if (! preview->original)
    return;  /* still being made */
  /* The position is the scroll offset in zoomed pixels; the size is the visible part of the area. */
  gimp_preview_get_position (gimp_preview, &x, &y);
  gimp_preview_get_size (gimp_preview, &w, &h);
  if (w <= 0 || h <= 0)
    return;

  /* The result is shown only while the "Preview" switch is on and a result has been set. Otherwise
     shown is the original, and the blend below gives the original back unchanged. */
  shown  = gimp_preview_get_update (gimp_preview) && preview->result ? preview->result : preview->original;
  buffer = g_new (guint8, (gsize) w * h * 4);
  x0 = g_new (gint, w);
  x1 = g_new (gint, w);
  y0 = g_new (gint, h);
  y1 = g_new (gint, h);
  /* The layer span is worked out once per column and once per row, rather than once per screen
     pixel. */
  screen_to_box (x, w, preview->factor, preview->box.width, x0, x1);
  screen_to_box (y, h, preview->factor, preview->box.height, y0, y1);

  for (j = 0; j < h; j++)
    for (i = 0; i < w; i++)
      {
        guint  sum[4] = { 0, 0, 0, 0 };
        guint  n      = 0;
        gint   bx, by, c;
        guint8 *out   = buffer + ((gsize) j * w + i) * 4;

        for (by = y0[j]; by < y1[j]; by++)
          for (bx = x0[i]; bx < x1[i]; bx++)
            {
              /* Box-relative (bx, by) shifted by the box's origin, in rows of width pixels of 4
                 bytes each. */
              const gsize   at = ((gsize) (preview->box.y + by) * preview->width + preview->box.x + bx) * 4;
              const guint8 *o  = preview->original + at;
              const guint8 *r  = shown + at;
              /* The selection's value blends the result in, as GIMP applies it. */
              const guint   m  = preview->mask ? preview->mask[(gsize) by * preview->box.width + bx] : 255;

              /* A rounded blend per channel: m = 0 keeps the original and m = 255 takes the
                 result. For o = 0, r = 255 and m = 128: (0 + 32640 + 127) / 255 = 128. */
              for (c = 0; c < 4; c++)
                sum[c] += (o[c] * (255 - m) + r[c] * m + 127) / 255;
              n++;
            }
        /* A rounded mean of the block. For a sum of 510 over n = 4 pixels: (510 + 2) / 4 = 128. */
        for (c = 0; c < 4; c++)
          out[c] = (sum[c] + n / 2) / n;
      }

  /* Drawn from the area's origin, because the buffer holds only the visible w x h part. */
  gimp_preview_area_draw (GIMP_PREVIEW_AREA (gimp_preview_get_area (gimp_preview)), 0, 0, w, h, GIMP_RGBA_IMAGE,
                          buffer, w * 4);
  g_free (buffer);
  g_free (x0);
  g_free (x1);
  g_free (y0);
  g_free (y1);
}

/* GimpPreview sizes its area from its style (200 pixels at most); this
 * preview is larger. */
static void
dither_preview_style_set (GtkWidget *widget,
                          GtkStyle  *previous)
{
  DitherPreview *preview = DITHER_PREVIEW (widget);

  /* The parent's handler runs first, so the size request set next replaces the one the parent just
     made. */
  GTK_WIDGET_CLASS (dither_preview_parent_class)->style_set (widget, previous);
  gtk_widget_set_size_request (gimp_preview_get_area (GIMP_PREVIEW (preview)),
                               MIN (preview->box.width, PREVIEW_SIZE), MIN (preview->box.height, PREVIEW_SIZE));
}

static void
dither_preview_class_init (DitherPreviewClass *klass)
{
  /* Three overrides: release the zoom model, size the area for the larger preview, and draw
     zoomed. */
  G_OBJECT_CLASS (klass)->dispose = dither_preview_dispose;
  GTK_WIDGET_CLASS (klass)->style_set = dither_preview_style_set;
  GIMP_PREVIEW_CLASS (klass)->draw = dither_preview_draw;
}

/* Sets the scroll bounds to the box at the new zoom. A 300-pixel side at 0.25 gives ceil(75) = 75;
   a 10-pixel side at 1/16 gives ceil(0.625) = 1, and MAX keeps every side at 1 or more. */
static void
set_factor (DitherPreview *preview,
            gdouble        factor)
{
  /* 0.0625 reads "6.25%" and 16 reads "1600%". */
  gchar *text = g_strdup_printf ("%.4g%%", factor * 100.0);

  preview->factor   = factor;
  /* Read and reset by area_allocated on the next allocation of the area. */
  preview->recentre = TRUE;
  gimp_preview_set_bounds (GIMP_PREVIEW (preview), 0, 0,
                           MAX (1, (gint) ceil (preview->box.width * factor)),
                           MAX (1, (gint) ceil (preview->box.height * factor)));
  gtk_label_set_text (GTK_LABEL (preview->zoom_label), text);
  g_free (text);
  /* The scrolled preview sizes its scroll bars from the bounds when its area
   * is allocated; the centre is put back after that (area_allocated). */
  gtk_widget_queue_resize (gimp_preview_get_area (GIMP_PREVIEW (preview)));
}

/* The view's middle is measured with preview->factor, which still holds the previous zoom until
   set_factor runs. Example: x = 100, w = 200 at factor 2 gives (100 + 100) / 2 = 100 box pixels. */
static void
zoomed (GimpZoomModel *model,
        gdouble        old_factor,
        gdouble        new_factor,
        DitherPreview *preview)
{
  gint x, y, w, h;

  gimp_preview_get_position (GIMP_PREVIEW (preview), &x, &y);
  gimp_preview_get_size (GIMP_PREVIEW (preview), &w, &h);
  preview->centre_x = (x + w / 2.0) / preview->factor;
  preview->centre_y = (y + h / 2.0) / preview->factor;
  set_factor (preview, new_factor);
}

static void
area_allocated (GtkWidget     *area,
                GtkAllocation *allocation,
                DitherPreview *preview)
{
  gint w, h;

  /* Acts once per set_factor, so other allocations, such as a resized dialog, keep the scroll
     position. */
  if (! preview->recentre)
    return;
  preview->recentre = FALSE;
  gimp_preview_get_size (GIMP_PREVIEW (preview), &w, &h);
  /* Continuing the example: 100 box pixels at factor 4 with w = 200 gives floor(400 - 100) = 300,
     which puts the same point back in the middle. */
  gimp_scrolled_preview_set_position (GIMP_SCROLLED_PREVIEW (preview),
                                      (gint) floor (preview->centre_x * preview->factor - w / 2.0),
                                      (gint) floor (preview->centre_y * preview->factor - h / 2.0));
  gimp_preview_draw (GIMP_PREVIEW (preview));
}

static gboolean
area_scrolled (GtkWidget      *area,
               GdkEventScroll *event,
               DitherPreview  *preview)
{
  /* Without Ctrl, FALSE lets the event go on, so the plain wheel scrolls as before. With Ctrl,
     TRUE consumes every direction, including those that do not zoom. */
  if (! (event->state & GDK_CONTROL_MASK))
    return FALSE;
  if (event->direction == GDK_SCROLL_UP)
    gimp_zoom_model_zoom (preview->zoom, GIMP_ZOOM_IN, 0.0);
  else if (event->direction == GDK_SCROLL_DOWN)
    gimp_zoom_model_zoom (preview->zoom, GIMP_ZOOM_OUT, 0.0);
  return TRUE;
}

GtkWidget *
dither_preview_new (gint32               drawable_ID,
                    const guint8        *original,
                    gint                 width,
                    gint                 height,
                    const GeglRectangle *box,
                    const guint8        *mask)
{
  /* The parent takes the drawable through its "drawable-id" property. */
  DitherPreview *preview = g_object_new (DITHER_TYPE_PREVIEW, "drawable-id", drawable_ID, NULL);
  GtkWidget     *area    = gimp_preview_get_area (GIMP_PREVIEW (preview));
  GtkWidget     *controls = gimp_preview_get_controls (GIMP_PREVIEW (preview));
  GtkWidget     *buttons = gtk_hbox_new (FALSE, 2);
  GtkWidget     *button;

  /* The pointers are kept, not copied. */
  preview->original = original;
  preview->mask     = mask;
  preview->width    = width;
  preview->height   = height;
  preview->box      = *box;
  /* The first view is centred on the box. */
  preview->centre_x = box->width / 2.0;
  preview->centre_y = box->height / 2.0;

  /* Boxes smaller than PREVIEW_SIZE get an area their own size; larger ones scroll. */
  gtk_widget_set_size_request (area, MIN (box->width, PREVIEW_SIZE), MIN (box->height, PREVIEW_SIZE));
  /* Connected after, so the scrolled preview has handled the allocation before area_allocated sets
     the position. */
  g_signal_connect_after (area, "size-allocate", G_CALLBACK (area_allocated), preview);
  g_signal_connect (area, "scroll-event", G_CALLBACK (area_scrolled), preview);

  preview->zoom = gimp_zoom_model_new ();
  gimp_zoom_model_set_range (preview->zoom, ZOOM_MIN, ZOOM_MAX);
  /* The model starts at one screen pixel per layer pixel. */
  gimp_zoom_model_zoom (preview->zoom, GIMP_ZOOM_TO, 1.0);

  button = gimp_zoom_button_new (preview->zoom, GIMP_ZOOM_OUT, GTK_ICON_SIZE_SMALL_TOOLBAR);
  gtk_widget_set_name (button, "preview-zoom-out");
  gtk_box_pack_start (GTK_BOX (buttons), button, FALSE, FALSE, 0);
  preview->zoom_label = gtk_label_new (NULL);
  gtk_label_set_width_chars (GTK_LABEL (preview->zoom_label), 6);
  gtk_box_pack_start (GTK_BOX (buttons), preview->zoom_label, FALSE, FALSE, 0);
  button = gimp_zoom_button_new (preview->zoom, GIMP_ZOOM_IN, GTK_ICON_SIZE_SMALL_TOOLBAR);
  gtk_widget_set_name (button, "preview-zoom-in");
  gtk_box_pack_start (GTK_BOX (buttons), button, FALSE, FALSE, 0);
  gtk_box_pack_end (GTK_BOX (controls), buttons, FALSE, FALSE, 0);
  gtk_widget_show_all (buttons);
  /* (The buttons report the zoom as they are made: connected after them.) */
  g_signal_connect (preview->zoom, "zoomed", G_CALLBACK (zoomed), preview);

  /* Called directly, because "zoomed" was connected only after the model was set. This sets the
     bounds and the label and centres the first view. */
  set_factor (preview, gimp_zoom_model_get_factor (preview->zoom));
  return GTK_WIDGET (preview);
}

void
dither_preview_set_result (DitherPreview *preview,
                           const guint8  *result)
{
  /* Kept until the next call; NULL makes draw fall back to the original. */
  preview->result = result;
  gimp_preview_draw (GIMP_PREVIEW (preview));
}

gdouble
dither_preview_get_zoom (DitherPreview *preview)
{
  /* The factor set_factor last applied, which follows the model after each "zoomed". */
  return preview->factor;
}
