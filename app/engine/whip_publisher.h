#pragma once

#include "engine/gst_util.h"

#include <gst/webrtc/webrtc.h>

#include <QObject>
#include <QString>
#include <QTimer>

#include <QCoroTask>

#include <chrono>
#include <memory>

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
    // The SSRC announced in the offer and carried by every packet.
    quint32 ssrc() const { return m_ssrc; }
    // True while ICE and DTLS are both up.
    bool linkUp() const { return m_linkUp; }
    // From now on, report linkLost when the link is not up within `limit` or fails later.
    void watchLink(std::chrono::milliseconds limit);

signals:
    void iceGatheringComplete();
    void linkLost(bool wasUp);

private:
    QCoro::Task<> setDescription(const char *signal, GstWebRTCSDPType type, QString sdp);
    void onConnectionChanged();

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
};

// Creates, once per process and off the main thread, the DTLS certificate every peer
// connection uses, so that going live does not pay for it.
void prepareDtlsCertificate();

} // namespace korvel
