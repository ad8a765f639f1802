// The processing worker: runs the pipeline on a background thread with its
// own GPU session, fed by a request queue and answering through a reply
// callback. Free of Qt: the window posts the replies it receives into its own
// event loop.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "engine/image.h"
#include "engine/options.h"
#include "engine/custom_dither.h"
#include "gpu/gpu_session.h"

namespace halvex {

inline constexpr std::string_view kProcessRequest = "process";
inline constexpr std::string_view kResultReply = "result";
inline constexpr std::string_view kErrorReply = "error";
inline constexpr std::string_view kGpuStatusReply = "gpu-status";

// A request. Only type "process" is served; any other type gets no reply.
struct WorkerRequest {
    std::string type{kProcessRequest};
    Image imageData;          // the source; its bytes are moved to the worker
    ProcessingParams params;  // palette included
    // A user-made dither run in place of the params' algorithm (with their
    // palette, colour matching and linear light; see applyCustomDither).
    std::optional<CustomDither> custom = std::nullopt;
};

// A reply: "result" (data: the result, moved out, of the source's size),
// "error" (error: the failure's message) or "gpu-status" (available: true;
// sent once at start-up, only when the GPU path came up).
struct WorkerReply {
    std::string type;
    Image data;
    std::string error;
    bool available = false;
};

// Thrown by a backend (the GPU module or the processor) when the worker itself
// can no longer serve requests, not merely the request at hand: the worker
// stops and reports the failure to its owner instead of answering "error".
class WorkerFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ProcessingWorker {
public:
    // Receives every reply, on the worker's thread, one at a time. It must not
    // block on the owner's thread and must not destroy the worker.
    using ReplyCallback = std::function<void(WorkerReply)>;
    // Receives the message of a failure outside the requests' replies (the
    // worker could not start serving, or a backend threw WorkerFailure), on
    // the worker's thread, once; the worker then serves nothing more and
    // every later post is dropped. The request being served gets no reply.
    using FailureCallback = std::function<void(std::string message)>;
    using GpuFactory = GpuSession::Factory;
    // The processor pipeline; DitherEngine::process unless replaced (tests).
    using Processor = std::function<Image(const Image& source, const ProcessingParams&)>;

    struct Backends {
        GpuFactory gpuFactory;  // empty: createGpuDither
        Processor processor;    // empty: DitherEngine::process
    };

    // Starts the thread, which sets up its GPU session (replying "gpu-status"
    // when the GPU is usable) before it serves requests.
    // Throws std::system_error when no thread can be started. Without a
    // failure callback a failure is written to the diagnostic log.
    explicit ProcessingWorker(ReplyCallback onReply, Backends backends = {}, FailureCallback onFailure = {});

    // Ends the worker: queued requests are dropped and no reply follows, not
    // even for the request in progress. A running request cannot be
    // interrupted inside the engine, so this returns once it comes back (the
    // wait is bounded by that one request; nothing queued behind it runs).
    ~ProcessingWorker();

    ProcessingWorker(const ProcessingWorker&) = delete;
    ProcessingWorker& operator=(const ProcessingWorker&) = delete;

    // Queues a request; safe from any thread. The pixel bytes are moved, not
    // copied. Requests are served one at a time in arrival order.
    void post(WorkerRequest request);

private:
    void run(Backends backends);
    void serveUntilStopped(Backends backends);
    void reply(WorkerReply message);
    void fail(const std::string& message);
    WorkerReply serve(GpuSession& gpu, const Processor& processor, WorkerRequest& request);

    std::mutex queueMutex_;
    std::condition_variable wake_;
    std::deque<WorkerRequest> queue_;
    bool stopping_ = false;

    // Held while a callback runs, so that once the destructor has cleared
    // them no reply or failure can be delivered.
    std::mutex replyMutex_;
    ReplyCallback onReply_;
    FailureCallback onFailure_;

    std::thread thread_;
};

}  // namespace halvex
