#pragma once

#include "http_types.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace korvel::dev {

class WhipSession;

// Receives WHIP publishes with GStreamer's webrtcbin: each accepted offer becomes a
// session that decodes the audio it receives, keeps it as an Ogg file and counts
// what arrived, so tests can check what a publisher really sent.
class WhipIngest : public QObject
{
public:
    explicit WhipIngest(QString dataDir, QObject *parent = nullptr);
    ~WhipIngest() override;

    // Answers through reply once the answer carries its ICE candidates; until then
    // the event loop goes on serving other requests.
    void publish(const QString &stream, const QByteArray &offer, Reply reply);
    // Ends the session and finalises its file; false when that stream has no such
    // open session.
    bool remove(const QString &stream, const QString &id);
    bool exists(const QString &stream, const QString &id) const;
    // Stops the session's receiver; the resource stays, so a later DELETE still counts.
    void abandon(const QString &stream, const QString &id);
    // Ends every session and forgets them.
    void clear();
    // Every session, in creation order, with its figures.
    Json sessionsJson() const;

    // The Opus format parameters ("minptime=...") of an offer's first Opus payload
    // type; empty when it names none.
    static QString opusFormatParameters(const QByteArray &sdp);

private:
    void whenReady(std::function<void()> then);
    WhipSession *find(const QString &stream, const QString &id) const;

    QString m_dataDir;
    std::vector<std::unique_ptr<WhipSession>> m_sessions;
    quint64 m_generation = 0;   // counts resets, so offers queued before one are turned away

    // GStreamer's first start builds its plugin registry, which takes a while in a
    // fresh home folder; it runs aside and the first offers wait for it.
    enum class Setup { NotStarted, Running, Ready, Failed };
    Setup m_setup = Setup::NotStarted;
    QString m_setupError;
    std::thread m_setupThread;
    std::vector<std::function<void()>> m_waiting;
};

} // namespace korvel::dev
