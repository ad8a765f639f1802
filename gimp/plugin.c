/* Halvex in GIMP: the plug-in's procedure, plug-in-halvex-dither, under
 * Filters > Dither > Halvex... and in the procedure database for Script-Fu and
 * batch mode. The dithering is libhalvex's; this file reads the arguments,
 * shows the dialog and hands the drawable over. */
#include <string.h>

#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>
#include <halvex.h>

#include "apply.h"
#include "dialog.h"
#include "request.h"

/* The procedure's name, used both to register it with GIMP and as the key under which the last
   settings are stored and read back. */
#define PROCEDURE "plug-in-halvex-dither"

/* Declared ahead so that PLUG_IN_INFO can name query and run before they are defined. */
static void query (void);
static void run   (const gchar      *name,
                   gint              n_params,
                   const GimpParam  *params,
                   gint             *n_return_vals,
                   GimpParam       **return_vals);

/* GIMP calls query when it registers the plug-in and run when the procedure is invoked; no init or
   quit hooks are given. */
const GimpPlugInInfo PLUG_IN_INFO = { NULL, NULL, query, run };

MAIN ()

/* "a, b, c" of a listing's ids. */
static gchar *
joined_ids (size_t        count,
            const char *(*id) (size_t))
{
  /* The separator is written only before items after the first, so ids "a" and "b" give "a, b",
     and a count of 0 gives an empty string. The caller frees the result with g_free. */
  GString *text = g_string_new (NULL);
  size_t   i;

  for (i = 0; i < count; i++)
    g_string_append_printf (text, "%s%s", i ? ", " : "", id (i));
  return g_string_free (text, FALSE);
}

/* The procedure's help: what each argument takes, from the library's own
 * listings and settings table. */
static gchar *
procedure_help (void)
{
  GString *help = g_string_new (NULL);
  /* Joined up front because they go into the text at different points; both are freed before
     returning. */
  gchar   *categories = joined_ids (halvex_category_count (), halvex_category_id);
  gchar   *presets    = joined_ids (halvex_preset_count (), halvex_preset_id);
  size_t   i;

  g_string_append (help,
                   "Dithers the drawable with Halvex, to the same pixels as `halvex dither` gives for the same "
                   "settings; with a selection, the selected part of the dithered layer replaces the layer "
                   "(blended at feathered edges). Arguments are layered as the command line layers its "
                   "options: the start values (Floyd-Steinberg to black and white), then the preset, then the "
                   "settings record, then category, algorithm and palette; an empty string leaves what comes "
                   "before it.\n\n");
  g_string_append_printf (help, "Categories: %s.\n", categories);
  g_string_append (help, "Algorithms (see: halvex list algorithms):");
  /* Each algorithm is written as category/id. The format's space comes after the separator, so the
     list reads ": ordered/x, ordered/y". */
  for (i = 0; i < halvex_algorithm_count (); i++)
    g_string_append_printf (help, "%s %s/%s", i ? "," : "", halvex_algorithm_category (i), halvex_algorithm_id (i));
  g_string_append (help, ".\nPalettes: a built-in id (");
  for (i = 0; i < halvex_palette_count (); i++)
    g_string_append_printf (help, "%s%s/%s", i ? ", " : "", halvex_palette_category (i), halvex_palette_id (i));
  g_string_append (help, "), custom/ID for your own Halvex palettes, the name of a GIMP palette, or \""
                   DITHER_PALETTE_COLORMAP "\" for an indexed image's colormap.\n");
  g_string_append_printf (help, "Presets: %s.\n", presets);
  g_string_append (help, "Settings: a JSON record with any of");
  /* Each known kind of setting ends its entry with a comma; kinds outside the three cases add
     nothing. */
  for (i = 0; i < halvex_setting_count (); i++)
    {
      const char *key = halvex_setting_key (i);

      switch (halvex_setting_kind_of (i))
        {
        case HALVEX_SETTING_NUMBER:
          g_string_append_printf (help, " \"%s\" (%g..%g, %s),", key, halvex_setting_min (i),
                                  halvex_setting_max (i), halvex_setting_help (i));
          break;
        case HALVEX_SETTING_SWITCH:
          g_string_append_printf (help, " \"%s\" (true or false),", key);
          break;
        case HALVEX_SETTING_CHOICE:
          g_string_append_printf (help, " \"%s\" (%s),", key, halvex_setting_choices (i));
          break;
        default:
          break;
        }
    }
  /* Drops the comma after the last entry, so that the sentence can continue with ", as ...". */
  g_string_truncate (help, help->len - 1);
  g_string_append (help, ", as `halvex dither --params` reads it: {\"contrast\":60,\"scale\":2}.");
  g_free (categories);
  g_free (presets);
  return g_string_free (help, FALSE);
}

static void
query (void)
{
  /* run reads its arguments by position in this order: run mode, image and drawable, then the five
     strings at indices 3 to 7. */
  static const GimpParamDef args[] =
  {
    { GIMP_PDB_INT32,    "run-mode",  "The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }" },
    { GIMP_PDB_IMAGE,    "image",     "Input image" },
    { GIMP_PDB_DRAWABLE, "drawable",  "Input drawable" },
    { GIMP_PDB_STRING,   "category",  "Dithering category (\"ordered\"), or \"\"" },
    { GIMP_PDB_STRING,   "algorithm", "Algorithm of the category (\"bayer-8x8\"), or \"\"" },
    { GIMP_PDB_STRING,   "palette",   "Halvex palette id (\"retro/ega\"), GIMP palette name, \""
                                      DITHER_PALETTE_COLORMAP "\", or \"\"" },
    { GIMP_PDB_STRING,   "preset",    "Built-in preset id (\"retro-gameboy\"), or \"\"" },
    { GIMP_PDB_STRING,   "settings",  "Parameters record as JSON ({\"contrast\":60}), or \"\"" }
  };
  /* Built when the procedure is registered, from the library's own tables, so the listed ids and
     ranges are those of the linked libhalvex. */
  gchar *help = procedure_help ();

  gimp_install_procedure (PROCEDURE,
                          "Dither with Halvex: 59 algorithms, its palettes, GIMP's and the colormap",
                          help,
                          "Halvex developers",
                          "Halvex developers",
                          "2025",
                          "_Halvex…",
                          "RGB*, GRAY*, INDEXED*",
                          GIMP_PLUGIN,
                          G_N_ELEMENTS (args), 0,
                          args, NULL);
  /* Adds the procedure to the Filters > Dither menu. */
  gimp_plugin_menu_register (PROCEDURE, "<Image>/Filters/Dither");
  g_free (help);
}

/* The last settings of the dialog (or of a run with them). */
static void
load_last_request (DitherRequest *request)
{
  /* A size of 0 or less means nothing is stored yet; the request then keeps its values. */
  gint   size = gimp_get_data_size (PROCEDURE);
  gchar *data;

  if (size <= 0)
    return;
  /* The buffer matches the stored size, and it is decoded only if the fetch succeeds. */
  data = g_malloc (size);
  if (gimp_get_data (PROCEDURE, data))
    dither_request_from_data (request, data, size);
  g_free (data);
}

static void
save_last_request (const DitherRequest *request)
{
  gsize  length;
  gchar *data = dither_request_to_data (request, &length);

  /* Stored under PROCEDURE, so a later interactive or last-values run reads these settings back
     through load_last_request. */
  gimp_set_data (PROCEDURE, data, length);
  g_free (data);
}

static void
run (const gchar      *name,
     gint              n_params,
     const GimpParam  *param,
     gint             *n_return_vals,
     GimpParam       **return_vals)
{
  /* Static because *return_vals points at it after run returns, and GIMP reads it only then. */
  static GimpParam  values[2];
  GimpRunMode       run_mode = param[0].data.d_int32;
  gint32            image_ID;
  gint32            drawable_ID;
  DitherRequest     request  = { NULL };
  halvex_params    *params   = NULL;
  GError           *error    = NULL;
  GimpPDBStatusType status   = GIMP_PDB_SUCCESS;

  *n_return_vals = 1;
  *return_vals   = values;
  values[0].type          = GIMP_PDB_STATUS;
  /* Starts as a calling error, so an early return with fewer than three arguments reports that
     status. */
  values[0].data.d_status = GIMP_PDB_CALLING_ERROR;

  if (n_params < 3)
    return;
  image_ID    = param[1].data.d_image;
  drawable_ID = param[2].data.d_drawable;
  gegl_init (NULL, NULL);
  /* Every field starts empty, which means "leave what comes before", so the library's start values
     apply until the saved settings or the arguments replace them. */
  dither_request_set (&request, "", "", "", "", "");

  switch (run_mode)
    {
    case GIMP_RUN_INTERACTIVE:
      /* The dialog opens with the last saved settings. A cancel sets GIMP_PDB_CANCEL, which skips
         the build and the dithering below. */
      load_last_request (&request);
      if (! dither_dialog_run (image_ID, drawable_ID, &request))
        status = GIMP_PDB_CANCEL;
      break;

    case GIMP_RUN_NONINTERACTIVE:
      /* A script must pass all eight arguments. The error set here skips the dithering and is
         later reported as a calling error. */
      if (n_params != 8)
        {
          g_set_error (&error, DITHER_ERROR, HALVEX_ERROR_ARGUMENT,
                       PROCEDURE " takes 8 arguments (run mode, image, drawable, category, algorithm, "
                       "palette, preset, settings), not %d", n_params);
          break;
        }
      dither_request_set (&request, param[3].data.d_string, param[4].data.d_string, param[5].data.d_string,
                          param[6].data.d_string, param[7].data.d_string);
      break;

    /* No dialog is shown; with nothing saved, the run uses the start values. */
    case GIMP_RUN_WITH_LAST_VALS:
      load_last_request (&request);
      break;
    }

  /* The && chain builds parameters only when there was no cancel and no argument error, so params
     stays NULL on those paths. */
  if (status == GIMP_PDB_SUCCESS && ! error && (params = dither_request_build (&request, image_ID, &error)))
    {
      if (dither_drawable (image_ID, drawable_ID, params, &error))
        {
          /* Only a run through the dialog stores its settings; script runs leave the dialog's last
             values as they were. */
          if (run_mode == GIMP_RUN_INTERACTIVE)
            save_last_request (&request);
          /* Non-interactive runs skip the display flush. */
          if (run_mode != GIMP_RUN_NONINTERACTIVE)
            gimp_displays_flush ();
        }
    }

  if (error)
    {
      /* The library's message, as the command line prints it after "halvex: ". */
      status = error->code == HALVEX_ERROR_ARGUMENT ? GIMP_PDB_CALLING_ERROR : GIMP_PDB_EXECUTION_ERROR;
      *n_return_vals          = 2;
      values[1].type          = GIMP_PDB_STRING;
      values[1].data.d_string = error->message;
      /* values[1] points into `error`, which is left for GIMP to read. */
      if (run_mode == GIMP_RUN_INTERACTIVE)
        gimp_message (error->message);
    }
  /* Written last, so this overwrites the preset calling error with success, cancel or the mapped
     error. */
  values[0].data.d_status = status;
  halvex_params_free (params);
  /* Both are released on every path that gets here, whether the run succeeded or failed. */
  dither_request_clear (&request);
}
