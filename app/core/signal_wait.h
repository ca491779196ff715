#pragma once

#include "core/clock.h"

#include <QObject>

#include <QCoroSignal>

#include <chrono>
#include <coroutine>
#include <memory>
#include <utility>

namespace korvel {

// Answers once: the signal came, or the time ran out.
class SignalWaiter : public QObject
{
    Q_OBJECT
public:
    void finish(bool arrived)
    {
        if (done)
            return;
        done = true;
        this->arrived = arrived;
        emit finished();
        if (waiting)
            std::exchange(waiting, {}).resume();
    }
    bool done = false;
    bool arrived = false;
    // A coroutine resumed from finish itself (see waitForSignalFromThread).
    std::coroutine_handle<> waiting;
signals:
    void finished();
};

// Waits for `signal` of `sender` at most `limit` of `clock`'s time; true when it came. QCoro's own
// signal-with-timeout awaiter touches freed memory when the signal fires again later,
// so the wait goes through a one-shot waiter that is deleted only from the event loop.
template <typename Sender, typename Signal>
QCoro::Task<bool> waitForSignal(Sender *sender, Signal signal, std::chrono::milliseconds limit,
                                Clock &clock = *Clock::steady())
{
    std::shared_ptr<SignalWaiter> waiter(new SignalWaiter, [](SignalWaiter *w) { w->deleteLater(); });
    SignalWaiter *raw = waiter.get();
    QObject::connect(sender, signal, raw, [raw] { raw->finish(true); });
    clock.after(limit, raw, [raw] { raw->finish(false); });
    co_await qCoro(raw, &SignalWaiter::finished);
    co_return raw->arrived;
}

// The same for a sender that lives on another thread. Its signal reaches the waiter as a
// queued call, outside the sender's emission, so the wait resumes there and then: a turn of
// the event loop sooner than a signal awaiter, which queues once more (ahead of a first
// paint, say).
template <typename Sender, typename Signal>
QCoro::Task<bool> waitForSignalFromThread(Sender *sender, Signal signal, std::chrono::milliseconds limit,
                                          Clock &clock = *Clock::steady())
{
    std::shared_ptr<SignalWaiter> waiter(new SignalWaiter, [](SignalWaiter *w) { w->deleteLater(); });
    SignalWaiter *raw = waiter.get();
    QObject::connect(sender, signal, raw, [raw] { raw->finish(true); }, Qt::QueuedConnection);
    clock.after(limit, raw, [raw] { raw->finish(false); });
    struct Resumed
    {
        SignalWaiter *waiter;
        bool await_ready() const { return waiter->done; }
        void await_suspend(std::coroutine_handle<> handle) { waiter->waiting = handle; }
        bool await_resume() const { return waiter->arrived; }
    };
    co_return co_await Resumed{raw};
}

} // namespace korvel
