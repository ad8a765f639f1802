// The C API of libhalvex (halvex.h) over the engine, the effects, the
// palette and preset records and the picture codecs. Every entry point
// catches what the C++ side throws and turns it into a status and the
// thread's last error; nothing is printed.
#define HALVEX_BUILDING_LIBRARY 1
#include "capi/halvex.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "capi/library_errors.h"
#include "common/atomic_file.h"
#include "common/memory.h"
#include "common/parallel.h"
#include "common/settings_ini.h"
#include "effects/effects.h"
#include "effects/effects_json.h"
#include "engine/colour_spaces.h"
#include "engine/custom_dither.h"
#include "engine/engine.h"
#include "engine/registry.h"
#include "io/image_codec.h"
#include "palettes/palettes.h"
#include "presets/names.h"
#include "presets/numeric_settings.h"
#include "presets/params_json.h"
#include "presets/presets.h"

using namespace halvex;
using Json = nlohmann::ordered_json;

// The opaque handle behind halvex_params*. Setters copy it whole, change the copy and assign it
// back only when every check passes, so a failing call leaves the caller's handle as it was.
// halvex_params_clone copies it the same way. At use, resolve() builds the engine's parameters
// from settings, with colors in place of the named palette when colors is set.
struct halvex_params {
    // Layered as the command line layers them: start values < preset < records < single values.
    PresetSettings settings;
    // Set by halvex_params_set_colors, by set_string "colors" and by a record's palette given as
    // colours. Cleared when a named palette is chosen or a preset is applied.
    std::optional<Palette> colors;       // colours given outright
    // When set, halvex_process dithers with applyCustomDither and the chosen palette instead of
    // DitherEngine. checkNoCustomConflict refuses to keep it together with a singleKey.
    std::optional<CustomDither> custom;  // a matrix or threshold map in place of the algorithm
    // Applied after the dither, and only when HalvexEffects::hasActiveEffects finds something to
    // do. Kept across halvex_params_apply_preset.
    std::optional<EffectParams> effects;
    // Points at the key text of paramsRecordMembers() rather than at the caller's string, so it
    // stays valid after the setter returns. applyPreset resets it to nullptr.
    const char* singleKey = nullptr;     // the last id, switch or tone setting set alone (none: nullptr)
};

// Owns the parsed list. The id and name pointers handed out point into it, so they stay valid
// until halvex_user_palettes_free.
struct halvex_user_palettes {
    // Indexes given to halvex_user_palettes_* address this list in its stored order.
    PaletteList palettes;  // id -> name and colours, in stored order
};

namespace {

// thread_local, so each thread sees only the message of its own last call. halvex_last_error hands
// out its c_str(), which the next clear or assignment on this thread replaces.
thread_local std::string tlLastError;

// Derives from std::invalid_argument, so guarded() reports it as HALVEX_ERROR_ARGUMENT.
struct ArgumentError : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};
// Marks read and write failures for HALVEX_ERROR_IO. A plain std::runtime_error would fall through
// to the std::exception handler and become HALVEX_ERROR_INTERNAL.
struct IoError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Returns the status it is given, so callers can write `return fail(...)`. Used by guarded and by
// the listing calls that return pointers or counts instead of a status.
halvex_status fail(halvex_status status, const std::string& message) {
    // Copying the message may throw std::bad_alloc. The catch leaves an empty message so that
    // nothing escapes into C code.
    try {
        tlLastError = message;
    } catch (...) {
        tlLastError.clear();
    }
    return status;
}

// Runs `body`, mapping what it throws to a status and the last error.
template <class F>
halvex_status guarded(F&& body) {
    // Cleared before the body runs, so a call that succeeds leaves "" as halvex_last_error's
    // message.
    tlLastError.clear();
    // body() is a lambda capturing the entry point's arguments by reference. Its return value, if
    // any, is dropped; results leave through the captured out-pointers.
    try {
        body();
        return HALVEX_OK;
    } catch (const Cancelled&) {
        return fail(HALVEX_ERROR_CANCELLED, "cancelled");
    } catch (const capi::UnsupportedFormat& e) {
        // Caught ahead of the general handlers below, so a refused format keeps its own status
        // rather than a codec, argument or internal one.
        return fail(HALVEX_ERROR_UNSUPPORTED, e.what());
    } catch (const ImageCodecError& e) {
        // decodeImageFile reports a file it cannot read as "Cannot read PATH: ...".
        return fail(std::strncmp(e.what(), "Cannot read ", 12) == 0 ? HALVEX_ERROR_IO : HALVEX_ERROR_CODEC, e.what());
    } catch (const IoError& e) {
        // Only code in this file throws IoError: the settings file read, the palettes parse and
        // the atomic write.
        return fail(HALVEX_ERROR_IO, e.what());
    } catch (const std::bad_alloc&) {
        // Placed before the std::exception handler, which would otherwise report running out of
        // memory as internal.
        return fail(HALVEX_ERROR_MEMORY, "out of memory");
    } catch (const std::invalid_argument& e) {
        // Catches ArgumentError as well as the std::invalid_argument that the record parsers and
        // palette lookups throw. It must stay ahead of std::exception.
        return fail(HALVEX_ERROR_ARGUMENT, e.what());
    } catch (const std::exception& e) {
        // Any other standard exception becomes HALVEX_ERROR_INTERNAL with its own text.
        return fail(HALVEX_ERROR_INTERNAL, e.what());
    } catch (...) {
        return fail(HALVEX_ERROR_INTERNAL, "unknown failure");
    }
}

// The precondition check used at every entry point. A false condition becomes an ArgumentError,
// and so HALVEX_ERROR_ARGUMENT, with `message` as the last error.
void require(bool condition, const char* message) {
    if (!condition) throw ArgumentError(message);
}

// The built-in catalog (no settings file: the user's palettes and presets
// belong to the window), and the listings, built once.
struct Catalog {
    // Declared ahead of palettes and presets, which take it in their initialisers. Members are
    // built in declaration order, so this order must not change.
    MemorySettingsStore store;
    HalvexPalettes palettes{store};
    HalvexPresets presets{store};

    // Keeps the addresses of the registry's records, which the constructor walks by reference
    // rather than copying.
    struct AlgorithmRow {
        const AlgorithmRecord* record;
        const CategoryRecord* category;
    };
    // entry points at the record held by `palettes` in this same Catalog, so it lives as long as
    // the catalog.
    struct PaletteRow {
        std::string category, id;
        const PaletteEntry* entry;
    };
    // One row per member of the parameters record, in record order. min, max, step and start stay
    // 0 except where the switch below fills them.
    struct SettingRow {
        std::string key, label, help, defaultText, choices;
        halvex_setting_kind kind;
        double min = 0, max = 0, step = 0, start = 0;
    };
    std::vector<AlgorithmRow> algorithms;
    std::vector<PaletteRow> paletteRows;
    std::vector<PresetListEntry> presetRows;
    std::vector<SettingRow> settings;

    // Runs once, inside catalog(). Everything the listing calls return is built here and never
    // changed afterwards.
    Catalog() {
        // Flattens the categories into one list, so an algorithm index counts across all of them.
        // With categories of 3 and 4 algorithms, index 4 is the second algorithm of the second
        // category.
        for (const CategoryRecord& c : algorithmRegistry().categories())
            for (const AlgorithmRecord& a : c.algorithms) algorithms.push_back({&a, &c});
        for (const std::string& category : palettes.getCategories())
            for (const auto& [id, entry] : palettes.getPalettesInCategory(category))
                paletteRows.push_back({category, id, palettes.getPalette(category, id)});
        // Only built-in presets are kept, so halvex_preset_count and the preset indexes cover just
        // those.
        for (const PresetListEntry& p : presets.getAll())
            if (p.isBuiltIn) presetRows.push_back(p);
        // A default-constructed PresetSettings supplies the start values reported for text,
        // palette, switch and choice members.
        const PresetSettings start;
        for (const ParamsRecordMember& m : paramsRecordMembers()) {
            // kind starts as HALVEX_SETTING_TEXT, and the switch below overrides it for every
            // other kind of member.
            SettingRow row{.key = std::string(m.key), .label = std::string(m.label), .help = std::string(m.help),
                           .defaultText = {}, .choices = std::string(m.choices), .kind = HALVEX_SETTING_TEXT};
            switch (m.kind) {
                case RecordValueKind::Text:
                    // Any Text member other than "category" is given the algorithm's start value.
                    row.defaultText = m.key == "category" ? start.category : start.algorithm;
                    break;
                case RecordValueKind::Colours:
                    row.kind = HALVEX_SETTING_PALETTE;
                    // Gives the "CATEGORY/ID" form that set_string "palette" takes.
                    row.defaultText = start.paletteCategory + "/" + start.palette;
                    break;
                case RecordValueKind::Number:
                    row.kind = HALVEX_SETTING_NUMBER;
                    row.min = m.number->min;
                    row.max = m.number->max;
                    row.step = m.number->step;
                    // The start value comes from the numeric setting's own start(), not from
                    // PresetSettings.
                    row.start = m.number->start();
                    break;
                case RecordValueKind::Switch:
                    row.kind = HALVEX_SETTING_SWITCH;
                    // Any Switch key other than "invert" reports linear's default.
                    row.start = (m.key == "invert" ? start.invert : start.linear) ? 1 : 0;
                    break;
                case RecordValueKind::Choice:
                    row.kind = HALVEX_SETTING_CHOICE;
                    // The default colour match is reported by its name, the same text set_string
                    // "match" accepts.
                    row.defaultText = std::string(colourMatchName(start.match));
                    break;
            }
            settings.push_back(std::move(row));
        }
    }
};

// A function-local static: C++ builds it once, even when several threads make their first call at
// the same time. If the constructor throws, the next call tries to build it again.
const Catalog& catalog() {
    static const Catalog instance;
    return instance;
}

// A row of a listing, or nullptr (and the last error) for an index out of range.
template <class Rows>
const typename Rows::value_type* row(const Rows& rows, size_t index, const char* what) {
    // Cleared first, so a listing call that finds its row leaves "" as the last error.
    tlLastError.clear();
    // The index is a size_t, so a negative number passed from C arrives as a huge value and fails
    // this check.
    if (index < rows.size()) return &rows[index];
    // For example "algorithm index 9 is out of range (there are 9)".
    fail(HALVEX_ERROR_ARGUMENT, std::string(what) + " index " + std::to_string(index) + " is out of range (there are " +
                                    std::to_string(rows.size()) + ")");
    return nullptr;
}

// A listing call that cannot throw past the C boundary (the catalog is built
// on first use and may run out of memory).
template <class F>
auto listing(F&& body, decltype(body()) otherwise) noexcept -> decltype(body()) {
    try {
        return body();
    } catch (...) {
        // Any failure at all is reported as HALVEX_ERROR_MEMORY, and `otherwise` (NULL, 0 or TEXT)
        // is returned.
        fail(HALVEX_ERROR_MEMORY, "out of memory");
        return otherwise;
    }
}

// `what` names the text in the message, for example "the effects record is not valid JSON: ...". A
// NULL text gives HALVEX_ERROR_ARGUMENT.
Json parseJsonText(const char* text, const std::string& what) {
    require(text != nullptr, "no JSON text given");
    try {
        return Json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        throw ArgumentError(what + " is not valid JSON: " + e.what());
    }
}

// Ids, switches and tone settings do not apply to a custom dither.
void checkNoCustomConflict(const halvex_params& p) {
    // Callers run this on the candidate copy after setting either side, so the refused combination
    // never reaches the caller's handle.
    if (p.custom && p.singleKey)
        throw ArgumentError(std::string("a custom matrix or threshold map dithers the picture as decoded with the "
                                        "chosen palette and colour matching; '") +
                            p.singleKey + "' does not apply");
}

// Sets one member through the record parser, so that its checks and messages are the record's.
void setRecordMember(halvex_params& p, const char* key, Json value) {
    require(key != nullptr, "no setting key given");
    // Wraps the single value as a one-member record such as {"contrast":60}. Range and type checks
    // then come from parseParamsRecord.
    Json record = Json::object();
    record[key] = std::move(value);
    const ParamsOverlay overlay = parseParamsRecord(record);
    // Works on a copy, so a parse or conflict failure leaves `p` as it was.
    halvex_params next = p;
    applyParamsOverlay(overlay, next.settings, next.colors);
    // The record parser names the member; keep a pointer that outlives the call.
    // The palette and the colour matching apply to a custom dither as well.
    for (const ParamsRecordMember& m : paramsRecordMembers())
        if (m.key == key && m.key != "palette" && m.key != "match" && m.key != "linear") next.singleKey = m.key.data();
    // The conflict is checked on the copy before it replaces `p`.
    checkNoCustomConflict(next);
    p = std::move(next);
}

// Sets (or, for no text, clears) the custom dither `parse` reads from `json`.
template <class Parse>
void setCustomDither(halvex_params* params, const char* json, Parse parse) {
    require(params != nullptr, "no parameters given");
    // A NULL text only removes the custom dither. Removing it cannot conflict with anything, so no
    // check runs.
    if (!json) {
        params->custom.reset();
        return;
    }
    halvex_params next = *params;
    // `parse` may throw on bad JSON; the copy is then dropped and params keeps its old custom
    // dither.
    next.custom = parse(json);
    checkNoCustomConflict(next);
    *params = std::move(next);
}

// The catalog's presets read an in-memory store, so only built-in preset names resolve here.
Preset builtInPreset(const char* id) {
    require(id != nullptr, "no preset id given");
    try {
        return *catalog().presets.get(resolvePresetName(id, catalog().presets));
    } catch (const std::invalid_argument& e) {
        // Rethrown as ArgumentError, which guarded maps to HALVEX_ERROR_ARGUMENT with the lookup's
        // own message.
        throw ArgumentError(e.what());
    }
}

// A preset replaces settings, colours and custom dither together, and effects are left alone.
// singleKey is cleared because the preset's own settings, not a single value, now decide the
// algorithm.
void applyPreset(halvex_params& p, const Preset& preset) {
    p.settings = applySettingsFallbacks(preset.settings, catalog().palettes);
    p.colors.reset();
    p.custom = preset.custom;
    p.singleKey = nullptr;
}

ProcessingParams resolve(const halvex_params& p) {
    // Category and algorithm are checked against each other only here, which is why the setters
    // accept them in either order.
    checkAlgorithmNames(p.settings.category, p.settings.algorithm);
    ProcessingParams params = toProcessingParams(p.settings, catalog().palettes);
    // Colours given outright replace the palette that the settings name.
    if (p.colors) params.palette = *p.colors;
    return params;
}

void checkPicture(const uint8_t* pixels, int width, int height, size_t stride) {
    require(pixels != nullptr, "no pixels given");
    require(width > 0 && height > 0, "the picture has no pixels");
    // The product is taken in long long, so two int sides near 50000 cannot overflow before the
    // comparison.
    if (static_cast<long long>(width) * height > kMaxDecodePixels)
        throw ArgumentError(std::to_string(width) + " x " + std::to_string(height) +
                            " is larger than the 16384 x 16384 pixels supported");
    // A stride below width * 4 would make rows overlap, so it is refused.
    require(stride >= static_cast<size_t>(width) * 4, "the row stride is smaller than width x 4 bytes");
}

// Copies row by row because a caller's stride may be larger than width * 4. The copy also lets
// halvex_process write into `src` itself.
Image imageFromRows(const uint8_t* pixels, int width, int height, size_t stride) {
    Image image(width, height);
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    // y * stride is computed in size_t, because stride is a size_t, so large pictures do not
    // overflow int.
    for (int y = 0; y < height; ++y) std::memcpy(image.pixel(0, y), pixels + y * stride, rowBytes);
    return image;
}

// Hands a copy of the bytes to the caller (freed with halvex_free).
uint8_t* handOut(const void* bytes, size_t size) {
    // Allocated with malloc to match halvex_free's std::free. An empty result still gets one byte,
    // so the caller receives a non-null pointer.
    auto* out = static_cast<uint8_t*>(std::malloc(size == 0 ? 1 : size));
    if (!out) throw std::bad_alloc();
    if (size) std::memcpy(out, bytes, size);
    return out;
}

// Names are compared exactly, so "PNG" is refused. TIFF names are accepted here as well.
ImageFormat formatNamed(const char* name) {
    require(name != nullptr, "no format given");
    const std::string f = name;
    if (f == "png") return ImageFormat::Png;
    if (f == "jpg" || f == "jpeg") return ImageFormat::Jpeg;
    if (f == "webp") return ImageFormat::Webp;
    if (f == "tif" || f == "tiff") return ImageFormat::Tiff;
    throw ArgumentError("unknown format '" + f + "': use png, jpg, jpeg, webp, tif or tiff");
}

// The caller owns the copied pixels and frees them with halvex_free.
void decodeInto(const Image& image, uint8_t** rgba, int* width, int* height) {
    *rgba = handOut(image.data.data(), image.data.size());
    *width = image.width;
    *height = image.height;
}

// A picture without a resolution reports UNKNOWN with x and y at 0. Unit::None, a ratio with no
// unit, becomes ASPECT.
halvex_resolution resolutionOut(const std::optional<Resolution>& r) {
    if (!r) return {HALVEX_RESOLUTION_UNKNOWN, 0, 0};
    switch (r->unit) {
        case Resolution::Unit::None: return {HALVEX_RESOLUTION_ASPECT, r->x, r->y};
        case Resolution::Unit::Inch: return {HALVEX_RESOLUTION_INCH, r->x, r->y};
        case Resolution::Unit::Centimetre: return {HALVEX_RESOLUTION_CENTIMETRE, r->x, r->y};
        case Resolution::Unit::Metre: return {HALVEX_RESOLUTION_METRE, r->x, r->y};
    }
    // Reached only for a unit value outside the listed enumerators.
    return {HALVEX_RESOLUTION_UNKNOWN, 0, 0};
}

std::optional<Resolution> resolutionIn(const halvex_resolution* r) {
    // A NULL pointer or an UNKNOWN unit means the picture is encoded without a resolution.
    if (r == nullptr || r->unit == HALVEX_RESOLUTION_UNKNOWN) return std::nullopt;
    Resolution out;
    switch (r->unit) {
        case HALVEX_RESOLUTION_ASPECT: out.unit = Resolution::Unit::None; break;
        case HALVEX_RESOLUTION_INCH: out.unit = Resolution::Unit::Inch; break;
        case HALVEX_RESOLUTION_CENTIMETRE: out.unit = Resolution::Unit::Centimetre; break;
        case HALVEX_RESOLUTION_METRE: out.unit = Resolution::Unit::Metre; break;
        // A C caller can pass any int as the unit; values outside the listed ones are refused
        // here.
        default: throw ArgumentError("unknown resolution unit " + std::to_string(r->unit));
    }
    // The bound keeps PNG's whole pixels per metre in 32 bits.
    require(std::isfinite(r->x) && std::isfinite(r->y) && r->x > 0 && r->y > 0 && r->x <= 1e8 && r->y <= 1e8,
            "a resolution needs x and y above 0 and at most 1e8");
    out.x = r->x;
    out.y = r->y;
    return out;
}

// `resolution` may be NULL when the caller does not want it.
void decodeWith(DecodedPicture picture, uint8_t** rgba, int* width, int* height, halvex_resolution* resolution) {
    decodeInto(picture.image, rgba, width, height);
    if (resolution) *resolution = resolutionOut(picture.resolution);
}

// An entry of a user palette list, or nullptr (and the last error).
const std::pair<std::string, PaletteEntry>* userPalette(const halvex_user_palettes* list, size_t index) {
    // The last error is cleared first, so a successful lookup leaves "".
    tlLastError.clear();
    if (!list) {
        fail(HALVEX_ERROR_ARGUMENT, "no palettes given");
        return nullptr;
    }
    return row(list->palettes, index, "palette");
}

}  // namespace

extern "C" {

// Valid until the next call into the library on this thread, because that call clears or replaces
// tlLastError.
const char* halvex_last_error(void) { return tlLastError.c_str(); }

const char* halvex_status_name(halvex_status status) {
    switch (status) {
        case HALVEX_OK: return "ok";
        case HALVEX_ERROR_ARGUMENT: return "argument";
        case HALVEX_ERROR_CODEC: return "codec";
        case HALVEX_ERROR_UNSUPPORTED: return "unsupported";
        case HALVEX_ERROR_IO: return "io";
        case HALVEX_ERROR_CANCELLED: return "cancelled";
        case HALVEX_ERROR_MEMORY: return "memory";
        case HALVEX_ERROR_INTERNAL: return "internal";
    }
    // Reached for values outside the enumeration, which C callers can pass.
    return "unknown";
}

const char* halvex_version(void) { return HALVEX_VERSION; }

// Pairs with handOut's malloc. std::free does nothing for NULL.
void halvex_free(void* memory) { std::free(memory); }

// ---- Listings -------------------------------------------------------------

size_t halvex_category_count(void) {
    // Categories come straight from the registry and do not need the catalog.
    return listing([] { return algorithmRegistry().categories().size(); }, size_t{0});
}
const char* halvex_category_id(size_t i) {
    return listing([&] {
        // The returned pointer points into the registry's record, not into a copy.
        const auto* c = row(algorithmRegistry().categories(), i, "category");
        return c ? c->id.c_str() : nullptr;
    }, nullptr);
}
const char* halvex_category_name(size_t i) {
    return listing([&] {
        const auto* c = row(algorithmRegistry().categories(), i, "category");
        return c ? c->name.c_str() : nullptr;
    }, nullptr);
}

size_t halvex_algorithm_count(void) {
    return listing([] { return catalog().algorithms.size(); }, size_t{0});
}

// Defines an exported function returning one string field of a catalog row. `expr` is evaluated
// with r bound to the row, and the result is NULL when the index is out of range.
#define HALVEX_ROW_FIELD(fn, rows, what, expr)                   \
    const char* fn(size_t i) {                                   \
        return listing([&]() -> const char* {                    \
            const auto* r = row(catalog().rows, i, what);        \
            return r ? (expr).c_str() : nullptr;                 \
        }, nullptr);                                             \
    }

HALVEX_ROW_FIELD(halvex_algorithm_id, algorithms, "algorithm", r->record->id)
HALVEX_ROW_FIELD(halvex_algorithm_name, algorithms, "algorithm", r->record->name)
HALVEX_ROW_FIELD(halvex_algorithm_description, algorithms, "algorithm", r->record->description)
HALVEX_ROW_FIELD(halvex_algorithm_category, algorithms, "algorithm", r->category->id)

size_t halvex_palette_count(void) {
    return listing([] { return catalog().paletteRows.size(); }, size_t{0});
}
HALVEX_ROW_FIELD(halvex_palette_category, paletteRows, "palette", r->category)
HALVEX_ROW_FIELD(halvex_palette_id, paletteRows, "palette", r->id)
HALVEX_ROW_FIELD(halvex_palette_name, paletteRows, "palette", r->entry->name)

size_t halvex_palette_colors(size_t i, uint8_t* rgb, size_t capacity) {
    // Returns the full colour count whatever the capacity, so a caller can ask once with capacity
    // 0 to size a buffer. With 16 colours and capacity 4, four colours are copied and 16 is
    // returned.
    return listing([&]() -> size_t {
        const auto* r = row(catalog().paletteRows, i, "palette");
        if (!r) return 0;
        const Palette& colors = r->entry->colors;
        // A NULL rgb stops the copying without an error.
        for (size_t k = 0; k < colors.size() && k < capacity && rgb; ++k) {
            rgb[3 * k] = colors[k].r;
            rgb[3 * k + 1] = colors[k].g;
            rgb[3 * k + 2] = colors[k].b;
        }
        return colors.size();
    }, size_t{0});
}

// A missing settings file, or one with no stored palettes, gives an empty list and HALVEX_OK.
halvex_status halvex_user_palettes_load(halvex_user_palettes** out) {
    return guarded([&] {
        require(out != nullptr, "no place for the palettes given");
        *out = nullptr;
        // Held in a unique_ptr, so a throw below frees the list. release() runs only after every
        // step has succeeded.
        auto list = std::make_unique<halvex_user_palettes>();
        const std::string path = defaultSettingsPath();
        // The error_code overload does not throw; a failed existence check counts the file as
        // missing.
        std::error_code missing;
        if (std::filesystem::exists(path, missing)) {
            std::ifstream in(path, std::ios::binary);
            std::stringstream text;
            // The file is read whole into memory before readIniText picks out the stored palettes.
            if (!in || !(text << in.rdbuf())) throw IoError(path + ": the settings file cannot be read");
            const std::optional<std::string> stored = readIniText(text.str(), kCustomPalettesKey);
            if (stored && !stored->empty()) {
                std::vector<std::string> skipped;  // left out, as the window leaves them out
                try {
                    // Entries the parser drops are collected in `skipped` and then ignored, as the
                    // window ignores them.
                    list->palettes = parseCustomPalettes(*stored, skipped);
                } catch (const std::invalid_argument& e) {
                    // Mapped to IoError so unreadable stored palettes report HALVEX_ERROR_IO, not
                    // HALVEX_ERROR_ARGUMENT.
                    throw IoError(path + ": the palettes saved there cannot be read: " + e.what());
                }
            }
        }
        *out = list.release();
    });
}

// delete on NULL does nothing.
void halvex_user_palettes_free(halvex_user_palettes* list) { delete list; }

size_t halvex_user_palettes_count(const halvex_user_palettes* list) {
    tlLastError.clear();
    // A NULL list gives 0 without setting an error.
    return list ? list->palettes.size() : 0;
}

const char* halvex_user_palettes_id(const halvex_user_palettes* list, size_t index) {
    const auto* r = userPalette(list, index);
    return r ? r->first.c_str() : nullptr;
}

const char* halvex_user_palettes_name(const halvex_user_palettes* list, size_t index) {
    const auto* r = userPalette(list, index);
    return r ? r->second.name.c_str() : nullptr;
}

// The same contract as halvex_palette_colors: the full count is returned, at most `capacity`
// colours are copied, and a NULL rgb copies none.
size_t halvex_user_palettes_colors(const halvex_user_palettes* list, size_t index, uint8_t* rgb, size_t capacity) {
    const auto* r = userPalette(list, index);
    if (!r) return 0;
    const Palette& colors = r->second.colors;
    for (size_t k = 0; k < colors.size() && k < capacity && rgb; ++k) {
        rgb[3 * k] = colors[k].r;
        rgb[3 * k + 1] = colors[k].g;
        rgb[3 * k + 2] = colors[k].b;
    }
    return colors.size();
}

size_t halvex_preset_count(void) {
    return listing([] { return catalog().presetRows.size(); }, size_t{0});
}
HALVEX_ROW_FIELD(halvex_preset_id, presetRows, "preset", r->id)
HALVEX_ROW_FIELD(halvex_preset_name, presetRows, "preset", r->name)

size_t halvex_setting_count(void) {
    return listing([] { return catalog().settings.size(); }, size_t{0});
}
HALVEX_ROW_FIELD(halvex_setting_key, settings, "setting", r->key)
HALVEX_ROW_FIELD(halvex_setting_label, settings, "setting", r->label)
HALVEX_ROW_FIELD(halvex_setting_help, settings, "setting", r->help)
HALVEX_ROW_FIELD(halvex_setting_default_text, settings, "setting", r->defaultText)
HALVEX_ROW_FIELD(halvex_setting_choices, settings, "setting", r->choices)

#undef HALVEX_ROW_FIELD

#define HALVEX_SETTING_NUMBER_FIELD(fn, member)                    \
    double fn(size_t i) {                                          \
        return listing([&]() -> double {                           \
            const auto* r = row(catalog().settings, i, "setting"); \
            return r ? r->member : 0.0;                            \
        }, 0.0);                                                   \
    }

HALVEX_SETTING_NUMBER_FIELD(halvex_setting_min, min)
HALVEX_SETTING_NUMBER_FIELD(halvex_setting_max, max)
HALVEX_SETTING_NUMBER_FIELD(halvex_setting_step, step)
HALVEX_SETTING_NUMBER_FIELD(halvex_setting_default, start)

#undef HALVEX_SETTING_NUMBER_FIELD

halvex_setting_kind halvex_setting_kind_of(size_t i) {
    // An out-of-range index returns HALVEX_SETTING_TEXT, so callers must check the last error to
    // tell it from a real text setting.
    return listing([&]() -> halvex_setting_kind {
        const auto* r = row(catalog().settings, i, "setting");
        return r ? r->kind : HALVEX_SETTING_TEXT;
    }, HALVEX_SETTING_TEXT);
}

// ---- Parameters -----------------------------------------------------------

halvex_status halvex_params_new(halvex_params** out) {
    // If `new` throws std::bad_alloc, *out stays NULL and the status is HALVEX_ERROR_MEMORY.
    return guarded([&] {
        require(out != nullptr, "no place for the parameters given");
        *out = nullptr;
        *out = new halvex_params();
    });
}

halvex_status halvex_params_from_preset(const char* presetId, halvex_params** out) {
    return guarded([&] {
        require(out != nullptr, "no place for the parameters given");
        *out = nullptr;
        // Owned by a unique_ptr until the preset lookup succeeds, so an unknown id frees it.
        auto p = std::make_unique<halvex_params>();
        applyPreset(*p, builtInPreset(presetId));
        *out = p.release();
    });
}

halvex_status halvex_params_from_json(const char* json, halvex_params** out) {
    return guarded([&] {
        require(out != nullptr, "no place for the parameters given");
        *out = nullptr;
        auto p = std::make_unique<halvex_params>();
        // The record is layered over a default handle, so members it leaves out keep their start
        // values.
        applyParamsOverlay(parseParamsRecord(parseJsonText(json, "the parameters record")), p->settings, p->colors);
        *out = p.release();
    });
}

halvex_params* halvex_params_clone(const halvex_params* params) {
    halvex_params* copy = nullptr;
    // guarded's status is used only to choose between the copy and NULL; the last error still
    // holds the reason.
    const halvex_status status = guarded([&] {
        require(params != nullptr, "no parameters given");
        copy = new halvex_params(*params);
    });
    return status == HALVEX_OK ? copy : nullptr;
}

void halvex_params_free(halvex_params* params) { delete params; }

halvex_status halvex_params_apply_json(halvex_params* params, const char* json) {
    return guarded([&] {
        require(params != nullptr, "no parameters given");
        // Copy and commit: a record that fails to parse or apply changes nothing.
        halvex_params next = *params;
        applyParamsOverlay(parseParamsRecord(parseJsonText(json, "the parameters record")), next.settings,
                           next.colors);
        *params = std::move(next);
    });
}

halvex_status halvex_params_apply_preset(halvex_params* params, const char* presetId) {
    return guarded([&] {
        require(params != nullptr, "no parameters given");
        // The preset is looked up before params is touched, so an unknown id leaves params
        // unchanged.
        const Preset preset = builtInPreset(presetId);
        applyPreset(*params, preset);
    });
}

halvex_status halvex_params_set_number(halvex_params* params, const char* key, double value) {
    return guarded([&] {
        require(params != nullptr, "no parameters given");
        // The double becomes a JSON number. The record parser then refuses out-of-range values,
        // for example contrast 150.
        setRecordMember(*params, key, value);
    });
}

halvex_status halvex_params_set_bool(halvex_params* params, const char* key, int value) {
    return guarded([&] {
        require(params != nullptr, "no parameters given");
        // Any non-zero value counts as true.
        setRecordMember(*params, key, value != 0);
    });
}

halvex_status halvex_params_set_string(halvex_params* params, const char* key, const char* value) {
    return guarded([&] {
        require(params != nullptr, "no parameters given");
        require(key != nullptr, "no setting key given");
        require(value != nullptr, "no value given");
        const std::string k = key;
        // A named palette goes through resolvePaletteName, not the record parser, so singleKey is
        // unchanged. Clearing colors lets the named palette take effect.
        if (k == "palette") {
            PaletteRef ref;
            try {
                ref = resolvePaletteName(value, catalog().palettes);
            } catch (const std::invalid_argument& e) {
                throw ArgumentError(e.what());
            }
            params->settings.paletteCategory = ref.category;
            params->settings.palette = ref.id;
            params->colors.reset();
        } else if (k == "colors") {
            // Parsed in the --colors form, such as "#0f380f,#9bbc0f". The named palette stays in
            // settings but is not used while colors is set.
            params->colors = parseColorList(value);
        } else {
            // category, algorithm and match arrive as JSON strings. Other keys are refused or
            // type-checked by the record parser.
            setRecordMember(*params, key, std::string(value));
        }
    });
}

halvex_status halvex_params_set_colors(halvex_params* params, const uint8_t* rgb, size_t count) {
    return guarded([&] {
        require(params != nullptr, "no parameters given");
        require(rgb != nullptr && count > 0, "a palette needs at least one colour");
        Palette colors(count);
        // Reads 3 * count bytes from rgb, as r, g, b for each colour.
        for (size_t i = 0; i < count; ++i) colors[i] = {rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]};
        params->colors = std::move(colors);
    });
}

halvex_status halvex_params_get_number(const halvex_params* params, const char* key, double* value) {
    return guarded([&] {
        require(params != nullptr && value != nullptr, "no parameters or no place for the value given");
        require(key != nullptr, "no setting key given");
        const std::string k = key;
        // findNumericSetting gives a pointer to the member of PresetSettings that holds the value,
        // which is read here with .*.
        if (const NumericSetting* n = findNumericSetting(k)) {
            *value = params->settings.*(n->setting);
        } else if (k == "invert" || k == "linear") {
            *value = (k == "invert" ? params->settings.invert : params->settings.linear) ? 1 : 0;
        } else {
            throw ArgumentError("'" + k + "' is not a numeric setting or a switch");
        }
    });
}

char* halvex_params_get_string(const halvex_params* params, const char* key) {
    char* text = nullptr;
    guarded([&] {
        require(params != nullptr, "no parameters given");
        require(key != nullptr, "no setting key given");
        const std::string k = key;
        const PresetSettings& s = params->settings;
        std::string value;
        if (k == "category") {
            value = s.category;
        } else if (k == "algorithm") {
            value = s.algorithm;
        } else if (k == "match") {
            value = colourMatchName(s.match);
        } else if (k == "palette") {
            // Left empty when the palette was given as colours, as the header describes.
            if (!params->colors) value = s.paletteCategory + "/" + s.palette;
        } else if (k == "colors") {
            // The colours given outright, or else those of the named palette from the catalog.
            const Palette colors = params->colors ? *params->colors
                                                  : catalog().palettes.getColors(s.paletteCategory, s.palette);
            for (const Color& c : colors) {
                if (!value.empty()) value += ',';
                value += formatHexColor(c);
            }
        } else {
            throw ArgumentError("'" + k + "' is not a text setting (category, algorithm, palette, colors, match)");
        }
        // size() + 1 copies the terminating NUL as well, so the caller gets a C string.
        text = reinterpret_cast<char*>(handOut(value.c_str(), value.size() + 1));
    });
    return text;
}

halvex_status halvex_params_set_matrix(halvex_params* params, const char* json) {
    // A NULL json removes the custom dither; otherwise parseCustomMatrix reads it and the conflict
    // check runs.
    return guarded([&] { setCustomDither(params, json, parseCustomMatrix); });
}

halvex_status halvex_params_set_threshold_map(halvex_params* params, const char* json) {
    return guarded([&] { setCustomDither(params, json, parseThresholdMap); });
}

halvex_status halvex_params_set_effects(halvex_params* params, const char* json) {
    return guarded([&] {
        require(params != nullptr, "no parameters given");
        if (!json) {
            params->effects.reset();
            return;
        }
        // effectParamsForRun turns the record into run parameters. Effects are switched on unless
        // the record sets "enabled" to false.
        params->effects = effectParamsForRun(parseJsonText(json, "the effects record"));
    });
}

char* halvex_params_to_json(const halvex_params* params) {
    char* text = nullptr;
    guarded([&] {
        require(params != nullptr, "no parameters given");
        // resolve() checks the category against the algorithm, so an unknown id makes this return
        // NULL with the reason set as the last error.
        const std::string record = paramsToJson(resolve(*params)).dump();
        text = reinterpret_cast<char*>(handOut(record.c_str(), record.size() + 1));
    });
    return text;
}

// ---- Processing -----------------------------------------------------------

halvex_status halvex_process(const halvex_params* params, const uint8_t* src, int width, int height,
                             size_t srcStride, uint8_t* dst, size_t dstStride,
                             const halvex_process_options* options) {
    return guarded([&] {
        require(params != nullptr, "no parameters given");
        checkPicture(src, width, height, srcStride);
        require(dst != nullptr, "no output buffer given");
        require(dstStride >= static_cast<size_t>(width) * 4, "the output row stride is smaller than width x 4 bytes");
        // Zero-initialised options mean no cancel flag, no progress hook and all threads.
        const halvex_process_options none{};
        const halvex_process_options& o = options ? *options : none;
        auto report = [&](double done) {
            // A non-zero return at done == 1 is ignored because the work is already finished. At 0
            // or 0.9 it throws Cancelled.
            if (o.progress && o.progress(o.progress_user_data, done) != 0 && done < 1) throw Cancelled();
        };

        // Names are checked before any pixel is copied, so bad parameters cost no work.
        const ProcessingParams resolved = resolve(*params);
        // The scope makes *o.cancel the flag that CancelScope::check and the engine read while
        // this call runs.
        const CancelScope cancel(o.cancel);
        std::optional<SingleThreadScope> serial;
        // Held in an optional so the single-thread scope exists only when the caller asked for it,
        // and lasts until the call returns.
        if (o.single_thread) serial.emplace();
        report(0);
        CancelScope::check();

        // The dither reads this copy, so dst may be the same buffer as src.
        const Image source = imageFromRows(src, width, height, srcStride);
        Image result = params->custom ? applyCustomDither(source, resolved.palette, *params->custom,
                                                          {resolved.match, resolved.linear})
                                      : DitherEngine().process(source, resolved);
        CancelScope::check();
        // Progress jumps to 0.9 only when effects will run; without effects it goes from 0
        // straight to 1.
        if (params->effects && HalvexEffects::hasActiveEffects(*params->effects)) {
            report(0.9);
            result = HalvexEffects::apply(std::move(result), *params->effects);
            CancelScope::check();
        }
        const size_t rowBytes = static_cast<size_t>(width) * 4;
        // dst is written only here, after the dither, the effects and the last cancel check. Each
        // row goes to its own dst_stride offset.
        for (int y = 0; y < height; ++y) std::memmove(dst + y * dstStride, result.pixel(0, y), rowBytes);
        report(1);
    });
}

// A negative limit is clamped to 0, which means every core.
void halvex_set_thread_limit(int threads) { setParallelThreadLimit(threads < 0 ? 0 : threads); }

// Calls keepLargeBlocks, whose effect lasts for the rest of the process.
void halvex_keep_picture_buffers(void) { keepLargeBlocks(); }

// ---- Picture files --------------------------------------------------------

halvex_status halvex_decode_file(const char* path, uint8_t** rgba, int* width, int* height) {
    // Forwards with a NULL resolution, so no resolution is reported.
    return halvex_decode_file_with_resolution(path, rgba, width, height, nullptr);
}

halvex_status halvex_decode_memory(const void* data, size_t size, uint8_t** rgba, int* width, int* height) {
    return halvex_decode_memory_with_resolution(data, size, rgba, width, height, nullptr);
}

halvex_status halvex_decode_file_with_resolution(const char* path, uint8_t** rgba, int* width, int* height,
                                                 halvex_resolution* resolution) {
    return guarded([&] {
        require(path != nullptr && rgba != nullptr && width != nullptr && height != nullptr,
                "decode needs a path and places for the pixels and the size");
        *rgba = nullptr;
        // *rgba is cleared first, so it stays NULL when decoding fails.
        decodeWith(decodePictureFile(path), rgba, width, height, resolution);
    });
}

halvex_status halvex_decode_memory_with_resolution(const void* data, size_t size, uint8_t** rgba, int* width,
                                                   int* height, halvex_resolution* resolution) {
    return guarded([&] {
        require(data != nullptr && rgba != nullptr && width != nullptr && height != nullptr,
                "decode needs the bytes and places for the pixels and the size");
        *rgba = nullptr;
        const auto* bytes = static_cast<const uint8_t*>(data);
        // The caller's bytes are copied into a vector for the decoder. A size of 0 gives an empty
        // vector.
        decodeWith(decodePictureBytes(std::vector<uint8_t>(bytes, bytes + size)), rgba, width, height, resolution);
    });
}

halvex_status halvex_encode(const uint8_t* rgba, int width, int height, size_t stride, const char* format,
                            int quality, uint8_t** out, size_t* outSize) {
    return halvex_encode_with_resolution(rgba, width, height, stride, format, quality, nullptr, out, outSize);
}

halvex_status halvex_encode_with_resolution(const uint8_t* rgba, int width, int height, size_t stride,
                                            const char* format, int quality, const halvex_resolution* resolution,
                                            uint8_t** out, size_t* outSize) {
    return guarded([&] {
        require(out != nullptr && outSize != nullptr, "no place for the encoded bytes given");
        *out = nullptr;
        *outSize = 0;
        // The format is checked before the picture. A bad format name is therefore reported even
        // when the pixels are also missing.
        const ImageFormat f = formatNamed(format);
        // `resolution` may be NULL; resolutionIn then gives no resolution, and an invalid one is
        // refused before encoding.
        const EncodeOptions options{quality, resolutionIn(resolution), {}};
        checkPicture(rgba, width, height, stride);
        // The rows are copied into an Image with no padding between rows before encoding, so any
        // stride is accepted.
        const std::vector<uint8_t> bytes = encodePicture(imageFromRows(rgba, width, height, stride), f, options);
        *out = handOut(bytes.data(), bytes.size());
        *outSize = bytes.size();
    });
}

halvex_status halvex_write_file(const char* path, const uint8_t* rgba, int width, int height, size_t stride,
                                int quality) {
    return halvex_write_file_with_resolution(path, rgba, width, height, stride, quality, nullptr);
}

halvex_status halvex_write_file_with_resolution(const char* path, const uint8_t* rgba, int width, int height,
                                                size_t stride, int quality, const halvex_resolution* resolution) {
    return guarded([&] {
        require(path != nullptr, "no path given");
        ImageFormat format;
        try {
            // The format is taken from the path's extension. A codec error here, about the name,
            // is reported as HALVEX_ERROR_ARGUMENT.
            format = imageFormatForPath(path);
        } catch (const ImageCodecError& e) {
            throw ArgumentError(e.what());
        }
        const EncodeOptions options{quality, resolutionIn(resolution), {}};
        checkPicture(rgba, width, height, stride);
        // The whole file is encoded in memory first, so an encoding failure writes nothing.
        const std::vector<uint8_t> bytes = encodePicture(imageFromRows(rgba, width, height, stride), format, options);
        try {
            // writeFileAtomic's runtime_error becomes IoError, and so HALVEX_ERROR_IO.
            writeFileAtomic(path, bytes.data(), bytes.size());
        } catch (const std::runtime_error& e) {
            throw IoError(e.what());
        }
    });
}

}  // extern "C"
