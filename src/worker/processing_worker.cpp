// The processing worker's thread: start-up, the request loop, shutdown.
#include "worker/processing_worker.h"

#include <exception>
#include <optional>

#include "common/log.h"
#include "engine/engine.h"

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
    // The GPU is set up at once, so that "gpu-status" comes before any reply;
    // the module is made whatever the mode, so that mode off is logged too.
    GpuSession gpu(backends.gpuFactory ? std::move(backends.gpuFactory) : GpuSession::Factory(createGpuDither));
    try {
        if (gpu.setUp()) reply({std::string(kGpuStatusReply), {}, {}, true});
    } catch (const WorkerFailure&) {
        throw;
    } catch (const std::exception& e) {  // the factory failed: the processor alone
        logLine(std::string("GPU dithering disabled: ") + e.what());
    } catch (...) {
        logLine("GPU dithering disabled");
    }

    const Processor processor = backends.processor ? std::move(backends.processor)
                                                   : Processor([](const Image& source, const ProcessingParams& p) {
                                                         return DitherEngine().process(source, p);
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
        reply(serve(gpu, processor, request));
    }
}

WorkerReply ProcessingWorker::serve(GpuSession& gpu, const Processor& processor, WorkerRequest& request) {
    try {
        const Image source = std::move(request.imageData);  // the moved bytes, no copy
        checkSource(source);
        const ProcessingParams& params = request.params;
        std::optional<Image> result;
        if (request.custom)
            result = applyCustomDither(source, params.palette, *request.custom, {params.match, params.linear});
        else
            result = gpu.tryProcess(source, params);
        if (!result) result = processor(source, params);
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
