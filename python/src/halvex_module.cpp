// halvex._halvex: the Python binding of libhalvex's C API (halvex.h). The
// friendly layer (keyword settings, docstrings, Dask) is halvex/__init__.py.
#include <halvex.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <cstring>
#include <optional>
#include <memory>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

// The module's exception types, kept for the life of the process (never
// released: a static py::object would be released after the interpreter).
PyObject* gDecodeError = nullptr;
// Subclasses DecodeError, so "except DecodeError" also catches unsupported formats.
PyObject* gUnsupportedFormat = nullptr;
// Derives from Exception, not ValueError, so a cancellation is not caught as bad input.
PyObject* gCancelled = nullptr;

// Raises the Python exception for a failed call, with the library's message.
[[noreturn]] void raise(halvex_status status) {
    // The message is copied before any Python call runs.
    const std::string message = halvex_last_error();
    // Any status without its own case becomes a RuntimeError.
    PyObject* type = PyExc_RuntimeError;
    switch (status) {
        case HALVEX_ERROR_ARGUMENT: type = PyExc_ValueError; break;
        case HALVEX_ERROR_CODEC: type = gDecodeError; break;
        case HALVEX_ERROR_UNSUPPORTED: type = gUnsupportedFormat; break;
        case HALVEX_ERROR_IO: type = PyExc_OSError; break;
        case HALVEX_ERROR_CANCELLED: type = gCancelled; break;
        case HALVEX_ERROR_MEMORY: type = PyExc_MemoryError; break;
        default: break;
    }
    PyErr_SetString(type, message.c_str());
    // pybind11 passes the already-set Python error on as it is.
    throw py::error_already_set();
}

void check(halvex_status status) {
    if (status != HALVEX_OK) raise(status);
}

// Lets unique_ptr free the handle with the library's own function.
struct ParamsDeleter {
    void operator()(halvex_params* p) const { halvex_params_free(p); }
};

// Processing parameters; the layering rules are the library's.
class Params {
public:
    // If the library cannot make the parameters, check throws before the handle is set.
    Params() {
        halvex_params* p = nullptr;
        check(halvex_params_new(&p));
        handle_.reset(p);
    }
    // Still owned by this object; it is valid only while the Params lives.
    halvex_params* get() const { return handle_.get(); }

    void applyPreset(const std::string& id) { check(halvex_params_apply_preset(get(), id.c_str())); }
    void applyJson(const std::string& json) { check(halvex_params_apply_json(get(), json.c_str())); }
    void setNumber(const std::string& key, double v) { check(halvex_params_set_number(get(), key.c_str(), v)); }
    void setBool(const std::string& key, bool v) { check(halvex_params_set_bool(get(), key.c_str(), v ? 1 : 0)); }
    void setString(const std::string& key, const std::string& v) {
        check(halvex_params_set_string(get(), key.c_str(), v.c_str()));
    }
    // Every component is checked before the library sees any of them. For [[255,0,0],[0,0,0]], 6
    // bytes go to the library with a count of 2.
    void setColors(const std::vector<std::array<int, 3>>& colors) {
        std::vector<uint8_t> rgb;
        for (const auto& c : colors)
            for (int v : c) {
                if (v < 0 || v > 255) throw py::value_error("palette colours take components 0..255");
                rgb.push_back(static_cast<uint8_t>(v));
            }
        check(halvex_params_set_colors(get(), rgb.data(), colors.size()));
    }
    // A Python None arrives as an empty optional and is passed on as a null pointer.
    void setMatrix(const std::optional<std::string>& json) {
        check(halvex_params_set_matrix(get(), json ? json->c_str() : nullptr));
    }
    void setThresholdMap(const std::optional<std::string>& json) {
        check(halvex_params_set_threshold_map(get(), json ? json->c_str() : nullptr));
    }
    void setEffects(const std::optional<std::string>& json) {
        check(halvex_params_set_effects(get(), json ? json->c_str() : nullptr));
    }
    // A NULL record raises ValueError with the library's message; otherwise the text is copied and
    // then freed with halvex_free.
    std::string toJson() const {
        char* text = halvex_params_to_json(get());
        if (!text) raise(HALVEX_ERROR_ARGUMENT);
        std::string out = text;
        halvex_free(text);
        return out;
    }

private:
    std::unique_ptr<halvex_params, ParamsDeleter> handle_;
};

using Pixels = py::array_t<uint8_t, py::array::c_style>;

// The array's shape checked: H x W x 3 or H x W x 4.
void checkShape(const py::array& a) {
    // Needs 3 dimensions, 3 or 4 channels, and at least one row and one column.
    if (a.ndim() != 3 || (a.shape(2) != 3 && a.shape(2) != 4) || a.shape(0) < 1 || a.shape(1) < 1)
        throw py::value_error("expected an H x W x 3 or H x W x 4 array of uint8");
    // The message puts width before height: an array of shape (20000, 100, 3) reads "100 x 20000
    // is larger ...".
    if (a.shape(0) > 16384 || a.shape(1) > 16384 || a.shape(0) * a.shape(1) > 16384LL * 16384LL)
        throw py::value_error(std::to_string(a.shape(1)) + " x " + std::to_string(a.shape(0)) +
                              " is larger than the 16384 x 16384 pixels supported");
}

// Dithers a C-contiguous H x W x 3|4 uint8 array into a new array of the same shape.
Pixels process(const Params& params, const Pixels& image, bool singleThread) {
    // The shape is checked first, so the casts to int below cannot overflow.
    checkShape(image);
    const int height = static_cast<int>(image.shape(0));
    const int width = static_cast<int>(image.shape(1));
    const int channels = static_cast<int>(image.shape(2));
    // The output is a new array of the input's shape; the input is never written.
    Pixels out({image.shape(0), image.shape(1), image.shape(2)});
    const uint8_t* src = image.data();
    uint8_t* dst = out.mutable_data();
    // Every option starts zeroed; only single_thread is set.
    halvex_process_options options{};
    options.single_thread = singleThread ? 1 : 0;
    halvex_status status;
    {
        // The GIL is released while the library works; only raw pointers are used inside this
        // block.
        py::gil_scoped_release released;
        if (channels == 4) {
            status = halvex_process(params.get(), src, width, height, size_t(width) * 4, dst, size_t(width) * 4,
                                    &options);
        } else {
            // RGB: opaque RGBA for the library, the alpha dropped again after.
            const size_t pixels = size_t(width) * height;
            // Processed in place: the same RGBA buffer is both source and destination.
            std::vector<uint8_t> rgba(pixels * 4);
            for (size_t i = 0; i < pixels; ++i) {
                std::memcpy(&rgba[i * 4], src + i * 3, 3);
                rgba[i * 4 + 3] = 255;
            }
            status = halvex_process(params.get(), rgba.data(), width, height, size_t(width) * 4, rgba.data(),
                                    size_t(width) * 4, &options);
            for (size_t i = 0; i < pixels; ++i) std::memcpy(dst + i * 3, &rgba[i * 4], 3);
        }
    }
    // Checked after the GIL is held again, because raise calls the Python API.
    check(status);
    return out;
}

// An H x W x 4 array over pixels the library handed out (freed with the array).
Pixels adopt(uint8_t* rgba, int width, int height) {
    // The capsule frees the library's buffer with halvex_free when the array is collected; the
    // pixels are not copied.
    py::capsule owner(rgba, [](void* p) { halvex_free(p); });
    return Pixels({height, width, 4}, rgba, owner);
}

Pixels readFile(const std::string& path) {
    uint8_t* rgba = nullptr;
    int width = 0, height = 0;
    halvex_status status;
    {
        py::gil_scoped_release released;
        status = halvex_decode_file(path.c_str(), &rgba, &width, &height);
    }
    check(status);
    return adopt(rgba, width, height);
}

Pixels decodeBytes(const py::bytes& data) {
    // The view points into the bytes object's buffer, which stays valid for the whole call.
    const std::string_view bytes = data;
    uint8_t* rgba = nullptr;
    int width = 0, height = 0;
    halvex_status status;
    {
        py::gil_scoped_release released;
        status = halvex_decode_memory(bytes.data(), bytes.size(), &rgba, &width, &height);
    }
    check(status);
    return adopt(rgba, width, height);
}

// RGBA rows for the encoders: the array's own for H x W x 4, else an opaque
// copy made in `copy`.
const uint8_t* rgbaOf(const Pixels& image, std::vector<uint8_t>& copy) {
    // Four-channel arrays return their own data, so the caller's copy stays empty; it must stay in
    // scope while the pointer is used.
    checkShape(image);
    const size_t pixels = size_t(image.shape(0)) * image.shape(1);
    const uint8_t* src = image.data();
    if (image.shape(2) == 4) return src;
    copy.resize(pixels * 4);
    for (size_t i = 0; i < pixels; ++i) {
        std::memcpy(&copy[i * 4], src + i * 3, 3);
        copy[i * 4 + 3] = 255;
    }
    return copy.data();
}

py::bytes encode(const Pixels& image, const std::string& format, int quality) {
    std::vector<uint8_t> copy;
    const uint8_t* rgba = rgbaOf(image, copy);
    const int width = static_cast<int>(image.shape(1)), height = static_cast<int>(image.shape(0));
    uint8_t* out = nullptr;
    size_t size = 0;
    halvex_status status;
    {
        py::gil_scoped_release released;
        status = halvex_encode(rgba, width, height, size_t(width) * 4, format.c_str(), quality, &out, &size);
    }
    check(status);
    // The encoded bytes are copied into a Python object, so the library's buffer can be freed
    // straight away.
    py::bytes result(reinterpret_cast<const char*>(out), size);
    halvex_free(out);
    return result;
}

void writeFile(const std::string& path, const Pixels& image, int quality) {
    std::vector<uint8_t> copy;
    const uint8_t* rgba = rgbaOf(image, copy);
    const int width = static_cast<int>(image.shape(1)), height = static_cast<int>(image.shape(0));
    halvex_status status;
    {
        py::gil_scoped_release released;
        status = halvex_write_file(path.c_str(), rgba, width, height, size_t(width) * 4, quality);
    }
    check(status);
}

// A NULL string from the library becomes "".
py::str text(const char* s) { return py::str(s ? s : ""); }

py::list categories() {
    py::list out;
    for (size_t i = 0; i < halvex_category_count(); ++i)
        out.append(py::dict(py::arg("id") = text(halvex_category_id(i)), py::arg("name") = text(halvex_category_name(i))));
    return out;
}

py::list algorithms() {
    py::list out;
    for (size_t i = 0; i < halvex_algorithm_count(); ++i)
        out.append(py::dict(py::arg("id") = text(halvex_algorithm_id(i)), py::arg("name") = text(halvex_algorithm_name(i)),
                            py::arg("description") = text(halvex_algorithm_description(i)),
                            py::arg("category") = text(halvex_algorithm_category(i))));
    return out;
}

py::list palettes() {
    py::list out;
    for (size_t i = 0; i < halvex_palette_count(); ++i) {
        // The first call, with no buffer, gives the colour count; the second fills rgb.size() / 3
        // colours.
        std::vector<uint8_t> rgb(3 * halvex_palette_colors(i, nullptr, 0));
        halvex_palette_colors(i, rgb.data(), rgb.size() / 3);
        py::list colors;
        for (size_t k = 0; k < rgb.size(); k += 3) colors.append(py::make_tuple(rgb[k], rgb[k + 1], rgb[k + 2]));
        out.append(py::dict(py::arg("category") = text(halvex_palette_category(i)),
                            py::arg("id") = text(halvex_palette_id(i)), py::arg("name") = text(halvex_palette_name(i)),
                            py::arg("colors") = colors));
    }
    return out;
}

py::list presets() {
    py::list out;
    for (size_t i = 0; i < halvex_preset_count(); ++i)
        out.append(py::dict(py::arg("id") = text(halvex_preset_id(i)), py::arg("name") = text(halvex_preset_name(i))));
    return out;
}

py::list settings() {
    // Indexed by the kind's value, so this order must follow halvex_setting_kind.
    static const char* const kKinds[] = {"text", "palette", "number", "switch", "choice"};
    py::list out;
    for (size_t i = 0; i < halvex_setting_count(); ++i) {
        const halvex_setting_kind kind = halvex_setting_kind_of(i);
        py::dict row(py::arg("key") = text(halvex_setting_key(i)), py::arg("label") = text(halvex_setting_label(i)),
                     py::arg("help") = text(halvex_setting_help(i)), py::arg("kind") = kKinds[kind]);
        // Numbers carry their range, step and default; a switch's default becomes a bool from
        // non-zero; every other kind has a text default.
        if (kind == HALVEX_SETTING_NUMBER) {
            row["min"] = halvex_setting_min(i);
            row["max"] = halvex_setting_max(i);
            row["step"] = halvex_setting_step(i);
            row["default"] = halvex_setting_default(i);
        } else if (kind == HALVEX_SETTING_SWITCH) {
            row["default"] = halvex_setting_default(i) != 0;
        } else {
            row["default"] = text(halvex_setting_default_text(i));
        }
        // Choices come as one string: "a|b|c" becomes ['a', 'b', 'c'].
        if (kind == HALVEX_SETTING_CHOICE) row["choices"] = py::str(text(halvex_setting_choices(i))).attr("split")("|");
        out.append(row);
    }
    return out;
}

}  // namespace

PYBIND11_MODULE(_halvex, m) {
    m.doc() = "The binding of libhalvex's C API; use the halvex package.";
    // Made before anything can call raise, which reads these globals.
    gDecodeError = PyErr_NewExceptionWithDoc("halvex.DecodeError", "A picture that cannot be decoded or encoded.",
                                             PyExc_ValueError, nullptr);
    gUnsupportedFormat = PyErr_NewExceptionWithDoc(
        "halvex.UnsupportedFormat", "A picture format the library does not read (GIF, CMYK JPEG).", gDecodeError,
        nullptr);
    gCancelled = PyErr_NewExceptionWithDoc("halvex.Cancelled", "Processing was cancelled.", PyExc_Exception, nullptr);
    // If any type could not be made, the import fails with the Python error.
    if (!gDecodeError || !gUnsupportedFormat || !gCancelled) throw py::error_already_set();
    // Borrowing gives the module its own reference, while the globals keep theirs.
    m.attr("DecodeError") = py::reinterpret_borrow<py::object>(gDecodeError);
    m.attr("UnsupportedFormat") = py::reinterpret_borrow<py::object>(gUnsupportedFormat);
    m.attr("Cancelled") = py::reinterpret_borrow<py::object>(gCancelled);

    py::class_<Params>(m, "Params")
        .def(py::init<>())
        .def("apply_preset", &Params::applyPreset)
        .def("apply_json", &Params::applyJson)
        .def("set_number", &Params::setNumber)
        .def("set_bool", &Params::setBool)
        .def("set_string", &Params::setString)
        .def("set_colors", &Params::setColors)
        .def("set_matrix", &Params::setMatrix)
        .def("set_threshold_map", &Params::setThresholdMap)
        .def("set_effects", &Params::setEffects)
        .def("to_json", &Params::toJson);
    // The image argument goes through Pixels, so it reaches process C-contiguous with uint8
    // elements.
    m.def("process", &process, py::arg("params"), py::arg("image"), py::arg("single_thread") = false);
    m.def("read", &readFile, py::arg("path"));
    m.def("decode", &decodeBytes, py::arg("data"));
    m.def("encode", &encode, py::arg("image"), py::arg("format"), py::arg("quality") = 92);
    m.def("write", &writeFile, py::arg("path"), py::arg("image"), py::arg("quality") = 92);
    m.def("categories", &categories);
    m.def("algorithms", &algorithms);
    m.def("palettes", &palettes);
    m.def("presets", &presets);
    m.def("settings", &settings);
    m.def("version", [] { return std::string(halvex_version()); });
    // Bound straight to the library's functions, with no wrapper of their own.
    m.def("set_thread_limit", &halvex_set_thread_limit, py::arg("threads"));
    m.def("keep_picture_buffers", &halvex_keep_picture_buffers);
}
