/*
 * Runs a pulseaudio child process for as long as the object lives. The constructor blocks until
 * the server's socket appears under XDG_RUNTIME_DIR, so that variable must name the private folder
 * beforehand. A server that does not come up throws nothing: isRunning() stays false.
 */
#include "pulse_server.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QThread>

namespace korvel::test {

PulseServer::PulseServer()
{
    const QString socket = qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/pulse/native");
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.setStandardOutputFile(QProcess::nullDevice());
    // With -n and an empty -F script, the modules named here are the ones loaded. The sink comes
    // first because the source takes its monitor as master.
    m_process.start(QStringLiteral("pulseaudio"),
                    {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                     QStringLiteral("--use-pid-file=no"), QStringLiteral("--disable-shm"), QStringLiteral("--log-level=error"),
                     QStringLiteral("-F"), QStringLiteral("/dev/null"),
                     QStringLiteral("--load=module-native-protocol-unix"),
                     QStringLiteral("--load=module-null-sink sink_name=%1 sink_properties=device.description=Korvel_Null")
                         .arg(sinkName()),
                     QStringLiteral("--load=module-remap-source source_name=%1 master=%2.monitor "
                                    "source_properties='device.description=\"%3\"'")
                         .arg(micName(), sinkName(), micLabel())});
    if (!m_process.waitForStarted(5000))
        return;
    const QDeadlineTimer deadline(10000);
    // A process that dies early ends the wait at once, with m_ready still false.
    while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
        if (QFileInfo::exists(socket)) {
            m_ready = true;
            QThread::msleep(200); // the modules load after the socket appears
            return;
        }
        QThread::msleep(50);
    }
}

PulseServer::~PulseServer()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(2000);
    }
}

bool PulseServer::isRunning() const
{
    // m_ready stays true after a later crash, so the process state is asked too.
    return m_ready && m_process.state() == QProcess::Running;
}

} // namespace korvel::test
