#pragma once

#include <QProcess>
#include <QString>

namespace korvel::test {

// A private PulseAudio server for one test process: a null sink "korvel_null" and a
// source "korvel_mic" remapped from its monitor, so that whatever plays into the sink
// is heard by the "microphone". No audio hardware is needed.
class PulseServer
{
public:
    PulseServer();
    ~PulseServer();
    bool isRunning() const;
    static QString micName() { return QStringLiteral("korvel_mic"); }
    static QString micLabel() { return QStringLiteral("Korvel Test Mic"); }
    static QString sinkName() { return QStringLiteral("korvel_null"); }

private:
    QProcess m_process;
    bool m_ready = false;
};

} // namespace korvel::test
