#pragma once

#include "core/clock.h"

#include <QObject>

#include <QCoroSignal>

#include <chrono>
#include <memory>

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
    }
    bool done = false;
    bool arrived = false;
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

} // namespace korvel
