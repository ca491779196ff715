/*
 * Starts the service program as a child process, or adopts the origin of one already running, and
 * lets a benchmark control it over HTTP. The launching constructor blocks until the child prints
 * its listening address, which becomes the origin that the control requests prefix to their paths.
 * An instance made by attach() has no child process, so destroying it leaves the service running.
 */
#pragma once
// The local service for the WebRTC benchmarks (header only).

#include "bench_support.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <csignal>
#include <memory>
#include <sys/prctl.h>

namespace korvel::bench {

// The local service on an ephemeral loopback port, stopped when this goes away.
class DevService
{
public:
    // Uses a service that is already running (started by another benchmark process).
    static std::unique_ptr<DevService> attach(const QString &origin)
    {
        auto service = std::unique_ptr<DevService>(new DevService);
        service->m_origin = origin;
        return service;
    }

    explicit DevService(const QString &program)
    {
        m_process.setProgram(program);
        // Port 0 lets the system pick a free port, so the real one is known only from the child's
        // output.
        m_process.setArguments({QStringLiteral("--host"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                                QStringLiteral("0"), QStringLiteral("--data"), m_dir.filePath(QStringLiteral("data"))});
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.setStandardErrorFile(m_dir.filePath(QStringLiteral("stderr.log")));
        // Should the benchmark crash, the service must not live on.
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_process.start();
        const QDeadlineTimer deadline(20000);
        // Waits in 200 ms slices for a whole line, giving up when the child exits or 20 s have
        // passed.
        while (!m_process.canReadLine() && m_process.state() != QProcess::NotRunning && !deadline.hasExpired())
            m_process.waitForReadyRead(200);
        const QByteArray line = m_process.readLine().trimmed();
        const QByteArray marker = "listening on ";
        const auto at = line.indexOf(marker);
        if (at < 0) {
            std::fprintf(stderr, "devservice did not start: %s\n", line.constData());
            std::exit(2);
        }
        m_origin = QString::fromUtf8(line.mid(at + marker.size()).trimmed());
        // Keep its later output from filling the pipe.
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &m_process,
                         [this] { m_process.readAllStandardOutput(); });
    }

    ~DevService()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
    }

    QString origin() const { return m_origin; }
    // 0 for an attached service, as no child was started here.
    qint64 pid() const { return m_process.processId(); }

    // A blocking control request; returns the JSON body (null on failure).
    nlohmann::json control(const QByteArray &method, const QString &path) const
    {
        QNetworkRequest request(QUrl(m_origin + path));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        QNetworkReply *reply = m_network.sendCustomRequest(request, method, QByteArray(method == "POST" ? "{}" : ""));
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(15000, &loop, &QEventLoop::quit);
        // The nested loop ends on the reply or after 15 s; a reply still unfinished then counts as
        // an empty body.
        if (!reply->isFinished())
            loop.exec();
        const QByteArray body = reply->isFinished() ? reply->readAll() : QByteArray();
        reply->abort();
        reply->deleteLater();
        // With exceptions off, an empty or malformed body yields a discarded value, which fails
        // is_object() instead of throwing.
        return nlohmann::json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
    }

    nlohmann::json whipSessions() const
    {
        const auto answer = control("GET", QStringLiteral("/__dev/whip"));
        return answer.is_object() && answer.contains("sessions") ? answer["sessions"] : nlohmann::json::array();
    }

    void reset() const { control("POST", QStringLiteral("/__dev/reset")); }

private:
    DevService() = default;

    // Declared before m_process so that it is destroyed after it: the child keeps its data and log
    // here.
    QTemporaryDir m_dir;
    QProcess m_process;
    // Mutable because sending a request is non-const, while control() is const.
    mutable QNetworkAccessManager m_network;
    QString m_origin;
};

} // namespace korvel::bench
