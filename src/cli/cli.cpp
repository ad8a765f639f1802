#include "cli/cli.h"

#include <cstdio>

namespace halvex::cli {

int main(int, char**) {
    std::puts("halvex");
    return 0;
}

}  // namespace halvex::cli
