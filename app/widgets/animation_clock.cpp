/*
 * Drives the joined animations from one shared timer that runs while there are clients. A tick
 * reads the time once and passes it to each client's advance(), dropping those that return false;
 * an EasedMove turns that time into a fraction and hands it to drawAt(). The client list holds
 * plain pointers, so Client's destructor has to leave the clock.
 */
#include "widgets/animation_clock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QList>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <algorithm>

namespace korvel {
namespace {

struct Clock {
    QPointer<QTimer> timer; // owned by the application, so it never outlives it
    QList<AnimationClock::Client *> clients;
    QElapsedTimer elapsed;

    Clock() { elapsed.start(); }

    void tick()
    {
        const qint64 t = elapsed.elapsed();
        // A client may destroy others (or itself leave) while advancing; walk a copy.
        const QList<AnimationClock::Client *> snapshot = clients;
        for (AnimationClock::Client *client : snapshot) {
            // The copy can still hold a client destroyed earlier in this tick; its destructor took
            // it off the live list, so the check comes before the call.
            if (clients.contains(client) && !client->advance(t))
                clients.removeOne(client);
        }
        if (clients.isEmpty() && timer)
            timer->stop();
    }

    void ensureRunning()
    {
        if (!timer) {
            timer = new QTimer(QCoreApplication::instance());
            timer->setInterval(AnimationClock::intervalMs);
            timer->setTimerType(Qt::PreciseTimer);
            QObject::connect(timer, &QTimer::timeout, timer, [this] { tick(); });
        }
        if (!timer->isActive())
            timer->start();
    }
};

Clock &clock()
{
    static Clock instance;
    return instance;
}

} // namespace

AnimationClock::Client::~Client()
{
    AnimationClock::leave(this);
}

void AnimationClock::join(Client *client)
{
    Clock &c = clock();
    if (!c.clients.contains(client))
        c.clients.append(client);
    c.ensureRunning();
}

void AnimationClock::leave(Client *client)
{
    Clock &c = clock();
    c.clients.removeOne(client);
    if (c.clients.isEmpty() && c.timer)
        c.timer->stop();
}

bool AnimationClock::isActive()
{
    const Clock &c = clock();
    return c.timer && c.timer->isActive();
}

EasedMove::EasedMove(QWidget *owner, int durationMs)
    : m_owner(owner)
    , m_durationMs(durationMs)
{
}

void EasedMove::moveToTarget()
{
    if (!m_owner->isVisible()) {
        AnimationClock::leave(this);
        drawAt(1);
        m_owner->update();
        return;
    }
    // On a change of target midway, the start is taken from what is drawn at this moment, so the
    // move goes on from there without a jump.
    startFromDrawn();
    m_start = AnimationClock::now();
    AnimationClock::join(this);
}

bool EasedMove::advance(qint64 now)
{
    // With a duration of 200 ms, 50 ms in gives 0.25; a late tick at 230 ms is clamped to 1, so
    // the last frame lands exactly on the target.
    const qreal t = std::clamp(qreal(now - m_start) / m_durationMs, 0.0, 1.0);
    drawAt(t);
    return t < 1;
}

QColor blendColour(const QColor &from, const QColor &to, qreal t)
{
    const auto ch = [t](float a, float b) { return a + (b - a) * float(t); };
    return QColor::fromRgbF(ch(from.redF(), to.redF()), ch(from.greenF(), to.greenF()), ch(from.blueF(), to.blueF()),
                            ch(from.alphaF(), to.alphaF()));
}

qint64 AnimationClock::now()
{
    return clock().elapsed.elapsed();
}

} // namespace korvel
