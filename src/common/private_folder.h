// A temporary folder only this user can enter (mode 0700, made by mkdtemp
// under $TMPDIR or /tmp), removed with everything in it when the object
// goes. Files made inside it cannot be replaced or redirected by another
// user of a shared temporary folder, whatever their names.
#pragma once

#include <string>

namespace halvex {

class PrivateFolder {
public:
    // `prefix` starts the folder's name ("halvex-render-" gives
    // /tmp/halvex-render-Ab12Cd). Throws std::runtime_error when it cannot be made.
    explicit PrivateFolder(const std::string& prefix);
    ~PrivateFolder();
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    const std::string& path() const { return path_; }
    // `name` inside the folder.
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace halvex
