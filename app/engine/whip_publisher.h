#pragma once

#include "engine/gst_util.h"

#include <gst/webrtc/webrtc.h>

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <memory>

namespace korvel {

class MicChain;

// One send-only WebRTC peer connection fed by the mic chain: a branch
// queue → opusenc → rtpopuspay → webrtcbin hung off the chain's tee.
class WhipPublisher : public QObject
{
    Q_OBJECT
public:
    struct Options {
        QString stunUrl;          // "stun:host:port"; empty for none
        bool loopbackIce = false; // offer 127.0.0.1 as a host candidate (tests only)
    };

    WhipPublisher(MicChain &chain, Options options);
    ~WhipPublisher() override;

    QCoro::Task<QString> createOffer();
    QCoro::Task<> setLocalDescription(QString sdp);
    // Returns once ICE gathering is complete, or after `limit` with what was gathered.
    QCoro::Task<> waitForIce(std::chrono::milliseconds limit);
    QString localDescription() const;
    QCoro::Task<> setRemoteAnswer(QString sdp);
    // Detaches the branch from the capture and shuts the connection down.
    void close();

    GstElement *webrtc() const { return m_webrtc; }
    QString iceGatheringState() const;

signals:
    void iceGatheringComplete();

private:
    QCoro::Task<> setDescription(const char *signal, GstWebRTCSDPType type, QString sdp);

    MicChain &m_chain;
    GstElement *m_branch = nullptr; // a bin owned by the capture pipeline while attached
    GstElement *m_webrtc = nullptr;
    GstPad *m_teePad = nullptr;
    gulong m_gatheringHandler = 0;
};

// Creates, once per process and off the main thread, the DTLS certificate every peer
// connection uses, so that going live does not pay for it.
void prepareDtlsCertificate();

} // namespace korvel
