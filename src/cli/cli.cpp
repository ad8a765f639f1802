#include "cli/cli.h"

#include <iostream>
#include <string>
#include <vector>

#include "cli/dither_command.h"
#include "cli/list_command.h"

namespace halvex::cli {
namespace {

constexpr const char* kVersion = "1.0.0";

constexpr const char* kUsage = R"(Halvex - Dithering Tool

Usage:
  halvex                      open the window
  halvex dither INPUT... -o OUTPUT [options]
  halvex list categories|algorithms|palettes|presets [--json]
  halvex --help | --version

dither:
  INPUT                 PNG, JPEG, WebP or GIF (first frame); EXIF orientation applied
                        several INPUTs: -o names a directory and the files are
                        processed in parallel on all cores
  -o, --output PATH     output file; format from the extension: .png .jpg .jpeg .webp
  --format EXT          with a directory output: png (default), jpg or webp
  --quality N           JPEG and WebP quality 1..100 (default 92)
  --preset ID           start from a preset (halvex list presets)
  --params FILE.json    a processing parameters record, palette as [[r,g,b],...]
  --category ID --algorithm ID
                        the dithering algorithm (halvex list algorithms)
  --no-dither           no dithering: adjustments and pixel scale only
  --palette CAT/ID      a palette of the catalog (halvex list palettes)
  --colors "#000000,#ffffff"
                        a palette given as colours
  --scale N             pixel scale 1..32            --line-scale X  0.2..8
  --smoothing N         0..100                       --blend N       0..100
  --contrast N          0..100                       --midtones N    0..100
  --highlights N        0..100                       --threshold N   0..100
  --blur X              0..10                        --depth X       0..10
  --invert              invert before dithering
  --matrix FILE.json    dither with your own error-diffusion matrix:
                        {"matrix":[[0,0,7],[3,5,1]],"originX":1,"originY":0,"divisor":16}
  --threshold-map FILE.json
                        ordered dithering with your own n x n map of ranks: [[0,2],[3,1]]
                        (both run on the picture as decoded, with the chosen palette)

  Settings are layered: defaults < --preset < --params < single flags.

Exit status: 0 on success, 1 when something failed, 2 for a malformed command line.
)";

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        std::cout << kUsage;
        return 0;
    }
    if (args[0] == "--version") {
        std::cout << "halvex " << kVersion << "\n";
        return 0;
    }
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (args[0] == "dither") return runDither(rest);
    if (args[0] == "list") return runList(rest);
    std::cerr << "halvex: unknown command '" << args[0] << "' (see: halvex --help)\n";
    return 2;
}

}  // namespace halvex::cli
