/*
 * Works out which output each dither input goes to, before any file is written, and refuses plans
 * that would collide or overwrite an input. planOutputs first chooses between a single output file
 * and a directory of <stem>.<ext> files. It then compares the device and inode of each existing
 * output with those of the inputs. FileIdentity orders that pair so it can key a map.
 */
#include "cli/output_plan.h"

#include <sys/stat.h>

#include <filesystem>
#include <map>

namespace halvex::cli {
namespace {

namespace fs = std::filesystem;

struct FileIdentity {
    dev_t device;
    ino_t inode;
    bool operator<(const FileIdentity& o) const { return device != o.device ? device < o.device : inode < o.inode; }
};

// The file a path names after following links; nothing when it does not exist.
std::optional<FileIdentity> identityOf(const std::string& path) {
    struct stat st {};
    // stat follows symlinks, so a link and its target give the same identity. A path that cannot
    // be statted gives nothing, so it never counts as a conflict.
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino};
}

std::string joinConflicts(const std::vector<std::string>& items) {
    std::string text;
    for (const auto& item : items) text += (text.empty() ? "" : "; ") + item;
    return text;
}

}  // namespace

std::vector<OutputJob> planOutputs(const std::vector<std::string>& inputs, const std::string& output,
                                   const std::optional<std::string>& format, bool overwrite) {
    std::error_code ec;
    // The error_code overload returns false instead of throwing, so a missing or unreadable output
    // counts as not a directory.
    const bool toDirectory = inputs.size() > 1 || fs::is_directory(output, ec);
    std::vector<OutputJob> jobs;
    if (!toDirectory) {
        jobs.push_back({inputs.at(0), output});
    } else {
        if (!fs::is_directory(output, ec))
            throw OutputPlanError("with several inputs, -o must name an existing directory: " + output);
        // The format may be given with or without a dot: ".jpg" and "jpg" both give x.jpg.
        std::string ext = format.value_or("png");
        if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
        std::map<std::string, std::string> writer;  // output -> the input that writes it
        for (const auto& in : inputs) {
            std::string out = (fs::path(output) / (fs::path(in).stem().string() + "." + ext)).string();
            // Inputs with the same stem collide even across folders or extensions. Example:
            // a/x.jpg and b/x.tif both map to out/x.png, and the run stops before anything is
            // written.
            const auto [it, fresh] = writer.emplace(out, in);
            if (!fresh)
                throw OutputPlanError("two inputs would both be written to " + out + ": " + it->second + " and " + in +
                                      "; nothing was written");
            jobs.push_back({in, std::move(out)});
        }
    }

    std::map<FileIdentity, std::string> inputFiles;
    for (const auto& in : inputs)
        if (const auto id = identityOf(in)) inputFiles.emplace(*id, in);
    std::vector<std::string> conflicts;
    for (const auto& job : jobs) {
        const auto id = identityOf(job.output);
        if (!id) continue;
        const auto hit = inputFiles.find(*id);
        if (hit == inputFiles.end()) continue;
        // Only a single explicit output file may be its own input, and only with overwrite. In
        // directory mode every match is a conflict.
        if (!toDirectory && overwrite) continue;
        conflicts.push_back(job.output + " is the input " + hit->second);
    }
    if (conflicts.empty()) return jobs;
    if (!toDirectory)
        throw OutputPlanError("refusing to replace the input with its result: " + conflicts.front() +
                              "; nothing was written (give --overwrite to replace it)");
    throw OutputPlanError("refusing to write over inputs: " + joinConflicts(conflicts) +
                          "; nothing was written (choose another output directory)");
}

}  // namespace halvex::cli
