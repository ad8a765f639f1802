/*
 * Turns a run's inputs and output into a list of jobs before any work starts. planOutputs first
 * expands folder inputs into Pictures through addFolder. It then chooses between one explicit
 * output file and an output folder, building each folder output's name from the stem, suffix and
 * format and refusing two inputs that map to one name. Next it compares each existing output's
 * device and inode with every input's, including a file redirected into standard input, and throws
 * OutputPlanError naming the clashes. The output folder is made only after every check passes, so
 * a refused plan creates nothing on disk.
 */
#include "batch/output_plan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>

namespace halvex {
namespace {

namespace fs = std::filesystem;

// A file's identity as stat reports it, ordered by device and then inode so that it can key the
// std::map of inputs.
struct FileIdentity {
    dev_t device;
    ino_t inode;
    bool operator<(const FileIdentity& o) const { return device != o.device ? device < o.device : inode < o.inode; }
    bool operator==(const FileIdentity& o) const { return device == o.device && inode == o.inode; }
};

// The file a path names after following links; nothing when it does not
// exist or is a standard stream.
std::optional<FileIdentity> identityOf(const std::string& path) {
    if (path == kStdStream) return std::nullopt;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino};
}

// The file an input is read from: for "-", the regular file standard input
// was redirected from, if any (so `- -o a.png < a.png` is caught too).
std::optional<FileIdentity> inputIdentityOf(const std::string& path) {
    if (path != kStdStream) return identityOf(path);
    struct stat st {};
    if (::fstat(STDIN_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino};
}

// Puts "; " between items: {"a", "b"} gives "a; b", and an empty list gives "".
std::string joinConflicts(const std::vector<std::string>& items) {
    std::string text;
    for (const auto& item : items) text += (text.empty() ? "" : "; ") + item;
    return text;
}

// One picture to process and the subfolder (relative to its input folder)
// its result goes to.
struct Picture {
    std::string path;
    fs::path subfolder;
};

// The standard stream name never counts as a folder, even when a directory named "-" exists; an
// error from is_directory also counts as not a folder.
bool isFolder(const std::string& path) {
    std::error_code ec;
    return path != kStdStream && fs::is_directory(path, ec);
}

// Appends one folder's pictures in path order, each with its folder relative to `folder`; other
// files go to `skipped` when it is given. Any read error throws, so a half-read folder never
// yields a plan.
void addFolder(const std::string& folder, const PlanOptions& options, const std::optional<FileIdentity>& outputId,
               std::vector<Picture>& pictures, std::vector<std::string>* skipped) {
    std::vector<fs::path> files;
    std::error_code ec;
    if (options.recursive) {
        fs::recursive_directory_iterator it(folder, ec), end;
        if (ec) throw OutputPlanError("cannot read folder " + folder + ": " + ec.message());
        for (; it != end; it.increment(ec)) {
            if (ec) throw OutputPlanError("cannot read folder " + folder + ": " + ec.message());
            if (it->is_directory(ec)) {
                // Never read back what this run writes.
                if (outputId && identityOf(it->path().string()) == outputId) it.disable_recursion_pending();
                // Directories are not entries themselves; the iterator still descends into them
                // unless recursion was disabled just above.
                continue;
            }
            files.push_back(it->path());
        }
    } else {
        fs::directory_iterator it(folder, ec), end;
        if (ec) throw OutputPlanError("cannot read folder " + folder + ": " + ec.message());
        for (; it != end; it.increment(ec)) {
            if (ec) throw OutputPlanError("cannot read folder " + folder + ": " + ec.message());
            if (!it->is_directory(ec)) files.push_back(it->path());
        }
    }
    // Sorting the full paths gives the same order on every file system, so jobs and conflict
    // messages come out in a stable order.
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        if (!isPictureName(file.string())) {
            if (skipped) skipped->push_back(file.string());
            continue;
        }
        // Folder "in" and file "in/a/b/x.png" give "a/b"; a file directly in "in" gives ".", which
        // is cleared so that no "." component enters the output path.
        fs::path sub = file.parent_path().lexically_relative(folder);
        if (sub == ".") sub.clear();
        pictures.push_back({file.string(), sub});
    }
}

}  // namespace

// The extension is lowercased first, so "X.PNG" and "y.Jpeg" both count; a name with no extension
// gives "" and is not a picture.
bool isPictureName(const std::string& path) {
    std::string ext = fs::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".webp" || ext == ".gif" || ext == ".tif" ||
           ext == ".tiff";
}

std::vector<OutputJob> planOutputs(const std::vector<std::string>& inputs, const std::string& output,
                                   const PlanOptions& options, std::vector<std::string>* skipped) {
    const bool toStdout = output == kStdStream;
    // Nothing when the output does not exist yet; addFolder then has no output folder to avoid.
    const std::optional<FileIdentity> outputId = identityOf(output);
    std::vector<Picture> pictures;
    bool anyFolder = false;
    for (const auto& in : inputs) {
        if (isFolder(in)) {
            anyFolder = true;
            addFolder(in, options, outputId, pictures, skipped);
        } else {
            pictures.push_back({in, {}});
        }
    }
    const bool namedFolder = !toStdout && !output.empty() && output.back() == '/';
    // One file "a.png" with "-o b.png" gives a single output; the same file with "-o b/" gives
    // b/a.png.
    const bool toDirectory = !toStdout && (pictures.size() > 1 || anyFolder || isFolder(output) || namedFolder);
    bool makeFolder = false;
    std::vector<OutputJob> jobs;
    if (toStdout) {
        if (pictures.size() != 1)
            throw OutputPlanError("-o - (standard output) takes exactly one picture, got " +
                                  std::to_string(pictures.size()));
        jobs.push_back({pictures[0].path, output});
    } else if (!toDirectory) {
        jobs.push_back({pictures.at(0).path, output});
    } else {
        if (!isFolder(output)) {
            std::error_code ec;
            std::string bare = output;  // "name/" of a file does not exist as such; "name" does
            while (bare.size() > 1 && bare.back() == '/') bare.pop_back();
            // is_symlink also catches a broken link, which fs::exists reports as missing.
            if (fs::exists(fs::path(bare), ec) || fs::is_symlink(fs::path(bare), ec))
                throw OutputPlanError("-o must name a folder here, and " + bare + " is a file");
            // Several file inputs with a missing output name that lacks a trailing '/' are
            // refused, so a mistyped file name creates no folder.
            if (!anyFolder && !namedFolder)
                throw OutputPlanError("with several inputs, -o must name a folder: " + output +
                                      " does not exist (end it with / to have it made)");
            makeFolder = true;
        }
        std::string ext = options.format.value_or("png");
        // A format of ".jpg" or "jpg" both give the extension "jpg".
        if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
        std::map<std::string, std::string> writer;  // output -> the input that writes it
        for (const Picture& pic : pictures) {
            const std::string stem = pic.path == kStdStream ? "stdin" : fs::path(pic.path).stem().string();
            fs::path target = fs::path(output);
            if (!pic.subfolder.empty()) target /= pic.subfolder;
            // Input "in/sub/photo.tif" from folder "in", suffix "_d" and the default format give
            // "<output>/sub/photo_d.png".
            std::string out = (target / (stem + options.suffix + "." + ext)).string();
            // Outputs are compared as strings: "a.png" and "a.jpg" in one folder both map to
            // "<output>/a.png" and are refused.
            const auto [it, fresh] = writer.emplace(out, pic.path);
            if (!fresh)
                throw OutputPlanError("two inputs would both be written to " + out + ": " + it->second + " and " +
                                      pic.path + "; nothing was written");
            jobs.push_back({pic.path, std::move(out)});
        }
    }

    // Inputs that do not exist, and standard input when it is not a regular file, are left out;
    // when two inputs are the same file, emplace keeps the first one's name.
    std::map<FileIdentity, std::string> inputFiles;
    for (const Picture& pic : pictures)
        if (const auto id = inputIdentityOf(pic.path))
            inputFiles.emplace(*id, pic.path == kStdStream ? "on standard input" : pic.path);
    std::vector<std::string> conflicts;
    for (const auto& job : jobs) {
        // An output that does not exist yet cannot be any input.
        const auto id = identityOf(job.output);
        if (!id) continue;
        const auto hit = inputFiles.find(*id);
        if (hit == inputFiles.end()) continue;
        // --overwrite lifts the refusal only for a single explicit output, never in folder mode.
        if (!toDirectory && options.overwrite) continue;
        conflicts.push_back(job.output + " is the input " + hit->second);
    }
    if (conflicts.empty()) {
        if (makeFolder) {
            std::error_code ec;
            // create_directories also makes missing parents; the isFolder check catches a path
            // that exists but is not a directory.
            fs::create_directories(fs::path(output), ec);
            if (ec || !isFolder(output))
                throw OutputPlanError("cannot make the output folder " + output + ": " +
                                      (ec ? ec.message() : std::string("not a folder")));
        }
        return jobs;
    }
    if (!toDirectory)
        throw OutputPlanError("refusing to replace the input with its result: " + conflicts.front() +
                              "; nothing was written (give --overwrite to replace it)");
    throw OutputPlanError("refusing to write over inputs: " + joinConflicts(conflicts) +
                          "; nothing was written (choose another output directory)");
}

}  // namespace halvex
