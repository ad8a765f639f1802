// The processing worker's thread: start-up, the request loop, shutdown.
#include "worker/processing_worker.h"

#include <exception>
#include <optional>

#include "common/log.h"
#include "worker/gpu_pipeline.h"

namespace halvex {
namespace {

// The bytes must cover width × height pixels, or every later step would read
// past them.
void checkSource(const Image& source) {
    const bool sizeOk = source.width >= 0 && source.height >= 0;
    if (!sizeOk || source.data.size() != source.pixelCount() * 4)
        throw std::invalid_argument("Processing request: image data holds " + std::to_string(source.data.size()) +
                                    " bytes, expected " + std::to_string(source.width) + " x " +
                                    std::to_string(source.height) + " x 4");
}

}  // namespace

ProcessingWorker::ProcessingWorker(ReplyCallback onReply, Backends backends, FailureCallback onFailure)
    : onReply_(std::move(onReply)), onFailure_(std::move(onFailure)) {
    thread_ = std::thread([this, backends = std::move(backends)]() mutable { run(std::move(backends)); });
}

ProcessingWorker::~ProcessingWorker() {
    std::deque<WorkerRequest> dropped;  // freed here, outside the lock
    {
        std::lock_guard lock(queueMutex_);
        stopping_ = true;
        dropped.swap(queue_);
    }
    wake_.notify_all();
    {
        // Waits for a callback in progress; afterwards none can start.
        std::lock_guard lock(replyMutex_);
        onReply_ = nullptr;
        onFailure_ = nullptr;
    }
    if (thread_.joinable()) thread_.join();
}

void ProcessingWorker::post(WorkerRequest request) {
    {
        std::lock_guard lock(queueMutex_);
        if (stopping_) return;
        queue_.push_back(std::move(request));
    }
    wake_.notify_one();
}

void ProcessingWorker::reply(WorkerReply message) {
    std::lock_guard lock(replyMutex_);
    if (!onReply_) return;
    try {
        onReply_(std::move(message));
    } catch (const std::exception& e) {
        logLine(std::string("Worker reply handler failed: ") + e.what());
    } catch (...) {
        logLine("Worker reply handler failed");
    }
}

// Stops serving and tells the owner; requests still queued are dropped.
void ProcessingWorker::fail(const std::string& message) {
    std::deque<WorkerRequest> dropped;
    {
        std::lock_guard lock(queueMutex_);
        stopping_ = true;
        dropped.swap(queue_);
    }
    std::lock_guard lock(replyMutex_);
    if (onFailure_)
        onFailure_(message);
    else if (onReply_)  // not ended by its owner: nobody else hears of it
        logLine("Worker error: " + message);
}

void ProcessingWorker::run(Backends backends) {
    try {
        serveUntilStopped(std::move(backends));
    } catch (const std::exception& e) {
        fail(e.what());
    } catch (...) {
        fail("the worker stopped");
    }
}

void ProcessingWorker::serveUntilStopped(Backends backends) {
    DitherEngine engine;
    std::unique_ptr<GpuDither> gpu;
    bool gpuAvailable = false;
    try {
        gpu = backends.gpuFactory ? backends.gpuFactory() : createGpuDither();
        gpuAvailable = gpu && gpu->init();
        // Every worker that falls back says so, with the module's reason. The
        // stand-in used when there is no GPU module has nothing to fall back from.
        if (!gpuAvailable && gpu && !dynamic_cast<NullGpu*>(gpu.get())) {
            const std::string reason = gpu->initError();
            logLine("GPU dithering disabled: " + (reason.empty() ? "the GPU could not be set up" : reason) +
                    "; this worker runs on the processor");
        }
    } catch (const WorkerFailure&) {
        throw;
    } catch (const std::exception& e) {
        logLine(std::string("GPU dithering disabled: ") + e.what());
        gpuAvailable = false;
    } catch (...) {
        logLine("GPU dithering disabled");
        gpuAvailable = false;
    }
    if (gpuAvailable) reply({std::string(kGpuStatusReply), {}, {}, true});

    const Processor processor = backends.processor
                                    ? std::move(backends.processor)
                                    : Processor([](DitherEngine& e, const Image& source, const ProcessingParams& p) {
                                          return e.process(source, p);
                                      });
    for (;;) {
        WorkerRequest request;
        {
            std::unique_lock lock(queueMutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            request = std::move(queue_.front());
            queue_.pop_front();
        }
        if (request.type != kProcessRequest) continue;
        reply(serve(engine, gpu.get(), gpuAvailable, processor, request));
    }
}

WorkerReply ProcessingWorker::serve(DitherEngine& engine, GpuDither* gpu, bool gpuAvailable,
                                    const Processor& processor, WorkerRequest& request) {
    try {
        const Image source = std::move(request.imageData);  // the moved bytes, no copy
        checkSource(source);
        const ProcessingParams& params = request.params;
        std::optional<Image> result;
        if (request.custom)
            result = applyCustomDither(engine, source, params.palette, *request.custom, {params.match, params.linear});
        else if (gpuAvailable && gpu->canAccelerate(params.category, params.algorithm))
            result = processOnGpu(*gpu, source, params);
        if (!result) result = processor(engine, source, params);
        return {std::string(kResultReply), std::move(*result), {}, false};
    } catch (const WorkerFailure&) {
        throw;  // the worker, not the request, failed
    } catch (const std::exception& e) {
        return {std::string(kErrorReply), {}, e.what(), false};
    } catch (...) {
        return {std::string(kErrorReply), {}, "Processing failed", false};
    }
}

}  // namespace halvex
