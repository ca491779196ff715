#pragma once

#include "console/listener_watch.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <optional>

namespace korvel {

class ConsoleController;
class MixerBridge;

// What the desk and the mixer say now about what listeners hear (the recording apart).
WatchSample watchSample(const MixerBridge &mixer, bool onAir);

// Keeps the console's ListenerWatch fed while the console runs: a sample on every change
// of the mixer and each quarter second (silence changes no meter, so nothing else would
// tell), the link's reports as they come. Its warnings reach the operator as the one
// notice, shown once when a warning comes and taken away when its cause goes.
class ConsoleWatch : public QObject
{
    Q_OBJECT
public:
    explicit ConsoleWatch(ConsoleController &console);

    // Tests run their own clock.
    std::function<ListenerWatch::Clock::time_point()> clock = [] { return ListenerWatch::Clock::now(); };

    const ListenerWatch &state() const { return m_watch; }
    // The ON AIR badge's tooltip: the link in plain words, and what is wrong.
    QString badgeTip() const;
    // "9 h left" beside a running recording's time; empty when unknown.
    QString recordingRoom() const;

    void start();
    void stop();
    // Takes one sample of the console and the mixer now.
    void sample();

private:
    WatchSample take();

    ConsoleController &m_console;
    ListenerWatch m_watch;
    QTimer m_tick;
    int m_linkReports = 0;
    std::optional<QString> m_shown; // the notice this watch put up
    // The recording's disk is asked about once a second, not each sample.
    std::optional<qint64> m_freeBytes;
    ListenerWatch::Clock::time_point m_askedDisk{};
};

} // namespace korvel
