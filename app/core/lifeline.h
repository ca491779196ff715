#pragma once

#include <QObject>
#include <QPointer>

#include <QCoroTask>

#include <coroutine>
#include <exception>
#include <utility>

namespace korvel {

// How an operation ends when what it works for went away during one of its waits (the
// operator signed out, the window closed, the board was left). Deliberately not a
// std::exception: no failure handler takes it for an error to show, and it passes every
// `catch (const std::exception &)` on its way out.
struct Discarded {
};

// An operation's hold on the object it works for. Every wait of the operation goes
// through it, so the operation goes on only while its owner exists:
//
//     const Lifeline life(this);
//     const StreamChange answer = co_await life(api().pauseStream(uuid));
//     co_await life(mixer.stopPublish());     // not reached once the console is gone
//
// A failure of the awaited task comes through unchanged while the owner exists; once
// the owner is gone, the operation ends with Discarded instead, touching nothing.
// Operations therefore catch `const std::exception &`, never `...`.
class Lifeline
{
public:
    explicit Lifeline(const QObject *owner)
        : m_owner(owner)
    {
    }

    bool alive() const { return !m_owner.isNull(); }
    // For the step after a wait that did not go through this lifeline.
    void check() const
    {
        if (!alive())
            throw Discarded{};
    }

    template <typename T>
    class Wait
    {
    public:
        Wait(QCoro::Task<T> &&task, const Lifeline &life)
            : m_task(std::move(task))
            , m_awaiter(std::move(m_task).operator co_await())
            , m_life(life)
        {
        }
        bool await_ready() { return m_awaiter.await_ready(); }
        auto await_suspend(std::coroutine_handle<> waiting) { return m_awaiter.await_suspend(waiting); }
        T await_resume()
        {
            if constexpr (std::is_void_v<T>) {
                resumeInner();
                m_life.check();
            } else {
                T value = resumeInner();
                m_life.check();
                return value;
            }
        }

    private:
        T resumeInner()
        {
            try {
                return m_awaiter.await_resume();
            } catch (...) {
                m_life.check(); // the owner's absence outranks the failure it may have caused
                throw;
            }
        }
        QCoro::Task<T> m_task;
        decltype(std::declval<QCoro::Task<T> &&>().operator co_await()) m_awaiter;
        const Lifeline &m_life;
    };

    template <typename T>
    Wait<T> operator()(QCoro::Task<T> &&task) const
    {
        return Wait<T>(std::move(task), *this);
    }

private:
    QPointer<const QObject> m_owner;
};

} // namespace korvel
