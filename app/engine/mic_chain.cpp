#include "engine/mic_chain.h"

#include <QCoroTimer>
#include <QPointer>

namespace korvel {

MicChain::MicChain()
{
    gst::ensureInitialized();
    m_pipeline.reset(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new("korvel-mic"))));
    m_selector = gst::make("input-selector");
    m_level = gst::make("level");
    // At most 20 meter reports a second.
    g_object_set(m_level, "interval", guint64(50 * GST_MSECOND), "post-messages", TRUE, nullptr);
    m_tee = gst::make("tee");
    g_object_set(m_tee, "allow-not-linked", TRUE, nullptr);
    // The tee's own outlet: it never waits, so it needs no queue (and no thread of its own,
    // which an idle console would otherwise wake for every buffer).
    GstElement *sink = gst::make("fakesink");
    g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    gst_bin_add_many(GST_BIN(m_pipeline.get()), m_selector, m_level, m_tee, sink, nullptr);
    gst_element_link_many(m_selector, m_level, m_tee, sink, nullptr);
    gst::relayBus(m_pipeline.get(), this, [this](GstMessage *message) { handle(message); });
    gst_element_set_state(m_pipeline.get(), GST_STATE_PLAYING);
}

MicChain::~MicChain()
{
    gst::stopRelay(m_pipeline.get());
    gst_element_set_state(m_pipeline.get(), GST_STATE_NULL);
}

QCoro::Task<QString> MicChain::attach(GstElement *sourceBin)
{
    QPointer<MicChain> self(this);
    const gst::Ptr<GstElement> held(GST_ELEMENT(gst_object_ref(sourceBin)));
    gst_bin_add(GST_BIN(m_pipeline.get()), sourceBin);
    const gst::Ptr<GstPad> input(gst_element_request_pad_simple(m_selector, "sink_%u"));
    const gst::Ptr<GstPad> output(gst_element_get_static_pad(sourceBin, "src"));
    const QString failure = co_await start(sourceBin, input.get(), output.get());
    if (!self)
        co_return QStringLiteral("The audio engine stopped.");
    if (failure.isEmpty()) {
        g_object_set(m_selector, "active-pad", input.get(), nullptr);
    } else {
        gst_element_set_state(sourceBin, GST_STATE_NULL);
        gst_bin_remove(GST_BIN(m_pipeline.get()), sourceBin);
        gst_element_release_request_pad(m_selector, input.get());
    }
    co_return failure;
}

QCoro::Task<QString> MicChain::start(GstElement *sourceBin, GstPad *input, GstPad *output)
{
    if (gst_pad_link(output, input) != GST_PAD_LINK_OK)
        co_return QStringLiteral("The microphone's format is not supported.");
    // Joining a running pipeline: take its clock and base time before starting.
    if (GstClock *clock = gst_pipeline_get_clock(GST_PIPELINE(m_pipeline.get()))) {
        gst_element_set_clock(sourceBin, clock);
        gst_object_unref(clock);
    }
    gst_element_set_base_time(sourceBin, gst_element_get_base_time(m_pipeline.get()));
    if (gst_element_set_state(sourceBin, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE)
        co_return QStringLiteral("Could not open the microphone. Check that it is connected.");
    // A device source that goes on to PLAYING before its caps are settled never starts its
    // ring buffer inside a running pipeline; give it a moment to negotiate first, without
    // holding up the console.
    QPointer<MicChain> self(this);
    for (int i = 0; i < 50; ++i) {
        if (GstCaps *caps = gst_pad_get_current_caps(output)) {
            gst_caps_unref(caps);
            break;
        }
        co_await QCoro::sleepFor(std::chrono::milliseconds(10));
        if (!self)
            co_return QStringLiteral("The audio engine stopped.");
    }
    if (!gst_element_sync_state_with_parent(sourceBin))
        co_return QStringLiteral("Could not open the microphone. Check that it is connected.");
    co_return QString();
}

void MicChain::detach(GstElement *sourceBin)
{
    GstPad *output = gst_element_get_static_pad(sourceBin, "src");
    GstPad *input = gst_pad_get_peer(output);
    if (input) {
        gst_pad_unlink(output, input);
        gst_element_release_request_pad(m_selector, input);
        gst_object_unref(input);
    }
    gst_object_unref(output);
    gst_element_set_state(sourceBin, GST_STATE_NULL);
    gst_bin_remove(GST_BIN(m_pipeline.get()), sourceBin);
}

void MicChain::handle(GstMessage *message)
{
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ELEMENT: {
        const GstStructure *s = gst_message_get_structure(message);
        if (s && gst_structure_has_name(s, "level") && onLevel)
            onLevel(gst::levelPeak(s));
        break;
    }
    case GST_MESSAGE_CLOCK_LOST:
        // The old capture provided the clock; let the pipeline pick another.
        gst_element_set_state(m_pipeline.get(), GST_STATE_PAUSED);
        gst_element_set_state(m_pipeline.get(), GST_STATE_PLAYING);
        break;
    case GST_MESSAGE_ERROR:
        if (onError)
            onError(gst::errorText(message));
        break;
    default:
        break;
    }
}

} // namespace korvel
