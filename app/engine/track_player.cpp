/*
 * Decodes one audio file in its own GStreamer pipeline and feeds the result to a TrackInlet, from
 * which the program takes it. Buffers run from the file through the decoder, conversion and volume
 * to an appsink, whose callbacks push them on the streaming thread. The current inlet sits in
 * m_outlet behind a lock, because that thread and the player's methods both use it. load() comes
 * first and drops the inlet held so far, so a new one has to be set after it and before play().
 * Bus messages reach handle(), which ends load()'s wait and later times the completed signal.
 */
#include "engine/track_player.h"

#include "engine/program_mix.h"
#include "engine/engine_error.h"
#include "core/signal_wait.h"

#include <gst/app/gstappsink.h>

#include <QCoroSignal>
#include <QPointer>

namespace korvel {

namespace {

// The file's decoded audio at a volume, behind one "src" pad.
GstElement *makeTrackBin(const QString &path)
{
    GstElement *bin = gst_bin_new("track");
    GstElement *source = gst::make("filesrc");
    g_object_set(source, "location", path.toLocal8Bit().constData(), nullptr);
    GstElement *decode = gst::make("decodebin");
    GstElement *convert = gst::make("audioconvert");
    GstElement *resample = gst::make("audioresample");
    GstElement *volume = gst::make("volume", "volume");
    gst_bin_add_many(GST_BIN(bin), source, decode, convert, resample, volume, nullptr);
    gst_element_link(source, decode);
    gst_element_link_many(convert, resample, volume, nullptr);
    // decodebin creates its pads only once it knows the streams, so this link can't be made up
    // front. The first audio pad takes the converter's sink; in a file with video and two audio
    // streams, the video pad fails the prefix test and the second audio pad finds the sink already
    // linked.
    g_signal_connect(decode, "pad-added", G_CALLBACK(+[](GstElement *, GstPad *pad, gpointer data) {
        GstPad *target = gst_element_get_static_pad(GST_ELEMENT(data), "sink");
        if (!gst_pad_is_linked(target)) {
            GstCaps *caps = gst_pad_get_current_caps(pad);
            // A pad may have no negotiated caps yet; the query then tells what it can produce.
            // Either call returns a reference, which the single unref below releases.
            if (!caps)
                caps = gst_pad_query_caps(pad, nullptr);
            const GstStructure *s = gst_caps_get_structure(caps, 0);
            if (g_str_has_prefix(gst_structure_get_name(s), "audio/"))
                gst_pad_link(pad, target);
            gst_caps_unref(caps);
        }
        gst_object_unref(target);
    }), convert);
    GstPad *out = gst_element_get_static_pad(volume, "src");
    gst_element_add_pad(bin, gst_ghost_pad_new("src", out));
    gst_object_unref(out);
    return bin;
}

} // namespace

TrackPlayer::TrackPlayer()
    : m_outlet(std::make_unique<Outlet>())
{
    gst::ensureInitialized();
    m_completion.setSingleShot(true);
    m_completion.callOnTimeout(this, &TrackPlayer::completed);
}

TrackPlayer::~TrackPlayer()
{
    dispose();
}

QCoro::Task<std::optional<qint64>> TrackPlayer::load(QString path)
{
    dispose();
    m_pipeline.reset(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new("korvel-track"))));
    // The program's clock: a track paced by it neither drifts against the program nor
    // needs a sound device of its own.
    GstClock *clock = gst_system_clock_obtain();
    gst_pipeline_use_clock(GST_PIPELINE(m_pipeline.get()), clock);
    gst_object_unref(clock);
    GstElement *track = makeTrackBin(path);
    m_volume = gst_bin_get_by_name(GST_BIN(track), "volume");
    gst_object_unref(m_volume); // the bin keeps it
    GstElement *format = gst::capsFilter(ProgramMix::programCaps);
    // Not paced here: the inlet's room paces the decoding, the program's clock the playing.
    GstElement *sink = gst::make("appsink");
    g_object_set(sink, "sync", FALSE, "emit-signals", FALSE, nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.eos = [](GstAppSink *, gpointer data) {
        auto *outlet = static_cast<Outlet *>(data);
        std::lock_guard lock(outlet->lock);
        if (outlet->inlet)
            outlet->inlet->finish();
    };
    callbacks.new_sample = [](GstAppSink *appsink, gpointer data) {
        GstSample *sample = gst_app_sink_pull_sample(appsink);
        if (!sample)
            return GST_FLOW_OK;
        auto *outlet = static_cast<Outlet *>(data);
        std::shared_ptr<TrackInlet> inlet;
        {
            // The lock covers only the copy of the pointer. push() can wait for room, and
            // setInlet() needs this lock to swap the inlet and close the old one, so pushing under
            // it would deadlock the two.
            std::lock_guard lock(outlet->lock);
            inlet = outlet->inlet;
        }
        if (inlet)
            inlet->push(gst_buffer_ref(gst_sample_get_buffer(sample)));
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    };
    // The callbacks keep a bare pointer to the outlet, so it must outlive the streaming thread.
    // The destructor's dispose() stops the pipeline before the members go.
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, m_outlet.get(), nullptr);
    gst_bin_add_many(GST_BIN(m_pipeline.get()), track, format, sink, nullptr);
    gst_element_link_many(track, format, sink, nullptr);

    gst::relayBus(m_pipeline.get(), this, [this](GstMessage *message) { handle(message); });
    m_prerolled = false;
    m_failure.reset();
    if (gst_element_set_state(m_pipeline.get(), GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE && !m_failure)
        m_failure = QStringLiteral("Could not open %1").arg(path);
    // The player may be destroyed during the wait, so no member may be touched after it until this
    // pointer has been checked.
    QPointer<TrackPlayer> self(this);
    if (!m_prerolled && !m_failure) {
        const bool settled = co_await waitForSignal(this, &TrackPlayer::settled, std::chrono::seconds(15));
        if (!self)
            throw EngineError(EngineFailure::queue, QStringLiteral("The track was removed."));
        if (!settled && !m_prerolled && !m_failure)
            m_failure = QStringLiteral("The track did not load in time.");
    }
    if (m_failure) {
        const QString failure = *m_failure;
        dispose();
        throw EngineError(EngineFailure::queue, failure);
    }
    // Nanoseconds become whole milliseconds, so 183,500,000,000 gives 183500. A file whose length
    // is unknown still loads, without a value.
    gint64 duration = -1;
    if (m_pipeline && gst_element_query_duration(m_pipeline.get(), GST_FORMAT_TIME, &duration) && duration >= 0)
        co_return qint64(duration / GST_MSECOND);
    co_return std::nullopt;
}

QCoro::Task<> TrackPlayer::seekToStart()
{
    if (!m_pipeline)
        throw EngineError(EngineFailure::play, QStringLiteral("The track is not loaded."));
    // Audio from after the seek starts afresh on the program's timeline.
    restartInlet();
    m_completion.stop();
    m_heldMs = 0;
    // The flush discards buffers still inside the pipeline and clears an end of stream, so a track
    // that has run out can play again.
    gst_element_seek_simple(m_pipeline.get(), GST_FORMAT_TIME, GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT), 0);
    co_return;
}

void TrackPlayer::setInlet(std::shared_ptr<TrackInlet> inlet)
{
    std::shared_ptr<TrackInlet> previous;
    {
        std::lock_guard lock(m_outlet->lock);
        previous = std::exchange(m_outlet->inlet, std::move(inlet));
    }
    // Frees the streaming thread should it wait in a push to the old one.
    if (previous)
        previous->close();
}

std::shared_ptr<TrackInlet> TrackPlayer::inlet() const
{
    std::lock_guard lock(m_outlet->lock);
    return m_outlet->inlet;
}

void TrackPlayer::restartInlet()
{
    if (const auto held = inlet())
        held->restart();
}

void TrackPlayer::finishInlet()
{
    if (const auto held = inlet())
        held->finish();
}

// The inlet's remaining time, cut to whole milliseconds, sets the single-shot timer: 1,250,900,000
// ns waits 1250 ms. Pausing, seeking or disposing stops it, so completed is not emitted for a
// track that was interrupted.
void TrackPlayer::completeWhenPlayed()
{
    // Decoded to the end; the program plays what it holds of it first.
    if (const auto held = inlet())
        m_completion.start(std::chrono::milliseconds(held->remaining() / GST_MSECOND));
    else
        emit completed();
}

// An inlet must be set again after pause(), which drops it. Without one the samples are pulled and
// discarded, and as the sink does not sync to the clock, nothing would pace the decoding.
QCoro::Task<> TrackPlayer::play()
{
    restartInlet();
    if (!m_pipeline || gst_element_set_state(m_pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        throw EngineError(EngineFailure::play, QStringLiteral("Could not play that track."));
    co_return;
}

QCoro::Task<> TrackPlayer::pause()
{
    m_completion.stop();
    // Read before the inlet goes: without one, positionMs() returns m_heldMs itself, which would
    // keep the older value.
    m_heldMs = positionMs().value_or(0);
    // What is decoded ahead goes with the inlet, and the streaming thread is free to pause.
    setInlet(nullptr);
    if (m_pipeline)
        gst_element_set_state(m_pipeline.get(), GST_STATE_PAUSED);
    co_return;
}

void TrackPlayer::setVolume(double volume)
{
    if (m_volume)
        g_object_set(m_volume, "volume", volume, nullptr);
}

double TrackPlayer::volume() const
{
    double value = 1.0;
    if (m_volume)
        g_object_get(m_volume, "volume", &value, nullptr);
    return value;
}

std::optional<qint64> TrackPlayer::positionMs() const
{
    // The position is what the inlet has played, not where the pipeline stands, since decoding
    // runs ahead of what is heard.
    if (!m_pipeline)
        return std::nullopt;
    if (const auto held = inlet())
        return qint64(held->played() / GST_MSECOND);
    return m_heldMs;
}

void TrackPlayer::dispose()
{
    m_completion.stop();
    // First, so the streaming thread is not left waiting in a push when the pipeline stops.
    setInlet(nullptr);
    if (!m_pipeline)
        return;
    gst::stopRelay(m_pipeline.get());
    gst_element_set_state(m_pipeline.get(), GST_STATE_NULL);
    m_pipeline.reset();
    m_volume = nullptr;
    m_heldMs = 0;
}

void TrackPlayer::handle(GstMessage *message)
{
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ASYNC_DONE:
        // A flushing seek also ends in this message; the flag lets only the first one after load()
        // emit settled.
        if (!m_prerolled) {
            m_prerolled = true;
            emit settled();
        }
        break;
    case GST_MESSAGE_EOS:
        completeWhenPlayed();
        break;
    case GST_MESSAGE_ERROR:
        // Before preroll, the first error is kept as the reason load() throws, and later ones are
        // ignored.
        if (!m_prerolled && !m_failure) {
            m_failure = gst::errorText(message);
            emit settled();
        } else if (m_prerolled) {
            // A file broken midway: what was decoded plays, then the track ends there.
            finishInlet();
            completeWhenPlayed();
        }
        break;
    default:
        break;
    }
}

} // namespace korvel
