/*
 * Builds GStreamer elements and branches, and carries what happens on GStreamer's threads over to
 * Qt's. Element creation goes through one path that initialises the library first and turns a
 * missing plugin into an EngineError. Bus messages are caught on the posting thread and queued to
 * the context's thread. A tap is built and started before it is linked to its tee; taking it out
 * runs the other way, from a probe on the tee pad to a shutdown queued on the main thread. State
 * that callbacks need lives on the heap and is freed by GStreamer's destroy notifies.
 */
#include "engine/gst_util.h"

#include "engine/engine_error.h"

#include <gst/app/gstappsink.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QStringList>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>

namespace korvel::gst {

void ensureInitialized()
{
    // A function-local static runs its initialiser once even when several threads arrive together;
    // later calls only pass the guard.
    static const bool initialised = [] {
        gst_init(nullptr, nullptr);
        // MP3 tracks: mpg123 decodes them as well as libav's decoder, which ties with it
        // and wins on its name, and it leaves out the libraries libav links (26 MB of
        // resident memory with two tracks playing).
        if (GstElementFactory *mpg123 = gst_element_factory_find("mpg123audiodec")) {
            gst_plugin_feature_set_rank(GST_PLUGIN_FEATURE(mpg123), GST_RANK_PRIMARY);
            gst_object_unref(mpg123);
        }
        return true;
    }();
    Q_UNUSED(initialised);
}

GstElement *make(const char *factory, const char *name)
{
    ensureInitialized();
    GstElement *element = gst_element_factory_make(factory, name);
    if (!element)
        throw EngineError(EngineFailure::gstreamer,
                            QStringLiteral("The audio component \"%1\" is missing. Reinstall Korvel Studio.")
                                .arg(QLatin1String(factory)));
    // The reference is still floating: the bin the element is added to takes it over.
    return element;
}

GstElement *capsFilter(const char *caps)
{
    GstElement *filter = make("capsfilter");
    GstCaps *parsed = gst_caps_from_string(caps);
    g_object_set(filter, "caps", parsed, nullptr);
    // The filter holds its own reference to the caps, so the parsed one is given up here.
    gst_caps_unref(parsed);
    return filter;
}

GstElement *leakyQueue(GstClockTime limit)
{
    GstElement *queue = make("queue");
    gst_util_set_object_arg(G_OBJECT(queue), "leaky", "downstream");
    // Zero switches the buffer and byte limits off, so time alone decides when audio is dropped.
    // The arguments are variadic, so each must have the property's exact width, hence the guint64.
    g_object_set(queue, "max-size-time", guint64(limit), "max-size-buffers", 0u, "max-size-bytes", 0u, nullptr);
    return queue;
}

void requireFactories(std::initializer_list<const char *> factories)
{
    ensureInitialized();
    // Names are collected before anything is thrown, so one message can list them all.
    QStringList missing;
    for (const char *name : factories) {
        if (GstElementFactory *factory = gst_element_factory_find(name))
            gst_object_unref(factory);
        else
            missing << QStringLiteral("\"%1\"").arg(QLatin1String(name));
    }
    if (missing.size() == 1)
        throw EngineError(EngineFailure::gstreamer,
                            QStringLiteral("The audio component %1 is missing. Reinstall Korvel Studio.").arg(missing[0]));
    if (!missing.isEmpty())
        throw EngineError(EngineFailure::gstreamer,
                            QStringLiteral("The audio components %1 are missing. Reinstall Korvel Studio.")
                                .arg(missing.join(QStringLiteral(", "))));
}

QString errorText(GstMessage *message)
{
    // For other message types both pointers stay null and the generic text is returned.
    GError *error = nullptr;
    gchar *debug = nullptr;
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR)
        gst_message_parse_error(message, &error, &debug);
    else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_WARNING)
        gst_message_parse_warning(message, &error, &debug);
    const QString text = error ? QString::fromUtf8(error->message) : QStringLiteral("Audio pipeline failed");
    if (error)
        g_error_free(error);
    g_free(debug);
    return text;
}

void post(QObject *context, std::function<void()> fn)
{
    // Queued even when the caller is already on that thread, so `fn` does not run inside the
    // caller's stack.
    QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
}

namespace {
struct Relay {
    QPointer<QObject> context;
    std::function<void(GstMessage *)> handler;
    std::function<bool(GstMessage *)> takenHere;
};

// Runs on whichever thread posted the message. `takenHere` gets the first say; otherwise the
// handler is queued with a shared hold on the message, which keeps it alive until the handler has
// run.
GstBusSyncReply forward(GstBus *, GstMessage *message, gpointer data)
{
    // A sync handler that answers DROP owns the message.
    MessagePtr held(message, MessageUnref());
    auto *relay = static_cast<Relay *>(data);
    if (relay->takenHere && relay->takenHere(message))
        return GST_BUS_DROP;
    if (QObject *context = relay->context.data()) {
        auto handler = relay->handler; // a copy: the relay may be gone by the time it runs
        QPointer<QObject> guard(context);
        QMetaObject::invokeMethod(context, [guard, handler, held] {
            if (guard)
                handler(held.get());
        }, Qt::QueuedConnection);
    }
    // Dropped even when nobody took it: the message must not pile up in the bus's own queue as
    // well.
    return GST_BUS_DROP;
}
} // namespace

void relayBus(GstElement *pipeline, QObject *context, std::function<void(GstMessage *)> handler,
              std::function<bool(GstMessage *)> takenHere)
{
    Ptr<GstBus> bus(gst_element_get_bus(pipeline));
    // The bus owns the Relay and deletes it when the handler is replaced or the bus itself goes.
    gst_bus_set_sync_handler(bus.get(), forward, new Relay{context, std::move(handler), std::move(takenHere)},
                             [](gpointer data) { delete static_cast<Relay *>(data); });
}

void stopRelay(GstElement *pipeline)
{
    Ptr<GstBus> bus(gst_element_get_bus(pipeline));
    // Replacing the handler frees the Relay. Calls already queued to the context carry their own
    // copies and still run.
    gst_bus_set_sync_handler(bus.get(), nullptr, nullptr, nullptr);
}

void detachBranch(GstElement *pipeline, GstElement *branch, std::initializer_list<GstPad *> teePads)
{
    // The shutdown itself runs on the main thread, where every other state change of the
    // pipeline happens: done from the streaming thread or a pool it could deadlock
    // against the pipeline stopping.
    struct Detach {
        // Own references, so pipeline and branch outlive the caller's until the queued shutdown
        // has run.
        std::shared_ptr<GstElement> pipeline;
        std::shared_ptr<GstElement> branch;
        ~Detach()
        {
            // Captures copies of the pointers, because this Detach is already destroyed when the
            // queued call runs.
            const auto shutDown = [pipeline = pipeline, branch = branch] {
                // NULL comes first: an element must not lose its last reference while in a higher
                // state.
                gst_element_set_state(branch.get(), GST_STATE_NULL);
                gst_bin_remove(GST_BIN(pipeline.get()), branch.get());
            };
            if (QCoreApplication *app = QCoreApplication::instance())
                QMetaObject::invokeMethod(app, shutDown, Qt::QueuedConnection);
            else
                shutDown();
        }
    };
    struct Unlink {
        std::shared_ptr<Detach> detach;
        // An idle probe can fire at once on the thread adding it and also on the streaming thread;
        // the exchange lets one call do the unlinking.
        std::atomic_bool done{false};
    };
    // Shared by every pad's probe and by this function. With two pads there are three holders, so
    // a probe firing inside gst_pad_add_probe cannot start the shutdown before the loop has
    // reached the other pad.
    auto detach = std::make_shared<Detach>();
    detach->pipeline.reset(GST_ELEMENT(gst_object_ref(pipeline)), gst_object_unref);
    detach->branch.reset(GST_ELEMENT(gst_object_ref(branch)), gst_object_unref);
    for (GstPad *teePad : teePads) {
        gst_pad_add_probe(
            teePad, GST_PAD_PROBE_TYPE_IDLE,
            [](GstPad *pad, GstPadProbeInfo *, gpointer data) {
                auto *unlink = static_cast<Unlink *>(data);
                if (unlink->done.exchange(true))
                    return GST_PAD_PROBE_REMOVE;
                if (GstPad *peer = gst_pad_get_peer(pad)) {
                    gst_pad_unlink(pad, peer);
                    gst_object_unref(peer);
                }
                // Null when the pad has already left its tee; then there is nothing to release.
                if (GstElement *tee = gst_pad_get_parent_element(pad)) {
                    gst_element_release_request_pad(tee, pad);
                    gst_object_unref(tee);
                }
                unlink->detach.reset(); // the last one shuts the branch down
                return GST_PAD_PROBE_REMOVE;
            },
            new Unlink{detach}, [](gpointer data) { delete static_cast<Unlink *>(data); });
    }
}

Tap openTap(GstElement *pipeline, GstElement *tee, const char *name, GstClockTime slack,
            std::function<void(GstSample *)> deliver, const std::function<void(GstElement *)> &beforeJoining,
            const char *convertTo)
{
    using Deliver = std::function<void(GstSample *)>;
    Tap tap;
    tap.bin = gst_bin_new(nullptr);
    GstElement *queue = leakyQueue(slack);
    GstElement *appsink = make("appsink", name);
    // At most 50 samples wait in the sink; beyond that it discards the oldest instead of blocking
    // the queue's thread.
    g_object_set(appsink, "sync", FALSE, "async", FALSE, "max-buffers", 50u, "drop", TRUE, nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = [](GstAppSink *appsink, gpointer data) -> GstFlowReturn {
        GstSample *sample = gst_app_sink_pull_sample(appsink);
        // Null means end of stream or a sink that is stopping, neither of which is an error for
        // the flow.
        if (!sample)
            return GST_FLOW_OK;
        if (gst_sample_get_buffer(sample))
            (*static_cast<Deliver *>(data))(sample);
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    };
    // The sink copies the callbacks struct, so a local will do, but `deliver` moves to the heap
    // and is deleted with the sink's callbacks.
    gst_app_sink_set_callbacks(GST_APP_SINK(appsink), &callbacks, new Deliver(std::move(deliver)),
                               [](gpointer data) { delete static_cast<Deliver *>(data); });
    gst_bin_add_many(GST_BIN(tap.bin), queue, appsink, nullptr);
    if (convertTo) {
        GstElement *convert = make("audioconvert");
        GstElement *resample = make("audioresample");
        GstElement *format = capsFilter(convertTo);
        gst_bin_add_many(GST_BIN(tap.bin), convert, resample, format, nullptr);
        // Conversion sits behind the queue, so its cost falls on the queue's thread and not on the
        // tee's.
        gst_element_link_many(queue, convert, resample, format, appsink, nullptr);
    } else {
        gst_element_link(queue, appsink);
    }
    GstPad *queueSink = gst_element_get_static_pad(queue, "sink");
    gst_element_add_pad(tap.bin, gst_ghost_pad_new("sink", queueSink));
    gst_object_unref(queueSink);
    if (beforeJoining)
        beforeJoining(tap.bin);
    gst_bin_add(GST_BIN(pipeline), tap.bin);
    // Brought to the pipeline's state before linking: a buffer pushed into a branch that is not
    // yet active would return a flushing result to the tee and could stop the stream.
    gst_element_sync_state_with_parent(tap.bin);
    tap.teePad = gst_element_request_pad_simple(tee, "src_%u");
    GstPad *input = gst_element_get_static_pad(tap.bin, "sink");
    gst_pad_link(tap.teePad, input);
    gst_object_unref(input);
    return tap;
}

void closeTap(GstElement *pipeline, Tap &tap)
{
    // An empty tap is left alone, so closing twice does nothing the second time.
    if (!tap.bin)
        return;
    detachBranch(pipeline, std::exchange(tap.bin, nullptr), {tap.teePad});
    // Gives up only the tap's own reference; the tee keeps the pad until the probe releases it.
    gst_object_unref(std::exchange(tap.teePad, nullptr));
}

double levelPeak(const GstStructure *s)
{
    const GValue *peaks = gst_structure_get_value(s, "peak");
    // Starting at minus infinity lets any real reading win: channels at -18.2 and -12.5 dB give
    // -12.5.
    double loudest = -std::numeric_limits<double>::infinity();
    if (!peaks)
        return loudest;
    // "peak" is a GValueArray of dB values, one per channel.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    const GValueArray *array = static_cast<const GValueArray *>(g_value_get_boxed(peaks));
    for (guint i = 0; array && i < array->n_values; ++i) {
        const double db = g_value_get_double(g_value_array_get_nth(const_cast<GValueArray *>(array), i));
        if (!std::isnan(db))
            loudest = std::max(loudest, db);
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
    return loudest;
}

} // namespace korvel::gst
