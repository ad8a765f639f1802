/*
 * Reports and pins the Highway target that the dispatched kernels use. The level in use is the
 * first entry of Highway's supported-and-generated list. Pinning narrows that list through
 * Highway's test hook, and a static remembers the current pin so that a rejected name can restore
 * it.
 */
#include "common/simd.h"

#include <hwy/highway.h>
#include <hwy/targets.h>

namespace halvex {

std::string simdTargetName() {
    const std::vector<int64_t> targets = hwy::SupportedAndGeneratedTargets();
    // The list's front is reported as the level in use; an empty list reports "scalar".
    return targets.empty() ? std::string("scalar") : hwy::TargetName(targets.front());
}

std::vector<std::string> simdTargetsAvailable() {
    std::vector<std::string> names;
    for (int64_t target : hwy::SupportedAndGeneratedTargets()) names.emplace_back(hwy::TargetName(target));
    return names;
}

bool pinSimdTarget(const std::string& name) {
    static int64_t pinned = 0;  // 0: the processor's best
    int64_t wanted = 0;
    if (!name.empty()) {
        hwy::SetSupportedTargetsForTest(0);  // list what the processor runs, not the earlier pin
        for (int64_t target : hwy::SupportedAndGeneratedTargets())
            if (name == hwy::TargetName(target)) wanted = target;
        if (wanted == 0) {
            // Put the previous pin back, so a rejected name leaves dispatch exactly as it was.
            hwy::SetSupportedTargetsForTest(pinned);
            return false;
        }
    }
    // An empty name reaches here with wanted still 0, which lifts the pin.
    pinned = wanted;
    hwy::SetSupportedTargetsForTest(pinned);
    return true;
}

}  // namespace halvex
