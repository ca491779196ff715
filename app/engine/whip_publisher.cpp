// The rtp session hands its sources over as a GValueArray.
#define GLIB_DISABLE_DEPRECATION_WARNINGS
#include "engine/whip_publisher.h"

#include "engine/opus_sdp.h"
#include "engine/program_mix.h"
#include "engine/engine_error.h"
#include "core/signal_wait.h"

#include <gst/sdp/sdp.h>
// GIO names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <nice/agent.h>
#pragma pop_macro("signals")

#include <QCoreApplication>
#include <QCoroTimer>
#include <QCoroSignal>
#include <QLoggingCategory>
#include <QPointer>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <utility>

namespace korvel {
namespace {

Q_LOGGING_CATEGORY(lcWhip, "korvel.publish")

const char *const kLinkNeverUp = "Publish link did not come up — no audio is reaching the server.";
// The encoder's frame, and so the time between two packets.
constexpr std::chrono::milliseconds kFrame(20);

// After each wait of a publication: a connection closed or gone meanwhile goes no further.
void goOnUnlessStopped(const QPointer<WhipPublisher> &publisher, bool open)
{
    // The pointer tells of a publisher destroyed during the wait, `open` of one that still exists
    // but was released. Both are read from the waiting coroutine's own copies, so the check itself
    // does not touch a publisher that is gone.
    if (!publisher || !open)
        throw EngineError(EngineFailure::stopped, QStringLiteral("Publishing was stopped."));
}

// A GstPromise answered on a GStreamer thread, awaited on the main thread.
class PromiseReply : public QObject
{
    Q_OBJECT
public:
    // Owned here: whoever holds the last reference to this object frees the structure with it, so
    // callers read from it but do not free it.
    GstStructure *reply = nullptr;
    bool done = false;
    ~PromiseReply() override
    {
        if (reply)
            gst_structure_free(reply);
    }
signals:
    void finished();
};

// Emits an action signal that answers through a promise, and resumes once the answer has reached
// this thread. The waiter has several owners: this coroutine, the promise's holder and the queued
// call, so it survives whichever of them ends first. `argument` stays the caller's to free, and
// the reply in the result may be null.
QCoro::Task<std::shared_ptr<PromiseReply>> callWithPromise(GstElement *element, const char *signal, gpointer argument,
                                                           QObject *context)
{
    auto waiter = std::make_shared<PromiseReply>();
    auto *holder = new std::shared_ptr<PromiseReply>(waiter);
    QPointer<QObject> guard(context);
    GstPromise *promise = gst_promise_new_with_change_func(
        [](GstPromise *p, gpointer data) {
            auto *held = static_cast<std::shared_ptr<PromiseReply> *>(data);
            const GstStructure *reply = gst_promise_get_reply(p);
            // The promise owns its reply and may be freed before the queued call runs, so the call
            // carries a copy.
            GstStructure *copy = reply ? gst_structure_copy(reply) : nullptr;
            std::shared_ptr<PromiseReply> target = *held;
            QMetaObject::invokeMethod(target.get(), [target, copy] {
                target->reply = copy;
                target->done = true;
                emit target->finished();
            }, Qt::QueuedConnection);
        },
        holder, [](gpointer data) { delete static_cast<std::shared_ptr<PromiseReply> *>(data); });
    if (argument)
        g_signal_emit_by_name(element, signal, argument, promise);
    else
        g_signal_emit_by_name(element, signal, nullptr, promise);
    // This gives up the reference made here; the element keeps its own for as long as it needs to
    // answer.
    gst_promise_unref(promise);
    // The answer is delivered through this thread's event loop, so it cannot slip in between this
    // check and the start of the wait.
    if (!waiter->done)
        co_await qCoro(waiter.get(), &PromiseReply::finished);
    co_return waiter;
}

// A missing description gives an empty string, which prepare() and publish() read as "no local
// description yet".
QString sdpText(GstWebRTCSessionDescription *description)
{
    if (!description || !description->sdp)
        return {};
    gchar *text = gst_sdp_message_as_text(description->sdp);
    const QString sdp = QString::fromUtf8(text);
    g_free(text);
    return sdp;
}

QString gstStunUri(const QString &url)
{
    // The setting uses the WebRTC form "stun:host:port"; webrtcbin wants "stun://host:port".
    if (url.isEmpty() || url == QLatin1String("none"))
        return {};
    if (url.startsWith(QLatin1String("stun://")))
        return url;
    if (url.startsWith(QLatin1String("stun:")))
        return QStringLiteral("stun://") + url.mid(5);
    // Other schemes, such as "turn:", count as no server, and the constructor then leaves
    // webrtcbin's setting alone.
    return {};
}

// Connects a property notification of a GStreamer element to work on the main thread.
// GStreamer notifies from its own threads; the work runs only while `target` lives.
gulong notifyOnMainThread(GstElement *element, const char *signal, WhipPublisher *target,
                          void (*work)(WhipPublisher *))
{
    // Belongs to the signal connection: disconnecting the handler deletes it.
    struct Hook {
        QPointer<WhipPublisher> target;
        void (*work)(WhipPublisher *);
    };
    return g_signal_connect_data(
        element, signal, G_CALLBACK(+[](GstElement *, GParamSpec *, gpointer data) {
            // The posted work takes its own copy, because the handler can be disconnected, and the
            // hook deleted with it, before the main thread gets to the work.
            const Hook hook = *static_cast<Hook *>(data);
            if (hook.target)
                gst::post(hook.target.data(), [hook] {
                    // The publisher may have been destroyed while the work waited its turn.
                    if (hook.target)
                        hook.work(hook.target.data());
                });
        }),
        new Hook{target, work}, [](gpointer data, GClosure *) { delete static_cast<Hook *>(data); }, GConnectFlags(0));
}

} // namespace

// With an application object present this returns at once and the certificate is made in the
// background. Without one there is no exit hook to join the thread from, so the call waits for it.
// Later calls do nothing.
void prepareDtlsCertificate()
{
    static std::once_flag once;
    std::call_once(once, [] {
        gst::ensureInitialized();
        // Static because the exit routine is a plain function pointer and can capture nothing.
        static std::thread maker;
        maker = std::thread([] {
            // The DTLS elements generate the process-wide certificate when first made.
            if (GstElement *dtls = gst_element_factory_make("dtlsdec", nullptr))
                gst_object_unref(gst_object_ref_sink(dtls));
        });
        // OpenSSL tears itself down at exit; a certificate still being made then crashes.
        if (QCoreApplication::instance())
            qAddPostRoutine([] {
                if (maker.joinable())
                    maker.join();
            });
        else
            maker.join();
    });
}

// ---- the connection -------------------------------------------------------------------

WhipPublisher::WhipPublisher(ProgramMix &mix, Options options)
    : m_mix(mix)
    , m_ssrc(quint32(g_random_int_range(1, G_MAXINT32)))
    , m_clock(options.clock)
    , m_reports(std::make_shared<ReportClock>(options.clock))
{
    // Until the connection is up, audio is dropped rather than queued: queued audio
    // would leave in one burst and put the listeners seconds behind from the start.
    m_valve = gst::make("valve");
    gst_util_set_object_arg(G_OBJECT(m_valve), "drop-mode", "forward-sticky-events");
    g_object_set(m_valve, "drop", TRUE, nullptr);
    // Whatever stalls downstream must not stall the program: a stalled encoder or sender
    // catches up from here, and past the branch's slack the oldest audio goes.
    GstElement *queue = gst::leakyQueue(ProgramMix::kBranchSlack);
    g_signal_connect(queue, "overrun", G_CALLBACK(+[](GstElement *, gpointer mix) {
        // Full: the block coming in pushes the oldest out.
        static_cast<ProgramMix *>(mix)->noteLoss(ProgramMix::Loss::Publish, ProgramMix::kBlock);
    }), &m_mix);
    // webrtcbin holds each packet until its running time plus the latency it last learnt
    // from a latency query, and any change in the program pipeline (the headphones coming
    // or going) sends one: it then held the publication up by the program mixer's
    // 700 ms of slack, at once. The program is already paced by its capture; it leaves as
    // soon as it is encoded, whatever the pipeline's latency.
    GstPad *queueOut = gst_element_get_static_pad(queue, "src");
    gst_pad_add_probe(queueOut, GST_PAD_PROBE_TYPE_QUERY_UPSTREAM, [](GstPad *, GstPadProbeInfo *info, gpointer) {
        GstQuery *query = GST_PAD_PROBE_INFO_QUERY(info);
        if (GST_QUERY_TYPE(query) != GST_QUERY_LATENCY)
            return GST_PAD_PROBE_OK;
        gst_query_set_latency(query, FALSE, 0, GST_CLOCK_TIME_NONE);
        return GST_PAD_PROBE_HANDLED;
    }, nullptr, nullptr);
    gst_object_unref(queueOut);
    // The program is mixed in floating point; the encoder takes 16-bit samples.
    GstElement *convert = gst::make("audioconvert");
    GstElement *encoder = gst::make("opusenc");
    // Music, not speech: full band, no DTX, loss 0 keeps Opus out of its voice mode.
    gst_util_set_object_arg(G_OBJECT(encoder), "audio-type", "generic");
    g_object_set(encoder, "bitrate", 510000, "inband-fec", TRUE, "packet-loss-percentage", 0, "dtx", FALSE, nullptr);
    gst_util_set_object_arg(G_OBJECT(encoder), "frame-size", "20");
    GstElement *payloader = gst::make("rtpopuspay");
    g_object_set(payloader, "pt", 111, "ssrc", guint(m_ssrc), nullptr);
    m_payloader = payloader;
    m_webrtc = gst::make("webrtcbin");
    gst_util_set_object_arg(G_OBJECT(m_webrtc), "bundle-policy", "max-bundle");
    const QString stun = gstStunUri(options.stunUrl);
    if (!stun.isEmpty())
        g_object_set(m_webrtc, "stun-server", stun.toUtf8().constData(), nullptr);

    GstObject *ice = nullptr;
    g_object_get(m_webrtc, "ice-agent", &ice, nullptr);
    if (ice) {
        NiceAgent *agent = nullptr;
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent"))
            g_object_get(ice, "agent", &agent, nullptr);
        if (agent) {
            // UPnP probing costs 200 ms per gathering and is never useful for publishing.
            g_object_set(agent, "upnp", FALSE, nullptr);
            if (options.loopbackIce) {
                NiceAddress address;
                nice_address_init(&address);
                if (nice_address_set_from_string(&address, "127.0.0.1"))
                    nice_agent_add_local_address(agent, &address);
            }
            g_object_unref(agent);
        }
        gst_object_unref(ice);
    }

    m_branch = gst_bin_new(nullptr);
    gst_bin_add_many(GST_BIN(m_branch), m_valve, queue, convert, encoder, payloader, m_webrtc, nullptr);
    gst_element_link_many(m_valve, queue, convert, encoder, payloader, nullptr);
    GstPad *payloaderSrc = gst_element_get_static_pad(payloader, "src");
    GstPad *webrtcSink = gst_element_request_pad_simple(m_webrtc, "sink_%u");
    const bool linked = gst_pad_link(payloaderSrc, webrtcSink) == GST_PAD_LINK_OK;
    gst_object_unref(payloaderSrc);
    if (linked) {
        GstWebRTCRTPTransceiver *transceiver = nullptr;
        g_object_get(webrtcSink, "transceiver", &transceiver, nullptr);
        if (transceiver) {
            // A fixed SSRC in the preferences makes the offer announce it (a=ssrc with
            // cname and msid): receivers that route RTP by SSRC need that.
            GstCaps *codec = gst_caps_from_string("application/x-rtp,media=audio,encoding-name=OPUS,"
                                                  "clock-rate=48000,payload=111,encoding-params=(string)2");
            gst_caps_set_simple(codec, "ssrc", G_TYPE_UINT, guint(m_ssrc), nullptr);
            g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY,
                         "codec-preferences", codec, nullptr);
            gst_caps_unref(codec);
            gst_object_unref(transceiver);
        }
    }
    gst_object_unref(webrtcSink);
    GstPad *valveSink = gst_element_get_static_pad(m_valve, "sink");
    gst_element_add_pad(m_branch, gst_ghost_pad_new("sink", valveSink));
    gst_object_unref(valveSink);
    if (!linked) {
        gst_object_unref(gst_object_ref_sink(m_branch));
        m_branch = nullptr;
        throw EngineError(EngineFailure::publish, QStringLiteral("Could not prepare the program for publishing."));
    }

    m_gatheringHandler = notifyOnMainThread(m_webrtc, "notify::ice-gathering-state", this, [](WhipPublisher *self) {
        if (self->iceGatheringState() == QLatin1String("complete") && !std::exchange(self->m_gatheringAnnounced, true))
            emit self->iceGatheringComplete();
    });
    m_connectionHandler = notifyOnMainThread(m_webrtc, "notify::connection-state", this,
                                             [](WhipPublisher *self) { self->onConnectionChanged(); });
    m_iceHandler = notifyOnMainThread(m_webrtc, "notify::ice-connection-state", this,
                                      [](WhipPublisher *self) { self->onConnectionChanged(); });
    // webrtcbin's own rtpbin tells of each RTCP packet from the peer: its receiver reports
    // are the proof that audio still arrives.
    m_rtpbin = gst_bin_get_by_name(GST_BIN(m_webrtc), "rtpbin");
    if (m_rtpbin) {
        m_reportHandler = g_signal_connect_data(
            m_rtpbin, "on-ssrc-active", G_CALLBACK(onPeerReport), new std::shared_ptr<ReportClock>(m_reports),
            [](gpointer data, GClosure *) { delete static_cast<std::shared_ptr<ReportClock> *>(data); },
            GConnectFlags(0));
    }
    m_age.start();
    m_reportWatch.setInterval(250);
    m_reportWatch.callOnTimeout(this, &WhipPublisher::checkReports);

    // The branch must be running before the tee sees it: a push into a pad that is still
    // flushing answers FLUSHING, the tee passes that up, and the capture stops for good.
    gst_bin_add(GST_BIN(m_mix.pipeline()), m_branch);
    gst_element_sync_state_with_parent(m_branch);
    m_teePad = gst_element_request_pad_simple(m_mix.programTee(), "src_%u");
    GstPad *branchSink = gst_element_get_static_pad(m_branch, "sink");
    gst_pad_link(m_teePad, branchSink);
    gst_object_unref(branchSink);
}

void WhipPublisher::onConnectionChanged()
{
    if (!m_webrtc)
        return;
    GstWebRTCPeerConnectionState connection = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    GstWebRTCICEConnectionState ice = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
    g_object_get(m_webrtc, "connection-state", &connection, "ice-connection-state", &ice, nullptr);
    const bool up = connection == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED;
    const bool failed = connection == GST_WEBRTC_PEER_CONNECTION_STATE_FAILED
                        || ice == GST_WEBRTC_ICE_CONNECTION_STATE_FAILED;
    if (up != m_linkUp) {
        m_linkUp = up;
        g_object_set(m_valve, "drop", !up, nullptr);
    }
    if (up) {
        if (!m_flowingSince)
            m_flowingSince = Steady::now();
        m_reportWatch.start();
    } else if (failed) {
        emit confirmationSettled();
        if (m_watching)
            reportLoss();
    }
}

// The silence watch and the connection state can both lead here; the flag makes sure linkLost goes
// out at most once for this publisher.
void WhipPublisher::reportLoss()
{
    if (m_lossReported)
        return;
    m_lossReported = true;
    m_reportWatch.stop();
    emit linkLost();
}

void WhipPublisher::onPeerReport(GstElement *, guint, guint, gpointer data)
{
    auto &clock = **static_cast<std::shared_ptr<ReportClock> *>(data);
    const qint64 now =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock.clock->now().time_since_epoch()).count();
    const qint64 last = clock.lastMs.exchange(now);
    if (clock.count.fetch_add(1) > 0) {
        qint64 longest = clock.longestGapMs.load();
        while (now - last > longest && !clock.longestGapMs.compare_exchange_weak(longest, now - last)) {
        }
    }
}

// Twice the longest gap seen between reports, held within 5 and 20 seconds: a gap of 1.2 s gives 5
// s, one of 4 s gives 8 s, one of 30 s gives 20 s.
std::chrono::milliseconds WhipPublisher::reportSilenceLimit() const
{
    // One long hiccup must not leave the watch blind for minutes.
    return std::chrono::milliseconds(std::clamp<qint64>(2 * m_reports->longestGapMs.load(), 5000, 20000));
}

// The receiver's reports carry the highest sequence number it has had from us; the
// payloader knows the newest it sent, so the difference dates the newest audio that
// arrived, to the packet.
void WhipPublisher::pollReceiverReport()
{
    if (!m_rtpbin || !m_linkUp)
        return;
    GObject *session = nullptr;
    g_signal_emit_by_name(m_rtpbin, "get-internal-session", 0u, &session);
    if (!session)
        return;
    // The receiver's report blocks are kept with the receiver's own source.
    GValueArray *sources = nullptr;
    g_object_get(session, "sources", &sources, nullptr);
    g_object_unref(session);
    if (!sources)
        return;
    std::optional<quint32> highest;
    for (guint i = 0; i < sources->n_values; ++i) {
        GObject *source = static_cast<GObject *>(g_value_get_object(g_value_array_get_nth(sources, i)));
        GstStructure *stats = nullptr;
        g_object_get(source, "stats", &stats, nullptr);
        if (!stats)
            continue;
        gboolean internal = TRUE;
        gboolean haveReport = FALSE;
        guint about = 0;
        guint seq = 0;
        if (gst_structure_get(stats, "internal", G_TYPE_BOOLEAN, &internal, "have-rb", G_TYPE_BOOLEAN, &haveReport,
                              "rb-ssrc", G_TYPE_UINT, &about, "rb-exthighestseq", G_TYPE_UINT, &seq, nullptr)
            && !internal && haveReport && about == m_ssrc)
            highest = std::max(highest.value_or(0), quint32(seq));
        gst_structure_free(stats);
    }
    g_value_array_free(sources);
    if (!highest || (m_confirmedSeq && *highest <= *m_confirmedSeq))
        return;
    m_confirmedSeq = highest;
    guint sent = 0;
    g_object_get(m_payloader, "seqnum", &sent, nullptr);
    const Steady::time_point now = Steady::now();
    Steady::time_point heard = now - int(quint16(quint16(sent) - quint16(*highest))) * kFrame;
    if (m_flowingSince)
        heard = std::max(heard, *m_flowingSince);
    const bool first = !m_lastConfirmed;
    m_lastConfirmed = heard;
    if (m_lastAdvance) {
        const Steady::duration gap = now - *m_lastAdvance;
        m_advanceInterval = m_advanceInterval ? (*m_advanceInterval * 3 + gap) / 4 : gap;
    }
    m_lastAdvance = now;
    m_lastAdvanceOnClock = m_clock->now();

    if (first)
        emit confirmationSettled();
}

std::optional<WhipPublisher::Steady::time_point> WhipPublisher::lastHeard() const
{
    if (!m_lastConfirmed || !m_advanceInterval)
        return m_lastConfirmed;
    return std::min(*m_lastConfirmed + *m_advanceInterval / 2, Steady::now());
}

void WhipPublisher::checkReports()
{
    pollReceiverReport();
    // The receiver reports each second; asking more often would only repeat its figures.
    if (m_linkUp && ++m_reportChecks % 4 == 0)
        requestLinkReport(m_webrtc, this, [this](LinkReport report) { emit linkReport(report); });
    if (!m_watching || !m_linkUp || !m_lastAdvanceOnClock)
        return;
    if (m_clock->now() - *m_lastAdvanceOnClock > reportSilenceLimit())
        reportLoss();
}

// Until this is called, a failed link ends the wait in publish() but is not announced through
// linkLost.
void WhipPublisher::watchLink()
{
    m_watching = true;
    onConnectionChanged(); // it may have failed already
}

// May run ahead of publish(), which calls it again: the second call finds the local description
// and waits for what is left of the ICE limit. With a limit of 3000 ms and a publisher made 1200
// ms ago, that is 1800 ms. Running out of time is no error; the offer then goes out with the
// candidates found so far.
QCoro::Task<> WhipPublisher::prepare(std::chrono::milliseconds iceLimit)
{
    QPointer<WhipPublisher> self(this);
    // A share of the flag, not a look through `this`: it can still be read after the publisher has
    // been destroyed during a wait.
    const std::shared_ptr<bool> open = m_open;
    const auto goOn = [&] { goOnUnlessStopped(self, *open); };
    if (localDescription().isEmpty()) {
        const QString offer = co_await createOffer();
        goOn();
        QString preferred = preferHighQualityOpus(offer);
        co_await setLocalDescription(std::move(preferred));
        goOn();
    }
    if (const auto wait = iceLimit - age(); wait.count() > 0) {
        co_await waitForIce(wait);
        goOn();
    }
}

QCoro::Task<> WhipPublisher::publish(QUrl whipUrl, std::shared_ptr<WhipSessions> sessions,
                                     std::chrono::milliseconds iceLimit, std::chrono::milliseconds confirmLimit)
{
    QPointer<WhipPublisher> self(this);
    const std::shared_ptr<bool> open = m_open;
    const auto goOn = [&] { goOnUnlessStopped(self, *open); };
    m_sessions = sessions;
    co_await prepare(iceLimit);
    goOn();
    const QString local = localDescription();
    if (local.isEmpty())
        throw EngineError(EngineFailure::publish, QStringLiteral("No local session description yet"));
    // (Named before the wait: GCC 12 destroys temporaries of a co_await expression twice.)
    std::function<bool()> wanted = [open] { return *open; };
    QByteArray offer = local.toUtf8();
    const WhipSessions::Answer answer = co_await sessions->open(whipUrl, std::move(offer), std::move(wanted));
    goOn();
    m_resource = answer.resource.isEmpty() ? std::nullopt : std::optional(answer.resource);
    try {
        // SDP parsing is lenient enough to take an error page for an empty description.
        if (!answer.sdp.trimmed().startsWith("v=0"))
            throw EngineError(EngineFailure::ingest, QStringLiteral("The WHIP server's answer is not a session description."));
        if (!m_resource)
            qCWarning(lcWhip, "The WHIP answer has no Location header: its session cannot be deleted at stop.");
        QString remote = QString::fromUtf8(answer.sdp);
        co_await setRemoteAnswer(std::move(remote));
        goOn();
        if (!m_lastConfirmed) {
            co_await waitForSignal(this, &WhipPublisher::confirmationSettled, confirmLimit, *m_clock);
            goOn();
        }
        if (!m_lastConfirmed)
            throw EngineError(EngineFailure::noAudio, QString::fromUtf8(kLinkNeverUp));
    } catch (...) {
        if (self)
            release();
        throw;
    }
}

// Can be called repeatedly: the resource is taken out as it is handed over, so the session is
// given to close() once. Clearing the shared flag tells publications still waiting to stop when
// they resume.
void WhipPublisher::release()
{
    *m_open = false;
    if (m_resource && m_sessions)
        m_sessions->close(*std::exchange(m_resource, std::nullopt));
    close();
}

WhipPublisher::~WhipPublisher()
{
    release();
}

QString WhipPublisher::iceGatheringState() const
{
    if (!m_webrtc)
        return QStringLiteral("new");
    GstWebRTCICEGatheringState state = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
    g_object_get(m_webrtc, "ice-gathering-state", &state, nullptr);
    switch (state) {
    case GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE:
        return QStringLiteral("complete");
    case GST_WEBRTC_ICE_GATHERING_STATE_GATHERING:
        return QStringLiteral("gathering");
    default:
        return QStringLiteral("new");
    }
}

// After the wait this uses locals alone and no members, as the publisher may be gone by then;
// setDescription() keeps to the same rule.
QCoro::Task<QString> WhipPublisher::createOffer()
{
    if (!m_webrtc)
        throw EngineError(EngineFailure::publish, QStringLiteral("The connection is closed."));
    GstStructure *options = gst_structure_new_empty("offer-options");
    const auto reply = co_await callWithPromise(m_webrtc, "create-offer", options, this);
    gst_structure_free(options);
    GstWebRTCSessionDescription *offer = nullptr;
    if (reply->reply)
        gst_structure_get(reply->reply, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &offer, nullptr);
    // Covers a missing reply as well as one that carries an error; the details stay empty for the
    // former.
    if (!offer) {
        GError *error = nullptr;
        if (reply->reply)
            gst_structure_get(reply->reply, "error", G_TYPE_ERROR, &error, nullptr);
        const QString details = error ? QString::fromUtf8(error->message) : QString();
        if (error)
            g_error_free(error);
        throw EngineError(EngineFailure::publish, QStringLiteral("Could not create the WebRTC offer."), details);
    }
    const QString sdp = sdpText(offer);
    gst_webrtc_session_description_free(offer);
    co_return sdp;
}

QCoro::Task<> WhipPublisher::setDescription(const char *signal, GstWebRTCSDPType type, QString sdp)
{
    if (!m_webrtc)
        throw EngineError(EngineFailure::publish, QStringLiteral("The connection is closed."));
    GstSDPMessage *message = nullptr;
    const QByteArray text = sdp.toUtf8();
    if (gst_sdp_message_new_from_text(text.constData(), &message) != GST_SDP_OK || !message)
        throw EngineError(EngineFailure::publish, QStringLiteral("The session description could not be read."));
    // The description takes over the parsed message, so freeing the description further down frees
    // both.
    GstWebRTCSessionDescription *description = gst_webrtc_session_description_new(type, message);
    const auto reply = co_await callWithPromise(m_webrtc, signal, description, this);
    gst_webrtc_session_description_free(description);
    // Success may come with no reply structure at all, so only an explicit error field counts as
    // refusal.
    if (reply->reply && gst_structure_has_field(reply->reply, "error")) {
        GError *error = nullptr;
        gst_structure_get(reply->reply, "error", G_TYPE_ERROR, &error, nullptr);
        const QString details = error ? QString::fromUtf8(error->message) : QString();
        if (error)
            g_error_free(error);
        throw EngineError(EngineFailure::publish, QStringLiteral("The session description was refused."), details);
    }
}

QCoro::Task<> WhipPublisher::setLocalDescription(QString sdp)
{
    co_await setDescription("set-local-description", GST_WEBRTC_SDP_TYPE_OFFER, std::move(sdp));
}

QCoro::Task<> WhipPublisher::setRemoteAnswer(QString sdp)
{
    co_await setDescription("set-remote-description", GST_WEBRTC_SDP_TYPE_ANSWER, std::move(sdp));
}

// The state is checked first because the signal goes out once: a wait begun after it would last
// the full limit.
QCoro::Task<> WhipPublisher::waitForIce(std::chrono::milliseconds limit)
{
    if (iceGatheringState() == QLatin1String("complete"))
        co_return;
    co_await waitForSignal(this, &WhipPublisher::iceGatheringComplete, limit);
}

// The property hands out a copy, which is freed here once its text has been taken.
QString WhipPublisher::localDescription() const
{
    if (!m_webrtc)
        return {};
    GstWebRTCSessionDescription *description = nullptr;
    g_object_get(m_webrtc, "local-description", &description, nullptr);
    const QString sdp = sdpText(description);
    if (description)
        gst_webrtc_session_description_free(description);
    return sdp;
}

// Takes the branch out of the running program. A second call finds no branch and returns.
void WhipPublisher::close()
{
    if (!m_branch)
        return;
    // Done while the element still exists. Work already posted to the main thread may still arrive
    // afterwards; it finds m_webrtc null and does nothing.
    for (gulong *handler : {&m_gatheringHandler, &m_connectionHandler, &m_iceHandler}) {
        if (*handler)
            g_signal_handler_disconnect(m_webrtc, std::exchange(*handler, 0));
    }
    if (m_rtpbin) {
        if (m_reportHandler)
            g_signal_handler_disconnect(m_rtpbin, std::exchange(m_reportHandler, 0));
        // Looking rtpbin up by name gave us a reference, which ends here. The three pointers
        // cleared below were borrowed from the branch and need no unref.
        gst_object_unref(std::exchange(m_rtpbin, nullptr));
    }
    m_reportWatch.stop();
    m_watching = false;
    m_webrtc = nullptr;
    m_valve = nullptr;
    m_payloader = nullptr;
    GstElement *branch = std::exchange(m_branch, nullptr);
    GstPad *teePad = std::exchange(m_teePad, nullptr);
    // Without a tee pad no audio flows into the branch, so it can be stopped and removed directly.
    // It has to reach the NULL state first, since removal may drop its last reference.
    if (!teePad) {
        gst_element_set_state(branch, GST_STATE_NULL);
        gst_bin_remove(GST_BIN(m_mix.pipeline()), branch);
        return;
    }
    gst::detachBranch(m_mix.pipeline(), branch, {teePad});
    // This is the reference that came with requesting the pad.
    gst_object_unref(teePad);
}

} // namespace korvel

#include "whip_publisher.moc"
