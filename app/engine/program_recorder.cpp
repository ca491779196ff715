#include "engine/program_recorder.h"

#include "core/signal_wait.h"
#include "engine/program_mix.h"
#include "engine/engine_error.h"

#include <gst/app/gstappsrc.h>

#include <QFile>
#include <QPointer>

namespace korvel {

namespace {

// A stalled disk costs the recording its oldest audio rather than grow without end.
constexpr guint64 kDiskSlackNs = 3 * GST_SECOND;
constexpr std::chrono::seconds kFinishLimit(5);

} // namespace

ProgramRecorder::Handover::~Handover()
{
    if (source)
        gst_object_unref(source);
}

ProgramRecorder::ProgramRecorder(ProgramMix &mix, QString path)
    : m_mix(mix)
    , m_path(std::move(path))
{
    // A folder that cannot be written is told now, not as a pipeline error later.
    QFile file(m_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw EngineError(EngineFailure::record,
                            QStringLiteral("Could not create the recording %1: %2").arg(m_path, file.errorString()));
    file.close();

    // The writer: the program's format in, an Ogg/Opus file out, timed from zero.
    m_writer.reset(gst_pipeline_new("recording"));
    GstElement *source = gst::make("appsrc");
    GstCaps *caps = gst_caps_from_string(ProgramMix::programCaps);
    g_object_set(source, "caps", caps, "format", GST_FORMAT_TIME, "is-live", TRUE, "max-time", kDiskSlackNs,
                 "max-bytes", guint64(0), "max-buffers", guint64(0), nullptr);
    gst_caps_unref(caps);
    gst_util_set_object_arg(G_OBJECT(source), "leaky-type", "downstream");
    GstElement *convert = gst::make("audioconvert");
    GstElement *encoder = gst::make("opusenc");
    gst_util_set_object_arg(G_OBJECT(encoder), "audio-type", "generic");
    g_object_set(encoder, "bitrate", ProgramRecorder::bitrate, nullptr);
    GstElement *mux = gst::make("oggmux");
    GstElement *sink = gst::make("filesink");
    g_object_set(sink, "location", QFile::encodeName(m_path).constData(), "sync", FALSE, "async", FALSE, nullptr);
    gst_bin_add_many(GST_BIN(m_writer.get()), source, convert, encoder, mux, sink, nullptr);
    gst_element_link_many(source, convert, encoder, mux, sink, nullptr);
    m_handover->source = GST_ELEMENT(gst_object_ref(source));
    gst::relayBus(m_writer.get(), this, [this](GstMessage *message) { onWriterMessage(message); });
    if (gst_element_set_state(m_writer.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        stopWriter();
        throw EngineError(EngineFailure::record, QStringLiteral("Could not start recording to %1.").arg(m_path));
    }

    // The tap on the program: hands each buffer over, restamped from the recording's start.
    m_tap = gst::openTap(
        m_mix.pipeline(), m_mix.programTee(), "record-tap", ProgramMix::kBranchSlack,
        [handover = m_handover](GstSample *sample) {
            GstBuffer *buffer = gst_sample_get_buffer(sample);
            if (!GST_BUFFER_PTS_IS_VALID(buffer))
                return;
            const qint64 pts = qint64(GST_BUFFER_PTS(buffer));
            qint64 first = -1;
            if (handover->firstNs.compare_exchange_strong(first, pts))
                first = pts;
            GstBuffer *copy = gst_buffer_copy(buffer);
            GST_BUFFER_PTS(copy) = GstClockTime(pts - first);
            GST_BUFFER_DTS(copy) = GST_CLOCK_TIME_NONE;
            const qint64 duration = GST_BUFFER_DURATION_IS_VALID(buffer) ? qint64(GST_BUFFER_DURATION(buffer)) : 0;
            handover->writtenNs.store(pts - first + duration);
            // A writer that has stopped answers with an error; the program never hears of it.
            gst_app_src_push_buffer(GST_APP_SRC(handover->source), copy);
        },
        ProgramMix::keepInBackground);
}

ProgramRecorder::~ProgramRecorder()
{
    detachFromProgram();
    stopWriter();
}

double ProgramRecorder::seconds() const
{
    return double(m_handover->writtenNs.load()) / GST_SECOND;
}

void ProgramRecorder::detachFromProgram()
{
    gst::closeTap(m_mix.pipeline(), m_tap);
}

void ProgramRecorder::stopWriter()
{
    if (!m_writer)
        return;
    gst::stopRelay(m_writer.get());
    gst_element_set_state(m_writer.get(), GST_STATE_NULL);
    m_writer.reset();
}

QCoro::Task<> ProgramRecorder::finish()
{
    QPointer<ProgramRecorder> self(this);
    detachFromProgram();
    if (!m_writer)
        co_return;
    // The end of the stream through the writer: the encoder and the muxer flush what they
    // hold and close the last page before the file sink reports the end.
    gst_app_src_end_of_stream(GST_APP_SRC(m_handover->source));
    co_await waitForSignal(this, &ProgramRecorder::finished, kFinishLimit);
    if (self)
        stopWriter();
}

void ProgramRecorder::onWriterMessage(GstMessage *message)
{
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_EOS:
        emit finished();
        break;
    case GST_MESSAGE_ERROR: {
        // Nothing more can be written; what is on disk stays as it is.
        const QString reason = gst::errorText(message);
        detachFromProgram();
        stopWriter();
        emit failed(reason);
        break;
    }
    default:
        break;
    }
}

} // namespace korvel
