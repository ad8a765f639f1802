/*
 * Dithers a picture with libhalvex: the same bytes as `halvex dither`.
 *
 *   cc example.c $(pkg-config --cflags --libs halvex) -o example
 *   ./example photo.png out.png algorithm=atkinson palette=retro/ega contrast=60
 *   ./example photo.png out.png preset=retro-gameboy effects='{"grainEnabled":true}'
 *
 * Settings are KEY=VALUE with the keys of the parameters record (the list is
 * printed with --help), plus preset=ID, params=JSON, effects=JSON,
 * matrix=JSON and threshold-map=JSON.
 */
#include <halvex.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failed(const char *what) {
    fprintf(stderr, "example: %s: %s\n", what, halvex_last_error());
    return 1;
}

static void usage(void) {
    printf("Usage: example INPUT OUTPUT [KEY=VALUE...]\n\nSettings (libhalvex %s):\n", halvex_version());
    for (size_t i = 0; i < halvex_setting_count(); ++i) {
        if (halvex_setting_kind_of(i) == HALVEX_SETTING_NUMBER)
            printf("  %-12s %g..%g  %s\n", halvex_setting_key(i), halvex_setting_min(i), halvex_setting_max(i),
                   halvex_setting_help(i));
        else
            printf("  %-12s %s\n", halvex_setting_key(i), halvex_setting_help(i));
    }
}

/* One KEY=VALUE setting, through the setter its kind takes. */
static halvex_status apply_setting(halvex_params *params, const char *key, const char *value) {
    if (strcmp(key, "preset") == 0) return halvex_params_apply_preset(params, value);
    if (strcmp(key, "params") == 0) return halvex_params_apply_json(params, value);
    if (strcmp(key, "effects") == 0) return halvex_params_set_effects(params, value);
    if (strcmp(key, "matrix") == 0) return halvex_params_set_matrix(params, value);
    if (strcmp(key, "threshold-map") == 0) return halvex_params_set_threshold_map(params, value);
    for (size_t i = 0; i < halvex_setting_count(); ++i) {
        if (strcmp(halvex_setting_key(i), key) != 0) continue;
        switch (halvex_setting_kind_of(i)) {
        case HALVEX_SETTING_NUMBER:
            return halvex_params_set_number(params, key, strtod(value, NULL));
        case HALVEX_SETTING_SWITCH:
            return halvex_params_set_bool(params, key, strcmp(value, "true") == 0);
        default:
            return halvex_params_set_string(params, key, value);
        }
    }
    /* Not a setting: the library names it in its message. */
    return halvex_params_set_string(params, key, value);
}

int main(int argc, char **argv) {
    if (argc < 3 || strcmp(argv[1], "--help") == 0) {
        usage();
        return argc < 3 ? 2 : 0;
    }
    halvex_params *params = NULL;
    if (halvex_params_new(&params) != HALVEX_OK) return failed("parameters");
    for (int i = 3; i < argc; ++i) {
        char *eq = strchr(argv[i], '=');
        if (!eq) {
            fprintf(stderr, "example: settings are KEY=VALUE, got '%s'\n", argv[i]);
            halvex_params_free(params);
            return 2;
        }
        *eq = '\0';
        if (apply_setting(params, argv[i], eq + 1) != HALVEX_OK) {
            halvex_params_free(params);
            return failed(argv[i]);
        }
    }

    uint8_t *pixels = NULL;
    int width = 0, height = 0;
    int status = 0;
    if (halvex_decode_file(argv[1], &pixels, &width, &height) != HALVEX_OK) {
        status = failed(argv[1]);
    } else {
        /* The result may go straight over the source. */
        const size_t stride = (size_t)width * 4;
        if (halvex_process(params, pixels, width, height, stride, pixels, stride, NULL) != HALVEX_OK)
            status = failed("processing");
        else if (halvex_write_file(argv[2], pixels, width, height, stride, 92) != HALVEX_OK)
            status = failed(argv[2]);
    }
    halvex_free(pixels);
    halvex_params_free(params);
    return status;
}
