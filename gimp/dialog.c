/* The plug-in's dialog. Its controls come from the library's listings and
 * settings table; the preview dithers the whole layer with exactly the
 * parameters OK would apply (built by dither_request_build from the same
 * request), on a worker thread, one request in flight and the newest one
 * waiting, so the dialog stays responsive on large layers. */
#include "dialog.h"

#include <string.h>

#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>

#include "apply.h"
#include "preview.h"

/* PLUG_IN_ROLE is given both to gimp_ui_init and to the dialog as its role. RESPONSE_RESET is the
   Reset button's response, which the run loop answers by resetting the controls and running the
   dialog again. SCALE_WIDTH and SPIN_DIGITS are passed to gimp_scale_entry_new for every numeric
   setting. */
#define PLUG_IN_ROLE   "halvex-dither"
#define RESPONSE_RESET 1
#define SCALE_WIDTH    180
#define SPIN_DIGITS    6

/* Columns of the flat stores behind every list combo: the id is what gimp_string_combo_box sets
   and reports, and the label is what is shown. */
enum { COLUMN_ID, COLUMN_LABEL, N_LIST_COLUMNS };
/* Columns of the palette tree. Group rows carry no choice (NULL) and PALETTE_SELECTABLE FALSE,
   which the combo's cell renderer binds to "sensitive" so they cannot be picked. */
enum { PALETTE_LABEL, PALETTE_CHOICE, PALETTE_SELECTABLE, N_PALETTE_COLUMNS };

typedef struct _Dialog Dialog;

/* One dithering of the preview, handed to the worker and back. */
typedef struct
{
  /* request_dither creates each job on the main thread and preview_worker pops it. It comes back
     through an idle callback to preview_job_done, which frees it. A job with quit set carries
     nothing else and only stops the worker. */
  Dialog        *dialog;
  halvex_params *params;
  guint          generation; /* of the settings it was made for */
  /* Set with g_atomic_int_set from the main thread while the worker's halvex_process reads it. */
  gint           cancel;     /* the library's cancel flag */
  guint8        *pixels;     /* the result */
  halvex_status  status;
  gchar         *message;
  gboolean       quit;       /* the worker's signal to end */
} PreviewJob;

/* Lives on dither_dialog_run's stack, and signal handlers, the worker and every job point at it.
   The worker is therefore joined, and its pending idle callbacks drained, before that function
   returns. */
struct _Dialog
{
  gint32         image_ID;
  gint32         drawable_ID;
  DitherRequest *request;

  /* The layer as it was when the dialog opened. */
  guint8        *original;
  /* `original` holds rows of width * 4 bytes. It is read once and never written afterwards, so the
     worker and the preview can both read it while the dialog runs. */
  gint           width;
  gint           height;
  /* The part of the layer the selection touches, in layer coordinates, as
     gimp_drawable_mask_intersect gives it. */
  GeglRectangle  box;
  /* One byte of selection value per pixel of `box`, in rows of box.width. NULL when nothing is
     selected. */
  guint8        *mask;
  /* A grey layer stores the dithered colours as grey: the preview shows that. */
  const Babl    *to_grey;
  /* Both are set only for grey layers, as babl fishes between the layer's RGBA format and Y'A u8.
     They are NULL otherwise, which the worker takes as no conversion. */
  const Babl    *from_grey;

  GtkWidget     *window;
  GtkWidget     *preview;
  GtkWidget     *status;
  GtkWidget     *category;
  GtkWidget     *algorithm;
  GtkWidget     *description;
  GtkWidget     *palette;
  GtkWidget     *swatches;
  GtkWidget     *preset;
  /* All three arrays hold halvex_setting_count entries, indexed like the settings table.
     build_controls fills at most one of them per setting, by its kind, and settings of other kinds
     stay NULL in all three. */
  GtkObject    **numbers;  /* per setting of the table: its adjustment, or NULL */
  GtkWidget    **switches; /* its check button, or NULL */
  GtkWidget    **choices;  /* its combo box, or NULL */
  /* Three bytes (R, G, B) per colour, swatch_count colours. NULL and 0 when the choice resolves to
     nothing. */
  guint8        *swatch_rgb;
  gsize          swatch_count;
  /* While TRUE, control_changed and settings_changed return at once and preset_changed applies
     nothing. Code that sets many controls thus produces one change at the end instead of one per
     control. */
  gboolean       loading;  /* controls being set in code: no change is reported */

  /* The preview's dithering. */
  guint          generation;        /* counts the changes of the settings */
  /* generation starts at 1 against result_generation 0, so the first request always dithers. Each
     settings_changed bumps generation, which makes the shown result stale. */
  guint          result_generation; /* of `result` (or of the failure shown) */
  guint8        *result;
  /* The one job pushed and not yet returned, or NULL. request_dither starts nothing while it is
     set. */
  PreviewJob    *running;
  /* The worker pops jobs from this queue in order, and a quit job pushed last ends it. */
  GAsyncQueue   *jobs;
  GThread       *worker;
  /* Set once the dialog has been answered: results are then dropped and no new run starts. */
  gboolean       closing;
};

/* ---- Lists ---------------------------------------------------------------- */

static GtkWidget *
list_combo_new (void)
{
  /* The combo holds its own reference to the model, so this one is dropped. */
  GtkListStore *store = gtk_list_store_new (N_LIST_COLUMNS, G_TYPE_STRING, G_TYPE_STRING);
  GtkWidget    *combo = gimp_string_combo_box_new (GTK_TREE_MODEL (store), COLUMN_ID, COLUMN_LABEL);

  g_object_unref (store);
  return combo;
}

static void
list_combo_append (GtkWidget   *combo,
                   const gchar *id,
                   const gchar *label)
{
  GtkListStore *store = GTK_LIST_STORE (gtk_combo_box_get_model (GTK_COMBO_BOX (combo)));
  GtkTreeIter   iter;

  gtk_list_store_append (store, &iter);
  gtk_list_store_set (store, &iter, COLUMN_ID, id, COLUMN_LABEL, label, -1);
}

/* The active id of a list combo ("" when none); g_free it. */
static gchar *
list_combo_id (GtkWidget *combo)
{
  /* gimp_string_combo_box_get_active gives NULL with no active row. The empty string takes its
     place, so callers can always g_free and compare the result. */
  gchar *id = gimp_string_combo_box_get_active (GIMP_STRING_COMBO_BOX (combo));

  return id ? id : g_strdup ("");
}

static void
fill_algorithms (Dialog      *dialog,
                 const gchar *category,
                 const gchar *keep)
{
  GtkListStore *store = GTK_LIST_STORE (gtk_combo_box_get_model (GTK_COMBO_BOX (dialog->algorithm)));
  size_t        i;

  /* Clearing and refilling the store makes the combo emit "changed", which reaches
     algorithm_changed. Callers set `loading` first when that must not count as the user's change. */
  gtk_list_store_clear (store);
  for (i = 0; i < halvex_algorithm_count (); i++)
    if (strcmp (halvex_algorithm_category (i), category) == 0)
      list_combo_append (dialog->algorithm, halvex_algorithm_id (i), halvex_algorithm_name (i));
  /* `keep` stays active only when the new category lists it. Otherwise, or when it is NULL, the
     first algorithm is taken, so switching category leaves an algorithm chosen whenever the
     category lists any. */
  if (! keep || ! gimp_string_combo_box_set_active (GIMP_STRING_COMBO_BOX (dialog->algorithm), keep))
    gtk_combo_box_set_active (GTK_COMBO_BOX (dialog->algorithm), 0);
}

/* The palettes: Halvex's built-in ones by category, the user's saved Halvex
 * palettes, GIMP's palettes, and the image's colormap when it is indexed.
 * Group rows are not selectable (GTK hides their copy in their submenu). */
static GtkTreeStore *
palette_model (gint32 image_ID)
{
  GtkTreeStore         *store = gtk_tree_store_new (N_PALETTE_COLUMNS, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_BOOLEAN);
  GtkTreeIter           group, row;
  const char           *category = NULL;
  halvex_user_palettes *user     = NULL;
  gchar               **names;
  gint                  n = 0;
  size_t                i;

  /* An indexed image offers its own colormap first, as a top-level selectable row. */
  if (gimp_image_base_type (image_ID) == GIMP_INDEXED)
    {
      gtk_tree_store_append (store, &row, NULL);
      gtk_tree_store_set (store, &row, PALETTE_LABEL, "Image colormap", PALETTE_CHOICE, DITHER_PALETTE_COLORMAP,
                          PALETTE_SELECTABLE, TRUE, -1);
    }
  for (i = 0; i < halvex_palette_count (); i++)
    {
      gchar *choice;

      /* A group row starts whenever the category differs from the previous palette's. A category's
         palettes therefore sit under one group only when the listing keeps them next to each
         other. */
      if (! category || strcmp (category, halvex_palette_category (i)) != 0)
        {
          gchar *label;

          category = halvex_palette_category (i);
          label    = g_strdup (category);
          /* Only the first byte is upper-cased, as ASCII: a category "retro" is labelled "Retro". */
          label[0] = g_ascii_toupper (label[0]);
          gtk_tree_store_append (store, &group, NULL);
          gtk_tree_store_set (store, &group, PALETTE_LABEL, label, PALETTE_SELECTABLE, FALSE, -1);
          g_free (label);
        }
      /* Built-in choices are "category/id", the user's are "custom/id" and GIMP's are the bare
         palette name. These strings are what update_swatches and the request later receive. */
      choice = g_strdup_printf ("%s/%s", category, halvex_palette_id (i));
      gtk_tree_store_append (store, &row, &group);
      gtk_tree_store_set (store, &row, PALETTE_LABEL, halvex_palette_name (i), PALETTE_CHOICE, choice,
                          PALETTE_SELECTABLE, TRUE, -1);
      g_free (choice);
    }

  gtk_tree_store_append (store, &group, NULL);
  gtk_tree_store_set (store, &group, PALETTE_LABEL, "Custom", PALETTE_SELECTABLE, FALSE, -1);
  /* The Custom group is always listed. A failed load shows the library's message, and an empty
     load shows a placeholder, both as rows that cannot be chosen. */
  if (halvex_user_palettes_load (&user) != HALVEX_OK)
    {
      gtk_tree_store_append (store, &row, &group);
      gtk_tree_store_set (store, &row, PALETTE_LABEL, halvex_last_error (), PALETTE_SELECTABLE, FALSE, -1);
    }
  else if (halvex_user_palettes_count (user) == 0)
    {
      gtk_tree_store_append (store, &row, &group);
      gtk_tree_store_set (store, &row, PALETTE_LABEL, "(none saved in Halvex)", PALETTE_SELECTABLE, FALSE, -1);
    }
  /* `user` is tested in the loop condition, so nothing is counted when the load failed. */
  for (i = 0; user && i < halvex_user_palettes_count (user); i++)
    {
      gchar *choice = g_strconcat ("custom/", halvex_user_palettes_id (user, i), NULL);

      gtk_tree_store_append (store, &row, &group);
      gtk_tree_store_set (store, &row, PALETTE_LABEL, halvex_user_palettes_name (user, i), PALETTE_CHOICE, choice,
                          PALETTE_SELECTABLE, TRUE, -1);
      g_free (choice);
    }
  halvex_user_palettes_free (user);

  /* The GIMP group appears only when GIMP lists palettes. Its rows use the palette's name as both
     label and choice. */
  names = gimp_palettes_get_list (NULL, &n);
  if (n > 0)
    {
      gtk_tree_store_append (store, &group, NULL);
      gtk_tree_store_set (store, &group, PALETTE_LABEL, "GIMP", PALETTE_SELECTABLE, FALSE, -1);
    }
  for (i = 0; i < (size_t) n; i++)
    {
      gtk_tree_store_append (store, &row, &group);
      gtk_tree_store_set (store, &row, PALETTE_LABEL, names[i], PALETTE_CHOICE, names[i], PALETTE_SELECTABLE, TRUE, -1);
    }
  g_strfreev (names);
  return store;
}

typedef struct
{
  const gchar *choice;
  GtkTreeIter  iter;
  gboolean     found;
} PaletteSearch;

static gboolean
palette_search (GtkTreeModel *model,
                GtkTreePath  *path,
                GtkTreeIter  *iter,
                gpointer      data)
{
  PaletteSearch *search = data;
  gchar         *choice = NULL;

  gtk_tree_model_get (model, iter, PALETTE_CHOICE, &choice, -1);
  /* Group rows have a NULL choice and never match. */
  if (choice && strcmp (choice, search->choice) == 0)
    {
      search->iter  = *iter;
      search->found = TRUE;
    }
  g_free (choice);
  /* Returning TRUE stops gtk_tree_model_foreach, so the first matching row in tree order is kept. */
  return search->found;
}

static gboolean
select_palette (Dialog      *dialog,
                const gchar *choice)
{
  PaletteSearch search = { .choice = choice };

  gtk_tree_model_foreach (gtk_combo_box_get_model (GTK_COMBO_BOX (dialog->palette)), palette_search, &search);
  /* Making the row active emits "changed". palette_changed then refreshes the swatches even while
     `loading` is set, though its control_changed does nothing then. */
  if (search.found)
    gtk_combo_box_set_active_iter (GTK_COMBO_BOX (dialog->palette), &search.iter);
  return search.found;
}

static gchar *
palette_choice (Dialog *dialog)
{
  GtkTreeIter iter;
  gchar      *choice = NULL;

  /* No active row and a group row both come back as the empty string. */
  if (gtk_combo_box_get_active_iter (GTK_COMBO_BOX (dialog->palette), &iter))
    gtk_tree_model_get (gtk_combo_box_get_model (GTK_COMBO_BOX (dialog->palette)), &iter, PALETTE_CHOICE, &choice, -1);
  return choice ? choice : g_strdup ("");
}

/* ---- The chosen palette's colours ----------------------------------------- */

static void
update_swatches (Dialog *dialog)
{
  gchar          *choice = palette_choice (dialog);
  halvex_params  *params = NULL;
  gchar          *colors = NULL;

  /* The old colours go first, so a choice that resolves to nothing leaves no swatches drawn. */
  g_clear_pointer (&dialog->swatch_rgb, g_free);
  dialog->swatch_count = 0;
  /* The library resolves ids; the plug-in resolves the others. */
  if (halvex_params_new (&params) == HALVEX_OK && halvex_params_set_string (params, "palette", choice) == HALVEX_OK &&
      (colors = halvex_params_get_string (params, "colors")))
    {
      /* Each comma-separated item is parsed as hex after its first character. An item "#ff8000"
         gives 0xff8000, stored as 255, 128, 0. */
      gchar **items = g_strsplit (colors, ",", -1);
      gsize   i, n = g_strv_length (items);

      dialog->swatch_rgb = g_new (guint8, 3 * n);
      for (i = 0; i < n; i++)
        {
          guint value = (guint) g_ascii_strtoull (items[i] + 1, NULL, 16);

          dialog->swatch_rgb[3 * i]     = value >> 16;
          dialog->swatch_rgb[3 * i + 1] = (value >> 8) & 0xff;
          dialog->swatch_rgb[3 * i + 2] = value & 0xff;
        }
      dialog->swatch_count = n;
      g_strfreev (items);
    }
  else if (*choice)
    {
      /* Choices the library refuses, such as the colormap or a GIMP palette, are resolved by
         dither_palette_colors from the image. */
      dialog->swatch_rgb = dither_palette_colors (choice, dialog->image_ID, &dialog->swatch_count, NULL);
    }
  /* Both are released on every path, and either may still be NULL here. */
  halvex_free (colors);
  halvex_params_free (params);
  g_free (choice);
  /* Only queues a redraw; swatches_expose paints from swatch_rgb. */
  gtk_widget_queue_draw (dialog->swatches);
}

static gboolean
swatches_expose (GtkWidget      *widget,
                 GdkEventExpose *event,
                 Dialog         *dialog)
{
  const gint  per_row = 32;
  cairo_t    *cr;
  gint        rows, i;
  gdouble     w, h;

  /* With no colours, returning FALSE lets GTK draw the empty area as usual. */
  if (dialog->swatch_count == 0)
    return FALSE;
  cr   = gdk_cairo_create (gtk_widget_get_window (widget));
  /* Up to 32 swatches per row. 40 colours give two rows, each cell a thirty-second of the width,
     with 8 cells on the second row. Positions are floored and sizes rounded up so neighbouring
     cells meet without gaps. */
  rows = (dialog->swatch_count + per_row - 1) / per_row;
  /* With fewer than 32 colours the cells share the whole width: 4 colours each take a quarter. */
  w    = (gdouble) widget->allocation.width / MIN ((gint) dialog->swatch_count, per_row);
  h    = (gdouble) widget->allocation.height / rows;
  for (i = 0; i < (gint) dialog->swatch_count; i++)
    {
      cairo_set_source_rgb (cr, dialog->swatch_rgb[3 * i] / 255.0, dialog->swatch_rgb[3 * i + 1] / 255.0,
                            dialog->swatch_rgb[3 * i + 2] / 255.0);
      cairo_rectangle (cr, floor ((i % per_row) * w), floor ((i / per_row) * h), ceil (w), ceil (h));
      cairo_fill (cr);
    }
  cairo_destroy (cr);
  return TRUE;
}

/* ---- Controls <-> request ------------------------------------------------- */

/* The settings record of the numeric settings, switches and choices, as the
 * controls show them (numbers to the slider's step, so that the record is
 * what the same number typed on the command line gives). */
static gchar *
settings_record (Dialog *dialog)
{
  /* Builds a flat JSON object, such as {"a":12.3,"b":true,"c":"x"}, from whichever control each
     setting has. */
  GString *record = g_string_new ("{");
  size_t   i;

  for (i = 0; i < halvex_setting_count (); i++)
    {
      gchar text[G_ASCII_DTOSTR_BUF_SIZE];

      if (dialog->numbers[i])
        {
          /* One decimal when the slider's step is below 1, none otherwise, the same digits the
             scale entry shows. 12.34 with step 0.5 is written 12.3, and 127.6 with step 1 is
             written 128. g_ascii_formatd writes '.' whatever the locale. */
          const gint digits = halvex_setting_step (i) < 1 ? 1 : 0;

          g_ascii_formatd (text, sizeof text, digits ? "%.1f" : "%.0f",
                           gtk_adjustment_get_value (GTK_ADJUSTMENT (dialog->numbers[i])));
          g_string_append_printf (record, "\"%s\":%s,", halvex_setting_key (i), text);
        }
      else if (dialog->switches[i])
        {
          g_string_append_printf (record, "\"%s\":%s,", halvex_setting_key (i),
                                  gtk_toggle_button_get_active (GTK_TOGGLE_BUTTON (dialog->switches[i])) ? "true"
                                                                                                         : "false");
        }
      else if (dialog->choices[i])
        {
          gchar *value = list_combo_id (dialog->choices[i]);

          g_string_append_printf (record, "\"%s\":\"%s\",", halvex_setting_key (i), value);
          g_free (value);
        }
    }
  /* Every entry ends with a comma, and the last one is cut off here. With no entries the record
     stays "{}". */
  if (record->len > 1)
    g_string_truncate (record, record->len - 1);
  g_string_append_c (record, '}');
  return g_string_free (record, FALSE);
}

static void
read_controls (Dialog        *dialog,
               DitherRequest *request)
{
  gchar *category  = list_combo_id (dialog->category);
  gchar *algorithm = list_combo_id (dialog->algorithm);
  gchar *palette   = palette_choice (dialog);
  gchar *preset    = list_combo_id (dialog->preset);
  gchar *settings  = settings_record (dialog);

  /* The strings are freed here once dither_request_set returns. */
  dither_request_set (request, category, algorithm, palette, preset, settings);
  g_free (category);
  g_free (algorithm);
  g_free (palette);
  g_free (preset);
  g_free (settings);
}

static void settings_changed (Dialog *dialog);

/* Shows `params` in the controls; the palette as `palette` when given
 * (a choice the library does not know, such as a GIMP palette), else as
 * the params' palette id. */
static void
show_params (Dialog              *dialog,
             const halvex_params *params,
             const gchar         *palette)
{
  /* These come from the library and are released with halvex_free, as are the choice values below. */
  gchar  *category  = halvex_params_get_string (params, "category");
  gchar  *algorithm = halvex_params_get_string (params, "algorithm");
  gchar  *id        = halvex_params_get_string (params, "palette");
  size_t  i;

  /* Every control set below emits its own signal. `loading` silences them, and the single
     settings_changed at the end counts the whole load as one change. The preset combo is left as
     it is. */
  dialog->loading = TRUE;
  gimp_string_combo_box_set_active (GIMP_STRING_COMBO_BOX (dialog->category), category);
  fill_algorithms (dialog, category, algorithm);
  /* The given palette wins when it is non-empty and in the list. Otherwise the params' id is
     tried, and when neither is found the previous selection stays. */
  if (! (palette && *palette && select_palette (dialog, palette)) && id)
    select_palette (dialog, id);
  for (i = 0; i < halvex_setting_count (); i++)
    {
      gdouble value;

      /* Switches are read as numbers too, and any non-zero value checks the button. A number or
         switch the params do not report keeps its control's current value. */
      if ((dialog->numbers[i] || dialog->switches[i]) &&
          halvex_params_get_number (params, halvex_setting_key (i), &value) == HALVEX_OK)
        {
          if (dialog->numbers[i])
            gtk_adjustment_set_value (GTK_ADJUSTMENT (dialog->numbers[i]), value);
          else
            gtk_toggle_button_set_active (GTK_TOGGLE_BUTTON (dialog->switches[i]), value != 0);
        }
      else if (dialog->choices[i])
        {
          gchar *text = halvex_params_get_string (params, halvex_setting_key (i));

          gimp_string_combo_box_set_active (GIMP_STRING_COMBO_BOX (dialog->choices[i]), text);
          halvex_free (text);
        }
    }
  dialog->loading = FALSE;
  halvex_free (category);
  halvex_free (algorithm);
  halvex_free (id);
  /* Refreshed here too because, when the palette row did not change, no "changed" signal ran
     update_swatches. */
  update_swatches (dialog);
  settings_changed (dialog);
}

/* ---- The preview's dithering ---------------------------------------------- */

static gboolean preview_job_done (gpointer data);

static gpointer
preview_worker (gpointer data)
{
  GAsyncQueue *jobs = data;

  for (;;)
    {
      /* g_async_queue_pop blocks until request_dither or the closing code pushes a job. Jobs are
         handled one at a time, in order. */
      PreviewJob *job = g_async_queue_pop (jobs);
      Dialog     *dialog;
      gsize       size;

      if (job->quit)
        {
          g_free (job);
          return NULL;
        }
      dialog = job->dialog;
      /* The dialog's size and original pixels are not written while the worker runs. Each job gets
         a fresh result buffer in the same layout, width * 4 bytes per row. */
      size   = (gsize) dialog->width * dialog->height;
      if (! (job->pixels = g_try_malloc (size * 4)))
        {
          job->status  = HALVEX_ERROR_MEMORY;
          job->message = g_strdup ("out of memory for the preview");
        }
      else
        {
          /* Only the cancel flag is given. Once the main thread sets it, the call can return
             HALVEX_ERROR_CANCELLED, which preview_job_done drops. */
          const halvex_process_options options = { &job->cancel, NULL, NULL, 0 };

          job->status = halvex_process (job->params, dialog->original, dialog->width, dialog->height,
                                        (gsize) dialog->width * 4, job->pixels, (gsize) dialog->width * 4, &options);
          /* The message is copied here, on the thread that made the call. */
          if (job->status != HALVEX_OK)
            job->message = g_strdup (halvex_last_error ());
          else if (dialog->to_grey)
            {
              /* Two bytes per pixel for Y'A u8. The RGBA result goes to grey and back so the
                 preview shows what a grey layer will store. When this buffer cannot be had, the
                 colour result is shown unconverted. */
              guint8 *grey = g_try_malloc (size * 2);

              if (grey)
                {
                  babl_process (dialog->to_grey, job->pixels, grey, size);
                  babl_process (dialog->from_grey, grey, job->pixels, size);
                }
              g_free (grey);
            }
        }
      /* The job goes back to the main loop, so preview_job_done runs on the GTK thread, which owns
         the widgets and the dialog's fields. */
      g_idle_add (preview_job_done, job);
    }
}

static void
preview_job_free (PreviewJob *job)
{
  /* The job owns its params, result and message, and any of them may be NULL. */
  halvex_params_free (job->params);
  g_free (job->pixels);
  g_free (job->message);
  g_free (job);
}

static void
show_status (Dialog      *dialog,
             const gchar *text)
{
  gtk_label_set_text (GTK_LABEL (dialog->status), text);
}

/* Starts the dithering of the current settings when the preview shows an
 * older one and nothing runs; a run for older settings is cancelled, and the
 * newest settings start when it returns. */
static void
request_dither (Dialog *dialog)
{
  /* Starts empty. read_controls fills it, and dither_request_clear releases it whatever the build
     does. */
  DitherRequest request = { NULL };
  GError       *error   = NULL;
  PreviewJob   *job;

  /* Nothing runs once closing, nor while the preview's own update toggle is off. */
  if (dialog->closing || ! gimp_preview_get_update (GIMP_PREVIEW (dialog->preview)))
    return;
  /* Only one run at a time. A run for older settings is cancelled rather than waited out, and
     preview_job_done calls back here when it returns. Only then do the newest settings start. With
     settings 5 running, two changes make 7: run 5 is cancelled, 7 starts after it, and settings 6
     are never dithered. */
  if (dialog->running)
    {
      if (dialog->running->generation != dialog->generation)
        g_atomic_int_set (&dialog->running->cancel, 1);
      return;
    }
  /* The preview already shows these settings, or the failure to build them. */
  if (dialog->result_generation == dialog->generation)
    return;

  job = g_new0 (PreviewJob, 1);
  job->dialog     = dialog;
  job->generation = dialog->generation;
  read_controls (dialog, &request);
  /* dither_request_build is the same path OK takes, so the preview matches what is applied. */
  job->params = dither_request_build (&request, dialog->image_ID, &error);
  dither_request_clear (&request);
  /* A request that does not build is recorded as shown, so it is not retried until the settings
     change again. Its message stays in the status line. */
  if (! job->params)
    {
      dialog->result_generation = dialog->generation;
      show_status (dialog, error->message);
      g_error_free (error);
      g_free (job);
      return;
    }
  /* `running` is set before the push, so a change arriving meanwhile cancels the run instead of
     starting a second one. */
  dialog->running = job;
  show_status (dialog, "Dithering…");
  g_async_queue_push (dialog->jobs, job);
}

static gboolean
preview_job_done (gpointer data)
{
  PreviewJob *job    = data;
  Dialog     *dialog = job->dialog;

  /* Cleared first so the request_dither at the end may start the next run. */
  dialog->running = NULL;
  /* A result is kept only for the settings now in the controls. A run for older settings, a
     cancelled run, or anything arriving while closing is freed unseen. Its generation is not
     recorded, so request_dither then starts the current settings. */
  if (! dialog->closing && job->generation == dialog->generation && job->status != HALVEX_ERROR_CANCELLED)
    {
      dialog->result_generation = job->generation;
      if (job->status == HALVEX_OK)
        {
          /* The pixels move from the job to the dialog, and clearing the job's pointer keeps
             preview_job_free from freeing them. The preview is then pointed at the new buffer. */
          g_free (dialog->result);
          dialog->result = job->pixels;
          job->pixels    = NULL;
          dither_preview_set_result (DITHER_PREVIEW (dialog->preview), dialog->result);
          show_status (dialog, "");
        }
      else
        {
          show_status (dialog, job->message);
        }
    }
  preview_job_free (job);
  /* Starts the newest settings if the run that just ended was stale. Returns at once while
     closing. */
  request_dither (dialog);
  /* The idle source runs once per job. */
  return G_SOURCE_REMOVE;
}

/* ---- Reactions ------------------------------------------------------------ */

static void
settings_changed (Dialog *dialog)
{
  if (dialog->loading)
    return;
  /* Bumping the count makes the shown result stale. Invalidating the preview leads to its
     "invalidated" signal, which is connected to request_dither. */
  dialog->generation++;
  gimp_preview_invalidate (GIMP_PREVIEW (dialog->preview));
}

/* A control the user changed: the settings are no longer a preset's. */
static void
control_changed (Dialog *dialog)
{
  if (dialog->loading)
    return;
  dialog->loading = TRUE;
  /* Row 0 is the "None" preset. It is chosen under `loading` so that preset_changed applies
     nothing. */
  gtk_combo_box_set_active (GTK_COMBO_BOX (dialog->preset), 0);
  dialog->loading = FALSE;
  settings_changed (dialog);
}

static void
category_changed (GtkComboBox *combo,
                  Dialog      *dialog)
{
  gchar *category  = list_combo_id (dialog->category);
  gchar *algorithm = list_combo_id (dialog->algorithm);
  /* The caller's `loading` is kept and restored. Inside show_params it stays TRUE, so the
     control_changed below does nothing there, while a user's change still counts. */
  gboolean loading = dialog->loading;

  dialog->loading = TRUE;
  /* The current algorithm is kept when the new category has one with that id. */
  fill_algorithms (dialog, category, algorithm);
  dialog->loading = loading;
  g_free (category);
  g_free (algorithm);
  control_changed (dialog);
}

static void
algorithm_changed (GtkComboBox *combo,
                   Dialog      *dialog)
{
  gchar  *id = list_combo_id (dialog->algorithm);
  gchar  *category = list_combo_id (dialog->category);
  size_t  i;

  gtk_label_set_text (GTK_LABEL (dialog->description), "");
  /* An algorithm is matched by both id and category, as fill_algorithms lists it. With no match,
     as just after the combo is cleared, the description stays empty. */
  for (i = 0; i < halvex_algorithm_count (); i++)
    if (strcmp (halvex_algorithm_id (i), id) == 0 && strcmp (halvex_algorithm_category (i), category) == 0)
      gtk_label_set_text (GTK_LABEL (dialog->description), halvex_algorithm_description (i));
  g_free (id);
  g_free (category);
  control_changed (dialog);
}

static void
palette_changed (GtkComboBox *combo,
                 Dialog      *dialog)
{
  update_swatches (dialog);
  control_changed (dialog);
}

static void
preset_changed (GtkComboBox *combo,
                Dialog      *dialog)
{
  gchar         *preset = list_combo_id (dialog->preset);
  halvex_params *params = NULL;

  /* Nothing is applied for "None" (the empty id), while `loading` is set, or when the library
     cannot make params from the preset. */
  if (! dialog->loading && *preset && halvex_params_from_preset (preset, &params) == HALVEX_OK)
    {
      /* With no palette given, the preset's own palette id is selected. */
      show_params (dialog, params, NULL);
      /* show_params leaves the preset chosen: its settings are what is shown. */
      dialog->loading = TRUE;
      gimp_string_combo_box_set_active (GIMP_STRING_COMBO_BOX (dialog->preset), preset);
      dialog->loading = FALSE;
    }
  halvex_params_free (params);
  g_free (preset);
}

static void
reset_controls (Dialog *dialog)
{
  halvex_params *params = NULL;

  /* Fresh params hold the library's start values, and the palette follows their id. */
  if (halvex_params_new (&params) == HALVEX_OK)
    show_params (dialog, params, NULL);
  halvex_params_free (params);
  /* The preset goes back to "None" after the load, without triggering preset_changed. */
  dialog->loading = TRUE;
  gtk_combo_box_set_active (GTK_COMBO_BOX (dialog->preset), 0);
  dialog->loading = FALSE;
}

/* ---- Building the dialog -------------------------------------------------- */

static GtkWidget *
labelled (GtkTable    *table,
          gint         row,
          const gchar *text,
          GtkWidget   *widget)
{
  /* The label goes in column 0 and the widget spans columns 1 and 2, like the description and
     swatch rows beside it. */
  gimp_table_attach_aligned (table, 0, row, text, 0.0, 0.5, widget, 2, FALSE);
  return widget;
}

static GtkWidget *
build_controls (Dialog *dialog)
{
  GtkWidget    *box     = gtk_vbox_new (FALSE, 6);
  /* Five rows to start with. gtk_table_attach grows the table as choice settings are added below
     the preset row. */
  GtkWidget    *choices = gtk_table_new (5, 3, FALSE);
  GtkWidget    *numbers;
  GtkWidget    *toggles = gtk_hbox_new (FALSE, 12);
  GtkTreeStore *palettes;
  GtkCellRenderer *cell;
  gint          row = 0, choice_row;
  size_t        i, n = halvex_setting_count ();

  /* Zero-filled so that every setting without a control of a kind reads as NULL in settings_record
     and show_params. */
  dialog->numbers  = g_new0 (GtkObject *, n);
  dialog->switches = g_new0 (GtkWidget *, n);
  dialog->choices  = g_new0 (GtkWidget *, n);

  gtk_table_set_row_spacings (GTK_TABLE (choices), 4);
  gtk_table_set_col_spacings (GTK_TABLE (choices), 6);
  gtk_box_pack_start (GTK_BOX (box), choices, FALSE, FALSE, 0);

  dialog->category = list_combo_new ();
  for (i = 0; i < halvex_category_count (); i++)
    list_combo_append (dialog->category, halvex_category_id (i), halvex_category_name (i));
  labelled (GTK_TABLE (choices), row++, "Category:", dialog->category);

  dialog->algorithm = list_combo_new ();
  labelled (GTK_TABLE (choices), row++, "Algorithm:", dialog->algorithm);
  dialog->description = gtk_label_new (NULL);
  gtk_label_set_line_wrap (GTK_LABEL (dialog->description), TRUE);
  gtk_widget_set_size_request (dialog->description, 320, -1);
  gtk_misc_set_alignment (GTK_MISC (dialog->description), 0.0, 0.0);
  gimp_label_set_attributes (GTK_LABEL (dialog->description), PANGO_ATTR_STYLE, PANGO_STYLE_ITALIC,
                             PANGO_ATTR_SCALE, PANGO_SCALE_SMALL, -1);
  gtk_table_attach (GTK_TABLE (choices), dialog->description, 1, 3, row, row + 1, GTK_FILL, GTK_FILL, 0, 0);
  row++;

  palettes = palette_model (dialog->image_ID);
  dialog->palette = gtk_combo_box_new_with_model (GTK_TREE_MODEL (palettes));
  g_object_unref (palettes);
  cell = gtk_cell_renderer_text_new ();
  gtk_cell_layout_pack_start (GTK_CELL_LAYOUT (dialog->palette), cell, TRUE);
  gtk_cell_layout_set_attributes (GTK_CELL_LAYOUT (dialog->palette), cell, "text", PALETTE_LABEL,
                                  "sensitive", PALETTE_SELECTABLE, NULL);
  labelled (GTK_TABLE (choices), row++, "Palette:", dialog->palette);
  dialog->swatches = gtk_drawing_area_new ();
  gtk_widget_set_size_request (dialog->swatches, -1, 18);
  g_signal_connect (dialog->swatches, "expose-event", G_CALLBACK (swatches_expose), dialog);
  gtk_table_attach (GTK_TABLE (choices), dialog->swatches, 1, 3, row, row + 1, GTK_FILL, GTK_FILL, 0, 0);
  row++;

  dialog->preset = list_combo_new ();
  /* The empty id is row 0, "None", which control_changed and reset_controls select. */
  list_combo_append (dialog->preset, "", "None");
  for (i = 0; i < halvex_preset_count (); i++)
    list_combo_append (dialog->preset, halvex_preset_id (i), halvex_preset_name (i));
  labelled (GTK_TABLE (choices), row++, "Preset:", dialog->preset);
  /* Choice settings are appended to this table below the preset row. Numbers go to their own
     table, and switches sit side by side in one row. */
  choice_row = row; /* the settings that are choices follow */

  /* The numeric settings, switches and choices, from the settings table. */
  numbers = gtk_table_new (n, 3, FALSE);
  gtk_table_set_row_spacings (GTK_TABLE (numbers), 2);
  gtk_table_set_col_spacings (GTK_TABLE (numbers), 6);
  gtk_box_pack_start (GTK_BOX (box), numbers, FALSE, FALSE, 0);
  gtk_box_pack_start (GTK_BOX (box), toggles, FALSE, FALSE, 0);
  row = 0;
  for (i = 0; i < n; i++)
    {
      const gchar *label = halvex_setting_label (i);
      const gchar *help  = halvex_setting_help (i);

      switch (halvex_setting_kind_of (i))
        {
        case HALVEX_SETTING_NUMBER:
          {
            const gdouble step  = halvex_setting_step (i);
            gchar        *text  = g_strconcat (label, ":", NULL);

            /* The adjustment takes the setting's default, range and step, with a page of ten
               steps. It shows one decimal when the step is below 1, matching settings_record.
               Every change goes to control_changed. */
            dialog->numbers[i] = gimp_scale_entry_new (GTK_TABLE (numbers), 0, row++, text, SCALE_WIDTH, SPIN_DIGITS,
                                                       halvex_setting_default (i), halvex_setting_min (i),
                                                       halvex_setting_max (i), step, step * 10, step < 1 ? 1 : 0,
                                                       TRUE, 0, 0, help, NULL);
            g_signal_connect_swapped (dialog->numbers[i], "value-changed", G_CALLBACK (control_changed), dialog);
            g_free (text);
          }
          break;

        case HALVEX_SETTING_SWITCH:
          dialog->switches[i] = gtk_check_button_new_with_label (label);
          gimp_help_set_help_data (dialog->switches[i], help, NULL);
          gtk_box_pack_start (GTK_BOX (toggles), dialog->switches[i], FALSE, FALSE, 0);
          g_signal_connect_swapped (dialog->switches[i], "toggled", G_CALLBACK (control_changed), dialog);
          break;

        case HALVEX_SETTING_CHOICE:
          {
            /* The choices come as one "|"-separated string, and each name is both the id and the
               label of its row. */
            gchar **names = g_strsplit (halvex_setting_choices (i), "|", -1);
            gchar  *text  = g_strconcat (label, ":", NULL);
            gint    k;

            dialog->choices[i] = list_combo_new ();
            for (k = 0; names[k]; k++)
              list_combo_append (dialog->choices[i], names[k], names[k]);
            gimp_help_set_help_data (dialog->choices[i], help, NULL);
            labelled (GTK_TABLE (choices), choice_row++, text, dialog->choices[i]);
            g_signal_connect_swapped (dialog->choices[i], "changed", G_CALLBACK (control_changed), dialog);
            g_strfreev (names);
            g_free (text);
          }
          break;

        default: /* category, algorithm and palette have their own rows */
          break;
        }
    }

  /* The four main combos get their handlers only now that every control exists, since each handler
     reaches control_changed and the settings controls. */
  g_signal_connect (dialog->category, "changed", G_CALLBACK (category_changed), dialog);
  g_signal_connect (dialog->algorithm, "changed", G_CALLBACK (algorithm_changed), dialog);
  g_signal_connect (dialog->palette, "changed", G_CALLBACK (palette_changed), dialog);
  g_signal_connect (dialog->preset, "changed", G_CALLBACK (preset_changed), dialog);
  return box;
}

/* The selection's values over the box (NULL when nothing is selected). */
static guint8 *
read_mask (gint32               image_ID,
           gint32               drawable_ID,
           const GeglRectangle *box)
{
  gint        x, y;
  guint8     *mask;
  GeglBuffer *selection;

  /* An empty selection means the whole layer, and the preview then gets no mask. */
  if (gimp_selection_is_empty (image_ID))
    return NULL;
  /* The selection channel is image-sized while `box` is in layer coordinates, so the layer's
     offsets move the box onto it. */
  gimp_drawable_offsets (drawable_ID, &x, &y);
  mask      = g_new (guint8, (gsize) box->width * box->height);
  selection = gimp_drawable_get_buffer (gimp_image_get_selection (image_ID));
  /* One byte per pixel (Y u8), in rows of box->width. */
  gegl_buffer_get (selection, GEGL_RECTANGLE (box->x + x, box->y + y, box->width, box->height), 1.0,
                   babl_format ("Y u8"), mask, GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
  g_object_unref (selection);
  return mask;
}

gboolean
dither_dialog_run (gint32         image_ID,
                   gint32         drawable_ID,
                   DitherRequest *request)
{
  Dialog         dialog = { .image_ID = image_ID, .drawable_ID = drawable_ID, .request = request };
  GtkWidget     *main_box, *left;
  halvex_params *params;
  GError        *error = NULL;
  gint           response;

  gimp_ui_init (PLUG_IN_ROLE, FALSE);

  /* The same intersection dither_drawable makes. When the selection misses the layer there is
     nothing to preview or apply. */
  if (! gimp_drawable_mask_intersect (drawable_ID, &dialog.box.x, &dialog.box.y, &dialog.box.width,
                                      &dialog.box.height))
    {
      gimp_message ("The selection does not touch this layer: there is nothing to dither.");
      return FALSE;
    }
  /* The layer is read once here, and the preview and every run of the worker share these pixels. */
  if (! (dialog.original = dither_read_drawable (drawable_ID, &error)))
    {
      gimp_message (error->message);
      g_error_free (error);
      return FALSE;
    }
  dialog.width  = gimp_drawable_width (drawable_ID);
  dialog.height = gimp_drawable_height (drawable_ID);
  dialog.mask   = read_mask (image_ID, drawable_ID, &dialog.box);
  /* A grey layer gets the conversion pair the worker uses, so its preview shows grey. */
  if (gimp_drawable_is_gray (drawable_ID))
    {
      const Babl *rgba = dither_pixel_format (drawable_ID);
      const Babl *grey = babl_format_with_space ("Y'A u8", rgba);

      dialog.to_grey   = babl_fish (rgba, grey);
      dialog.from_grey = babl_fish (grey, rgba);
    }
  /* Unequal so the first request_dither starts a run. */
  dialog.generation        = 1;
  dialog.result_generation = 0;

  dialog.window = gimp_dialog_new ("Halvex", PLUG_IN_ROLE, NULL, 0, gimp_standard_help_func,
                                   "plug-in-halvex-dither",
                                   "_Reset", RESPONSE_RESET,
                                   "_Cancel", GTK_RESPONSE_CANCEL,
                                   "_OK", GTK_RESPONSE_OK,
                                   NULL);
  /* The order GTK uses when its alternative button order setting is on. */
  gtk_dialog_set_alternative_button_order (GTK_DIALOG (dialog.window), RESPONSE_RESET, GTK_RESPONSE_OK,
                                           GTK_RESPONSE_CANCEL, -1);
  gimp_window_set_transient (GTK_WINDOW (dialog.window));

  main_box = gtk_hbox_new (FALSE, 12);
  gtk_container_set_border_width (GTK_CONTAINER (main_box), 12);
  gtk_box_pack_start (GTK_BOX (gtk_dialog_get_content_area (GTK_DIALOG (dialog.window))), main_box, TRUE, TRUE, 0);

  left = gtk_vbox_new (FALSE, 6);
  gtk_box_pack_start (GTK_BOX (main_box), left, TRUE, TRUE, 0);
  dialog.preview = dither_preview_new (drawable_ID, dialog.original, dialog.width, dialog.height, &dialog.box,
                                       dialog.mask);
  gtk_box_pack_start (GTK_BOX (left), dialog.preview, TRUE, TRUE, 0);
  /* Connected with the address of `dialog`, which lives on this function's stack and is valid only
     until it returns, hence the draining below. */
  g_signal_connect_swapped (dialog.preview, "invalidated", G_CALLBACK (request_dither), &dialog);
  dialog.status = gtk_label_new (NULL);
  gtk_label_set_line_wrap (GTK_LABEL (dialog.status), TRUE);
  gtk_misc_set_alignment (GTK_MISC (dialog.status), 0.0, 0.5);
  gtk_box_pack_start (GTK_BOX (left), dialog.status, FALSE, FALSE, 0);

  gtk_box_pack_start (GTK_BOX (main_box), build_controls (&dialog), FALSE, FALSE, 0);

  /* The last settings (or the start values when they no longer apply). */
  if (! (params = dither_request_build (request, image_ID, NULL)))
    {
      /* When the saved settings no longer build, the start values are shown instead. The request
         is emptied so it no longer names the old settings. */
      halvex_params_new (&params);
      dither_request_set (request, "", "", "", "", "");
    }
  /* request->palette is passed as well, so a choice only the plug-in resolves, such as a GIMP
     palette or the colormap, is selected again. */
  show_params (&dialog, params, request->palette);
  /* A saved preset is selected under `loading`, so preset_changed does not reload it over the
     saved settings, which may differ from it. */
  if (*request->preset)
    {
      dialog.loading = TRUE;
      gimp_string_combo_box_set_active (GIMP_STRING_COMBO_BOX (dialog.preset), request->preset);
      dialog.loading = FALSE;
    }
  else
    {
      /* Row 0 is "None", which preset_changed ignores. */
      gtk_combo_box_set_active (GTK_COMBO_BOX (dialog.preset), 0);
    }
  halvex_params_free (params);

  dialog.jobs   = g_async_queue_new ();
  /* The worker starts only after the controls hold their first settings. It blocks on the queue
     until a job arrives. */
  dialog.worker = g_thread_new ("halvex-preview", preview_worker, dialog.jobs);
  gtk_widget_show_all (dialog.window);

  /* Reset is answered inside the dialog; only Cancel, OK or closing the window ends it. */
  do
    {
      response = gimp_dialog_run (GIMP_DIALOG (dialog.window));
      if (response == RESPONSE_RESET)
        reset_controls (&dialog);
    }
  while (response == RESPONSE_RESET);

  /* Only OK writes the controls back into the caller's request, so Cancel leaves the previous
     settings in it. */
  if (response == GTK_RESPONSE_OK)
    read_controls (&dialog, request);

  /* End the worker, then let the results it already sent go by. */
  dialog.closing = TRUE;
  /* closing is set first so results still arriving are dropped and nothing new starts. A running
     job is cancelled so the join does not wait out a full dithering. */
  if (dialog.running)
    g_atomic_int_set (&dialog.running->cancel, 1);
  {
    PreviewJob *quit = g_new0 (PreviewJob, 1);

    quit->quit = TRUE;
    /* The queue keeps order, so the quit job is popped after any job already pushed. */
    g_async_queue_push (dialog.jobs, quit);
  }
  g_thread_join (dialog.worker);
  /* The worker may have queued idle callbacks before quitting. Running them now frees their jobs
     while `dialog` still exists. */
  while (g_main_context_pending (NULL))
    g_main_context_iteration (NULL, FALSE);
  g_async_queue_unref (dialog.jobs);

  /* Freed only after the worker has stopped, since it reads `original`. */
  gtk_widget_destroy (dialog.window);
  g_free (dialog.numbers);
  g_free (dialog.switches);
  g_free (dialog.choices);
  g_free (dialog.swatch_rgb);
  g_free (dialog.result);
  g_free (dialog.mask);
  g_free (dialog.original);
  return response == GTK_RESPONSE_OK;
}
