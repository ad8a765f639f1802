// Hands work from any thread to an object on the window's thread for as long
// as that object lives: background reads and renders keep a Mailbox and post
// their results through it; once the object closes it (in its destructor),
// posts are dropped instead of reaching a destroyed object.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <memory>
#include <mutex>
#include <utility>

namespace halvex {

class Mailbox {
public:
    explicit Mailbox(QObject* receiver) : receiver_(receiver) {}

    // Runs `work` on the receiver's thread unless the mailbox is closed by then.
    template <class Work>
    void post(Work&& work) {
        std::lock_guard lock(mutex_);
        if (!receiver_) return;
        // Qt drops a queued call whose receiver is deleted before it runs.
        QMetaObject::invokeMethod(receiver_, std::forward<Work>(work), Qt::QueuedConnection);
    }

    // No post reaches the receiver after this returns.
    void close() {
        std::lock_guard lock(mutex_);
        receiver_ = nullptr;
    }

private:
    std::mutex mutex_;
    QObject* receiver_;
};

}  // namespace halvex
