#pragma once

// The program graph's inner parts, shared by its pieces (program_mix.cpp, track_inlet.cpp,
// program_monitor.cpp): the latency budget and the small elements it is built from.

#include "engine/gain_stage.h"
#include "engine/gst_util.h"
#include "engine/program_mix.h"

#include <gst/gst.h>

namespace korvel {

// ---- the latency budget ----------------------------------------------------------------
//
// Microphone to listener, element by element, while every thread keeps time:
//   capture          10 ms  the device's period (pulsesrc latency-time; the test tone's buffer)
//   mic strip         0     convert, selector, fader and meter run on the capture's thread
//   program mixer    ~0     mixes a block as soon as every input holds audio for it; the
//                           playlist is mixed ahead, in blocks of `kPlaylistBlock`
//   program block    10 ms  `kBlock`
//   publish queue     0     empty unless the encoder has stalled
//   Opus             26.5   a 20 ms frame and 6.5 ms of encoder look-ahead
//   RTP, SRTP, send  ~1 ms
//   network          the link's own delay
//   receiver         its jitter buffer (libwebrtc: from ~20 ms on a clean link) and decoder
// That comes to 77–80 ms at a libwebrtc receiver on this machine (about 20 ms out of the
// local ingest's decoder, which plays nothing); the goal is at most 150 ms.
//
// The slack costs nothing of that while every thread keeps time: a mixer only waits on the
// clock for an input that holds no audio for its next block, and then for at most its
// latency. So each mixer takes `kStallSlack` plus a margin for catching up as its latency
// (the program mixer's deadline adds the playlist's own on top): a stalled input (a track's
// feed, the silent playlist clock, the mixers' own threads in between) is mixed late,
// never left out. The queues on the mixers' pads hold as much (their latency plus the
// upstream's), so nothing upstream is held up meanwhile, the capture least of all: it
// pushes on its own thread straight into the program mixer, and the device's ring buffer
// (`CaptureStream`) holds half a second more should it be blocked.
// Past the program tee every branch hangs off a queue of `kBranchSlack` that drops its
// oldest audio rather than wait. Tracks are decoded `TrackInlet::kAhead` ahead.
// After a stall the program leaves the mixer at once, late by the stall: the publication
// sends that audio in a burst, and a receiver plays it rather than a gap.
// Nothing in the program plays by the clock, so its pipeline has no latency to change:
// each change of it (a sink that syncs coming or going) is handed to every element, and
// held the publication up for 700 ms while the program tee ran on. The headphones, which
// do play by the clock, run in a pipeline of their own on the program's clock and
// timeline (see `buildMonitor`):
//   capture           10 ms  the microphone's period, as above
//   hand-over          ~1    tap → appsrc, on the tap's thread
//   allowance         20 ms  `kMonitorHandover`, for the two above
//   monitor mixer     10 ms  its block
//   output device     its own buffer
// so they play about 30 ms after the microphone. The playlist reaches them ahead of that.

namespace program_parts {

// A stall is caught up in this margin after it ends.
inline constexpr GstClockTime kCatchUp = 50 * GST_MSECOND;
inline constexpr GstClockTime kMixerSlack = ProgramMix::kStallSlack + kCatchUp;

// The playlist is mixed in blocks this long, ahead of the present by as much: the playlist
// strip then costs a fifth of the wake-ups, while a fader, mute or pause on it still acts
// within a block.
inline constexpr GstClockTime kPlaylistBlock = 50 * GST_MSECOND;

// A track's first audio is laid this far ahead of the present: past what the playlist
// mixer has mixed already, and on its pad before the mixer looks for it.
inline constexpr GstClockTime kTrackLead = kPlaylistBlock + 30 * GST_MSECOND;

// What the headphones' pipeline allows for the microphone's audio to reach it.
inline constexpr GstClockTime kMonitorHandover = 20 * GST_MSECOND;
// What may wait on the way to the headphones before the oldest goes.
inline constexpr GstClockTime kMonitorSlack = 200 * GST_MSECOND;

// Bins whose threads are not on the program's way to listeners keep normal priority.
inline constexpr const char *kBackgroundKey = "korvel-background";

// How far the element's pipeline clock has run since it started.
GstClockTime runningTime(GstElement *element);
// `slack`: how long the mixer waits for an input that is late (see the budget above).
// `block`: the length of each block it mixes.
GstElement *makeMixer(const char *name, GstClockTime slack, GstClockTime block);
GstElement *meter(const char *name);
GstElement *teeElement(const char *name);
// Links `from` to a new pad of `mixer`, which reports (as QoS) any audio it leaves out
// for being late. Returns that pad, a reference.
GstPad *linkToMixer(GstElement *from, GstElement *mixer);
// Unlinks and gives back a pad `linkToMixer` made; takes its reference.
void release(GstElement *mixer, GstPad *input);
bool inBackground(GstElement *element);
// Audio a capture's ring buffer lost (its reader was late), from the source's warning.
GstClockTime captureOverrun(GstMessage *message);

} // namespace program_parts

// The headphones: each strip before its fader, handed over to a pipeline of their own
// (appsrc → cue gate → monitor mixer → output device). The program keeps only the two taps,
// which add no latency to it.
struct ProgramMix::Monitor {
    gst::Ptr<GstElement> pipeline;
    gst::Tap micTap;
    gst::Tap playlistTap;
    GainStage micCue{"mic-cue"};
    GainStage playlistCue{"playlist-cue"};
    quint64 generation = 0;
    ~Monitor()
    {
        // Left by the engine's end: the program has stopped the taps already.
        for (gst::Tap *tap : {&micTap, &playlistTap}) {
            if (tap->teePad)
                gst_object_unref(tap->teePad);
        }
        if (pipeline) {
            gst::stopRelay(pipeline.get());
            gst_element_set_state(pipeline.get(), GST_STATE_NULL);
        }
    }
};

} // namespace korvel
