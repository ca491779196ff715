#pragma once

#include "core/clock.h"
#include "engine/gst_util.h"
#include "engine/whip_sessions.h"
#include "engine/link_stats.h"

#include <gst/webrtc/webrtc.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <QCoroTask>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>


namespace korvel {

class ProgramMix;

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
        // Decides when the receiver has been silent too long and when confirmation is
        // overdue; what is measured (when audio was last heard) keeps to `Steady`.
        std::shared_ptr<Clock> clock = Clock::steady();
    };

    using Steady = std::chrono::steady_clock;

    WhipPublisher(ProgramMix &mix, Options options);
    ~WhipPublisher() override;

    // Makes the offer unless it is made, then waits for its candidates until `iceLimit`
    // after the connection was made (when gathering began), and not longer.
    QCoro::Task<> prepare(std::chrono::milliseconds iceLimit);
    // The whole WHIP exchange: the offer and its candidates (`prepare`), the POST to
    // `whipUrl`, the answer, and then the proof that listeners can hear us: ICE and DTLS up and a
    // receiver report that our audio arrives, within `confirmLimit` of the answer.
    // Throws WhipRefused, WhipUnreachable, WhipNoAudio or another failure; the session a
    // failed publish opened is deleted. Stopped (closed) meanwhile, it throws too.
    QCoro::Task<> publish(QUrl whipUrl, std::shared_ptr<WhipSessions> sessions, std::chrono::milliseconds iceLimit,
                          std::chrono::milliseconds confirmLimit);
    // Closes the connection and deletes its session at the ingest.
    void release();
    // The ingest's address of our session, once answered.
    const std::optional<QUrl> &resource() const { return m_resource; }

    // When audio most likely last reached the receiver; none before the first report that
    // says it arrives. A report dates the newest packet the receiver had (to the packet);
    // reports come every so often, so a cut falls, on average, half an interval later.
    std::optional<Steady::time_point> lastHeard() const;
    // When audio began to flow on this connection (ICE and DTLS up).
    std::optional<Steady::time_point> flowingSince() const { return m_flowingSince; }

    QString localDescription() const;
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
    // From now on, report linkLost when the link fails or the receiver stops saying that
    // our audio arrives (see `reportSilenceLimit`).
    void watchLink();
    // How long the receiver may go without a report that our audio arrives before the link
    // counts as lost: 5 s, or twice the longest pause between its RTCP packets so far (at
    // most 20 s), for receivers that report seldom; in the options' clock's time.
    std::chrono::milliseconds reportSilenceLimit() const;

signals:
    void iceGatheringComplete();
    void linkLost();
    // The first receiver report that says our audio arrives came, or the connection
    // failed before one could.
    void confirmationSettled();
    // About once a second while the link is up: the receiver's latest report.
    void linkReport(LinkReport report);

private:
    QCoro::Task<QString> createOffer();
    QCoro::Task<> setLocalDescription(QString sdp);
    // Returns once ICE gathering is complete, or after `limit` with what was gathered.
    QCoro::Task<> waitForIce(std::chrono::milliseconds limit);
    QCoro::Task<> setRemoteAnswer(QString sdp);
    void pollReceiverReport();
    QCoro::Task<> setDescription(const char *signal, GstWebRTCSDPType type, QString sdp);
    void onConnectionChanged();
    void checkReports();
    void reportLoss();
    // Written on GStreamer's threads as RTCP arrives, read on the main thread. Shared with
    // the signal handler, which may still run while the connection closes.
    struct ReportClock {
        explicit ReportClock(std::shared_ptr<Clock> c) : clock(std::move(c)) {}
        const std::shared_ptr<Clock> clock;
        std::atomic<int> count{0};
        std::atomic<qint64> lastMs{0};
        std::atomic<qint64> longestGapMs{0};
    };
    static void onPeerReport(GstElement *rtpbin, guint session, guint ssrc, gpointer clock);

    ProgramMix &m_mix;
    GstElement *m_branch = nullptr; // a bin owned by the program pipeline while attached
    GstElement *m_valve = nullptr;
    GstElement *m_webrtc = nullptr;
    GstElement *m_payloader = nullptr;
    GstPad *m_teePad = nullptr;
    gulong m_gatheringHandler = 0;
    gulong m_connectionHandler = 0;
    gulong m_iceHandler = 0;
    quint32 m_ssrc = 0;
    bool m_gatheringAnnounced = false;
    bool m_linkUp = false;
    bool m_watching = false;
    bool m_lossReported = false;
    std::optional<QUrl> m_resource;
    std::shared_ptr<WhipSessions> m_sessions; // where `m_resource` is deleted
    std::shared_ptr<bool> m_open = std::make_shared<bool>(true);
    std::shared_ptr<Clock> m_clock;
    std::optional<Steady::time_point> m_flowingSince;
    std::optional<Steady::time_point> m_lastConfirmed;
    std::optional<quint32> m_confirmedSeq; // the receiver's extended highest sequence number
    std::optional<Steady::time_point> m_lastAdvance; // when that number last grew
    std::optional<Clock::TimePoint> m_lastAdvanceOnClock; // the same, for the loss watch
    std::optional<Steady::duration> m_advanceInterval; // the usual time between two such reports
    QTimer m_reportWatch;
    int m_reportChecks = 0;
    QElapsedTimer m_age;
    GstElement *m_rtpbin = nullptr;
    gulong m_reportHandler = 0;
    std::shared_ptr<ReportClock> m_reports;
};

// Creates, once per process and off the main thread, the DTLS certificate every peer
// connection uses, so that going live does not pay for it.
void prepareDtlsCertificate();

} // namespace korvel
