#pragma once

// One WHIP publish inside the ingest: negotiation in whip_session.cpp, what arrives in
// whip_session_media.cpp.

#include "http_types.h"

#include <QObject>
#include <QString>

// GLib headers name struct fields "signals", which Qt defines as a macro.
#pragma push_macro("signals")
#undef signals
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>
#pragma pop_macro("signals")

#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

namespace korvel::dev {

// One publish: a webrtcbin answering the offer and, once media arrives, a decoder
// and a file writer behind it. Lives on the Qt main thread; GStreamer calls in
// from its own threads and either posts its work here or updates atomics.
class WhipSession : public QObject
{
public:
    enum class State { Negotiating, Live, Ending, Ended, Failed };

    WhipSession(QString id, QString stream, QString filePath, QString offerFmtp)
        : m_id(std::move(id))
        , m_stream(std::move(stream))
        , m_filePath(std::move(filePath))
        , m_offerFmtp(std::move(offerFmtp))
    {
    }

    ~WhipSession() override
    {
        answer(Response::message(503, "The publishing session was dropped before it was answered."));
        teardown();
    }

    const QString &id() const { return m_id; }
    const QString &stream() const { return m_stream; }
    bool deleted() const { return m_deleted; }
    QString location() const { return QStringLiteral("/whip/%1/%2").arg(m_stream, m_id); }

    void start(GstSDPMessage *offer, Reply reply);
    // deleted: the publisher asked for it, as opposed to a reset or shutdown.
    void end(bool deleted);
    Json json() const;

private:
    template <typename Work>
    void post(Work &&work)
    {
        QMetaObject::invokeMethod(this, std::forward<Work>(work), Qt::QueuedConnection);
    }

    void prepareIceAgent();
    void createAnswer();
    void setLocalDescription(const std::shared_ptr<GstWebRTCSessionDescription> &answer);
    void answerWhenGathered();
    void answer(const Response &response);
    void fail(const QString &why);
    void finish();
    void teardown();
    bool linkDecoder(GstPad *pad);

    static void onPadAdded(GstElement *, GstPad *pad, gpointer self);
    static void onGatheringState(GObject *, GParamSpec *, gpointer self);
    static void onRemoteSet(GstPromise *promise, gpointer self);
    static void onAnswerCreated(GstPromise *promise, gpointer self);
    static void onLocalSet(GstPromise *promise, gpointer self);
    static GstBusSyncReply onBusMessage(GstBus *, GstMessage *message, gpointer self);
    static GstPadProbeReturn countPackets(GstPad *, GstPadProbeInfo *info, gpointer self);
    static GstPadProbeReturn countDecoded(GstPad *, GstPadProbeInfo *info, gpointer self);
    static GstPadProbeReturn dropBuffers(GstPad *, GstPadProbeInfo *, gpointer) { return GST_PAD_PROBE_DROP; }
    void notePacket(GstBuffer *buffer);
    void noteArrival(GstBuffer *buffer);
    void noteLevels(const GstStructure *levels);
    static void onElementAdded(GstBin *, GstBin *, GstElement *element, gpointer self);
    Json onsetJson() const;

    // The file writer's name, so its end-of-stream can be told from the others.
    static constexpr const char *kFileSinkName = "whip-file";

    const QString m_id;
    const QString m_stream;
    const QString m_filePath;
    const QString m_offerFmtp;

    State m_state = State::Negotiating;
    bool m_deleted = false;
    bool m_localSet = false;
    bool m_gathered = false;
    bool m_gatheringTimedOut = false;
    std::optional<double> m_peakDb;
    Reply m_reply;

    GstElement *m_pipeline = nullptr;
    GstElement *m_webrtc = nullptr;

    // Shared with the streaming thread that links the decoder.
    std::mutex m_mediaMutex;
    bool m_closing = false;
    GstPad *m_mediaPad = nullptr;    // webrtcbin's pad carrying the audio
    GstPad *m_depaySink = nullptr;

    std::atomic<quint64> m_packets{0};
    // Sequence numbers missing between the packets that reached the decoder: each is a
    // splice in the recording. Streaming thread, read atomically.
    std::atomic<quint64> m_lostPackets{0};
    std::optional<guint16> m_lastSeq;
    std::atomic<quint64> m_decodedNs{0};
    std::atomic<int> m_channels{0};
    std::atomic<int> m_rate{0};
    std::atomic<int> m_sampleBytes{0};
    std::atomic<quint32> m_ssrc{0};
    std::atomic<qint64> m_firstDecodedAtMs{0};
    // Monotonic milliseconds (CLOCK_MONOTONIC, as the tests read it) of the first and
    // newest RTP packet off the network.
    std::atomic<qint64> m_firstPacketAtMs{0};
    std::atomic<qint64> m_lastPacketAtMs{0};

    // When each click (a loud sample after 50 ms without one) left the decoder, in
    // CLOCK_MONOTONIC microseconds: a publisher on this machine can tell its latency.
    void noteClicks(GstBuffer *buffer);
    std::vector<qint64> m_clickArrivals; // streaming thread; read under m_clickMutex
    mutable std::mutex m_clickMutex;
    int m_quietFrames = 0;

    // How late each packet arrives against its own media time, relative to the first
    // packet; a publisher that sends stale audio at the start shows it here.
    struct Lag {
        double mediaSeconds;
        double lagMs;
    };
    mutable std::mutex m_lagMutex;
    guint64 m_extTimestamp = GST_CLOCK_TIME_NONE;
    guint64 m_firstTimestamp = 0;
    std::vector<Lag> m_lags;
    // Per second since the first packet, the longest wait for a packet that arrived in it:
    // a sender that holds its audio back for a moment shows it here, even when the jitter
    // buffer and the recording hide it. Under m_lagMutex.
    double m_previousArrivalMs = 0;
    std::vector<double> m_gapsBySecond;
};

} // namespace korvel::dev
