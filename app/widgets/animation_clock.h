#pragma once

#include <QColor>

class QWidget;

namespace korvel {

// The one 16 ms timer that every animating desk widget shares, so twenty meters cost one
// timer and an idle desk costs none: it runs only while some client is still moving.
class AnimationClock
{
public:
    class Client
    {
    public:
        virtual ~Client();
        // Moves the animation to `now` (AnimationClock::now()); false once settled,
        // which takes the client off the clock.
        virtual bool advance(qint64 now) = 0;
    };

    static constexpr int intervalMs = 16;

    // Joining twice is harmless; a client leaves by settling or by being destroyed.
    static void join(Client *client);
    static void leave(Client *client);
    static bool isActive();
    // Milliseconds on a monotonic clock shared by all clients.
    static qint64 now();
};

// A widget's move to a new target over `durationMs` on the shared clock. A widget nobody
// sees lands at once, so a hidden desk keeps the clock idle.
class EasedMove : public AnimationClock::Client
{
public:
    EasedMove(QWidget *owner, int durationMs);
    bool advance(qint64 now) final;

protected:
    // Once the new target is stored: moves there from what is drawn.
    void moveToTarget();
    // What is drawn now becomes where the move starts.
    virtual void startFromDrawn() = 0;
    // Draws the point `t` (0..1) of the way, repainting only what changed.
    virtual void drawAt(qreal t) = 0;

private:
    QWidget *m_owner;
    int m_durationMs;
    qint64 m_start = 0;
};

// The colour a fraction t of the way from `from` to `to`, alpha included.
QColor blendColour(const QColor &from, const QColor &to, qreal t);

} // namespace korvel
