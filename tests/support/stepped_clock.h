#pragma once

#include "core/clock.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTest>

#include <atomic>
#include <functional>
#include <list>

namespace korvel::test {

// A clock that stands still until the test moves it: a time limit passes when the test
// says so, not when the machine gets round to it.
class SteppedClock final : public Clock
{
public:
    TimePoint now() const override { return TimePoint(std::chrono::nanoseconds(m_now.load())); }

    void after(std::chrono::milliseconds wait, QObject *context, std::function<void()> fn) override
    {
        // Nothing to wait for: as a zero timer, from the event loop.
        if (wait.count() <= 0)
            QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
        else
            m_due.push_back({now() + wait, QPointer<QObject>(context), std::move(fn)});
    }

    // Moves the clock on by `by` (not back); what falls due in that time runs at its own moment, in
    // order, including what those calls arrange on the way.
    void advance(std::chrono::milliseconds by)
    {
        const TimePoint until = now() + std::max(by, std::chrono::milliseconds(0));
        for (;;) {
            auto next = m_due.end();
            for (auto it = m_due.begin(); it != m_due.end(); ++it) {
                if (it->at <= until && (next == m_due.end() || it->at < next->at))
                    next = it;
            }
            if (next == m_due.end())
                break;
            const Due due = std::move(*next);
            m_due.erase(next);
            set(std::max(now(), due.at));
            if (due.context)
                due.fn();
        }
        set(until);
    }

    // Moves the clock on in `step`s, letting the real work between them run, until
    // `done` or `most` has passed on it; answers `done()`.
    bool advanceUntil(const std::function<bool()> &done, std::chrono::milliseconds step,
                      std::chrono::milliseconds most)
    {
        for (std::chrono::milliseconds moved(0); !done() && moved < most; moved += step) {
            advance(step);
            QTest::qWait(20);
        }
        return done();
    }

private:
    struct Due {
        TimePoint at;
        QPointer<QObject> context;
        std::function<void()> fn;
    };
    void set(TimePoint t) { m_now.store(t.time_since_epoch().count()); }

    std::atomic<std::chrono::nanoseconds::rep> m_now{std::chrono::hours(1) / std::chrono::nanoseconds(1)};
    std::list<Due> m_due;
};

} // namespace korvel::test
