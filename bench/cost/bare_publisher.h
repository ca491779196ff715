#pragma once
// The least GStreamer needs to do the console's audio work: a test tone captured and
// metered, and when live, Opus as the engine encodes it into webrtcbin, offered to a
// WHIP ingest with one POST. With MP3 files, they are decoded and mixed in.

#include <gst/gst.h>

#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

class BarePublisher : public QObject
{
    Q_OBJECT
public:
    struct Options {
        bool silent = false;
        QString whipUrl; // empty: capture and meter only, as when armed and not live
        QStringList mp3Files;
    };
    explicit BarePublisher(Options options);
    ~BarePublisher() override;

    // Starts the pipeline; ready() once the audio flows (live: once connected), failed()
    // with the reason otherwise.
    void start();

signals:
    void ready();
    void failed(QString reason);

private:
    QString description() const;
    void offerWhenGathered();
    void post(const QString &offer);
    void answer(const QByteArray &sdp);
    static gboolean onBus(GstBus *, GstMessage *message, gpointer self);

    Options m_options;
    GstElement *m_pipeline = nullptr;
    GstElement *m_webrtc = nullptr;
    guint m_busWatch = 0;
    QTimer m_poll;
    QNetworkAccessManager m_network;
    double m_lastPeak = 0;
};
