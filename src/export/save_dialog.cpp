/*
 * Joins the filters with ";;", each as its name followed by its space-separated "*.ext" patterns
 * in parentheses.
 */
#include "export/save_dialog.h"

namespace halvex {

std::string saveFilterText(const std::vector<SaveFilter>& filters) {
    std::string text;
    for (const SaveFilter& f : filters) {
        if (!text.empty()) text += ";;";
        text += f.name + " (";
        for (size_t i = 0; i < f.extensions.size(); ++i) text += (i ? " *." : "*.") + f.extensions[i];
        text += ")";
    }
    return text;
}

}  // namespace halvex
