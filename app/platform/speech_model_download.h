#pragma once

#include "platform/speech_model.h"

#include <QCryptographicHash>
#include <QFile>
#include <QNetworkAccessManager>
#include <QObject>
#include <QNetworkReply>
#include <QPointer>


namespace korvel {

// Brings a speech model into the user cache. It is written to "<file>.part" and hashed as
// it arrives; only a file whose sha1 is the hub's takes the model's name, so the cache
// never holds half a model or a wrong one. A cancelled or failed download leaves nothing.
class SpeechModelDownload : public QObject
{
    Q_OBJECT
public:
    // `base`: where the model files are, "<base><fileName>"; empty for the hub's own
    // address. KORVEL_SPEECH_MODEL_HUB, when set, stands in for the hub (a local copy,
    // a test's server).
    SpeechModelDownload(QString base, QObject *parent);
    explicit SpeechModelDownload(QObject *parent = nullptr)
        : SpeechModelDownload(qEnvironmentVariable("KORVEL_SPEECH_MODEL_HUB"), parent)
    {
    }
    ~SpeechModelDownload() override;

    // Starts over when one is under way.
    void start(const SpeechModelKind &kind);
    // Nothing is reported after it.
    void cancel();
    bool isRunning() const { return m_reply != nullptr; }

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

    QString m_base;
    QNetworkAccessManager m_network;
    QPointer<QNetworkReply> m_reply;
    SpeechModelKind m_kind;
    QFile m_part;
    QCryptographicHash m_hash{QCryptographicHash::Sha1};
    qint64 m_received = 0;
};

} // namespace korvel
