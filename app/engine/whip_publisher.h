#pragma once

#include "engine/gst_util.h"

#include <gst/webrtc/webrtc.h>

#include <QObject>
#include <QString>
#include <QElapsedTimer>
#include <QTimer>

#include <QCoroTask>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

namespace korvel {

class ProgramMix;

// The WHIP address answered the offer with a client error (4xx): the address itself is
// refused, and asking the service for a new one may help where trying again would not.
class WhipRefused : public std::runtime_error
{
public:
    explicit WhipRefused(int status)
        : std::runtime_error("WHIP failed (" + std::to_string(status) + ")")
        , status(status)
    {
    }
    const int status;
};

// One send-only WebRTC peer connection fed by the program mix: a branch
// valve → leaky queue → audioconvert → opusenc → rtpopuspay → webrtcbin hung off the
// program tee.
// Nothing in the branch can hold up the tee: audio is dropped (not queued) until the
// connection is up, and whatever stalls later only overflows the queue.
class WhipPublisher : public QObject
{
    Q_OBJECT
public:
    struct Options {
        QString stunUrl;          // "stun:host:port"; empty for none
        bool loopbackIce = false; // offer 127.0.0.1 as a host candidate (tests only)
    };

    WhipPublisher(ProgramMix &mix, Options options);
    ~WhipPublisher() override;

    QCoro::Task<QString> createOffer();
    QCoro::Task<> setLocalDescription(QString sdp);
    // Returns once ICE gathering is complete, or after `limit` with what was gathered.
    QCoro::Task<> waitForIce(std::chrono::milliseconds limit);
    QString localDescription() const;
    QCoro::Task<> setRemoteAnswer(QString sdp);
    // Detaches the branch from the program and shuts the connection down.
    void close();

    GstElement *webrtc() const { return m_webrtc; }
    QString iceGatheringState() const;
    // Time since the connection was made (and began gathering).
    std::chrono::milliseconds age() const { return std::chrono::milliseconds(m_age.elapsed()); }
    // The SSRC announced in the offer and carried by every packet.
    quint32 ssrc() const { return m_ssrc; }
    // True while ICE and DTLS are both up.
    bool linkUp() const { return m_linkUp; }
    // From now on, report linkLost when the link is not up within `limit`, fails later,
    // or the peer's RTCP reports stop (see `reportSilenceLimit`).
    void watchLink(std::chrono::milliseconds limit);
    // How long the peer may send no RTCP before the link counts as lost: 5 s, or twice the
    // longest pause between its reports so far (at most 20 s), for peers that report
    // seldom. Zero until
    // the peer has reported twice: a peer that never reports is judged by ICE and DTLS alone.
    std::chrono::milliseconds reportSilenceLimit() const;

signals:
    void iceGatheringComplete();
    void linkLost(bool wasUp);

private:
    QCoro::Task<> setDescription(const char *signal, GstWebRTCSDPType type, QString sdp);
    void onConnectionChanged();
    void checkReports();
    void reportLoss();
    // Written on GStreamer's threads as RTCP arrives, read on the main thread. Shared with
    // the signal handler, which may still run while the connection closes.
    struct ReportClock {
        std::atomic<int> count{0};
        std::atomic<qint64> lastMs{0};
        std::atomic<qint64> longestGapMs{0};
    };
    static void onPeerReport(GstElement *rtpbin, guint session, guint ssrc, gpointer clock);

    ProgramMix &m_mix;
    GstElement *m_branch = nullptr; // a bin owned by the program pipeline while attached
    GstElement *m_valve = nullptr;
    GstElement *m_webrtc = nullptr;
    GstPad *m_teePad = nullptr;
    gulong m_gatheringHandler = 0;
    gulong m_connectionHandler = 0;
    gulong m_iceHandler = 0;
    quint32 m_ssrc = 0;
    bool m_gatheringAnnounced = false;
    bool m_linkUp = false;
    bool m_everUp = false;
    bool m_watching = false;
    bool m_lossReported = false;
    QTimer m_linkDeadline;
    QTimer m_reportWatch;
    QElapsedTimer m_age;
    GstElement *m_rtpbin = nullptr;
    gulong m_reportHandler = 0;
    std::shared_ptr<ReportClock> m_reports = std::make_shared<ReportClock>();
};

// Creates, once per process and off the main thread, the DTLS certificate every peer
// connection uses, so that going live does not pay for it.
void prepareDtlsCertificate();

} // namespace korvel
