// The processing worker: message protocol, ordering, moved buffers, the GPU
// path through a recording fake, and shutdown.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "common/log.h"
#include "engine/engine.h"
#include "test_util.h"
#include "gpu/gpu_session.h"
#include "worker/processing_worker.h"

namespace halvex {
namespace {

using namespace std::chrono_literals;

// Safety net only: a broken worker fails the test instead of hanging it.
constexpr auto kReplyTimeout = 20s;

// Collects the replies the worker posts from its thread.
class Replies {
public:
    ProcessingWorker::ReplyCallback callback() {
        return [this](WorkerReply r) {
            std::lock_guard lock(mutex_);
            list_.push_back(std::move(r));
            changed_.notify_all();
        };
    }
    // Waits until `n` replies have arrived; returns them.
    std::vector<WorkerReply> waitFor(size_t n) {
        std::unique_lock lock(mutex_);
        const bool ok = changed_.wait_for(lock, kReplyTimeout, [&] { return list_.size() >= n; });
        EXPECT_TRUE(ok) << "only " << list_.size() << " of " << n << " replies";
        return std::move(list_);
    }
    size_t count() {
        std::lock_guard lock(mutex_);
        return list_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<WorkerReply> list_;
};

ProcessingParams passthrough() {
    ProcessingParams p;
    p.category = "none";
    p.algorithm = "passthrough";
    p.palette = {{0, 0, 0}, {255, 255, 255}};
    return p;
}

WorkerRequest request(Image image, ProcessingParams params = passthrough()) {
    return {std::string(kProcessRequest), std::move(image), std::move(params)};
}

// A GPU that records what it was handed. It accelerates the listed pairs and
// answers with a copy of its input (so the pipeline around it can be
// compared with the processor's passthrough), or nothing, or a failure.
class FakeGpu final : public GpuDither {
public:
    enum class Answer { Copy, Nothing, Throw };
    struct Call {
        std::string kind, category, algorithm;
        Image image;
        Palette palette;
        GpuDitherOptions options;
    };
    struct Shared {
        std::mutex mutex;
        std::vector<Call> calls;
        const uint8_t* lastResultBytes = nullptr;
    };

    FakeGpu(std::shared_ptr<Shared> shared, bool initResult, std::set<std::pair<std::string, std::string>> pairs,
            Answer answer)
        : shared_(std::move(shared)), initResult_(initResult), pairs_(std::move(pairs)), answer_(answer) {}

    bool init() override { return available_ = initResult_; }
    bool available() const override { return available_; }
    bool canAccelerate(std::string_view c, std::string_view a) const override {
        return available_ && pairs_.count({std::string(c), std::string(a)}) > 0;
    }
    std::optional<Image> processDither(const Image& image, const Palette& palette, std::string_view category,
                                       std::string_view algorithm, const GpuDitherOptions& options) override {
        return answer({"dither", std::string(category), std::string(algorithm), image, palette, options});
    }
    std::optional<Image> processReactionDiffusion(const Image& image, const Palette& palette,
                                                  const GpuDitherOptions& options) override {
        return answer({"reaction-diffusion", "", "", image, palette, options});
    }

private:
    std::optional<Image> answer(Call call) {
        std::lock_guard lock(shared_->mutex);
        Image copy = call.image;
        shared_->calls.push_back(std::move(call));
        if (answer_ == Answer::Throw) throw std::runtime_error("GPU pass exploded");
        if (answer_ == Answer::Nothing) return std::nullopt;
        shared_->lastResultBytes = copy.data.data();
        return copy;
    }

    std::shared_ptr<Shared> shared_;
    bool initResult_;
    bool available_ = false;
    std::set<std::pair<std::string, std::string>> pairs_;
    Answer answer_;
};

ProcessingWorker::Backends fakeGpu(std::shared_ptr<FakeGpu::Shared> shared,
                                   std::set<std::pair<std::string, std::string>> pairs,
                                   FakeGpu::Answer answer = FakeGpu::Answer::Copy, bool initResult = true) {
    ProcessingWorker::Backends b;
    b.gpuFactory = [=] { return std::make_unique<FakeGpu>(shared, initResult, pairs, answer); };
    return b;
}

TEST(Worker, RepliesInArrivalOrderOncePerRequestFromAnotherThread) {
    Replies replies;
    constexpr int kRequests = 24;
    {
        ProcessingWorker worker(replies.callback());  // no GPU module: no gpu-status
        std::thread sender([&] {
            for (int i = 0; i < kRequests; ++i) {
                WorkerRequest r = request(test::noise(7 + i % 3, 5, i));
                if (i % 5 == 0) r.type = "ping";  // ignored: no reply
                worker.post(std::move(r));
            }
        });
        sender.join();
        const int answered = kRequests - (kRequests + 4) / 5;
        const auto list = replies.waitFor(answered);
        ASSERT_EQ(static_cast<int>(list.size()), answered);
        int k = 0;
        for (int i = 0; i < kRequests; ++i) {
            if (i % 5 == 0) continue;
            EXPECT_EQ(list[k].type, "result");
            EXPECT_EQ(list[k].data, test::noise(7 + i % 3, 5, i)) << "reply " << k << " is not request " << i;
            ++k;
        }
    }
    EXPECT_EQ(replies.count(), 0u);  // nothing further after the worker ended
}

TEST(Worker, PixelBytesAreMovedInAndOut) {
    Replies replies;
    std::atomic<const uint8_t*> seenSource{nullptr}, produced{nullptr};
    ProcessingWorker::Backends backends;
    backends.processor = [&](const Image& source, const ProcessingParams&) {
        seenSource = source.data.data();
        Image out(source.width, source.height);
        produced = out.data.data();
        return out;
    };
    ProcessingWorker worker(replies.callback(), backends);
    Image image = test::noise(64, 48);
    const uint8_t* sent = image.data.data();
    worker.post(request(std::move(image)));
    EXPECT_TRUE(image.data.empty());  // given up by the sender
    auto list = replies.waitFor(1);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(seenSource.load(), sent);
    EXPECT_EQ(list[0].data.data.data(), produced.load());

    // The GPU path hands its result out without a copy as well.
    Replies gpuReplies;
    auto shared = std::make_shared<FakeGpu::Shared>();
    ProcessingWorker gpuWorker(gpuReplies.callback(), fakeGpu(shared, {{"none", "passthrough"}}));
    gpuWorker.post(request(test::noise(16, 16)));
    list = gpuReplies.waitFor(2);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].data.data.data(), shared->lastResultBytes);
}

TEST(Worker, FailuresAndUnknownAlgorithms) {
    Replies replies;
    LogCapture log;
    ProcessingWorker worker(replies.callback());
    ProcessingParams empty = passthrough();
    empty.palette.clear();
    worker.post(request(test::noise(4, 4), empty));
    ProcessingParams unknown = passthrough();
    unknown.category = "ordered", unknown.algorithm = "no-such", unknown.invert = true;
    worker.post(request(test::noise(5, 3), unknown));
    worker.post(request(Image(std::vector<uint8_t>(7), 2, 2)));  // bytes do not cover the size
    worker.post(request(test::noise(2, 2)));                      // still served afterwards
    const auto list = replies.waitFor(4);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].type, "error");
    EXPECT_EQ(list[0].error, "Palette is empty");
    EXPECT_EQ(list[1].type, "result");
    EXPECT_EQ(list[1].data, test::noise(5, 3));
    EXPECT_EQ(list[2].type, "error");
    EXPECT_NE(list[2].error.find("7 bytes"), std::string::npos) << list[2].error;
    EXPECT_EQ(list[3].type, "result");
}

TEST(Worker, GpuPathPreparesOnProcessorAndBlendsLikeProcess) {
    auto shared = std::make_shared<FakeGpu::Shared>();
    Replies replies;
    ProcessingWorker worker(replies.callback(), fakeGpu(shared, {{"ordered", "bayer-4x4"}}));
    ProcessingParams p = passthrough();
    p.category = "ordered", p.algorithm = "bayer-4x4";
    p.scale = 4, p.blend = 50, p.contrast = 65, p.blur = 1, p.lineScale = 1.5, p.threshold = 40;
    const Image src = test::noise(30, 22, 4);
    worker.post(request(src, p));
    const auto list = replies.waitFor(2);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].type, "gpu-status");
    EXPECT_TRUE(list[0].available);
    ASSERT_EQ(list[1].type, "result");

    // The fake answers with a copy of its input, which is what the passthrough
    // does on the processor: the two pipelines must agree byte for byte.
    ProcessingParams asPassthrough = p;
    asPassthrough.category = "none", asPassthrough.algorithm = "passthrough";
    DitherEngine engine;
    EXPECT_EQ(list[1].data, engine.process(src, asPassthrough));

    std::lock_guard lock(shared->mutex);
    ASSERT_EQ(shared->calls.size(), 1u);
    const FakeGpu::Call& call = shared->calls[0];
    EXPECT_EQ(call.kind, "dither");
    EXPECT_EQ(call.category, "ordered");
    EXPECT_EQ(call.algorithm, "bayer-4x4");
    EXPECT_EQ(call.palette, p.palette);
    EXPECT_EQ(call.image, prepareForDither(src, p).small);  // adjusted, blurred, downscaled
    EXPECT_EQ(call.image.width, 7);  // floor(30 / 4)
    EXPECT_EQ(call.options.threshold, 0.4);
    EXPECT_EQ(call.options.lineScale, 1.5);
    EXPECT_EQ(call.options.spread, 1.5);
    EXPECT_EQ(call.options.cellSize, 12);
    EXPECT_EQ(call.options.lineSpacing, 6);
    EXPECT_EQ(call.options.dotSize, 9);
    EXPECT_EQ(call.options.spacing, 12);
}

TEST(Worker, GpuPathChoiceAndFallbacks) {
    struct Case {
        const char* name;
        std::set<std::pair<std::string, std::string>> pairs;
        FakeGpu::Answer answer;
        bool initResult;
        ProcessingParams params;
        const char* expectedKind;  // the GPU call made, "" for none
        const char* expectedReply;
    };
    ProcessingParams rd = passthrough();
    rd.category = "creative", rd.algorithm = "reaction-diffusion";
    const std::vector<Case> cases = {
        {"not accelerated", {{"ordered", "bayer-4x4"}}, FakeGpu::Answer::Copy, true, passthrough(), "", "result"},
        {"gpu returns nothing", {{"none", "passthrough"}}, FakeGpu::Answer::Nothing, true, passthrough(), "dither",
         "result"},
        {"gpu fails", {{"none", "passthrough"}}, FakeGpu::Answer::Throw, true, passthrough(), "dither", "error"},
        {"init false", {{"none", "passthrough"}}, FakeGpu::Answer::Copy, false, passthrough(), "", "result"},
        {"reaction-diffusion", {{"creative", "reaction-diffusion"}}, FakeGpu::Answer::Copy, true, rd,
         "reaction-diffusion", "result"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto shared = std::make_shared<FakeGpu::Shared>();
        Replies replies;
        const Image src = test::noise(9, 6, 2);
        {
            ProcessingWorker worker(replies.callback(), fakeGpu(shared, c.pairs, c.answer, c.initResult));
            worker.post(request(src, c.params));
            replies.waitFor(c.initResult ? 2 : 1);
        }
        std::lock_guard lock(shared->mutex);
        ASSERT_EQ(shared->calls.size(), std::string(c.expectedKind).empty() ? 0u : 1u);
        if (!shared->calls.empty()) {
            EXPECT_EQ(shared->calls[0].kind, c.expectedKind);
            if (shared->calls[0].kind == "reaction-diffusion") {
                const GpuDitherOptions& o = shared->calls[0].options;
                EXPECT_FALSE(o.threshold || o.lineScale || o.spread || o.cellSize || o.lineSpacing || o.dotSize ||
                             o.spacing);  // an empty options record
            }
        }
    }
    // Reply types, checked in one place with a worker per case above; here the
    // failure message travels to the reply.
    auto shared = std::make_shared<FakeGpu::Shared>();
    Replies replies;
    ProcessingWorker worker(replies.callback(),
                            fakeGpu(shared, {{"none", "passthrough"}}, FakeGpu::Answer::Throw, true));
    worker.post(request(test::noise(3, 3)));
    const auto list = replies.waitFor(2);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].type, "error");
    EXPECT_EQ(list[1].error, "GPU pass exploded");
}

// A request with a custom dither runs it in place of the params' algorithm,
// with their palette, colour matching and linear light: neither the GPU
// (which would take the algorithm) nor the processor is asked. The
// Floyd-Steinberg matrix gives what the built-in Floyd-Steinberg gives with
// the same matching; a broken map is answered with an error.
TEST(Worker, CustomDitherRunsInPlaceOfTheAlgorithm) {
    ProcessingParams params;
    params.category = "error-diffusion";
    params.algorithm = "floyd-steinberg";
    params.palette = {{0, 0, 0}, {255, 255, 255}, {200, 40, 40}, {40, 160, 220}, {250, 220, 60}};
    params.match = ColourMatch::Oklab;
    params.linear = true;
    const Image src = test::noise(17, 11, 5);
    auto shared = std::make_shared<FakeGpu::Shared>();
    ProcessingWorker::Backends backends = fakeGpu(shared, {{"error-diffusion", "floyd-steinberg"}});
    backends.processor = [](const Image&, const ProcessingParams&) -> Image {
        throw std::runtime_error("the processor was asked");
    };
    Replies replies;
    ProcessingWorker worker(replies.callback(), backends);
    WorkerRequest matrix = request(src, params);
    matrix.custom = CustomMatrixRecord{{{0, 0, 7}, {3, 5, 1}}, 1, 0, 16};
    worker.post(std::move(matrix));
    WorkerRequest broken = request(src, params);
    broken.custom = ThresholdMapRecord{{0, 1}, {2}};
    worker.post(std::move(broken));
    const auto list = replies.waitFor(3);  // gpu-status, then the two answers
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[1].type, "result") << list[1].error;
    EXPECT_EQ(list[1].data, DitherEngine().process(src, params));
    EXPECT_EQ(list[2].type, "error");
    EXPECT_NE(list[2].error.find("square"), std::string::npos) << list[2].error;
    std::lock_guard lock(shared->mutex);
    EXPECT_TRUE(shared->calls.empty());
}

// The command line's session: the GPU is made and set up only when a request
// asks for an algorithm the registry gives a GPU version, once, and a GPU
// that cannot be set up is logged once and never tried again.
TEST(GpuSession, SetsTheGpuUpOnFirstNeedOnly) {
    for (const bool initResult : {true, false}) {
        SCOPED_TRACE(initResult ? "GPU comes up" : "GPU does not come up");
        LogCapture log;
        auto shared = std::make_shared<FakeGpu::Shared>();
        int made = 0;
        GpuSession session([&] {
            ++made;
            return std::make_unique<FakeGpu>(shared, initResult, std::set<std::pair<std::string, std::string>>{
                                                                     {"ordered", "bayer-4x4"}},
                                             FakeGpu::Answer::Copy);
        });
        const Image source = test::noise(6, 5);
        EXPECT_FALSE(session.tryProcess(source, passthrough()));  // no GPU version: nothing is set up
        ProcessingParams oklab = passthrough();
        oklab.category = "ordered", oklab.algorithm = "bayer-4x4", oklab.match = ColourMatch::Oklab;
        EXPECT_FALSE(session.tryProcess(source, oklab));  // the shaders match in sRGB only
        EXPECT_EQ(made, 0);

        ProcessingParams bayer = oklab;
        bayer.match = ColourMatch::Srgb;
        for (int i = 0; i < 2; ++i) EXPECT_EQ(session.tryProcess(source, bayer).has_value(), initResult);
        EXPECT_EQ(made, 1);
        EXPECT_EQ(session.setUp(), initResult);
        EXPECT_EQ(made, 1);
        const auto lines = log.lines();
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& l) { return l.find("GPU dithering disabled") != std::string::npos; }),
                  initResult ? 0 : 1);
        std::lock_guard lock(shared->mutex);
        EXPECT_EQ(shared->calls.size(), initResult ? 2u : 0u);
    }
}

TEST(Worker, GpuFactoryFailureRunsOnProcessor) {
    Replies replies;
    LogCapture log;
    ProcessingWorker::Backends backends;
    backends.gpuFactory = []() -> std::unique_ptr<GpuDither> { throw std::runtime_error("no display"); };
    ProcessingWorker worker(replies.callback(), backends);
    worker.post(request(test::noise(4, 4)));
    const auto list = replies.waitFor(1);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].type, "result");
    EXPECT_TRUE(log.contains("no display"));
}

// Each worker whose GPU cannot be set up says so in the log, not only the first.
TEST(Worker, EveryWorkerThatFallsBackLogsIt) {
    LogCapture log;
    auto shared = std::make_shared<FakeGpu::Shared>();
    for (int i = 0; i < 2; ++i) {
        Replies replies;
        ProcessingWorker worker(replies.callback(),
                                fakeGpu(shared, {{"none", "passthrough"}}, FakeGpu::Answer::Copy, false));
        worker.post(request(test::noise(3, 3)));
        replies.waitFor(1);
    }
    const auto lines = log.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("GPU dithering disabled") != std::string::npos; }),
              2);
}

// A backend that throws WorkerFailure ends the worker: the owner hears it
// once through the failure callback, the request gets no reply and later
// requests are dropped.
TEST(Worker, WorkerFailureIsReportedOutsideTheReplies) {
    Replies replies;
    std::promise<std::string> failed;
    ProcessingWorker::Backends backends;
    std::atomic<int> calls{0};
    backends.processor = [&](const Image& source, const ProcessingParams& p) {
        if (calls++ == 1) throw WorkerFailure("engine state lost");
        return DitherEngine().process(source, p);
    };
    auto worker = std::make_unique<ProcessingWorker>(replies.callback(), backends,
                                                     [&](std::string message) { failed.set_value(message); });
    worker->post(request(test::noise(4, 4)));
    worker->post(request(test::noise(5, 5)));  // fails the worker
    worker->post(request(test::noise(6, 6)));  // dropped
    auto message = failed.get_future();
    ASSERT_EQ(message.wait_for(kReplyTimeout), std::future_status::ready);
    EXPECT_EQ(message.get(), "engine state lost");
    worker->post(request(test::noise(7, 7)));  // dropped
    worker.reset();                            // its thread has ended: nothing more can run
    EXPECT_EQ(calls.load(), 2);
    const auto list = replies.waitFor(1);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].type, "result");
}

TEST(Worker, ReplyHandlerFailureDoesNotStopTheWorker) {
    LogCapture log;
    Replies replies;
    auto collect = replies.callback();
    std::atomic<int> calls{0};
    ProcessingWorker worker([&](WorkerReply r) {
        if (calls++ == 0) throw std::runtime_error("handler broke");
        collect(std::move(r));
    });
    worker.post(request(test::noise(2, 2)));
    worker.post(request(test::noise(3, 3)));
    const auto list = replies.waitFor(1);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].data, test::noise(3, 3));
    EXPECT_TRUE(log.contains("handler broke"));
}

// Sets a promise when destroyed: tied into a reply callback, it tells when the
// worker has let go of that callback.
struct ReleaseSignal {
    std::promise<void> released;
    ~ReleaseSignal() { released.set_value(); }
};

TEST(Worker, EndingWhileBusyDropsQueuedRequestsWithoutReplies) {
    Replies replies;
    // The worker keeps the only reference to the callback, and with it to the
    // signal, so the signal fires exactly when ending releases the callback;
    // from then on no reply can be delivered.
    auto signal = std::make_shared<ReleaseSignal>();
    std::future<void> callbackReleased = signal->released.get_future();
    auto onReply = [collect = replies.callback(), signal = std::move(signal)](WorkerReply r) {
        collect(std::move(r));
    };

    std::atomic<int> started{0};
    std::atomic<bool> releaseSeen{false};
    std::promise<void> busy;
    ProcessingWorker::Backends backends;
    backends.processor = [&](const Image& source, const ProcessingParams& p) {
        if (started++ == 0) {
            busy.set_value();
            // Stay busy until the owner's destructor has released the
            // callback: the result below then has nowhere to go.
            releaseSeen = callbackReleased.wait_for(kReplyTimeout) == std::future_status::ready;
        }
        return DitherEngine().process(source, p);
    };
    auto worker = std::make_unique<ProcessingWorker>(std::move(onReply), backends);
    for (int i = 0; i < 5; ++i) worker->post(request(test::noise(32, 32, i)));
    ASSERT_EQ(busy.get_future().wait_for(kReplyTimeout), std::future_status::ready);
    worker.reset();  // returns once the running request comes back
    EXPECT_TRUE(releaseSeen) << "ending did not release the reply callback while a request was running";
    EXPECT_EQ(started.load(), 1);
    EXPECT_EQ(replies.count(), 0u);

    // An idle worker ends at once, also right after it was created.
    ProcessingWorker idle(replies.callback());
}

}  // namespace
}  // namespace halvex
