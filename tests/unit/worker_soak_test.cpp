// A soak of the processing worker: many random requests (1 x 1 and very thin
// pictures, every algorithm, palettes of 1 to 256 colours, settings inside
// and at the edges of their ranges), with workers ended while busy and
// started again. HALVEX_SOAK_REQUESTS sets the count (`make soak` runs many
// more under the sanitizers, with leak checks).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "engine/registry.h"
#include "presets/numeric_settings.h"
#include "test_util.h"
#include "worker/processing_worker.h"

namespace halvex {
namespace {

using namespace std::chrono_literals;

class Soak {
public:
    explicit Soak(uint32_t seed) : rng_(seed) {
        for (const CategoryRecord& c : algorithmRegistry().categories())
            for (const AlgorithmRecord& a : c.algorithms) algorithms_.push_back({c.id, a.id});
    }

    WorkerRequest randomRequest() {
        static constexpr int kSides[] = {1, 1, 2, 3, 7, 16, 33, 64};
        int w = kSides[pick(std::size(kSides))], h = kSides[pick(std::size(kSides))];
        if (pick(8) == 0) w = 1 + pick(2), h = 48 + pick(40);  // very thin
        if (pick(8) == 0) w = 48 + pick(40), h = 1;
        WorkerRequest r;
        r.imageData = test::noise(w, h, static_cast<uint32_t>(rng_()));
        const auto& [category, algorithm] = algorithms_[pick(algorithms_.size())];
        r.params.category = category;
        r.params.algorithm = algorithm;
        if (pick(50) == 0) r.params.algorithm = "no-such-algorithm";
        const size_t colours = pick(4) == 0 ? 1 + pick(2) : 1 + pick(256);
        for (size_t i = 0; i < colours; ++i)
            r.params.palette.push_back({static_cast<uint8_t>(rng_()), static_cast<uint8_t>(rng_()), static_cast<uint8_t>(rng_())});
        for (const NumericSetting& s : numericSettings()) {
            if (!s.param) continue;
            const int edge = pick(5);
            double v = edge == 0 ? s.min : edge == 1 ? s.max : s.min + (s.max - s.min) * unit();
            if (s.wholeNumbers()) v = std::round(v);
            r.params.*s.param = v;
        }
        // Heavy corners stay small: large downscale factors on tiny pictures
        // are the edge worth reaching, not slow large blurs.
        r.params.invert = pick(2) == 0;
        return r;
    }

    size_t pick(size_t n) { return static_cast<size_t>(rng_() % n); }
    double unit() { return (rng_() >> 8) * (1.0 / 16777216.0); }

private:
    std::mt19937 rng_;
    std::vector<std::pair<std::string, std::string>> algorithms_;
};

// Resident memory in KiB, from /proc/self/status.
long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmRSS:") {
            status >> value;
            return value;
        }
        status.ignore(1 << 12, '\n');
    }
    return 0;
}

bool sanitized() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#endif
#endif
    return false;
}

TEST(WorkerSoak, RandomRequestsCancelsAndRestarts) {
    const char* env = std::getenv("HALVEX_SOAK_REQUESTS");
    const int total = env ? std::atoi(env) : 1500;
    Soak soak(20261215);
    int posted = 0, answered = 0, restarts = 0;
    long residentAtHalf = 0;
    while (posted < total) {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<WorkerReply> replies;
        std::vector<std::pair<int, int>> sizes;
        {
            ProcessingWorker worker([&](WorkerReply r) {
                std::lock_guard lock(mutex);
                replies.push_back(std::move(r));
                changed.notify_all();
            });
            const int batch = 1 + static_cast<int>(soak.pick(40));
            for (int i = 0; i < batch; ++i) {
                WorkerRequest r = soak.randomRequest();
                sizes.emplace_back(r.imageData.width, r.imageData.height);
                worker.post(std::move(r));
            }
            posted += batch;
            if (soak.pick(4) == 0) {
                ++restarts;  // ended while busy: queued requests are dropped without replies
                continue;
            }
            std::unique_lock lock(mutex);
            ASSERT_TRUE(changed.wait_for(lock, 120s, [&] { return replies.size() == sizes.size(); }))
                << replies.size() << " of " << sizes.size() << " replies";
        }
        // Every request answered is answered with a picture of its size.
        for (size_t i = 0; i < replies.size(); ++i) {
            ASSERT_EQ(replies[i].type, kResultReply) << replies[i].error;
            ASSERT_EQ(replies[i].data.width, sizes[i].first);
            ASSERT_EQ(replies[i].data.height, sizes[i].second);
        }
        answered += static_cast<int>(replies.size());
        if (!residentAtHalf && posted >= total / 2) residentAtHalf = residentKiB();
    }
    EXPECT_GT(answered, total / 2);
    EXPECT_GT(restarts, 0);
    // Memory stays bounded: the second half adds no more than caches could.
    if (!sanitized()) {
        EXPECT_LT(residentKiB(), residentAtHalf + 64 * 1024);
    }
}

}  // namespace
}  // namespace halvex
