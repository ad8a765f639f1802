/*
 * halvex.h: the Halvex dithering engine as a C library (libhalvex).
 *
 * Link with `pkg-config --cflags --libs halvex`. Plain C: opaque handles, no
 * C++ types, nothing printed. Results are bit-identical to `halvex dither`
 * for the same pixels and settings (the library always runs on the
 * processor; the command line gives the same bytes with `--gpu off` or
 * where no hardware GPU is present).
 *
 * Errors: every call that can fail returns a halvex_status (or NULL / 0 where
 * it returns a value); halvex_last_error() then gives a one-line message for
 * the calling thread, the same text the command line prints after "halvex: ".
 *
 * Threads: every function may be called from any thread. Many threads may
 * process at once, with the same halvex_params or with their own; a
 * halvex_params must not be changed while another thread uses it.
 *
 * A typical run:
 *
 *     halvex_params *p = NULL;
 *     if (halvex_params_from_preset("retro-gameboy", &p) != HALVEX_OK ||
 *         halvex_params_set_number(p, "contrast", 60) != HALVEX_OK ||
 *         halvex_process(p, pixels, width, height, width * 4, out, width * 4, NULL) != HALVEX_OK)
 *         fprintf(stderr, "%s\n", halvex_last_error());
 *     halvex_params_free(p);
 *
 * docs/example.c is a whole program.
 */
#ifndef HALVEX_H
#define HALVEX_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__) && defined(HALVEX_BUILDING_LIBRARY)
#define HALVEX_API __attribute__((visibility("default")))
#else
#define HALVEX_API
#endif

/* The interface version: the library's SONAME is libhalvex.so.HALVEX_ABI_VERSION. */
#define HALVEX_ABI_VERSION 1

/* ------------------------------------------------------------------ */
/* Status, errors, version                                              */

typedef enum halvex_status {
    HALVEX_OK = 0,
    HALVEX_ERROR_ARGUMENT = 1,    /* a setting, id, record or argument the library refuses */
    HALVEX_ERROR_CODEC = 2,       /* a picture that cannot be decoded or encoded */
    HALVEX_ERROR_UNSUPPORTED = 3, /* a picture format the library does not read (GIF, CMYK JPEG, ...) */
    HALVEX_ERROR_IO = 4,          /* a file that cannot be read or written */
    HALVEX_ERROR_CANCELLED = 5,   /* the cancel flag was set, or the progress hook asked to stop */
    HALVEX_ERROR_MEMORY = 6,      /* out of memory */
    HALVEX_ERROR_INTERNAL = 7     /* anything else (a fault in the library) */
} halvex_status;

/* The message of the last failure on the calling thread ("" when the last
 * call succeeded). Valid until the next call into the library on this thread. */
HALVEX_API const char *halvex_last_error(void);

/* A constant name for a status: "ok", "argument", "codec", ... */
HALVEX_API const char *halvex_status_name(halvex_status status);

/* The library's version, "MAJOR.MINOR.PATCH" (the program's version). */
HALVEX_API const char *halvex_version(void);

/* Frees memory the library handed out (halvex_params_to_json, the codecs). */
HALVEX_API void halvex_free(void *memory);

/* ------------------------------------------------------------------ */
/* What is available. Indexes run from 0 to count - 1; the strings belong  */
/* to the library and live as long as it is loaded. An index out of range */
/* gives NULL (or 0) and sets the last error.                            */

/* Dithering categories, in registry order ("error-diffusion", "Error Diffusion"). */
HALVEX_API size_t halvex_category_count(void);
HALVEX_API const char *halvex_category_id(size_t index);
HALVEX_API const char *halvex_category_name(size_t index);

/* Every algorithm of every category, in registry order. */
HALVEX_API size_t halvex_algorithm_count(void);
HALVEX_API const char *halvex_algorithm_id(size_t index);          /* "floyd-steinberg" */
HALVEX_API const char *halvex_algorithm_name(size_t index);        /* "Floyd-Steinberg" */
HALVEX_API const char *halvex_algorithm_description(size_t index);
HALVEX_API const char *halvex_algorithm_category(size_t index);    /* "error-diffusion" */

/* The built-in palettes, in catalog order. (The user's own palettes, kept by
 * the window, are not read: give their colours with halvex_params_set_colors.) */
HALVEX_API size_t halvex_palette_count(void);
HALVEX_API const char *halvex_palette_category(size_t index);  /* "retro" */
HALVEX_API const char *halvex_palette_id(size_t index);        /* "ega" */
HALVEX_API const char *halvex_palette_name(size_t index);      /* "EGA" */
/* The number of colours; copies min(count, capacity) colours as r, g, b bytes
 * into `rgb` (which may be NULL when capacity is 0). 0 for a bad index. */
HALVEX_API size_t halvex_palette_colors(size_t index, uint8_t *rgb, size_t capacity);

/* The user's own palettes (palette category "custom": saved in the window,
 * added by `halvex palette import`), read from the settings file the window
 * and the command line share ($HALVEX_CONFIG_DIR/settings.ini, else
 * $XDG_CONFIG_HOME/halvex/settings.ini, else ~/.config/halvex/settings.ini)
 * when halvex_user_palettes_load is called: a list that does not change
 * afterwards, freed with halvex_user_palettes_free. A missing file, or one
 * without palettes, gives an empty list; an entry the window would skip (a
 * colour outside 0..255, say) is left out; unreadable palettes text gives
 * HALVEX_ERROR_IO. Use a palette with halvex_params_set_colors. */
typedef struct halvex_user_palettes halvex_user_palettes;

HALVEX_API halvex_status halvex_user_palettes_load(halvex_user_palettes **out);
HALVEX_API void halvex_user_palettes_free(halvex_user_palettes *list);
HALVEX_API size_t halvex_user_palettes_count(const halvex_user_palettes *list);
/* The id ("photo-16", shown as "custom/photo-16") and the name ("Photo 16"). */
HALVEX_API const char *halvex_user_palettes_id(const halvex_user_palettes *list, size_t index);
HALVEX_API const char *halvex_user_palettes_name(const halvex_user_palettes *list, size_t index);
/* As halvex_palette_colors: the number of colours, min(count, capacity) copied. */
HALVEX_API size_t halvex_user_palettes_colors(const halvex_user_palettes *list, size_t index, uint8_t *rgb,
                                              size_t capacity);

/* The built-in presets, in table order. (Presets saved in the window are not
 * read: use halvex_params_from_json with their record.) */
HALVEX_API size_t halvex_preset_count(void);
HALVEX_API const char *halvex_preset_id(size_t index);    /* "retro-gameboy" */
HALVEX_API const char *halvex_preset_name(size_t index);  /* "Retro Gameboy" */

/* The processing settings: every member of the parameters record, in record
 * order, as halvex_params_set_* take them. */
typedef enum halvex_setting_kind {
    HALVEX_SETTING_TEXT = 0,    /* category, algorithm: an id (halvex_params_set_string) */
    HALVEX_SETTING_PALETTE = 1, /* palette: "CATEGORY/ID" (set_string) or colours (set_colors) */
    HALVEX_SETTING_NUMBER = 2,  /* scale, contrast, ...: a number in [min, max] (set_number) */
    HALVEX_SETTING_SWITCH = 3,  /* invert, linear: true or false (set_bool) */
    HALVEX_SETTING_CHOICE = 4   /* match: one of the choices (set_string) */
} halvex_setting_kind;

HALVEX_API size_t halvex_setting_count(void);
HALVEX_API const char *halvex_setting_key(size_t index);    /* "lineScale" */
HALVEX_API const char *halvex_setting_label(size_t index);  /* "Line Scale" */
HALVEX_API const char *halvex_setting_help(size_t index);   /* "size of lines, dots and cells" */
HALVEX_API halvex_setting_kind halvex_setting_kind_of(size_t index);
/* Numbers: the range, the slider's step (1 for whole numbers) and the start
 * value. Switches: default 0 or 1. Other kinds: 0. */
HALVEX_API double halvex_setting_min(size_t index);
HALVEX_API double halvex_setting_max(size_t index);
HALVEX_API double halvex_setting_step(size_t index);
HALVEX_API double halvex_setting_default(size_t index);
/* Text, palette and choice: the start value ("error-diffusion", "default/bw",
 * "srgb"); choices: the accepted values separated by '|' ("srgb|oklab|ciede2000");
 * "" otherwise. */
HALVEX_API const char *halvex_setting_default_text(size_t index);
HALVEX_API const char *halvex_setting_choices(size_t index);

/* ------------------------------------------------------------------ */
/* Processing parameters                                                */
/*
 * Settings are layered in the order they are given, as the command line
 * layers defaults < --preset < --params < single flags. The checks and the
 * messages are the command line's: numbers outside their range ("'contrast'
 * must be between 0 and 100 (got 150)"), unknown keys ("unknown member 'x' in
 * the parameters record"), unknown ids ("unknown algorithm 'x' in category
 * 'ordered' (see: halvex list algorithms)").
 */
typedef struct halvex_params halvex_params;

/* The control panel's start values: Floyd-Steinberg to black and white. */
HALVEX_API halvex_status halvex_params_new(halvex_params **out);
/* A built-in preset's settings. */
HALVEX_API halvex_status halvex_params_from_preset(const char *preset_id, halvex_params **out);
/* The start values with a parameters record over them, as `--params` reads it:
 * {"category":"ordered","algorithm":"bayer-4x4","palette":[[0,0,0],[255,255,255]],"scale":2,...}
 * Members left out keep their values. */
HALVEX_API halvex_status halvex_params_from_json(const char *json, halvex_params **out);
/* A copy (NULL when out of memory). */
HALVEX_API halvex_params *halvex_params_clone(const halvex_params *params);
HALVEX_API void halvex_params_free(halvex_params *params);

/* A parameters record layered over what `params` holds. On failure nothing changes. */
HALVEX_API halvex_status halvex_params_apply_json(halvex_params *params, const char *json);
/* A preset's settings in place of what `params` holds (effects stay). */
HALVEX_API halvex_status halvex_params_apply_preset(halvex_params *params, const char *preset_id);

/* One setting by its record key (see halvex_setting_*). set_string takes
 * "category", "algorithm", "palette" ("retro/ega", a built-in palette),
 * "colors" ("#0f380f,#9bbc0f", as --colors) and "match" ("srgb", "oklab",
 * "ciede2000"). set_number takes the numeric settings, set_bool "invert" and
 * "linear". The category and algorithm are checked against each other when
 * the parameters are used (halvex_process, halvex_params_to_json), so they may
 * be set in either order. */
HALVEX_API halvex_status halvex_params_set_number(halvex_params *params, const char *key, double value);
HALVEX_API halvex_status halvex_params_set_bool(halvex_params *params, const char *key, int value);
HALVEX_API halvex_status halvex_params_set_string(halvex_params *params, const char *key, const char *value);
/* The palette as `count` colours of r, g, b bytes (count >= 1), in matching order. */
HALVEX_API halvex_status halvex_params_set_colors(halvex_params *params, const uint8_t *rgb, size_t count);

/* One setting as `params` holds it, by its record key, for a program that
 * shows the settings (a preset's values in its controls, say). get_number
 * takes the numeric settings and the switches (0 or 1). get_string takes
 * "category", "algorithm", "match", "palette" ("retro/ega"; "" when the
 * palette was given as colours) and "colors" (the palette's colours as
 * "#RRGGBB,...", in the form set_string takes); its text is freed with
 * halvex_free (NULL on failure). Ids are given as set, unchecked. */
HALVEX_API halvex_status halvex_params_get_number(const halvex_params *params, const char *key, double *value);
HALVEX_API char *halvex_params_get_string(const halvex_params *params, const char *key);

/* A custom error-diffusion matrix or threshold map, in the JSON `--matrix` and
 * `--threshold-map` read: {"matrix":[[0,0,7],[3,5,1]],"originX":1,"originY":0,"divisor":16}
 * or [[0,2],[3,1]]. Either one replaces the algorithm: the picture is dithered
 * as given with the chosen palette, so the category, algorithm, match, linear
 * and tone settings may not be set alongside it. NULL removes it. */
HALVEX_API halvex_status halvex_params_set_matrix(halvex_params *params, const char *json);
HALVEX_API halvex_status halvex_params_set_threshold_map(halvex_params *params, const char *json);

/* Post-processing effects after dithering: an effect parameters record, as
 * `--effects` reads it ({"grainEnabled":true,"grainAmount":60}). Keys it leaves
 * out take their defaults; the effects are switched on unless the record sets
 * "enabled" to false. NULL removes them. */
HALVEX_API halvex_status halvex_params_set_effects(halvex_params *params, const char *json);

/* The resolved processing parameters record (the `--params` format, palette
 * as colours), or NULL on failure (an unknown category or algorithm). Free it
 * with halvex_free. */
HALVEX_API char *halvex_params_to_json(const halvex_params *params);

/* ------------------------------------------------------------------ */
/* Processing                                                           */

/* Called on the processing thread at the start, between the steps (the
 * dither, the effects) and at the end, with the share done (0 to 1). A
 * non-zero return stops the processing (HALVEX_ERROR_CANCELLED). */
typedef int (*halvex_progress_fn)(void *user_data, double done);

typedef struct halvex_process_options {
    /* When not NULL: set *cancel to non-zero from any thread to stop. It is
     * read atomically at every step and every band of rows; an algorithm that
     * works in one serial pass (error diffusion) stops after that pass. */
    const int *cancel;
    halvex_progress_fn progress; /* may be NULL */
    void *progress_user_data;
    /* Non-zero: run on the calling thread alone, for callers that already run
     * one picture per core. The result is the same either way. */
    int single_thread;
} halvex_process_options;

/* Dithers an 8-bit RGBA picture (R, G, B, A bytes per pixel, rows of
 * `src_stride` bytes from the top) into `dst` (the same size, rows of
 * `dst_stride` bytes; strides of at least width * 4). `dst` may be `src`.
 * `options` may be NULL. On failure `dst` may hold a partial result.
 * Pictures up to 16384 x 16384 pixels are accepted. */
HALVEX_API halvex_status halvex_process(const halvex_params *params, const uint8_t *src, int width, int height,
                                        size_t src_stride, uint8_t *dst, size_t dst_stride,
                                        const halvex_process_options *options);

/* Sets how many threads processing may use at most (0: every core). */
HALVEX_API void halvex_set_thread_limit(int threads);

/* From now on, keeps the picture-sized buffers (4 MiB and more) the library
 * frees, up to 1 GiB, for the next picture, as the command line does: a batch
 * of pictures then runs without fresh page faults for every buffer, at the
 * cost of that memory staying with the process between pictures. Only the
 * library's own allocations are affected; it cannot be undone. */
HALVEX_API void halvex_keep_picture_buffers(void);

/* ------------------------------------------------------------------ */
/* Picture files, with the command line's own codecs                    */

/* Decodes PNG, JPEG or WebP (EXIF orientation applied) to RGBA rows of
 * width * 4 bytes in a buffer freed with halvex_free. GIF and CMYK JPEG give
 * HALVEX_ERROR_UNSUPPORTED (the program reads them through Qt). */
HALVEX_API halvex_status halvex_decode_file(const char *path, uint8_t **rgba, int *width, int *height);
HALVEX_API halvex_status halvex_decode_memory(const void *data, size_t size, uint8_t **rgba, int *width,
                                              int *height);

/* Encodes RGBA rows as "png", "jpg" (or "jpeg") or "webp"; quality 1..100
 * applies to JPEG and WebP (the command line's default is 92). The bytes are
 * those `halvex dither` writes. *out is freed with halvex_free. */
HALVEX_API halvex_status halvex_encode(const uint8_t *rgba, int width, int height, size_t stride,
                                       const char *format, int quality, uint8_t **out, size_t *out_size);

/* Encodes in the format of the path's extension (.png, .jpg, .jpeg, .webp)
 * and writes the file atomically: a temporary file beside it, renamed over it
 * when complete, so no half-written file is ever left. */
HALVEX_API halvex_status halvex_write_file(const char *path, const uint8_t *rgba, int width, int height,
                                           size_t stride, int quality);

#ifdef __cplusplus
}
#endif

#endif /* HALVEX_H */
