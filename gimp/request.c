/* The procedure's string arguments, the library's parameters built from them,
 * and the palettes GIMP adds: its own palette list and an indexed image's
 * colormap. */
#include "request.h"

#include <string.h>

#include <libgimp/gimp.h>

/* The key-file group shared by to_data and from_data; data stored under any other group reads back
   as FALSE. */
#define DATA_GROUP "plug-in-halvex-dither"

GQuark
dither_error_quark (void)
{
  return g_quark_from_static_string ("halvex-dither-error-quark");
}

void
dither_error_from_library (GError      **error,
                           halvex_status status)
{
  /* The GError code is the halvex_status itself, so callers can compare it with the HALVEX_ERROR_
     values. */
  g_set_error_literal (error, DITHER_ERROR, status, halvex_last_error ());
}

static gchar *
copy_or_empty (const gchar *text)
{
  /* A NULL argument becomes "", which dither_request_build reads as "leave what comes before". */
  return g_strdup (text ? text : "");
}

void
dither_request_set (DitherRequest *request,
                    const gchar   *category,
                    const gchar   *algorithm,
                    const gchar   *palette,
                    const gchar   *preset,
                    const gchar   *settings)
{
  /* Copy first: an argument may be one of the request's own strings. */
  gchar *c = copy_or_empty (category);
  gchar *a = copy_or_empty (algorithm);
  gchar *p = copy_or_empty (palette);
  gchar *r = copy_or_empty (preset);
  gchar *s = copy_or_empty (settings);

  /* Cleared only after all five copies exist, so an argument pointing into the request is still
     valid while it is copied. */
  dither_request_clear (request);
  request->category  = c;
  request->algorithm = a;
  request->palette   = p;
  request->preset    = r;
  request->settings  = s;
}

void
dither_request_clear (DitherRequest *request)
{
  /* Each pointer is freed and set to NULL, so clearing twice, or setting after a clear, is
     harmless. */
  g_clear_pointer (&request->category, g_free);
  g_clear_pointer (&request->algorithm, g_free);
  g_clear_pointer (&request->palette, g_free);
  g_clear_pointer (&request->preset, g_free);
  g_clear_pointer (&request->settings, g_free);
}

gchar *
dither_request_to_data (const DitherRequest *request,
                        gsize               *length)
{
  /* All five fields are written, which relies on their being non-NULL, as dither_request_set
     leaves them. */
  GKeyFile *file = g_key_file_new ();
  gchar    *data;

  g_key_file_set_string (file, DATA_GROUP, "category", request->category);
  g_key_file_set_string (file, DATA_GROUP, "algorithm", request->algorithm);
  g_key_file_set_string (file, DATA_GROUP, "palette", request->palette);
  g_key_file_set_string (file, DATA_GROUP, "preset", request->preset);
  g_key_file_set_string (file, DATA_GROUP, "settings", request->settings);
  data = g_key_file_to_data (file, length, NULL);
  g_key_file_free (file);
  return data;
}

gboolean
dither_request_from_data (DitherRequest *request,
                          const gchar   *data,
                          gsize          length)
{
  /* The same order as dither_request_set's arguments, which the call below relies on. */
  static const gchar *keys[] = { "category", "algorithm", "palette", "preset", "settings" };
  GKeyFile *file = g_key_file_new ();
  gchar    *values[G_N_ELEMENTS (keys)] = { NULL };
  /* If the text does not parse, complete starts FALSE and the loop is skipped. */
  gboolean  complete = g_key_file_load_from_data (file, data, length, G_KEY_FILE_NONE, NULL);
  gsize     i;

  /* Stops at the first missing key; the values after it stay NULL, and g_free accepts NULL. */
  for (i = 0; complete && i < G_N_ELEMENTS (keys); i++)
    {
      values[i] = g_key_file_get_string (file, DATA_GROUP, keys[i], NULL);
      complete = values[i] != NULL;
    }
  /* The request is replaced only when all five keys were read, so partial data leaves it
     unchanged. */
  if (complete)
    dither_request_set (request, values[0], values[1], values[2], values[3], values[4]);
  for (i = 0; i < G_N_ELEMENTS (keys); i++)
    g_free (values[i]);
  g_key_file_free (file);
  return complete;
}

static gboolean
is_builtin_palette (const gchar *id)
{
  /* Built-in ids have the form "category/id". */
  const gchar *slash = strchr (id, '/');
  size_t       i;

  if (! slash)
    return FALSE;
  for (i = 0; i < halvex_palette_count (); i++)
    {
      const gchar *category = halvex_palette_category (i);

      /* The length test stops a prefix match: in "ret/ega", the first 3 bytes equal those of
         "retro", but the lengths differ. */
      if (strlen (category) == (size_t) (slash - id) && strncmp (id, category, slash - id) == 0 &&
          strcmp (slash + 1, halvex_palette_id (i)) == 0)
        return TRUE;
    }
  return FALSE;
}

static gboolean
is_gimp_palette (const gchar *name)
{
  gint      n;
  /* GIMP's full palette list is fetched on every call and freed before returning. */
  gchar   **names = gimp_palettes_get_list (NULL, &n);
  gboolean  found = FALSE;
  gint      i;

  /* An exact, case-sensitive match; a NULL list counts as no palettes. */
  for (i = 0; names && i < n && ! found; i++)
    found = strcmp (names[i], name) == 0;
  g_strfreev (names);
  return found;
}

/* The user's own Halvex palettes ("custom/ID"), as the library reads them. */
static guint8 *
user_palette_colors (const gchar *id,
                     gsize       *count)
{
  /* The user's palettes are loaded again on each call. NULL comes back when loading fails or no id
     matches, and the caller then goes on to GIMP's palettes. */
  halvex_user_palettes *list = NULL;
  guint8               *rgb  = NULL;
  size_t                i;

  if (halvex_user_palettes_load (&list) != HALVEX_OK)
    return NULL;
  /* Stops at the first id that matches. */
  for (i = 0; i < halvex_user_palettes_count (list) && ! rgb; i++)
    {
      gchar *full = g_strconcat ("custom/", halvex_user_palettes_id (list, i), NULL);

      if (strcmp (full, id) == 0)
        {
          *count = halvex_user_palettes_colors (list, i, NULL, 0);
          /* The call above, with a NULL buffer, gave the count; the next call fills 3 bytes per
             colour. */
          rgb = g_new (guint8, 3 * *count);
          halvex_user_palettes_colors (list, i, rgb, *count);
        }
      g_free (full);
    }
  /* The list can go once rgb holds its own copy of the colours. */
  halvex_user_palettes_free (list);
  return rgb;
}

guint8 *
dither_palette_colors (const gchar *palette,
                       gint32       image_ID,
                       gsize       *count,
                       GError     **error)
{
  guint8 *rgb = NULL;

  *count = 0;
  /* Checked first, so a GIMP palette named "colormap" is never reached through this argument. */
  if (strcmp (palette, DITHER_PALETTE_COLORMAP) == 0)
    {
      gint n = 0;

      /* Other image types leave rgb NULL and n at 0, which gives the error below. */
      if (gimp_image_base_type (image_ID) == GIMP_INDEXED)
        rgb = gimp_image_get_colormap (image_ID, &n);
      if (! rgb || n < 1)
        {
          g_free (rgb);
          g_set_error_literal (error, DITHER_ERROR, HALVEX_ERROR_ARGUMENT,
                               "the palette \"colormap\" takes the colours of an indexed image, "
                               "and this image is not indexed");
          return NULL;
        }
      *count = n;
      return rgb;
    }

  /* A "custom/" name that is not a user palette falls through to GIMP's palettes under the same
     name. */
  if (g_str_has_prefix (palette, "custom/") && (rgb = user_palette_colors (palette, count)))
    return rgb;

  if (is_gimp_palette (palette))
    {
      gint     n      = 0;
      GimpRGB *colors = gimp_palette_get_colors (palette, &n);
      gint     i;

      if (! colors || n < 1)
        {
          g_free (colors);
          g_set_error (error, DITHER_ERROR, HALVEX_ERROR_ARGUMENT, "the GIMP palette '%s' has no colours", palette);
          return NULL;
        }
      /* Each GimpRGB is turned into three bytes. */
      rgb = g_new (guint8, 3 * n);
      for (i = 0; i < n; i++)
        gimp_rgb_get_uchar (&colors[i], &rgb[3 * i], &rgb[3 * i + 1], &rgb[3 * i + 2]);
      g_free (colors);
      *count = n;
      return rgb;
    }

  /* None of them: the library's message for an unknown id (with the ids
   * nearest to it), and GIMP's palettes were looked at too. */
  {
    /* The probe exists only to get the library's own message for the unknown id. */
    halvex_params *probe = NULL;
    gchar         *message;

    /* The fallback message is used when the probe cannot be made, or when the library accepts the
       id. */
    if (halvex_params_new (&probe) == HALVEX_OK && halvex_params_set_string (probe, "palette", palette) != HALVEX_OK)
      message = g_strdup (halvex_last_error ());
    else
      message = g_strdup_printf ("unknown palette \"%s\"", palette);
    halvex_params_free (probe);
    g_set_error (error, DITHER_ERROR, HALVEX_ERROR_ARGUMENT, "%s, and no GIMP palette has that name", message);
    g_free (message);
  }
  return NULL;
}

/* The layering order is: a preset or the defaults, then the settings record, category, algorithm
   and palette. An empty string skips its step, so a preset with a non-empty algorithm keeps
   everything from the preset except the algorithm. */
halvex_params *
dither_request_build (const DitherRequest *request,
                      gint32               image_ID,
                      GError             **error)
{
  halvex_params *params = NULL;
  halvex_status  status;
  char          *record;

  status = *request->preset ? halvex_params_from_preset (request->preset, &params)
                            : halvex_params_new (&params);
  if (status == HALVEX_OK && *request->settings)
    status = halvex_params_apply_json (params, request->settings);
  if (status == HALVEX_OK && *request->category)
    status = halvex_params_set_string (params, "category", request->category);
  if (status == HALVEX_OK && *request->algorithm)
    status = halvex_params_set_string (params, "algorithm", request->algorithm);
  if (status != HALVEX_OK)
    goto refused;

  /* Built-in ids go to the library as they are. Every other name is turned into explicit colours:
     a user palette, a GIMP palette or the colormap. */
  if (*request->palette && is_builtin_palette (request->palette))
    {
      if ((status = halvex_params_set_string (params, "palette", request->palette)) != HALVEX_OK)
        goto refused;
    }
  else if (*request->palette)
    {
      gsize   count;
      guint8 *rgb = dither_palette_colors (request->palette, image_ID, &count, error);

      /* The error is already set by dither_palette_colors; returning here keeps it from being
         overwritten. */
      if (! rgb)
        {
          halvex_params_free (params);
          return NULL;
        }
      status = halvex_params_set_colors (params, rgb, count);
      g_free (rgb);
      if (status != HALVEX_OK)
        goto refused;
    }

  /* The ids are checked against each other when the parameters are used:
   * check them now, before the image is touched. */
  if (! (record = halvex_params_to_json (params)))
    {
      /* A NULL record means the library refused the combination; its last error becomes the
         message. */
      status = HALVEX_ERROR_ARGUMENT;
      goto refused;
    }
  /* Only the check was wanted, so the record is freed. */
  halvex_free (record);
  return params;

/* The shared exit for every library refusal; params are freed on each failing path. */
refused:
  dither_error_from_library (error, status);
  halvex_params_free (params);
  return NULL;
}
