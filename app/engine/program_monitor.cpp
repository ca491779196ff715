#include "engine/program_parts.h"

#include <gst/app/gstappsrc.h>

namespace korvel {

using namespace program_parts;

// ---- the monitor -------------------------------------------------------------------------

void ProgramMix::setMonitorSink(SinkFactory factory)
{
    m_monitorSink = std::move(factory);
    if (m_monitor)
        detachMonitor();
    updateMonitor();
}

void ProgramMix::updateMonitor()
{
    const bool wanted = m_mic.cued || m_playlist.cued;
    if (wanted && !m_monitor && m_monitorSink) {
        try {
            buildMonitor();
        } catch (const std::exception &e) {
            if (onError)
                onError(QString::fromUtf8(e.what()));
        }
    } else if (!wanted && m_monitor) {
        detachMonitor();
    }
}

void ProgramMix::buildMonitor()
{
    GstElement *sink = m_monitorSink();
    if (!sink)
        return;
    auto monitor = std::make_unique<Monitor>();
    monitor->generation = ++m_monitorGeneration;
    monitor->pipeline.reset(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new("korvel-headphones"))));
    GstElement *pipeline = monitor->pipeline.get();
    // The program's clock and base time: the strips' timestamps are running time there
    // too, so the headphones play them when the program's clock says, and the cue gates
    // glide on the same timeline.
    GstClock *clock = gst_pipeline_get_clock(GST_PIPELINE(m_pipeline.get()));
    gst_pipeline_use_clock(GST_PIPELINE(pipeline), clock);
    gst_object_unref(clock);
    gst_element_set_start_time(pipeline, GST_CLOCK_TIME_NONE);
    gst_element_set_base_time(pipeline, gst_element_get_base_time(m_pipeline.get()));
    // Comes in at once, the device opened, or not at all.
    g_object_set(sink, "async", FALSE, nullptr);

    GstBin *bin = GST_BIN(pipeline);
    GstElement *mixer = makeMixer(nullptr, kMonitorHandover, kBlock);
    GstElement *convert = gst::make("audioconvert");
    GstElement *resample = gst::make("audioresample");
    gst_bin_add_many(bin, mixer, convert, resample, sink, nullptr);
    gst_element_link_many(mixer, convert, resample, sink, nullptr);
    const auto inlet = [&](GainStage &cue, GstElement *tee, gst::Tap &tap, const char *name) {
        cue.glideTo(0.0);
        GstElement *source = gst::make("appsrc");
        g_object_set(source, "format", GST_FORMAT_TIME, "is-live", TRUE, "max-time", guint64(kMonitorSlack),
                     "max-bytes", guint64(0), "max-buffers", guint64(0), nullptr);
        gst_util_set_object_arg(G_OBJECT(source), "leaky-type", "downstream");
        gst_bin_add_many(bin, source, cue.element(), nullptr);
        gst_element_link(source, cue.element());
        gst_object_unref(linkToMixer(cue.element(), mixer));
        // The strip's own buffers, stamps and format (a capture's own, on the mic strip);
        // a stopped monitor answers flushing.
        std::shared_ptr<GstElement> held(GST_ELEMENT(gst_object_ref(source)), gst_object_unref);
        tap = gst::openTap(
            m_pipeline.get(), tee, name, kMonitorSlack,
            [held](GstSample *sample) { gst_app_src_push_sample(GST_APP_SRC(held.get()), sample); },
            keepInBackground);
    };
    inlet(monitor->micCue, m_micTee, monitor->micTap, "mic-cue-tap");
    inlet(monitor->playlistCue, m_playlistTee, monitor->playlistTap, "playlist-cue-tap");

    gst::relayBus(pipeline, this, [this, generation = monitor->generation](GstMessage *message) {
        if (m_monitor && m_monitor->generation == generation)
            handleMonitor(message);
    });
    m_monitor = std::move(monitor);
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        detachMonitor();
        if (onError)
            onError(QStringLiteral("The headphones output stopped: the output device could not be opened."));
        return;
    }
    // From silence: a gate that opens on a running strip glides too.
    m_monitor->micCue.glideTo(m_mic.cued ? 1.0 : 0.0);
    m_monitor->playlistCue.glideTo(m_playlist.cued ? 1.0 : 0.0);
}

void ProgramMix::detachMonitor()
{
    const std::unique_ptr<Monitor> monitor = std::move(m_monitor);
    gst::closeTap(m_pipeline.get(), monitor->micTap);
    gst::closeTap(m_pipeline.get(), monitor->playlistTap);
}

void ProgramMix::handleMonitor(GstMessage *message)
{
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_LATENCY:
        // Only the headphones wait for it; the program never hears of it.
        gst_bin_recalculate_latency(GST_BIN(m_monitor->pipeline.get()));
        break;
    case GST_MESSAGE_ERROR:
        // The headphones failed (a device unplugged): the program goes on without them.
        detachMonitor();
        if (onError)
            onError(QStringLiteral("The headphones output stopped: %1").arg(gst::errorText(message)));
        break;
    default:
        break;
    }
}

} // namespace korvel
