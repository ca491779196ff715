#include "whip_ingest.h"

#include <QDir>
#include <QRegularExpression>
#include <QTimer>
#include <QUuid>

// GLib headers name struct fields "signals", which Qt defines as a macro.
#pragma push_macro("signals")
#undef signals
#include <gst/gst.h>
#include <gst/rtp/rtp.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>
#include <nice/agent.h>
#pragma pop_macro("signals")

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <optional>
#include <vector>

namespace korvel::dev {

namespace {

// A publisher that never finishes negotiating must not hold its POST forever.
constexpr int kNegotiationTimeoutMs = 10000;
// The answer goes out with whatever candidates exist by then, as publishers do.
constexpr int kGatheringTimeoutMs = 2000;
// Finalising the file is a matter of milliseconds; past this the pipeline is stopped anyway.
constexpr int kFinaliseTimeoutMs = 3000;

const char *const kFileSinkName = "whip-file";

// Arrival lags are kept for the first minute of media; the onset figures need far less.
constexpr size_t kMaxLagSamples = 3000;
// Media from this second on counts as steady when the onset is compared with it.
constexpr double kSteadyFromSeconds = 3.0;
// The longest arrival gap is kept per second for the first hour of a session.
constexpr size_t kMaxGapSeconds = 3600;

void complain(const QString &text)
{
    std::fprintf(stderr, "korvel-devservice: %s\n", qPrintable(text));
}

// Empty when the promise was answered without an error.
QString promiseError(GstPromise *promise)
{
    if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED)
        return QStringLiteral("the request was interrupted");
    const GstStructure *reply = gst_promise_get_reply(promise);
    if (!reply || !gst_structure_has_field(reply, "error"))
        return {};
    GError *error = nullptr;
    gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
    const QString text = error ? QString::fromUtf8(error->message) : QStringLiteral("unknown error");
    g_clear_error(&error);
    return text;
}

double loudestPeak(const GstStructure *levels)
{
    double loudest = -INFINITY;
    const GValue *peaks = gst_structure_get_value(levels, "peak");
    if (!peaks)
        return loudest;
    if (GST_VALUE_HOLDS_ARRAY(peaks)) {
        for (guint i = 0; i < gst_value_array_get_size(peaks); ++i)
            loudest = std::max(loudest, g_value_get_double(gst_value_array_get_value(peaks, i)));
        return loudest;
    }
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (G_VALUE_TYPE(peaks) == g_value_array_get_type()) {
        const auto *list = static_cast<const GValueArray *>(g_value_get_boxed(peaks));
        for (guint i = 0; list && i < list->n_values; ++i)
            loudest = std::max(loudest, g_value_get_double(&list->values[i]));
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
    return loudest;
}

} // namespace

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

    void start(GstSDPMessage *offer, WhipIngest::Reply reply);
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
    static void onElementAdded(GstBin *, GstBin *, GstElement *element, gpointer self);
    Json onsetJson() const;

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
    WhipIngest::Reply m_reply;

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

void WhipSession::start(GstSDPMessage *offer, WhipIngest::Reply reply)
{
    m_reply = std::move(reply);
    m_pipeline = gst_pipeline_new(nullptr);
    m_webrtc = gst_element_factory_make("webrtcbin", nullptr);
    if (!m_webrtc) {
        gst_sdp_message_free(offer);
        fail(QStringLiteral("GStreamer has no webrtcbin"));
        return;
    }
    // Hands the file writer's end-of-stream up as a message of its own; the
    // pipeline as a whole never ends since webrtcbin's sinks stay open.
    g_object_set(m_pipeline, "message-forward", TRUE, nullptr);
    gst_util_set_object_arg(G_OBJECT(m_webrtc), "bundle-policy", "max-bundle");
    gst_bin_add(GST_BIN(m_pipeline), m_webrtc);
    prepareIceAgent();

    g_signal_connect(m_webrtc, "pad-added", G_CALLBACK(onPadAdded), this);
    g_signal_connect(m_pipeline, "deep-element-added", G_CALLBACK(onElementAdded), this);
    g_signal_connect(m_webrtc, "notify::ice-gathering-state", G_CALLBACK(onGatheringState), this);
    GstBus *bus = gst_pipeline_get_bus(GST_PIPELINE(m_pipeline));
    gst_bus_set_sync_handler(bus, onBusMessage, this, nullptr);
    gst_object_unref(bus);

    if (gst_element_set_state(m_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        gst_sdp_message_free(offer);
        fail(QStringLiteral("the receiving pipeline does not start"));
        return;
    }
    GstWebRTCSessionDescription *description = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, offer);
    GstPromise *promise = gst_promise_new_with_change_func(onRemoteSet, this, nullptr);
    g_signal_emit_by_name(m_webrtc, "set-remote-description", description, promise);
    gst_promise_unref(promise);
    gst_webrtc_session_description_free(description);

    QTimer::singleShot(kNegotiationTimeoutMs, this, [this] {
        if (m_state == State::Negotiating)
            fail(QStringLiteral("negotiation did not finish in time"));
    });
}

void WhipSession::prepareIceAgent()
{
    GObject *ice = nullptr;
    g_object_get(m_webrtc, "ice-agent", &ice, nullptr);
    if (!ice)
        return;
    NiceAgent *agent = nullptr;
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent"))
        g_object_get(ice, "agent", &agent, nullptr);
    if (agent) {
        // UPnP probing adds a fixed wait to every gathering and never helps here.
        g_object_set(agent, "upnp", FALSE, nullptr);
        // libnice skips loopback interfaces, which leaves nothing to offer in a
        // network namespace that has only "lo".
        if (qEnvironmentVariableIntValue("KORVEL_ICE_LOOPBACK") == 1) {
            NiceAddress address;
            nice_address_init(&address);
            if (nice_address_set_from_string(&address, "127.0.0.1"))
                nice_agent_add_local_address(agent, &address);
        }
        g_object_unref(agent);
    } else {
        complain(QStringLiteral("WHIP session %1: webrtcbin exposes no ICE agent").arg(m_id));
    }
    g_object_unref(ice);
}

void WhipSession::createAnswer()
{
    if (m_state != State::Negotiating)
        return;
    GstPromise *promise = gst_promise_new_with_change_func(onAnswerCreated, this, nullptr);
    g_signal_emit_by_name(m_webrtc, "create-answer", nullptr, promise);
    gst_promise_unref(promise);
}

void WhipSession::setLocalDescription(const std::shared_ptr<GstWebRTCSessionDescription> &answer)
{
    if (m_state != State::Negotiating)
        return;
    GstPromise *promise = gst_promise_new_with_change_func(onLocalSet, this, nullptr);
    g_signal_emit_by_name(m_webrtc, "set-local-description", answer.get(), promise);
    gst_promise_unref(promise);
}

void WhipSession::answerWhenGathered()
{
    if (m_state != State::Negotiating || !m_localSet)
        return;
    if (!m_gathered) {
        GstWebRTCICEGatheringState gathering = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
        g_object_get(m_webrtc, "ice-gathering-state", &gathering, nullptr);
        m_gathered = gathering == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE;
    }
    if (!m_gathered && !m_gatheringTimedOut)
        return;

    GstWebRTCSessionDescription *local = nullptr;
    g_object_get(m_webrtc, "local-description", &local, nullptr);
    if (!local) {
        fail(QStringLiteral("webrtcbin holds no local description"));
        return;
    }
    gchar *text = gst_sdp_message_as_text(local->sdp);
    Response response = Response::bytes(201, QByteArray(text), "application/sdp");
    g_free(text);
    gst_webrtc_session_description_free(local);
    response.addHeader("Location", location().toUtf8());
    m_state = State::Live;
    answer(response);
}

void WhipSession::answer(const Response &response)
{
    if (auto reply = std::exchange(m_reply, nullptr))
        reply(response);
}

void WhipSession::fail(const QString &why)
{
    if (m_state == State::Ending) {
        finish();
        return;
    }
    if (m_state == State::Ended || m_state == State::Failed)
        return;
    complain(QStringLiteral("WHIP session %1: %2").arg(m_id, why));
    answer(Response::message(500, "The WHIP session failed: " + why.toStdString()));
    m_state = State::Failed;
    teardown();
}

void WhipSession::end(bool deleted)
{
    m_deleted = m_deleted || deleted;
    if (m_state == State::Ending || m_state == State::Ended || m_state == State::Failed)
        return;
    answer(Response::message(503, "The publishing session was ended before it was answered."));
    m_state = State::Ending;

    GstPad *mediaPad = nullptr;
    GstPad *depaySink = nullptr;
    {
        std::lock_guard lock(m_mediaMutex);
        m_closing = true;
        if (m_depaySink) {
            mediaPad = GST_PAD(gst_object_ref(m_mediaPad));
            depaySink = GST_PAD(gst_object_ref(m_depaySink));
        }
    }
    if (!depaySink) {
        finish();
        return;
    }
    // Packets still arriving would meet a finished decoder and stop webrtcbin's
    // jitter buffer with an error; they are dropped before it instead.
    gst_pad_add_probe(mediaPad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                      dropBuffers, nullptr, nullptr);
    // The muxer writes its last page on end-of-stream; the forwarded message
    // from the file writer then finishes the session.
    gst_pad_send_event(depaySink, gst_event_new_eos());
    gst_object_unref(mediaPad);
    gst_object_unref(depaySink);
    QTimer::singleShot(kFinaliseTimeoutMs, this, [this] { finish(); });
}

void WhipSession::finish()
{
    if (m_state == State::Ended || m_state == State::Failed)
        return;
    teardown();
    m_state = State::Ended;
}

void WhipSession::teardown()
{
    if (!m_pipeline)
        return;
    GstBus *bus = gst_pipeline_get_bus(GST_PIPELINE(m_pipeline));
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    if (m_webrtc)
        g_signal_handlers_disconnect_by_data(m_webrtc, this);
    g_signal_handlers_disconnect_by_data(m_pipeline, this);
    {
        std::lock_guard lock(m_mediaMutex);
        m_closing = true;
    }
    // Joins every streaming thread, so no callback runs past this point.
    gst_element_set_state(m_pipeline, GST_STATE_NULL);
    {
        std::lock_guard lock(m_mediaMutex);
        if (m_mediaPad)
            gst_object_unref(std::exchange(m_mediaPad, nullptr));
        if (m_depaySink)
            gst_object_unref(std::exchange(m_depaySink, nullptr));
    }
    gst_object_unref(std::exchange(m_pipeline, nullptr));
    m_webrtc = nullptr;
}

Json WhipSession::json() const
{
    static const char *const names[] = {"negotiating", "live", "ending", "ended", "failed"};
    return Json{
        {"id", toStd(m_id)},
        {"stream", toStd(m_stream)},
        {"offer_fmtp", m_offerFmtp.isEmpty() ? Json(nullptr) : Json(toStd(m_offerFmtp))},
        {"packets", m_packets.load()},
        {"lost_packets", m_lostPackets.load()},
        {"decoded_channels", m_channels.load()},
        {"decoded_rate", m_rate.load()},
        {"decoded_seconds", double(m_decodedNs.load()) / double(GST_SECOND)},
        {"peak_db", m_peakDb ? Json(*m_peakDb) : Json(nullptr)},
        {"deleted", m_deleted},
        {"file", toStd(m_filePath)},
        {"state", names[int(m_state)]},
        {"ssrc", m_ssrc ? Json(m_ssrc.load()) : Json(nullptr)},
        {"first_decoded_at_ms", m_firstDecodedAtMs ? Json(m_firstDecodedAtMs.load()) : Json(nullptr)},
        {"first_packet_at_ms", m_firstPacketAtMs ? Json(m_firstPacketAtMs.load()) : Json(nullptr)},
        {"last_packet_at_ms", m_lastPacketAtMs ? Json(m_lastPacketAtMs.load()) : Json(nullptr)},
        {"onset", onsetJson()},
        {"click_arrivals_us", [this] {
             std::lock_guard lock(m_clickMutex);
             return Json(m_clickArrivals);
         }()},
        {"arrival_gap_ms_by_second", [this] {
             std::lock_guard lock(m_lagMutex);
             return Json(m_gapsBySecond);
         }()},
    };
}

void WhipSession::noteClicks(GstBuffer *buffer)
{
    const int channels = m_channels;
    if (m_sampleBytes != 2 || channels <= 0 || m_rate <= 0)
        return;
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
        return;
    const qint64 now = g_get_monotonic_time();
    const auto *samples = reinterpret_cast<const qint16 *>(map.data);
    const gsize frames = map.size / (2 * gsize(channels));
    const int quietNeeded = m_rate / 20;
    for (gsize i = 0; i < frames; ++i) {
        const bool loud = std::abs(int(samples[i * gsize(channels)])) >= 32768 / 5;
        if (loud && m_quietFrames >= quietNeeded) {
            std::lock_guard lock(m_clickMutex);
            if (m_clickArrivals.size() < 1000)
                m_clickArrivals.push_back(now);
        }
        m_quietFrames = loud ? 0 : m_quietFrames + 1;
    }
    gst_buffer_unmap(buffer, &map);
}

// {"excess_max_ms", "excess_mean_ms"}: how much later than steady the first second of
// media arrived; null until there are a few seconds of media to compare with.
Json WhipSession::onsetJson() const
{
    std::vector<double> steady;
    double firstMax = -INFINITY;
    double firstSum = 0;
    int firstCount = 0;
    {
        std::lock_guard lock(m_lagMutex);
        for (const Lag &lag : m_lags) {
            if (lag.mediaSeconds < 1.0) {
                firstMax = std::max(firstMax, lag.lagMs);
                firstSum += lag.lagMs;
                ++firstCount;
            } else if (lag.mediaSeconds >= kSteadyFromSeconds) {
                steady.push_back(lag.lagMs);
            }
        }
    }
    if (steady.empty() || firstCount == 0)
        return nullptr;
    std::nth_element(steady.begin(), steady.begin() + steady.size() / 2, steady.end());
    const double median = steady[steady.size() / 2];
    return Json{{"excess_max_ms", firstMax - median}, {"excess_mean_ms", firstSum / firstCount - median}};
}

// Streaming thread: a decrypted RTP packet on its way to the decoder.
void WhipSession::notePacket(GstBuffer *buffer)
{
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (!gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp))
        return;
    m_ssrc = gst_rtp_buffer_get_ssrc(&rtp);
    const guint16 seq = gst_rtp_buffer_get_seq(&rtp);
    gst_rtp_buffer_unmap(&rtp);
    if (m_lastSeq) {
        const guint16 missing = guint16(seq - *m_lastSeq - 1);
        if (missing >= 0x8000) // behind the last one: a late duplicate is no loss
            return;
        m_lostPackets += missing;
    }
    m_lastSeq = seq;
}

// Streaming thread: a datagram as it arrives from the network, before the receiver's
// jitter buffer (whose own start-up hold would hide what the publisher sent). SRTP
// leaves the RTP header readable; DTLS and RTCP datagrams are told apart by it.
void WhipSession::noteArrival(GstBuffer *buffer)
{
    guint8 header[8];
    if (gst_buffer_extract(buffer, 0, header, sizeof header) != sizeof header)
        return;
    const int type = header[1] & 0x7f;
    const bool rtp = (header[0] >> 6) == 2 && (type < 64 || type > 95);
    if (!rtp)
        return;
    const guint32 timestamp = GST_READ_UINT32_BE(header + 4);
    const double arrivalMs = double(g_get_monotonic_time()) / 1000.0;
    qint64 unset = 0;
    m_firstPacketAtMs.compare_exchange_strong(unset, qint64(arrivalMs));
    m_lastPacketAtMs = qint64(arrivalMs);
    std::lock_guard lock(m_lagMutex);
    if (m_previousArrivalMs > 0) {
        const auto second = size_t((arrivalMs - double(m_firstPacketAtMs.load())) / 1000.0);
        if (second < kMaxGapSeconds) {
            if (m_gapsBySecond.size() <= second)
                m_gapsBySecond.resize(second + 1, 0.0);
            m_gapsBySecond[second] = std::max(m_gapsBySecond[second], arrivalMs - m_previousArrivalMs);
        }
    }
    m_previousArrivalMs = arrivalMs;
    const bool first = m_extTimestamp == GST_CLOCK_TIME_NONE;
    const guint64 extended = gst_rtp_buffer_ext_timestamp(&m_extTimestamp, timestamp);
    if (first)
        m_firstTimestamp = extended;
    if (m_lags.size() >= kMaxLagSamples || extended < m_firstTimestamp)
        return;
    const double mediaSeconds = double(extended - m_firstTimestamp) / 48000.0; // Opus's RTP clock
    m_lags.push_back({mediaSeconds, arrivalMs - mediaSeconds * 1000.0});
}

void WhipSession::onElementAdded(GstBin *, GstBin *, GstElement *element, gpointer data)
{
    GstElementFactory *factory = gst_element_get_factory(element);
    if (factory && g_str_equal(GST_OBJECT_NAME(factory), "rtpsession")) {
        // A receiver report each second: publishers watch them to notice a lost link
        // within seconds.
        g_object_set(element, "rtcp-min-interval", guint64(GST_SECOND), nullptr);
        return;
    }
    if (!factory || !g_str_equal(GST_OBJECT_NAME(factory), "nicesrc"))
        return;
    if (GstPad *src = gst_element_get_static_pad(element, "src")) {
        gst_pad_add_probe(src, GST_PAD_PROBE_TYPE_BUFFER,
                          [](GstPad *, GstPadProbeInfo *info, gpointer self) {
                              static_cast<WhipSession *>(self)->noteArrival(GST_PAD_PROBE_INFO_BUFFER(info));
                              return GST_PAD_PROBE_OK;
                          },
                          data, nullptr);
        gst_object_unref(src);
    }
}

// Streaming thread. Linking has to happen before pad-added returns: the first
// packet follows at once, and an unlinked pad stops webrtcbin's jitter buffer.
bool WhipSession::linkDecoder(GstPad *pad)
{
    std::lock_guard lock(m_mediaMutex);
    GstBin *bin = GST_BIN(m_pipeline);
    const auto discard = [&] {
        GstElement *sink = gst_element_factory_make("fakesink", nullptr);
        g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
        gst_bin_add(bin, sink);
        gst_element_sync_state_with_parent(sink);
        GstPad *sinkPad = gst_element_get_static_pad(sink, "sink");
        gst_pad_link(pad, sinkPad);
        gst_object_unref(sinkPad);
    };

    bool audio = true;
    if (GstCaps *caps = gst_pad_get_current_caps(pad)) {
        if (!gst_caps_is_empty(caps)) {
            const gchar *media = gst_structure_get_string(gst_caps_get_structure(caps, 0), "media");
            audio = !media || g_str_equal(media, "audio");
        }
        gst_caps_unref(caps);
    }
    // A second stream, or one that comes while closing, is swallowed without failing the session.
    if (m_closing || m_depaySink || !audio) {
        discard();
        return true;
    }

    GstElement *depay = gst_element_factory_make("rtpopusdepay", nullptr);
    GstElement *parse = gst_element_factory_make("opusparse", nullptr);
    GstElement *tee = gst_element_factory_make("tee", nullptr);
    GstElement *fileQueue = gst_element_factory_make("queue", nullptr);
    GstElement *mux = gst_element_factory_make("oggmux", nullptr);
    GstElement *file = gst_element_factory_make("filesink", kFileSinkName);
    GstElement *decodeQueue = gst_element_factory_make("queue", nullptr);
    GstElement *decoder = gst_element_factory_make("opusdec", nullptr);
    GstElement *convert = gst_element_factory_make("audioconvert", nullptr);
    GstElement *level = gst_element_factory_make("level", nullptr);
    GstElement *sink = gst_element_factory_make("fakesink", nullptr);
    GstElement *const all[] = {depay, parse, tee, fileQueue, mux, file, decodeQueue, decoder, convert, level, sink};
    if (std::any_of(std::begin(all), std::end(all), [](GstElement *e) { return !e; })) {
        for (GstElement *e : all) {
            if (e)
                gst_object_unref(gst_object_ref_sink(e));
        }
        complain(QStringLiteral("WHIP session %1: GStreamer lacks an element of the Opus decoder").arg(m_id));
        discard();
        return false;
    }

    g_object_set(file, "location", m_filePath.toUtf8().constData(), "async", FALSE, nullptr);
    g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    for (GstElement *e : all)
        gst_bin_add(bin, e);
    const bool linked = gst_element_link_many(depay, parse, tee, nullptr)
                        && gst_element_link_many(tee, fileQueue, mux, file, nullptr)
                        && gst_element_link_many(tee, decodeQueue, decoder, convert, level, sink, nullptr);
    // Downstream first, so nothing pushes into an element that is not running yet.
    for (auto it = std::rbegin(all); it != std::rend(all); ++it)
        gst_element_sync_state_with_parent(*it);

    GstPad *depaySink = gst_element_get_static_pad(depay, "sink");
    GstPad *decoded = gst_element_get_static_pad(decoder, "src");
    gst_pad_add_probe(depaySink, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                      countPackets, this, nullptr);
    gst_pad_add_probe(decoded, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                      countDecoded, this, nullptr);
    gst_object_unref(decoded);
    if (!linked || gst_pad_link(pad, depaySink) != GST_PAD_LINK_OK) {
        gst_object_unref(depaySink);
        complain(QStringLiteral("WHIP session %1: the Opus decoder does not link").arg(m_id));
        return false;
    }
    m_mediaPad = GST_PAD(gst_object_ref(pad));
    m_depaySink = depaySink;
    return true;
}

void WhipSession::onPadAdded(GstElement *, GstPad *pad, gpointer data)
{
    auto *self = static_cast<WhipSession *>(data);
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
        return;
    if (!self->linkDecoder(pad))
        self->post([self] { self->fail(QStringLiteral("the received media cannot be decoded")); });
}

void WhipSession::onGatheringState(GObject *, GParamSpec *, gpointer data)
{
    auto *self = static_cast<WhipSession *>(data);
    self->post([self] { self->answerWhenGathered(); });
}

void WhipSession::onRemoteSet(GstPromise *promise, gpointer data)
{
    auto *self = static_cast<WhipSession *>(data);
    const QString error = promiseError(promise);
    self->post([self, error] {
        if (error.isEmpty())
            self->createAnswer();
        else
            self->fail(QStringLiteral("the offer is not acceptable: ") + error);
    });
}

void WhipSession::onAnswerCreated(GstPromise *promise, gpointer data)
{
    auto *self = static_cast<WhipSession *>(data);
    QString error = promiseError(promise);
    std::shared_ptr<GstWebRTCSessionDescription> answer;
    if (error.isEmpty()) {
        GstWebRTCSessionDescription *created = nullptr;
        gst_structure_get(gst_promise_get_reply(promise), "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &created,
                          nullptr);
        if (created)
            answer.reset(created, gst_webrtc_session_description_free);
        else
            error = QStringLiteral("no answer was created");
    }
    self->post([self, error, answer] {
        if (error.isEmpty())
            self->setLocalDescription(answer);
        else
            self->fail(QStringLiteral("cannot answer the offer: ") + error);
    });
}

void WhipSession::onLocalSet(GstPromise *promise, gpointer data)
{
    auto *self = static_cast<WhipSession *>(data);
    const QString error = promiseError(promise);
    self->post([self, error] {
        if (!error.isEmpty()) {
            self->fail(QStringLiteral("cannot apply the answer: ") + error);
            return;
        }
        self->m_localSet = true;
        QTimer::singleShot(kGatheringTimeoutMs, self, [self] {
            self->m_gatheringTimedOut = true;
            self->answerWhenGathered();
        });
        self->answerWhenGathered();
    });
}

GstBusSyncReply WhipSession::onBusMessage(GstBus *, GstMessage *message, gpointer data)
{
    auto *self = static_cast<WhipSession *>(data);
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR: {
        GError *error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        const QString text = QStringLiteral("%1: %2").arg(QString::fromUtf8(GST_OBJECT_NAME(GST_MESSAGE_SRC(message))),
                                                          QString::fromUtf8(error ? error->message : "error"));
        g_clear_error(&error);
        self->post([self, text] { self->fail(text); });
        break;
    }
    case GST_MESSAGE_ELEMENT: {
        const GstStructure *s = gst_message_get_structure(message);
        if (gst_structure_has_name(s, "level")) {
            const double peak = loudestPeak(s);
            if (std::isfinite(peak)) {
                self->post([self, peak] {
                    if (!self->m_peakDb || peak > *self->m_peakDb)
                        self->m_peakDb = peak;
                });
            }
        } else if (gst_structure_has_name(s, "GstBinForwarded")) {
            GstMessage *inner = nullptr;
            gst_structure_get(s, "message", GST_TYPE_MESSAGE, &inner, nullptr);
            if (inner && GST_MESSAGE_TYPE(inner) == GST_MESSAGE_EOS
                && g_str_equal(GST_OBJECT_NAME(GST_MESSAGE_SRC(inner)), kFileSinkName))
                self->post([self] { self->finish(); });
            if (inner)
                gst_message_unref(inner);
        }
        break;
    }
    default:
        break;
    }
    // Nothing reads the bus's queue; keeping messages there would only pile them up.
    // A sync handler that drops a message owns it.
    gst_message_unref(message);
    return GST_BUS_DROP;
}

GstPadProbeReturn WhipSession::countPackets(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    auto *self = static_cast<WhipSession *>(data);
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
        GstBufferList *list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
        self->m_packets += gst_buffer_list_length(list);
        for (guint i = 0; i < gst_buffer_list_length(list); ++i)
            self->notePacket(gst_buffer_list_get(list, i));
    } else {
        self->m_packets += 1;
        self->notePacket(GST_PAD_PROBE_INFO_BUFFER(info));
    }
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn WhipSession::countDecoded(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    auto *self = static_cast<WhipSession *>(data);
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) {
        GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        qint64 unset = 0;
        self->m_firstDecodedAtMs.compare_exchange_strong(unset, g_get_real_time() / 1000);
        self->noteClicks(buffer);
        if (GST_BUFFER_DURATION_IS_VALID(buffer)) {
            self->m_decodedNs += GST_BUFFER_DURATION(buffer);
        } else if (const int frameBytes = self->m_sampleBytes * self->m_channels; frameBytes > 0 && self->m_rate > 0) {
            const quint64 frames = gst_buffer_get_size(buffer) / quint64(frameBytes);
            self->m_decodedNs += gst_util_uint64_scale(frames, GST_SECOND, quint64(self->m_rate.load()));
        }
        return GST_PAD_PROBE_OK;
    }
    GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) != GST_EVENT_CAPS)
        return GST_PAD_PROBE_OK;
    GstCaps *caps = nullptr;
    gst_event_parse_caps(event, &caps);
    if (caps && !gst_caps_is_empty(caps)) {
        const GstStructure *s = gst_caps_get_structure(caps, 0);
        int channels = 0;
        int rate = 0;
        gst_structure_get_int(s, "channels", &channels);
        gst_structure_get_int(s, "rate", &rate);
        const gchar *format = gst_structure_get_string(s, "format");
        self->m_channels = channels;
        self->m_rate = rate;
        self->m_sampleBytes = format && g_str_has_prefix(format, "F32") ? 4 : 2;
    }
    return GST_PAD_PROBE_OK;
}

WhipIngest::WhipIngest(QString dataDir, QObject *parent)
    : QObject(parent)
    , m_dataDir(std::move(dataDir))
{
}

WhipIngest::~WhipIngest()
{
    m_sessions.clear();
    if (m_setupThread.joinable())
        m_setupThread.join();
}

void WhipIngest::whenReady(std::function<void()> then)
{
    if (m_setup == Setup::Ready || m_setup == Setup::Failed) {
        then();
        return;
    }
    m_waiting.push_back(std::move(then));
    if (m_setup == Setup::Running)
        return;
    m_setup = Setup::Running;
    m_setupThread = std::thread([this] {
        GError *error = nullptr;
        QString problem;
        if (!gst_init_check(nullptr, nullptr, &error)) {
            problem = QStringLiteral("GStreamer does not start: %1")
                          .arg(QString::fromUtf8(error ? error->message : "unknown error"));
            g_clear_error(&error);
        } else {
            QStringList missing;
            for (const char *name : {"webrtcbin", "rtpopusdepay", "opusparse", "oggmux", "filesink", "opusdec",
                                     "audioconvert", "level", "tee", "queue", "fakesink"}) {
                if (GstElementFactory *factory = gst_element_factory_find(name))
                    gst_object_unref(factory);
                else
                    missing << QString::fromLatin1(name);
            }
            if (!missing.isEmpty())
                problem = QStringLiteral("GStreamer lacks %1").arg(missing.join(QStringLiteral(", ")));
        }
        QMetaObject::invokeMethod(
            this,
            [this, problem] {
                m_setupThread.join();
                m_setup = problem.isEmpty() ? Setup::Ready : Setup::Failed;
                m_setupError = problem;
                if (!problem.isEmpty())
                    complain(problem);
                for (auto &work : std::exchange(m_waiting, {}))
                    work();
            },
            Qt::QueuedConnection);
    });
}

void WhipIngest::publish(const QString &stream, const QByteArray &offer, Reply reply)
{
    // Cheap first look, so that junk is turned away without waiting for GStreamer.
    if (!offer.trimmed().startsWith("v=0")) {
        reply(Response::message(400, "The body is not an SDP offer."));
        return;
    }
    const quint64 generation = m_generation;
    whenReady([this, stream, offer, reply = std::move(reply), generation] {
        if (generation != m_generation) {
            reply(Response::message(503, "The service was reset while the offer waited."));
            return;
        }
        if (m_setup == Setup::Failed) {
            reply(Response::message(503, "WHIP ingest is unavailable: " + m_setupError.toStdString()));
            return;
        }
        GstSDPMessage *sdp = nullptr;
        if (gst_sdp_message_new_from_text(offer.constData(), &sdp) != GST_SDP_OK
            || gst_sdp_message_medias_len(sdp) == 0) {
            if (sdp)
                gst_sdp_message_free(sdp);
            reply(Response::message(400, "The body is not an SDP offer."));
            return;
        }
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString folder = m_dataDir + QStringLiteral("/whip");
        QDir().mkpath(folder);
        auto session = std::make_unique<WhipSession>(id, stream, folder + u'/' + id + QStringLiteral(".ogg"),
                                                     opusFormatParameters(offer));
        WhipSession *started = session.get();
        m_sessions.push_back(std::move(session));
        started->start(sdp, reply);
    });
}

WhipSession *WhipIngest::find(const QString &stream, const QString &id) const
{
    for (const auto &session : m_sessions) {
        if (session->id() == id && session->stream() == stream && !session->deleted())
            return session.get();
    }
    return nullptr;
}

bool WhipIngest::exists(const QString &stream, const QString &id) const
{
    return find(stream, id) != nullptr;
}

void WhipIngest::abandon(const QString &stream, const QString &id)
{
    // Later, so the answer that named the session is on its way first.
    QMetaObject::invokeMethod(
        this,
        [this, stream, id] {
            if (WhipSession *session = find(stream, id))
                session->end(false);
        },
        Qt::QueuedConnection);
}

bool WhipIngest::remove(const QString &stream, const QString &id)
{
    WhipSession *session = find(stream, id);
    if (!session)
        return false;
    session->end(true);
    return true;
}

void WhipIngest::clear()
{
    ++m_generation;
    m_sessions.clear();
}

Json WhipIngest::sessionsJson() const
{
    Json list = Json::array();
    for (const auto &session : m_sessions)
        list.push_back(session->json());
    return list;
}

QString WhipIngest::opusFormatParameters(const QByteArray &sdp)
{
    static const QRegularExpression rtpmap(QStringLiteral("^a=rtpmap:(\\d+) opus/"),
                                           QRegularExpression::CaseInsensitiveOption);
    const QStringList lines = QString::fromUtf8(sdp).split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
    QString payloadType;
    for (const QString &line : lines) {
        if (const auto match = rtpmap.match(line); match.hasMatch()) {
            payloadType = match.captured(1);
            break;
        }
    }
    if (payloadType.isEmpty())
        return {};
    const QString prefix = QStringLiteral("a=fmtp:") + payloadType + u' ';
    for (const QString &line : lines) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed();
    }
    return {};
}

} // namespace korvel::dev
