// Negotiating a WHIP session and ending it: offer, answer, ICE and the receiving pipeline's life.

#include "whip_session.h"

#include <QTimer>

#pragma push_macro("signals")
#undef signals
#include <nice/agent.h>
#pragma pop_macro("signals")

namespace korvel::dev {

namespace {

// A publisher that never finishes negotiating must not hold its POST forever.
constexpr int kNegotiationTimeoutMs = 10000;
// The answer goes out with whatever candidates exist by then, as publishers do.
constexpr int kGatheringTimeoutMs = 2000;
// Finalising the file is a matter of milliseconds; past this the pipeline is stopped anyway.
constexpr int kFinaliseTimeoutMs = 3000;

// Empty when the promise was answered without an error.
QString promiseError(GstPromise *promise)
{
    // Called from the promises' change functions, when the promise is already settled, so the wait
    // returns at once.
    if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED)
        return QStringLiteral("the request was interrupted");
    const GstStructure *reply = gst_promise_get_reply(promise);
    // A promise may be answered with no structure at all; that counts as success.
    if (!reply || !gst_structure_has_field(reply, "error"))
        return {};
    GError *error = nullptr;
    gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
    const QString text = error ? QString::fromUtf8(error->message) : QStringLiteral("unknown error");
    g_clear_error(&error);
    return text;
}

} // namespace

// Begins a chain that hops between GStreamer's threads and this one: the remote description is
// set, an answer created, that answer set as local description, candidates gathered, and only then
// is the reply sent. Each step is started by the completion of the one before, and an error in one
// goes to fail().
void WhipSession::start(GstSDPMessage *offer, Reply reply)
{
    // Stored before anything can go wrong, because fail() answers through it.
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
    // The pipeline takes ownership of webrtcbin here; m_webrtc is a borrowed pointer from now on,
    // which is why teardown only clears it.
    gst_bin_add(GST_BIN(m_pipeline), m_webrtc);
    prepareIceAgent();

    // Handlers are connected before the pipeline starts, so no early pad, element or message is
    // missed.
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
    // The description takes over the offer, so freeing the description below frees both; the early
    // exits above free the offer themselves.
    GstWebRTCSessionDescription *description = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, offer);
    GstPromise *promise = gst_promise_new_with_change_func(onRemoteSet, this, nullptr);
    g_signal_emit_by_name(m_webrtc, "set-remote-description", description, promise);
    gst_promise_unref(promise);
    gst_webrtc_session_description_free(description);

    // With the session as context the timer dies with it. Once the answer is out the state is no
    // longer Negotiating and the timeout does nothing.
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
    // Both the ICE object and its agent property depend on the webrtcbin in use, so each is
    // probed. A missing agent is only reported and negotiation goes on with the defaults.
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
    // This runs from the event loop, so the session may have failed or been ended since the call
    // was posted, and m_webrtc may already be null.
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

// Called when the local description is set, when the gathering state changes and when the
// gathering timer fires; whichever call first finds the conditions met sends the answer. If
// gathering completes 300 ms after the local description is set, the answer goes out then; if it
// never completes, at 2000 ms. Later calls stop at the state check.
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

    // Read only now, since the description that was set earlier did not yet hold the candidates
    // gathered after it.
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

// Taking m_reply out before calling it means one answer at most per offer. Later calls do nothing,
// which lets fail(), end() and the destructor call this without checking whether the publisher was
// already answered.
void WhipSession::answer(const Response &response)
{
    if (auto reply = std::exchange(m_reply, nullptr))
        reply(response);
}

void WhipSession::fail(const QString &why)
{
    // The session is already closing, so an error now just cuts the finalising short and the state
    // becomes ended, not failed.
    if (m_state == State::Ending) {
        finish();
        return;
    }
    if (m_state == State::Ended || m_state == State::Failed)
        return;
    complain(QStringLiteral("WHIP session %1: %2").arg(m_id, why));
    // Reaches the publisher only while the offer is unanswered; in a live session the failure
    // shows in the log and in json().
    answer(Response::message(500, "The WHIP session failed: " + why.toStdString()));
    m_state = State::Failed;
    teardown();
}

void WhipSession::end(bool deleted)
{
    // The mark is only ever added. After abandon() has ended a session, a later DELETE still gets
    // here, sets the mark and returns at the next check.
    m_deleted = m_deleted || deleted;
    if (m_state == State::Ending || m_state == State::Ended || m_state == State::Failed)
        return;
    answer(Response::message(503, "The publishing session was ended before it was answered."));
    m_state = State::Ending;

    GstPad *mediaPad = nullptr;
    GstPad *depaySink = nullptr;
    {
        // The streaming thread may be linking the decoder right now. The pads get references of
        // their own under the lock, so they can be used after it is released, without holding the
        // mutex while the end-of-stream travels downstream.
        std::lock_guard lock(m_mediaMutex);
        m_closing = true;
        if (m_depaySink) {
            mediaPad = GST_PAD(gst_object_ref(m_mediaPad));
            depaySink = GST_PAD(gst_object_ref(m_depaySink));
        }
    }
    // No audio was ever linked, so there is no file to finalise and no end-of-stream to wait for.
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
    // Covers an end-of-stream that never reaches the file writer. If the session finished earlier,
    // finish() returns at once.
    QTimer::singleShot(kFinaliseTimeoutMs, this, [this] { finish(); });
}

// Reached from the forwarded end-of-stream, the timer, or an error while ending; the first one
// wins, and a failed session keeps its state.
void WhipSession::finish()
{
    if (m_state == State::Ended || m_state == State::Failed)
        return;
    teardown();
    m_state = State::Ended;
}

// Safe to repeat, since a null m_pipeline means it is done; the destructor relies on that after
// finish() or fail(). The order matters: first callbacks are cut off, then the threads are
// stopped, and only then are the pads and the pipeline released. It must run on the session's own
// thread, not on a streaming thread.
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
        // The lock is released before the state change below: that waits for the streaming
        // threads, and one of them may itself be waiting for this mutex.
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
    // Indexed by the value of State, so the order here must follow the enum.
    static const char *const names[] = {"negotiating", "live", "ending", "ended", "failed"};
    // Figures still at zero, such as the SSRC and the arrival times, are written as null to mean
    // "not seen yet". Decoded time is kept in nanoseconds, so 2500000000 becomes 2.5 seconds.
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

void WhipSession::onGatheringState(GObject *, GParamSpec *, gpointer data)
{
    auto *self = static_cast<WhipSession *>(data);
    // The notification comes from a GStreamer thread, while the negotiation flags are plain
    // members of the Qt thread; hence the detour through the event loop.
    self->post([self] { self->answerWhenGathered(); });
}

void WhipSession::onRemoteSet(GstPromise *promise, gpointer data)
{
    auto *self = static_cast<WhipSession *>(data);
    // The error is copied into a string here, so the queued work does not need the promise any
    // more.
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
        // The shared pointer travels inside the queued call and frees the description even if the
        // session is gone before that call runs.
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
        // The wait for candidates is counted from here, not from the start of the session, so slow
        // earlier steps do not eat into it.
        QTimer::singleShot(kGatheringTimeoutMs, self, [self] {
            self->m_gatheringTimedOut = true;
            self->answerWhenGathered();
        });
        // Gathering may already be complete, in which case no further notification would come to
        // trigger the answer.
        self->answerWhenGathered();
    });
}

// Runs synchronously on whichever thread posts the message, so anything that changes the session's
// state is posted to the Qt thread.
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
        // Calling fail() directly could deadlock: teardown waits for the streaming threads, and
        // this may be one of them.
        self->post([self, text] { self->fail(text); });
        break;
    }
    case GST_MESSAGE_ELEMENT: {
        const GstStructure *s = gst_message_get_structure(message);
        if (gst_structure_has_name(s, "level")) {
            self->noteLevels(s);
        } else if (gst_structure_has_name(s, "GstBinForwarded")) {
            GstMessage *inner = nullptr;
            // This hands out a reference to the inner message, which is released below whether or
            // not it is the one awaited.
            gst_structure_get(s, "message", GST_TYPE_MESSAGE, &inner, nullptr);
            // Only the file writer's end-of-stream shows that the file is complete; the same
            // message from another sink is ignored.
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

} // namespace korvel::dev
