/*
 * Supplies the shared steady clock, and a coroutine sleep built on after(), so that it follows the
 * time of whichever clock it is called on.
 */
#include "core/clock.h"

#include "core/signal_wait.h"

#include <QTimer>

#include <QCoroSignal>

#include <memory>

namespace korvel {

namespace {

class SteadyClock final : public Clock
{
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
    void after(std::chrono::milliseconds wait, QObject *context, std::function<void()> fn) override
    {
        QTimer::singleShot(wait, context, std::move(fn));
    }
};

} // namespace

QCoro::Task<> Clock::sleep(std::chrono::milliseconds wait)
{
    // Deleted from the event loop, because the coroutine may resume and drop the waiter while
    // finish() is still running.
    std::shared_ptr<SignalWaiter> waiter(new SignalWaiter, [](SignalWaiter *w) { w->deleteLater(); });
    SignalWaiter *raw = waiter.get();
    after(wait, raw, [raw] { raw->finish(true); });
    co_await qCoro(raw, &SignalWaiter::finished);
}

const std::shared_ptr<Clock> &Clock::steady()
{
    static const std::shared_ptr<Clock> clock = std::make_shared<SteadyClock>();
    return clock;
}

} // namespace korvel
