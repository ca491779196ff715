#pragma once

#include <QColor>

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

// The colour a fraction t of the way from `from` to `to`, alpha included.
QColor blendColour(const QColor &from, const QColor &to, qreal t);

} // namespace korvel
