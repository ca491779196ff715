// level hands its readings over as a GValueArray.
#define GLIB_DISABLE_DEPRECATION_WARNINGS
#include "bare_publisher.h"

#include "engine/opus_sdp.h"

#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>
// GIO names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <nice/agent.h>
#pragma pop_macro("signals")

#include <QNetworkReply>

namespace {

// What the engine's capture delivers, 10 ms at a time as a sound server does.
const char *const kCaps = "audio/x-raw,format=S16LE,layout=interleaved,rate=48000,channels=2";
// The engine's encoder settings (whip_publisher.cpp).
const char *const kEncode = "opusenc audio-type=generic bitrate=510000 inband-fec=true packet-loss-percentage=0 "
                            "dtx=false frame-size=20 ! rtpopuspay pt=111 ! webrtcbin name=webrtc bundle-policy=max-bundle";

} // namespace

// Only stores the options; no pipeline exists until start() runs.
BarePublisher::BarePublisher(Options options)
    : m_options(std::move(options))
{
    // One timer serves two waits in turn: first for ICE gathering, then, once the answer is in,
    // for the connection state. Either is noticed within about 20 ms.
    m_poll.setInterval(20);
}

BarePublisher::~BarePublisher()
{
    // Nothing was built, so there is no bus watch or webrtc reference to release either.
    if (!m_pipeline)
        return;
    // GStreamer wants elements in the NULL state before their last reference goes; this also stops
    // the streaming threads.
    gst_element_set_state(m_pipeline, GST_STATE_NULL);
    // The watch holds a bare pointer to this object, so it must not outlive it.
    if (m_busWatch)
        g_source_remove(m_busWatch);
    // gst_bin_get_by_name returned a reference of our own, separate from the pipeline's.
    if (m_webrtc)
        gst_object_unref(m_webrtc);
    gst_object_unref(m_pipeline);
}

// Builds the gst_parse_launch text in one of two shapes: a straight chain for the tone alone, or a
// mixer fed by the tone and one branch per MP3 file. The tail is the encoder and webrtcbin, or a
// fakesink when there is no WHIP address.
QString BarePublisher::description() const
{
    // 480 samples at 48000 Hz make the 10 ms buffers. The meter's interval is in nanoseconds:
    // 50000000 is 50 ms, or 20 readings a second.
    const QString tone = QStringLiteral("audiotestsrc is-live=true samplesperbuffer=480 freq=440 volume=0.3 wave=%1 ! %2")
                             .arg(m_options.silent ? QStringLiteral("silence") : QStringLiteral("sine"),
                                  QLatin1String(kCaps));
    // One meter: the least an operator watches.
    const QString meter = QStringLiteral("level interval=50000000");
    const QString out = m_options.whipUrl.isEmpty() ? QStringLiteral("fakesink sync=false") : QLatin1String(kEncode);
    if (m_options.mp3Files.isEmpty())
        return QStringLiteral("%1 ! %2 ! %3").arg(tone, meter, out);
    // "mix." links a branch to the mixer by its name, so two files give it three inputs, the tone
    // included.
    QString text = QStringLiteral("audiomixer name=mix ! %1 ! %2 ! %3 %4 ! mix. ").arg(QLatin1String(kCaps), meter, out, tone);
    // Each file is brought to the same caps as the tone before mixing; a 44100 Hz file, for one,
    // is resampled to 48000.
    for (const QString &file : m_options.mp3Files)
        text += QStringLiteral("filesrc location=\"%1\" ! mpegaudioparse ! mpg123audiodec ! audioconvert ! "
                               "audioresample ! %2 ! mix. ")
                    .arg(file, QLatin1String(kCaps));
    return text;
}

// Reports through signals: ready at once from the event loop without WHIP, or after offer, POST,
// answer and connection with it; failed at whichever step breaks.
void BarePublisher::start()
{
    GError *error = nullptr;
    m_pipeline = gst_parse_launch(description().toUtf8().constData(), &error);
    // The parser can return a pipeline and an error together; that counts as failure too, and the
    // destructor releases the partial pipeline.
    if (!m_pipeline || error) {
        emit failed(QString::fromUtf8(error ? error->message : "no pipeline"));
        g_clear_error(&error);
        return;
    }
    GstBus *bus = gst_element_get_bus(m_pipeline);
    m_busWatch = gst_bus_add_watch(bus, &BarePublisher::onBus, this);
    // The watch keeps its own reference to the bus.
    gst_object_unref(bus);

    // Null when the description ends in fakesink, which skips the whole WHIP set-up.
    m_webrtc = gst_bin_get_by_name(GST_BIN(m_pipeline), "webrtc");
    if (m_webrtc) {
        GstObject *ice = nullptr;
        g_object_get(m_webrtc, "ice-agent", &ice, nullptr);
        NiceAgent *agent = nullptr;
        if (ice)
            g_object_get(ice, "agent", &agent, nullptr);
        if (agent) {
            // In a loopback-only namespace the only candidate is 127.0.0.1, which libnice
            // leaves out unless asked.
            if (qEnvironmentVariable("KORVEL_ICE_LOOPBACK") == QLatin1String("1")) {
                NiceAddress address;
                nice_address_init(&address);
                // The address has to be added before gathering begins, which setting the local
                // description triggers later.
                if (nice_address_set_from_string(&address, "127.0.0.1"))
                    nice_agent_add_local_address(agent, &address);
            }
            g_object_unref(agent);
        }
        if (ice)
            gst_object_unref(ice);
        // The launch text's link into webrtcbin created this pad, and its transceiver with it.
        GstPad *sink = gst_element_get_static_pad(m_webrtc, "sink_0");
        GstWebRTCRTPTransceiver *transceiver = nullptr;
        if (sink)
            g_object_get(sink, "transceiver", &transceiver, nullptr);
        if (transceiver) {
            // A transceiver starts as send and receive; set before the offer is made, this keeps
            // the offer one-way.
            g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, nullptr);
            gst_object_unref(transceiver);
        }
        if (sink)
            gst_object_unref(sink);
        // Connected before PLAYING so the signal is not missed. The handler runs on webrtcbin's
        // own thread and so touches only the element, not this object.
        g_signal_connect(m_webrtc, "on-negotiation-needed", G_CALLBACK(+[](GstElement *webrtc, gpointer) {
            GstPromise *promise = gst_promise_new_with_change_func(
                [](GstPromise *promise, gpointer webrtc) {
                    GstWebRTCSessionDescription *offer = nullptr;
                    gst_structure_get(gst_promise_get_reply(promise), "offer",
                                      GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &offer, nullptr);
                    gst_promise_unref(promise);
                    if (!offer)
                        return;
                    // Starts ICE gathering. No promise is passed; offerWhenGathered sees the
                    // outcome by polling.
                    g_signal_emit_by_name(webrtc, "set-local-description", offer, nullptr);
                    gst_webrtc_session_description_free(offer);
                },
                webrtc, nullptr);
            g_signal_emit_by_name(webrtc, "create-offer", nullptr, promise);
        }), nullptr);
        m_poll.callOnTimeout(this, &BarePublisher::offerWhenGathered);
        m_poll.start();
    }
    // Catches only an immediate failure; later ones arrive as bus errors in onBus.
    if (gst_element_set_state(m_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        emit failed(QStringLiteral("the pipeline did not start"));
        return;
    }
    // Deferred so that ready comes after start() has returned, as it does on the WHIP path.
    if (!m_webrtc)
        QTimer::singleShot(0, this, &BarePublisher::ready);
}

// Offers once every candidate is in the description: a WHIP ingest takes one offer.
void BarePublisher::offerWhenGathered()
{
    GstWebRTCICEGatheringState gathering = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
    GstWebRTCSessionDescription *local = nullptr;
    g_object_get(m_webrtc, "ice-gathering-state", &gathering, "local-description", &local, nullptr);
    if (gathering == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE && local) {
        // Stopped before posting, so the next tick cannot send a second offer.
        m_poll.stop();
        gchar *text = gst_sdp_message_as_text(local->sdp);
        post(QString::fromUtf8(text));
        g_free(text);
    }
    // g_object_get hands over a fresh copy on every tick, gathered or not.
    if (local)
        gst_webrtc_session_description_free(local);
}

void BarePublisher::post(const QString &offer)
{
    QNetworkRequest request{QUrl(m_options.whipUrl)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/sdp"));
    QNetworkReply *reply = m_network.post(request, korvel::preferHighQualityOpus(offer).toUtf8());
    // With this as the context, the handler is not called once the publisher is gone.
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        // A request that got no HTTP response has no status, which reads as 0 and fails here too.
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 201) {
            emit failed(QStringLiteral("the WHIP POST was answered: %1").arg(reply->errorString()));
            return;
        }
        answer(reply->readAll());
    });
}

void BarePublisher::answer(const QByteArray &sdp)
{
    GstSDPMessage *message = nullptr;
    if (gst_sdp_message_new_from_text(sdp.constData(), &message) != GST_SDP_OK || !message) {
        emit failed(QStringLiteral("the WHIP answer is not SDP"));
        return;
    }
    // The description takes ownership of the message, so only the description is freed.
    GstWebRTCSessionDescription *description = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, message);
    g_signal_emit_by_name(m_webrtc, "set-remote-description", description, nullptr);
    gst_webrtc_session_description_free(description);
    // Drops the offerWhenGathered connection; otherwise the restarted timer would post the offer
    // again.
    m_poll.disconnect();
    m_poll.callOnTimeout(this, [this] {
        GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
        g_object_get(m_webrtc, "connection-state", &state, nullptr);
        // States other than connected and failed leave the timer running.
        if (state == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED) {
            m_poll.stop();
            emit ready();
        } else if (state == GST_WEBRTC_PEER_CONNECTION_STATE_FAILED) {
            m_poll.stop();
            emit failed(QStringLiteral("the connection failed"));
        }
    });
    m_poll.start();
}

gboolean BarePublisher::onBus(GstBus *, GstMessage *message, gpointer data)
{
    auto *self = static_cast<BarePublisher *>(data);
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError *error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        emit self->failed(QString::fromUtf8(error ? error->message : "pipeline error"));
        g_clear_error(&error);
    } else if (const GstStructure *s = gst_message_get_structure(message);
               s && GST_MESSAGE_TYPE(message) == GST_MESSAGE_ELEMENT && gst_structure_has_name(s, "level")) {
        // The meter's reading, taken as a meter would take it.
        const GValue *peaks = gst_structure_get_value(s, "peak");
        auto *array = peaks ? static_cast<GValueArray *>(g_value_get_boxed(peaks)) : nullptr;
        // The array holds one peak per channel, in dB; the first channel's is kept. It is borrowed
        // from the message, so it is not freed.
        if (array && array->n_values > 0)
            self->m_lastPeak = g_value_get_double(g_value_array_get_nth(array, 0));
    }
    // Keeps the watch installed, so m_busWatch stays valid for the destructor to remove.
    return G_SOURCE_CONTINUE;
}
