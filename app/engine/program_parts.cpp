/*
 * Builds and wires the small GStreamer elements of an audio graph and answers questions about
 * running ones. Mixer, meter and tee are made and configured here, but adding them to a bin is
 * left to the caller. A mixer input lives from `linkToMixer` to `release`, which takes back the
 * pad reference the first handed out. The remaining functions read state: a clock position, a mark
 * on a parent bin, the audio lost according to a warning.
 */
#include "engine/program_parts.h"

#include <cstdio>

namespace korvel::program_parts {

GstClockTime runningTime(GstElement *element)
{
    GstClock *clock = gst_element_get_clock(element);
    if (!clock)
        return 0;
    const GstClockTime now = gst_clock_get_time(clock);
    gst_object_unref(clock);
    const GstClockTime base = gst_element_get_base_time(element);
    // Unsigned times: a clock still behind the base time would wrap to a huge value, so it counts
    // as 0.
    return now > base ? now - base : 0;
}

GstElement *makeMixer(const char *name, GstClockTime slack, GstClockTime block)
{
    // Always on the clock, whether or not anything live plays into it: the program runs
    // with no microphone and no track too.
    GstElement *mixer = name ? gst_element_factory_make_full("audiomixer", "name", name, "force-live", TRUE, nullptr)
                             : gst_element_factory_make_full("audiomixer", "force-live", TRUE, nullptr);
    if (!mixer)
        gst::make("audiomixer"); // names what is missing
    g_object_set(mixer, "latency", guint64(slack), "output-buffer-duration", guint64(block), nullptr);
    // Output starts where the first input does, on the live sources' timeline.
    gst_util_set_object_arg(G_OBJECT(mixer), "start-time-selection", "first");
    return mixer;
}

GstElement *meter(const char *name)
{
    GstElement *level = gst::make("level", name);
    // At most 20 meter reports a second.
    g_object_set(level, "interval", guint64(50 * GST_MSECOND), "post-messages", TRUE, nullptr);
    return level;
}

GstElement *teeElement(const char *name)
{
    // With no branch linked, the tee drops its buffers instead of failing upstream with
    // not-linked.
    GstElement *tee = gst::make("tee", name);
    g_object_set(tee, "allow-not-linked", TRUE, nullptr);
    return tee;
}

GstPad *linkToMixer(GstElement *from, GstElement *mixer)
{
    GstPad *input = gst_element_request_pad_simple(mixer, "sink_%u");
    g_object_set(input, "qos-messages", TRUE, nullptr);
    GstPad *output = gst_element_get_static_pad(from, "src");
    gst_pad_link(output, input);
    gst_object_unref(output);
    return input;
}

void release(GstElement *mixer, GstPad *input)
{
    // The peer is null when the pad is already unlinked; only the unlinking is skipped then.
    if (GstPad *peer = gst_pad_get_peer(input)) {
        gst_pad_unlink(peer, input);
        gst_object_unref(peer);
    }
    gst_element_release_request_pad(mixer, input);
    // Releasing the pad does not consume the caller's reference, so it is dropped separately, and
    // last.
    gst_object_unref(input);
}

bool inBackground(GstElement *element)
{
    // Starts at the element itself and climbs through its parents, so a mark on a bin covers
    // everything nested in it.
    for (GstObject *o = GST_OBJECT(element); o; o = GST_OBJECT_PARENT(o)) {
        if (g_object_get_data(G_OBJECT(o), kBackgroundKey))
            return true;
    }
    return false;
}

GstClockTime captureOverrun(GstMessage *message)
{
    GError *error = nullptr;
    gchar *debug = nullptr;
    gst_message_parse_warning(message, &error, &debug);
    guint64 samples = 0;
    const bool overrun = error && g_error_matches(error, GST_CORE_ERROR, GST_CORE_ERROR_CLOCK) && debug
                         && std::sscanf(debug, "Dropped %" G_GUINT64_FORMAT " samples", &samples) == 1;
    g_clear_error(&error);
    g_free(debug);
    if (!overrun)
        return 0;
    // Stands in when the source pad has no caps yet.
    gint rate = ProgramMix::kRate;
    if (GstPad *pad = gst_element_get_static_pad(GST_ELEMENT(GST_MESSAGE_SRC(message)), "src")) {
        if (GstCaps *caps = gst_pad_get_current_caps(pad)) {
            gst_structure_get_int(gst_caps_get_structure(caps, 0), "rate", &rate);
            gst_caps_unref(caps);
        }
        gst_object_unref(pad);
    }
    // For example, 480 samples dropped at 48000 Hz give 10 ms; the scaling avoids overflow in the
    // intermediate product.
    return rate > 0 ? gst_util_uint64_scale(samples, GST_SECOND, guint64(rate)) : 0;
}

} // namespace korvel::program_parts
