/* Dithering a drawable in place, with GIMP's progress and one undo step. */
#include "apply.h"

#include <string.h>

#include <libgimp/gimp.h>

#include "request.h"

/* How often GIMP's progress bar moves while the library works. */
#define PROGRESS_PULSE_US (100 * G_TIME_SPAN_MILLISECOND)

const Babl *
dither_pixel_format (gint32 drawable_ID)
{
  return babl_format_with_space ("R'G'B'A u8", gimp_drawable_get_format (drawable_ID));
}

guint8 *
dither_read_drawable (gint32   drawable_ID,
                      GError **error)
{
  const gint  width  = gimp_drawable_width (drawable_ID);
  const gint  height = gimp_drawable_height (drawable_ID);
  guint8     *pixels = g_try_malloc ((gsize) width * height * 4);
  GeglBuffer *buffer;

  if (! pixels)
    {
      g_set_error (error, DITHER_ERROR, HALVEX_ERROR_MEMORY, "out of memory for the layer's %d x %d pixels",
                   width, height);
      return NULL;
    }
  buffer = gimp_drawable_get_buffer (drawable_ID);
  gegl_buffer_get (buffer, GEGL_RECTANGLE (0, 0, width, height), 1.0, dither_pixel_format (drawable_ID), pixels,
                   GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
  g_object_unref (buffer);
  return pixels;
}

/* One call of the library on a thread of its own, so that this one can keep
 * GIMP's progress bar moving (libgimp is called from this thread only). */
typedef struct
{
  const halvex_params *params;
  guint8              *pixels;
  gint                 width;
  gint                 height;
  halvex_status        status;
  gchar               *message;
  gboolean             done;
  GMutex               lock;
  GCond                finished;
} ProcessJob;

static gpointer
process_job_run (gpointer data)
{
  ProcessJob   *job    = data;
  const gsize   stride = (gsize) job->width * 4;
  halvex_status status = halvex_process (job->params, job->pixels, job->width, job->height, stride,
                                         job->pixels, stride, NULL);
  /* The last error belongs to this thread: copy it while it is here. */
  gchar        *message = status == HALVEX_OK ? NULL : g_strdup (halvex_last_error ());

  g_mutex_lock (&job->lock);
  job->status  = status;
  job->message = message;
  job->done    = TRUE;
  g_cond_signal (&job->finished);
  g_mutex_unlock (&job->lock);
  return NULL;
}

static gboolean
process_with_progress (const halvex_params *params,
                       guint8              *pixels,
                       gint                 width,
                       gint                 height,
                       GError             **error)
{
  ProcessJob job = { .params = params, .pixels = pixels, .width = width, .height = height, .status = HALVEX_OK };
  GThread   *thread;
  gboolean   ok;

  g_mutex_init (&job.lock);
  g_cond_init (&job.finished);
  thread = g_thread_new ("halvex-dither", process_job_run, &job);

  g_mutex_lock (&job.lock);
  while (! job.done)
    {
      if (! g_cond_wait_until (&job.finished, &job.lock, g_get_monotonic_time () + PROGRESS_PULSE_US) && ! job.done)
        {
          g_mutex_unlock (&job.lock);
          gimp_progress_pulse ();
          g_mutex_lock (&job.lock);
        }
    }
  g_mutex_unlock (&job.lock);
  g_thread_join (thread);

  ok = job.status == HALVEX_OK;
  if (! ok)
    g_set_error_literal (error, DITHER_ERROR, job.status, job.message);
  g_free (job.message);
  g_mutex_clear (&job.lock);
  g_cond_clear (&job.finished);
  return ok;
}

/* The colormap indexes of the dithered box, in the drawable's indexed format
 * (an index, or an index and an alpha byte), or NULL when a colour is not in
 * the colormap. The first entry of a colour that appears twice is taken. */
static guint8 *
colormap_indexes (gint32        image_ID,
                  gint32        drawable_ID,
                  const guint8 *pixels,
                  gint          stride,
                  const GeglRectangle *box)
{
  const gint  bpp       = babl_format_get_bytes_per_pixel (gimp_drawable_get_format (drawable_ID));
  gint        n         = 0;
  guint8     *colormap  = gimp_image_get_colormap (image_ID, &n);
  /* Colour (24 bits) -> index + 1, 0 for a colour that is not there. */
  guint16    *index_of  = g_try_malloc0 (sizeof (guint16) << 24);
  guint8     *indexes   = g_try_malloc ((gsize) box->width * box->height * bpp);
  gboolean    complete  = colormap && index_of && indexes;
  gint        i, x, y;

  for (i = n - 1; complete && i >= 0; i--)
    index_of[(colormap[3 * i] << 16) | (colormap[3 * i + 1] << 8) | colormap[3 * i + 2]] = i + 1;
  for (y = 0; complete && y < box->height; y++)
    {
      const guint8 *row = pixels + (gsize) (box->y + y) * stride + (gsize) box->x * 4;
      guint8       *out = indexes + (gsize) y * box->width * bpp;

      for (x = 0; x < box->width; x++, row += 4, out += bpp)
        {
          const guint16 index = index_of[(row[0] << 16) | (row[1] << 8) | row[2]];

          if (index == 0)
            {
              complete = FALSE;
              break;
            }
          out[0] = index - 1;
          if (bpp == 2)
            out[1] = row[3];
        }
    }
  g_free (colormap);
  g_free (index_of);
  if (! complete)
    g_clear_pointer (&indexes, g_free);
  return indexes;
}

gboolean
dither_drawable (gint32               image_ID,
                 gint32               drawable_ID,
                 const halvex_params *params,
                 GError             **error)
{
  GeglRectangle box;
  const gint    width  = gimp_drawable_width (drawable_ID);
  const gint    height = gimp_drawable_height (drawable_ID);
  guint8       *pixels;
  guint8       *indexes = NULL;
  GeglBuffer   *shadow;

  if (! gimp_drawable_mask_intersect (drawable_ID, &box.x, &box.y, &box.width, &box.height))
    return TRUE;  /* the selection leaves this layer alone */

  gimp_progress_init ("Halvex");
  if (! (pixels = dither_read_drawable (drawable_ID, error)))
    return FALSE;
  /* The whole layer is dithered, as `halvex dither` dithers a picture, so a
   * selected part looks as it would in the whole (patterns line up with the
   * layer, error diffusion runs from its top). */
  if (! process_with_progress (params, pixels, width, height, error))
    {
      g_free (pixels);
      return FALSE;
    }

  gimp_image_undo_group_start (image_ID);
  if (gimp_drawable_is_indexed (drawable_ID) &&
      ! (indexes = colormap_indexes (image_ID, drawable_ID, pixels, width * 4, &box)))
    gimp_image_convert_rgb (image_ID);

  shadow = gimp_drawable_get_shadow_buffer (drawable_ID);
  if (indexes)
    gegl_buffer_set (shadow, &box, 0, gimp_drawable_get_format (drawable_ID), indexes, GEGL_AUTO_ROWSTRIDE);
  else
    gegl_buffer_set (shadow, &box, 0, dither_pixel_format (drawable_ID),
                     pixels + ((gsize) box.y * width + box.x) * 4, (gint) width * 4);
  g_object_unref (shadow);
  gimp_drawable_merge_shadow (drawable_ID, TRUE);
  gimp_drawable_update (drawable_ID, box.x, box.y, box.width, box.height);
  gimp_image_undo_group_end (image_ID);
  gimp_progress_update (1.0);

  g_free (indexes);
  g_free (pixels);
  return TRUE;
}
