#pragma once

#include "media/speech_model.h"

#include <QCryptographicHash>
#include <QFile>
#include <QNetworkAccessManager>
#include <QObject>
#include <QNetworkReply>
#include <QPointer>

#include <optional>


namespace korvel {

// Brings a speech model into the user cache. It is written to "<file>.part" and hashed as
// it arrives; only a file whose sha1 is the hub's takes the model's name, so the cache
// never holds half a model or a wrong one. A cancelled or failed download leaves nothing.
// The console's is one for the process (`shared`): it goes on while the operator works
// in another workspace, and the scripture board finds it under way when it comes back.
class SpeechModelDownload : public QObject
{
    Q_OBJECT
public:
    // `base`: where the model files are, "<base><fileName>". Without one, the hub's own
    // address, unless KORVEL_SPEECH_MODEL_HUB (read at each start) names a base that
    // stands in for it: a local copy, a test's server.
    explicit SpeechModelDownload(std::optional<QString> base = std::nullopt, QObject *parent = nullptr);
    ~SpeechModelDownload() override;

    // The process's, made on first use and owned by the application.
    static SpeechModelDownload &shared();

    // Starts over when one is under way.
    void start(const SpeechModelKind &kind);
    // Nothing is reported after it.
    void cancel();
    bool isRunning() const { return m_reply != nullptr; }
    qint64 received() const { return m_received; }
    qint64 total() const { return m_total; }

signals:
    // `total`: what the server announced, else what the hub lists.
    void progress(qint64 received, qint64 total);
    void finished(const QString &file);
    void failed(const QString &operatorText);

private:
    void take();
    void finish();
    void fail(const QString &operatorText);
    void discard();

    std::optional<QString> m_base;
    QNetworkAccessManager m_network;
    QPointer<QNetworkReply> m_reply;
    SpeechModelKind m_kind;
    QFile m_part;
    QCryptographicHash m_hash{QCryptographicHash::Sha1};
    qint64 m_received = 0;
    qint64 m_total = 0;
};

} // namespace korvel
