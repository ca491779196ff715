#include "engine/capture_stream.h"

#include "engine/device_catalog.h"
#include "engine/program_mix.h"
#include "engine/engine_error.h"

#include <QPointer>
#include <QSettings>

namespace korvel {

namespace {
QString chosenAudioSource()
{
    return qEnvironmentVariableIsSet("KORVEL_AUDIO_SOURCE")
        ? qEnvironmentVariable("KORVEL_AUDIO_SOURCE")
        : QSettings().value(QStringLiteral("engine/audio_source")).toString();
}
} // namespace

namespace {
// A recording played as the microphone, at its own pace: demos and speech tests hear
// a known voice. Plays once, then the microphone falls silent.
GstElement *wavSource(const QString &path)
{
    GstElement *bin = gst_bin_new(nullptr);
    GstElement *file = gst::make("filesrc");
    g_object_set(file, "location", path.toLocal8Bit().constData(), nullptr);
    GstElement *parse = gst::make("wavparse");
    GstElement *pace = gst::make("identity");
    g_object_set(pace, "sync", TRUE, nullptr);
    gst_bin_add_many(GST_BIN(bin), file, parse, pace, nullptr);
    gst_element_link_many(file, parse, pace, nullptr);
    // The file's time starts at zero but the program has long been running: laid from
    // the present, it plays at its own pace instead of all at once as late audio.
    struct Start {
        GstClockTimeDiff offset = 0;
        bool known = false;
    };
    GstPad *paceSink = gst_element_get_static_pad(pace, "sink");
    gst_pad_add_probe(
        paceSink, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad *pad, GstPadProbeInfo *info, gpointer data) {
            auto *start = static_cast<Start *>(data);
            GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
            if (!GST_BUFFER_PTS_IS_VALID(buffer))
                return GST_PAD_PROBE_OK;
            if (!start->known) {
                GstElement *element = gst_pad_get_parent_element(pad);
                GstClock *clock = element ? gst_element_get_clock(element) : nullptr;
                if (clock) {
                    const GstClockTime now = gst_clock_get_time(clock) - gst_element_get_base_time(element);
                    start->offset = GstClockTimeDiff(now) - GstClockTimeDiff(GST_BUFFER_PTS(buffer));
                    start->known = true;
                    gst_object_unref(clock);
                }
                if (element)
                    gst_object_unref(element);
            }
            buffer = gst_buffer_make_writable(buffer);
            GST_BUFFER_PTS(buffer) = GstClockTime(GstClockTimeDiff(GST_BUFFER_PTS(buffer)) + start->offset);
            GST_PAD_PROBE_INFO_DATA(info) = buffer;
            return GST_PAD_PROBE_OK;
        },
        new Start, [](gpointer data) { delete static_cast<Start *>(data); });
    gst_object_unref(paceSink);
    GstPad *out = gst_element_get_static_pad(pace, "src");
    gst_element_add_pad(bin, gst_ghost_pad_new("src", out));
    gst_object_unref(out);
    return bin;
}
} // namespace

bool useTestAudioSource()
{
    const QString chosen = chosenAudioSource();
    return chosen == QLatin1String("test") || chosen == QLatin1String("silence") || chosen.startsWith(QLatin1String("file:"));
}

QCoro::Task<std::unique_ptr<CaptureStream>> CaptureStream::open(Json constraints, DeviceCatalog &devices, ProgramMix &mix)
{
    const auto deviceId = read::optionalText(constraints, "deviceId");

    GstElement *source = nullptr;
    const QString chosen = chosenAudioSource();
    if (chosen.startsWith(QLatin1String("file:"))) {
        source = wavSource(chosen.mid(5));
    } else if (useTestAudioSource()) {
        source = gst::make("audiotestsrc");
        const bool silent = chosenAudioSource() == QLatin1String("silence");
        // 10 ms buffers, as a sound server delivers them.
        g_object_set(source, "is-live", TRUE, "freq", 440.0, "volume", 0.3, "samplesperbuffer", 480, nullptr);
        if (silent)
            gst_util_set_object_arg(G_OBJECT(source), "wave", "silence");
    } else if (deviceId) {
        source = devices.createSource(*deviceId);
        if (!source)
            throw EngineError(EngineFailure::capture,
                                QStringLiteral("That microphone is not connected. Choose another input."));
    } else {
        source = gst::make("pulsesrc");
    }

    // A device's ring buffer is the capture's only slack: room for half a second should its
    // thread be held up. It adds no delay while the thread keeps up.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(source), "buffer-time"))
        g_object_set(source, "buffer-time", gint64(500000), nullptr);
    GstElement *bin = sourceBin(source);
    gst_object_ref_sink(bin); // keep it through a failed attach, which takes it out of the mix
    QPointer<ProgramMix> owner(&mix);
    const QString failure = co_await mix.attach(bin);
    if (!failure.isEmpty() || !owner) {
        gst_element_set_state(bin, GST_STATE_NULL);
        gst_object_unref(bin);
        throw EngineError(EngineFailure::capture,
                            failure.isEmpty() ? QStringLiteral("The audio engine stopped.") : failure);
    }
    gst_object_unref(bin);
    co_return std::unique_ptr<CaptureStream>(new CaptureStream(mix, bin));
}

GstElement *CaptureStream::sourceBin(GstElement *source)
{
    GstElement *bin = gst_bin_new(nullptr);
    GstElement *convert = gst::make("audioconvert");
    GstElement *resample = gst::make("audioresample");
    GstElement *filter = gst::capsFilter(captureCaps);
    gst_bin_add_many(GST_BIN(bin), source, convert, resample, filter, nullptr);
    gst_element_link_many(source, convert, resample, filter, nullptr);
    GstPad *out = gst_element_get_static_pad(filter, "src");
    gst_element_add_pad(bin, gst_ghost_pad_new("src", out));
    gst_object_unref(out);
    return bin;
}

CaptureStream::~CaptureStream()
{
    stop();
}

void CaptureStream::stop()
{
    if (!m_bin)
        return;
    m_mix.detach(m_bin);
    m_bin = nullptr;
}

} // namespace korvel
