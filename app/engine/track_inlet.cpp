/*
 * Carries a track's audio into an application source of the program pipeline, timing buffers by a
 * running sample count on top of a base in the pipeline's running time. restart() merely marks a
 * new beginning, which the next push() turns into a new base; progress() measures the present
 * running time against that base. One mutex guards the element pointers and the counters, but the
 * source is called on a separate reference after unlocking, because a push may block.
 */
#include "engine/program_parts.h"

#include <gst/app/gstappsrc.h>

namespace korvel {

using namespace program_parts;

TrackInlet::TrackInlet(GstElement *pipeline, GstElement *source)
    : m_pipeline(GST_ELEMENT(gst_object_ref(pipeline)))
    , m_source(GST_ELEMENT(gst_object_ref(source)))
{
}

TrackInlet::~TrackInlet()
{
    close();
}

void TrackInlet::close()
{
    GstElement *source = nullptr;
    GstElement *pipeline = nullptr;
    {
        // Emptying both members under the lock makes a second close(), such as the destructor's,
        // find nothing to do.
        std::lock_guard lock(m_lock);
        source = std::exchange(m_source, nullptr);
        pipeline = std::exchange(m_pipeline, nullptr);
    }
    if (source) {
        // The mixer's pad goes first: releasing it flushes it, which frees the source's
        // thread blocked in a push, so the source can then stop (and free a track waiting
        // on it).
        GstPad *output = gst_element_get_static_pad(source, "src");
        if (GstPad *mixerPad = gst_pad_get_peer(output)) {
            if (GstElement *mixer = gst_pad_get_parent_element(mixerPad)) {
                release(mixer, mixerPad); // takes the reference
                gst_object_unref(mixer);
            } else {
                gst_object_unref(mixerPad);
            }
        }
        gst_object_unref(output);
        gst_element_set_state(source, GST_STATE_NULL);
        gst_bin_remove(GST_BIN(pipeline), source);
        gst_object_unref(source);
    }
    if (pipeline)
        gst_object_unref(pipeline);
}

void TrackInlet::finish()
{
    std::unique_lock lock(m_lock);
    if (!m_source)
        return;
    GstElement *source = GST_ELEMENT(gst_object_ref(m_source));
    lock.unlock();
    gst_app_src_end_of_stream(GST_APP_SRC(source));
    gst_object_unref(source);
}

void TrackInlet::restart()
{
    std::lock_guard lock(m_lock);
    m_restart = true;
}

void TrackInlet::push(GstBuffer *buffer)
{
    std::unique_lock lock(m_lock);
    // The caller's reference is used up either way: dropped here once closed, else handed to the
    // source.
    if (!m_source) {
        gst_buffer_unref(buffer);
        return;
    }
    buffer = gst_buffer_make_writable(buffer);
    if (m_restart) {
        m_restart = false;
        m_base = runningTime(m_pipeline) + kTrackLead;
        m_samples = 0;
        GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
    } else {
        GST_BUFFER_FLAG_UNSET(buffer, GST_BUFFER_FLAG_DISCONT);
    }
    const guint64 frames = gst_buffer_get_size(buffer) / (2 * sizeof(float));
    // Start and end both come from the total count, so rounding does not add up: at a rate of
    // 48000, blocks of 1024 frames would last 21333333, 21333333 and 21333334 ns, exactly 64 ms
    // together.
    const GstClockTime start = gst_util_uint64_scale(m_samples, GST_SECOND, ProgramMix::kRate);
    m_samples += frames;
    GST_BUFFER_PTS(buffer) = m_base + start;
    GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(m_samples, GST_SECOND, ProgramMix::kRate) - start;
    GstElement *source = GST_ELEMENT(gst_object_ref(m_source));
    lock.unlock();
    // Blocks while the source holds `kAhead`; closing the inlet stops the source, which
    // frees a push waiting here.
    gst_app_src_push_buffer(GST_APP_SRC(source), buffer);
    gst_object_unref(source);
}

TrackInlet::Progress TrackInlet::progress() const
{
    std::lock_guard lock(m_lock);
    const GstClockTime pushed = gst_util_uint64_scale(m_samples, GST_SECOND, ProgramMix::kRate);
    if (!m_pipeline || !GST_CLOCK_TIME_IS_VALID(m_base))
        return {0, pushed};
    const GstClockTime now = runningTime(m_pipeline);
    // Held between zero and what was pushed, so remaining() cannot wrap: with a base of 5 s and 3
    // s pushed, 7 s gives 2 s played and 9 s gives 3 s.
    return {now > m_base ? std::min(now - m_base, pushed) : 0, pushed};
}

GstClockTime TrackInlet::played() const
{
    return progress().played;
}

GstClockTime TrackInlet::remaining() const
{
    const Progress now = progress();
    return now.pushed - now.played;
}

} // namespace korvel
