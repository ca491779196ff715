#pragma once

#include <QObject>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>

namespace korvel {

// Where the publishing session's decisions take their time from: how long the receiver
// has been silent, when the next attempt is due, when an attempt or the whole reconnect
// has run out. The application runs on the steady clock; a test moves its own
// (`SteppedClock`) and so never waits for a time limit. Figures that are measured, not
// decided (an outage's length), keep to the steady clock.
class Clock
{
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;
    // Safe from any thread.
    virtual TimePoint now() const = 0;
    // Calls `fn` on `context`'s thread once `wait` of this clock's time has passed; not
    // when `context` is gone by then.
    virtual void after(std::chrono::milliseconds wait, QObject *context, std::function<void()> fn) = 0;

    QCoro::Task<> sleep(std::chrono::milliseconds wait);

    // Shared: a clock must outlive what is waiting on it (the WHIP sessions outlive the engine).
    static const std::shared_ptr<Clock> &steady();
};

} // namespace korvel
