/*
 * Runs the halvex command line. main takes out the hidden __complete and __manual words and the
 * first global --gpu, answers help, version and `list gpu` itself, then passes the words after the
 * command to the matching run function and returns its exit status. The full usage is each
 * command's own usage joined together, so `halvex help dither` and `halvex --help` show the same
 * text for dither. A first word shaped like a path is taken as a request to open the window, and
 * in this code that always ends with status 1 or 2.
 */
#include "cli/cli.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "cli/completion.h"
#include "cli/manual.h"
#include "cli/dither_command.h"
#include "cli/list_command.h"
#include "cli/palette_command.h"
#include "cli/render_command.h"
#include "cli/pattern_command.h"
#include "gpu/gpu_dither.h"

namespace halvex::cli {
namespace {

constexpr const char* kUsage = R"(Halvex - Dithering Tool

Usage:
  halvex                      open the window
  halvex dither INPUT... -o OUTPUT [options]
  halvex render VIDEO -o OUTPUT [options]
  halvex list categories|algorithms|palettes|presets|gpu [--json]
  halvex palette extract|convert|import ...
                              palettes from pictures and palette files
  halvex pattern shape|wave|paint [options]
                              a studio threshold map as JSON rows
  halvex help [COMMAND]       the usage of a command (also: halvex COMMAND --help)
  halvex completion bash|zsh|fish
                              a shell completion script
  halvex --help | --version

  --gpu auto|on|off     GPU mode for this run (also HALVEX_GPU): auto uses a hardware
                        GPU only, on uses any OpenGL ES 3.0 renderer, off never
)";

// The whole usage: every command with every option.
std::string usageText() { return std::string(kUsage) + "\n" + ditherUsage() + "\n" + renderUsage() + "\n" + listUsage() + "\n" + paletteUsage() + "\n" + patternUsage(); }

// `halvex help [COMMAND]`.
int runHelp(const std::vector<std::string>& args) {
    // No command, or "help" itself, prints the whole usage; each known command prints only its
    // own, and completion reuses its own --help branch.
    if (args.empty() || args[0] == "help") {
        std::cout << usageText();
        return 0;
    }
    if (args[0] == "dither") {
        std::cout << ditherUsage();
        return 0;
    }
    if (args[0] == "render") {
        std::cout << renderUsage();
        return 0;
    }
    if (args[0] == "list") {
        std::cout << listUsage();
        return 0;
    }
    if (args[0] == "pattern") {
        std::cout << patternUsage();
        return 0;
    }
    if (args[0] == "palette") {
        std::cout << paletteUsage();
        return 0;
    }
    if (args[0] == "completion") return runCompletion({"--help"});
    std::cerr << "halvex: unknown command '" << args[0] << "' (see: halvex --help)\n";
    return 2;
}

// Which renderer dithering would use, and why.
std::string gpuLine() {
    // The line names the mode and, when a renderer is available, that renderer; otherwise the
    // message gives the processor fallback by mode: Off by choice, Auto for lack of a hardware
    // GPU, On for lack of any usable context.
    const GpuMode mode = gpuMode();
    const std::optional<std::string> renderer = gpuRenderer();
    std::string line = "GPU (mode " + std::string(gpuModeName(mode)) + "): ";
    if (renderer) return line + *renderer;
    if (mode == GpuMode::Off) return line + "off, dithering on the processor";
    return line + (mode == GpuMode::Auto ? "no hardware GPU, dithering on the processor"
                                         : "no usable OpenGL ES 3.0 context, dithering on the processor");
}

}  // namespace

bool namesPath(const std::string& word) {
    // Example: "photo.png" and "./x" are paths, "dither" and "-o" are not, and an empty word never
    // is.
    return !word.empty() && word[0] != '-' && word.find_first_of("/.") != std::string::npos;
}

std::optional<std::string> openFailure(const std::string& path) {
    // O_NONBLOCK keeps the open from waiting on a FIFO with no writer; the file is opened only to
    // learn why it might fail, then closed again.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::string(std::strerror(errno));
    struct stat st {};
    const bool stated = ::fstat(fd, &st) == 0;
    // errno is saved before close, which may overwrite it.
    const int err = errno;
    ::close(fd);
    if (!stated) return std::string(std::strerror(err));
    // Directories and other non-regular files are reported even though open succeeded.
    if (S_ISDIR(st.st_mode)) return std::string(std::strerror(EISDIR));
    if (!S_ISREG(st.st_mode)) return std::string("not a regular file");
    return std::nullopt;
}

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // The words being completed are taken as typed, --gpu included.
    if (!args.empty() && args[0] == "__complete") return runComplete({args.begin() + 1, args.end()});
    // The manual page, written at build time (halvex.1).
    if (!args.empty() && args[0] == "__manual") {
        std::cout << manualPage();
        return 0;
    }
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
    // Checked after the --gpu removal, so `halvex --gpu off` alone prints the usage.
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
        std::cout << usageText();
        return 0;
    }
    if (args[0] == "--version") {
        std::cout << "halvex " << HALVEX_VERSION << "\n" << gpuLine() << "\n";
        return 0;
    }
    // `list gpu` is answered here because gpuLine lives in this file; runList itself has no gpu
    // entry.
    if (args[0] == "list" && args.size() >= 2 && args[1] == "gpu") {
        std::cout << gpuLine() << "\n";
        return 0;
    }
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (args[0] == "help") return runHelp(rest);
    if (args[0] == "completion") return runCompletion(rest);
    if (args[0] == "dither") return runDither(rest);
    if (args[0] == "render") return runRender(rest);
    if (args[0] == "list") return runList(rest);
    if (args[0] == "pattern") return runPattern(rest);
    if (args[0] == "palette") return runPalette(rest);
    // `halvex FILE` opens the window with that file: a word that names a path
    // is a file, never an unknown command.
    if (namesPath(args[0])) {
        if (args.size() > 1) {
            std::cerr << "halvex: the window opens one file at a time (to process several: halvex dither --help)\n";
            return 2;
        }
        // openFailure returns nothing when the file is readable, and the message then falls back
        // to saying this build has no window, still with status 1.
        const std::optional<std::string> why = openFailure(args[0]);
        std::cerr << "halvex: cannot open " << args[0] << ": " << why.value_or("this build has no window") << "\n";
        return 1;
    }
    std::cerr << "halvex: unknown command '" << args[0] << "' (see: halvex --help)\n";
    return 2;
}

}  // namespace halvex::cli
