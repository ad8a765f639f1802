#include "cli/cli.h"

#include <iomanip>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/dither_command.h"
#include "cli/list_command.h"
#include "gpu/gpu_dither.h"
#include "presets/numeric_settings.h"

namespace halvex::cli {
namespace {

constexpr const char* kUsageBeforeSettings = R"(Halvex - Dithering Tool

Usage:
  halvex                      open the window
  halvex dither INPUT... -o OUTPUT [options]
  halvex list categories|algorithms|palettes|presets [--json]
  halvex list gpu             the renderer the GPU path would use
  halvex --help | --version

  --gpu auto|on|off     GPU mode for this run (also HALVEX_GPU): auto uses a hardware
                        GPU only, on uses any OpenGL ES 3.0 renderer, off never

dither:
  INPUT                 PNG, JPEG, WebP or GIF (first frame); EXIF orientation applied
                        several INPUTs: -o names a directory and the files are
                        processed in parallel on all cores
  -o, --output PATH     output file; format from the extension: .png .jpg .jpeg .webp,
                        or .svg for a vector document of merged cell runs
  --format EXT          with a directory output: png (default), jpg, webp or svg
  --overwrite           allow -o to name the single input itself (never allowed for
                        a directory output: an input is never replaced by a batch)
  --export-scale N      enlarge raster outputs 1, 2 or 4 times (nearest neighbour)
  --quality N           JPEG and WebP quality 1..100 (default 92)
  --preset ID           start from a preset (halvex list presets)
  --params FILE.json    a processing parameters record, palette as [[r,g,b],...]
  --category ID --algorithm ID
                        the dithering algorithm (halvex list algorithms)
  --no-dither           no dithering: adjustments and pixel scale only
  --palette CAT/ID      a palette of the catalog (halvex list palettes)
  --colors "#000000,#ffffff"
                        a palette given as colours
)";

constexpr const char* kUsageAfterSettings = R"(  --invert              invert before dithering
  --effects FILE.json   post-processing effects record (missing keys take their defaults)
  --fx KEY=VALUE        one effect setting, repeatable: --fx grainEnabled=true --fx grainAmount=60
                        (either switches the effects on unless enabled=false is given)
  --matrix FILE.json    dither with your own error-diffusion matrix:
                        {"matrix":[[0,0,7],[3,5,1]],"originX":1,"originY":0,"divisor":16}
  --threshold-map FILE.json
                        ordered dithering with your own n x n map of ranks: [[0,2],[3,1]]
                        (both run on the picture as decoded, with the chosen palette)

  Settings are layered: defaults < --preset < --params < single flags.

Exit status: 0 on success, 1 when something failed, 2 for a malformed command line.
)";

// The numeric settings' lines of the usage text, from the settings table.
std::string numericSettingsUsage() {
    std::string text;
    for (const NumericSetting& s : numericSettings()) {
        std::ostringstream line;
        line << "  " << std::left << std::setw(22) << (s.flag() + (s.wholeNumbers() ? " N" : " X")) << s.min << ".."
             << s.max << "  " << s.hint << " (default " << s.start() << ")\n";
        text += line.str();
    }
    return text;
}

std::string usageText() { return kUsageBeforeSettings + numericSettingsUsage() + kUsageAfterSettings; }

// Which renderer dithering would use, and why.
std::string gpuLine() {
    const GpuMode mode = gpuMode();
    const std::optional<std::string> renderer = gpuRenderer();
    std::string line = "GPU (mode " + std::string(gpuModeName(mode)) + "): ";
    if (renderer) return line + *renderer;
    if (mode == GpuMode::Off) return line + "off, dithering on the processor";
    return line + (mode == GpuMode::Auto ? "no hardware GPU, dithering on the processor"
                                         : "no usable OpenGL ES 3.0 context, dithering on the processor");
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // --gpu may stand anywhere; it overrides HALVEX_GPU for this run.
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] != "--gpu") continue;
        const std::optional<GpuMode> mode = i + 1 < args.size() ? parseGpuMode(args[i + 1]) : std::nullopt;
        if (!mode) {
            std::cerr << "halvex: --gpu takes auto, on or off\n";
            return 2;
        }
        setGpuMode(*mode);
        args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
        break;
    }
    if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        std::cout << usageText();
        return 0;
    }
    if (args[0] == "--version") {
        std::cout << "halvex " << HALVEX_VERSION << "\n" << gpuLine() << "\n";
        return 0;
    }
    if (args[0] == "list" && args.size() >= 2 && args[1] == "gpu") {
        std::cout << gpuLine() << "\n";
        return 0;
    }
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (args[0] == "dither") return runDither(rest);
    if (args[0] == "list") return runList(rest);
    std::cerr << "halvex: unknown command '" << args[0] << "' (see: halvex --help)\n";
    return 2;
}

}  // namespace halvex::cli
