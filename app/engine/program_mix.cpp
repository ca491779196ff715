#include "engine/program_mix.h"

#include "engine/audio_stage.h"
#include "engine/gain_stage.h"
#include "engine/realtime_threads.h"

#include <gst/app/gstappsrc.h>

#include <QCoroTimer>
#include <QPointer>

#include <atomic>
#include <cstdio>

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

namespace {

// A stall is caught up in this margin after it ends.
constexpr GstClockTime kCatchUp = 50 * GST_MSECOND;
constexpr GstClockTime kMixerSlack = ProgramMix::kStallSlack + kCatchUp;

// The playlist is mixed in blocks this long, ahead of the present by as much: the playlist
// strip then costs a fifth of the wake-ups, while a fader, mute or pause on it still acts
// within a block.
constexpr GstClockTime kPlaylistBlock = 50 * GST_MSECOND;

// A track's first audio is laid this far ahead of the present: past what the playlist
// mixer has mixed already, and on its pad before the mixer looks for it.
constexpr GstClockTime kTrackLead = kPlaylistBlock + 30 * GST_MSECOND;

// What the headphones' pipeline allows for the microphone's audio to reach it.
constexpr GstClockTime kMonitorHandover = 20 * GST_MSECOND;
// What may wait on the way to the headphones before the oldest goes.
constexpr GstClockTime kMonitorSlack = 200 * GST_MSECOND;

// Bins whose threads are not on the program's way to listeners keep normal priority.
constexpr const char *kBackgroundKey = "korvel-background";

GstClockTime runningTime(GstElement *element)
{
    GstClock *clock = gst_element_get_clock(element);
    if (!clock)
        return 0;
    const GstClockTime now = gst_clock_get_time(clock);
    gst_object_unref(clock);
    const GstClockTime base = gst_element_get_base_time(element);
    return now > base ? now - base : 0;
}

// `slack`: how long the mixer waits for an input that is late (see the budget above).
// `block`: the length of each block it mixes.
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
    GstElement *tee = gst::make("tee", name);
    g_object_set(tee, "allow-not-linked", TRUE, nullptr);
    return tee;
}

// Links `from` to a new pad of `mixer`, which reports (as QoS) any audio it leaves out
// for being late. Returns that pad, a reference.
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
    if (GstPad *peer = gst_pad_get_peer(input)) {
        gst_pad_unlink(peer, input);
        gst_object_unref(peer);
    }
    gst_element_release_request_pad(mixer, input);
    gst_object_unref(input);
}

bool inBackground(GstElement *element)
{
    for (GstObject *o = GST_OBJECT(element); o; o = GST_OBJECT_PARENT(o)) {
        if (g_object_get_data(G_OBJECT(o), kBackgroundKey))
            return true;
    }
    return false;
}

// Audio a capture's ring buffer lost (its reader was late), from the source's warning.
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
    gint rate = ProgramMix::kRate;
    if (GstPad *pad = gst_element_get_static_pad(GST_ELEMENT(GST_MESSAGE_SRC(message)), "src")) {
        if (GstCaps *caps = gst_pad_get_current_caps(pad)) {
            gst_structure_get_int(gst_caps_get_structure(caps, 0), "rate", &rate);
            gst_caps_unref(caps);
        }
        gst_object_unref(pad);
    }
    return rate > 0 ? gst_util_uint64_scale(samples, GST_SECOND, guint64(rate)) : 0;
}

} // namespace

// ---- tracks ------------------------------------------------------------------------------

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

// ---- the program's own stages ------------------------------------------------------------

// Folds left and right into their average, crossfading over the glide time so the switch
// does not click.
struct ProgramMix::MonoFold final : AudioStage {
    std::atomic_bool wanted{false};
    float mix = 0; // streaming thread only

    bool idle() const override { return mix == 0.0f && !wanted; }
    void process(float *samples, std::size_t frames) override
    {
        const float target = wanted ? 1.0f : 0.0f;
        const float step = float(GST_SECOND) / float(GainStage::kGlide * ProgramMix::kRate);
        for (std::size_t i = 0; i < frames; ++i) {
            if (mix < target)
                mix = std::min(target, mix + step);
            else if (mix > target)
                mix = std::max(target, mix - step);
            float &left = samples[2 * i];
            float &right = samples[2 * i + 1];
            const float middle = 0.5f * (left + right);
            left += mix * (middle - left);
            right += mix * (middle - right);
        }
    }
};

namespace {

// The microphone's filters, on its audio as the capture delivers it (16-bit or float).
struct VoiceStage final : AudioStage {
    VoiceChain &chain;
    explicit VoiceStage(VoiceChain &c)
        : chain(c)
    {
    }
    bool idle() const override { return chain.idle(); }
    bool takesS16() const override { return true; }
    void process(float *samples, std::size_t frames) override { chain.process(samples, frames); }
    void process(std::int16_t *samples, std::size_t frames) override { chain.process(samples, frames); }
};

// The program's automatic level, limiter and loudness meter: always at work, for the meter.
struct MasterStage final : AudioStage {
    MasterChain &chain;
    explicit MasterStage(MasterChain &c)
        : chain(c)
    {
    }
    bool idle() const override { return false; }
    void process(float *samples, std::size_t frames) override { chain.process(samples, frames); }
};

} // namespace

// ---- the graph ---------------------------------------------------------------------------

ProgramMix::ProgramMix()
    : m_mono(std::make_unique<MonoFold>())
    , m_voice(std::make_unique<VoiceChain>(kRate, 2))
    , m_master(std::make_unique<MasterChain>(kRate, 2))
    , m_voiceStage(std::make_unique<VoiceStage>(*m_voice))
    , m_masterStage(std::make_unique<MasterStage>(*m_master))
{
    gst::ensureInitialized();
    m_pipeline.reset(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new("korvel-program"))));
    // One clock for the program and every track player, whichever microphone comes and
    // goes: tracks then never drift against the program, and a microphone change never
    // takes the clock away.
    GstClock *clock = gst_system_clock_obtain();
    gst_pipeline_use_clock(GST_PIPELINE(m_pipeline.get()), clock);
    gst_object_unref(clock);
    GstBin *bin = GST_BIN(m_pipeline.get());

    m_micFader = std::make_unique<GainStage>("mic-fader");
    m_playlistFader = std::make_unique<GainStage>("playlist-fader");
    m_masterFader = std::make_unique<GainStage>("master-fader");

    // The microphone strip. It meets the program mixer only while a microphone is
    // attached: the mixer would otherwise wait out its slack for every block.
    // Speech recognition hears the room as captured: the voice filters cost the recogniser
    // a fifth of the references it heard.
    m_selector = gst::make("input-selector");
    m_speechTee = teeElement("speech-tee");
    m_micTee = teeElement("mic-tee");
    m_micOut = meter("mic-level");
    // Before the fader too: a cued or muted strip shows what it hears.
    GstElement *micPreLevel = meter("mic-pre-level");
    GstElement *voice = makeStageElement("voice-chain", m_voiceStage.get(), kRate, 2);
    gst_bin_add_many(bin, m_selector, m_speechTee, voice, m_micTee, micPreLevel, m_micFader->element(), m_micOut,
                     nullptr);
    gst_element_link_many(m_selector, m_speechTee, voice, m_micTee, micPreLevel, m_micFader->element(), m_micOut,
                          nullptr);

    // The playlist strip: tracks join the playlist mixer as they are played. A silent live
    // input keeps its time, so the mixer never has to wait out its slack for want of one.
    m_playlistMixer = makeMixer("playlist-mixer", kMixerSlack, kPlaylistBlock);
    GstElement *silence = gst::make("audiotestsrc", "playlist-clock");
    const int blockSamples = int(gst_util_uint64_scale(kRate, kPlaylistBlock, GST_SECOND));
    g_object_set(silence, "is-live", TRUE, "samplesperbuffer", blockSamples, nullptr);
    gst_util_set_object_arg(G_OBJECT(silence), "wave", "silence");
    GstElement *silenceFormat = gst::capsFilter(programCaps);
    GstElement *playlistFormat = gst::capsFilter(programCaps);
    m_playlistTee = teeElement("playlist-tee");
    GstElement *playlistLevel = meter("playlist-level");
    GstElement *playlistPreLevel = meter("playlist-pre-level");
    gst_bin_add_many(bin, silence, silenceFormat, m_playlistMixer, playlistFormat, m_playlistTee, playlistPreLevel,
                     m_playlistFader->element(), playlistLevel, nullptr);
    gst_element_link(silence, silenceFormat);
    // A live source sends each block once it has passed; the silence is stamped a block
    // later, so the playlist is ready before the microphone needs it.
    GstPad *silenceOut = gst_element_get_static_pad(silenceFormat, "src");
    gst_pad_set_offset(silenceOut, gint64(kPlaylistBlock));
    gst_object_unref(silenceOut);
    gst_object_unref(linkToMixer(silenceFormat, m_playlistMixer));
    gst_element_link_many(m_playlistMixer, playlistFormat, m_playlistTee, playlistPreLevel, m_playlistFader->element(),
                          playlistLevel, nullptr);

    // The program.
    m_programMixer = makeMixer("program-mixer", kMixerSlack, kBlock);
    GstElement *format = gst::capsFilter(programCaps);
    GstElement *masterLevel = meter("master-level");
    m_programTee = teeElement("program-tee");
    // The tee's own outlet never waits, so it needs no queue (nor a thread of its own).
    GstElement *programOut = gst::make("fakesink");
    g_object_set(programOut, "sync", FALSE, "async", FALSE, nullptr);
    GstElement *mono = makeStageElement("mono-fold", m_mono.get(), kRate, 2);
    // Last before the meter, so the meter, the publisher and the recorder all have it.
    GstElement *master = makeStageElement("master-chain", m_masterStage.get(), kRate, 2);
    gst_bin_add_many(bin, m_programMixer, format, m_masterFader->element(), mono, master, masterLevel, m_programTee,
                     programOut, nullptr);
    gst_object_unref(linkToMixer(playlistLevel, m_programMixer));
    gst_element_link_many(m_programMixer, format, m_masterFader->element(), mono, master, masterLevel, m_programTee,
                          programOut, nullptr);

    gst::relayBus(m_pipeline.get(), this, [this](GstMessage *message) { handle(message); },
                  [this](GstMessage *message) { return handleHere(message); });
    gst_element_set_state(m_pipeline.get(), GST_STATE_PLAYING);
}

// On the streaming thread that posted `message`; true when nothing more is to be done.
bool ProgramMix::handleHere(GstMessage *message)
{
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_STREAM_STATUS: {
        // Posted by each streaming thread as it starts, from that thread.
        GstStreamStatusType type = GST_STREAM_STATUS_TYPE_CREATE;
        GstElement *owner = nullptr;
        gst_message_parse_stream_status(message, &type, &owner);
        // Threads come from a pool shared with every pipeline: each is set as it starts, and
        // leaves as it came.
        if (type == GST_STREAM_STATUS_TYPE_ENTER && owner && !inBackground(owner))
            realtime::raiseCurrentThread();
        else if (type == GST_STREAM_STATUS_TYPE_ENTER || type == GST_STREAM_STATUS_TYPE_LEAVE)
            realtime::restoreCurrentThread();
        return true;
    }
    case GST_MESSAGE_QOS: {
        // A mixer left late audio out. An input's first audio may begin a little before
        // the mixer's present as it joins: nothing of it was mixed yet, nothing is lost.
        guint64 duration = 0;
        GstFormat format = GST_FORMAT_UNDEFINED;
        guint64 processed = 0;
        gst_message_parse_qos(message, nullptr, nullptr, nullptr, nullptr, &duration);
        gst_message_parse_qos_stats(message, &format, &processed, nullptr);
        if (GST_CLOCK_TIME_IS_VALID(duration) && processed > 0)
            noteLoss(Loss::Late, duration);
        return true;
    }
    case GST_MESSAGE_WARNING:
        if (const GstClockTime lost = captureOverrun(message)) {
            noteLoss(Loss::Capture, lost);
            return true;
        }
        return false;
    case GST_MESSAGE_ELEMENT: {
        // The strips' meters are read where they are posted; only the program's meter wakes
        // the main thread, bringing the others with it.
        const GstStructure *s = gst_message_get_structure(message);
        if (!s || !gst_structure_has_name(s, "level"))
            return false;
        const gchar *name = GST_OBJECT_NAME(GST_MESSAGE_SRC(message));
        if (g_str_equal(name, "mic-level"))
            m_micPeak = gst::levelPeak(s);
        else if (g_str_equal(name, "playlist-level"))
            m_playlistPeak = gst::levelPeak(s);
        else if (g_str_equal(name, "mic-pre-level"))
            m_micPrePeak = gst::levelPeak(s);
        else if (g_str_equal(name, "playlist-pre-level"))
            m_playlistPrePeak = gst::levelPeak(s);
        else
            return false;
        return true;
    }
    default:
        return false;
    }
}

void ProgramMix::keepInBackground(GstElement *branch)
{
    g_object_set_data(G_OBJECT(branch), kBackgroundKey, GINT_TO_POINTER(1));
}

void ProgramMix::noteLoss(Loss loss, GstClockTime duration)
{
    m_lost[size_t(loss)].fetch_add(qint64(duration));
}

// Main thread, with each program meter report: a run of losses is told once it has ended.
void ProgramMix::reportLosses()
{
    std::array<qint64, 3> lost{};
    qint64 total = 0;
    for (size_t i = 0; i < lost.size(); ++i)
        total += lost[i] = m_lost[i].load();
    if (total != m_lostAtLastLook) {
        m_lostAtLastLook = total;
        return;
    }
    qint64 fresh = 0;
    size_t most = 0;
    for (size_t i = 0; i < lost.size(); ++i) {
        const qint64 grown = lost[i] - m_lostReported[i];
        fresh += grown;
        if (grown > lost[most] - m_lostReported[most])
            most = i;
    }
    if (fresh <= 0)
        return;
    m_lostReported = lost;
    if (onDropout)
        onDropout(std::chrono::milliseconds(std::max<qint64>(1, fresh / qint64(GST_MSECOND))), Loss(most));
}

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

ProgramMix::~ProgramMix()
{
    closeSpeechTap();
    // Stopped before the relay goes: each thread hands its priority back as it leaves.
    gst_element_set_state(m_pipeline.get(), GST_STATE_NULL);
    gst::stopRelay(m_pipeline.get());
}

// ---- captures --------------------------------------------------------------------------

QCoro::Task<QString> ProgramMix::attach(GstElement *sourceBin)
{
    QPointer<ProgramMix> self(this);
    const gst::Ptr<GstElement> held(GST_ELEMENT(gst_object_ref(sourceBin)));
    gst_bin_add(GST_BIN(m_pipeline.get()), sourceBin);
    // The strip must lead somewhere before the first audio comes down it.
    if (m_captures == 0)
        linkMicrophone(true);
    const gst::Ptr<GstPad> input(gst_element_request_pad_simple(m_selector, "sink_%u"));
    const gst::Ptr<GstPad> output(gst_element_get_static_pad(sourceBin, "src"));
    const QString failure = co_await start(sourceBin, input.get(), output.get());
    if (!self)
        co_return QStringLiteral("The audio engine stopped.");
    if (failure.isEmpty()) {
        g_object_set(m_selector, "active-pad", input.get(), nullptr);
        ++m_captures;
    } else {
        gst_element_set_state(sourceBin, GST_STATE_NULL);
        gst_bin_remove(GST_BIN(m_pipeline.get()), sourceBin);
        gst_element_release_request_pad(m_selector, input.get());
        if (m_captures == 0)
            linkMicrophone(false);
    }
    co_return failure;
}

QCoro::Task<QString> ProgramMix::start(GstElement *sourceBin, GstPad *input, GstPad *output)
{
    if (gst_pad_link(output, input) != GST_PAD_LINK_OK)
        co_return QStringLiteral("The microphone's format is not supported.");
    if (gst_element_set_state(sourceBin, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE)
        co_return QStringLiteral("Could not open the microphone. Check that it is connected.");
    // A device source that goes on to PLAYING before its caps are settled never starts its
    // ring buffer inside a running pipeline; give it a moment to negotiate first, without
    // holding up the console.
    QPointer<ProgramMix> self(this);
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

void ProgramMix::detach(GstElement *sourceBin)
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
    // Without a microphone its meter would stand where the last one left it.
    m_captures = std::max(0, m_captures - 1);
    if (m_captures == 0)
        linkMicrophone(false);
}

void ProgramMix::linkMicrophone(bool linked)
{
    if (linked && !m_micInput)
        m_micInput = linkToMixer(m_micOut, m_programMixer);
    else if (!linked && m_micInput)
        release(m_programMixer, std::exchange(m_micInput, nullptr));
}

// ---- tracks ------------------------------------------------------------------------------

std::shared_ptr<TrackInlet> ProgramMix::openTrack()
{
    GstElement *source = gst::make("appsrc");
    GstCaps *caps = gst_caps_from_string(programCaps);
    // Holds what the track has decoded ahead; a full source makes the track wait.
    g_object_set(source, "caps", caps, "format", GST_FORMAT_TIME, "is-live", FALSE, "block", TRUE, "max-time",
                 guint64(TrackInlet::kAhead), "max-bytes", guint64(0), "max-buffers", guint64(0), nullptr);
    gst_caps_unref(caps);
    gst_bin_add(GST_BIN(m_pipeline.get()), source);
    gst_object_unref(linkToMixer(source, m_playlistMixer));
    gst_element_sync_state_with_parent(source);
    return std::shared_ptr<TrackInlet>(new TrackInlet(m_pipeline.get(), source));
}

// ---- the desk ----------------------------------------------------------------------------

void ProgramMix::setStrip(Strip strip, StripState desk)
{
    StripState &s = state(strip);
    if (s == desk)
        return;
    s = desk;
    (strip == Strip::Mic ? *m_micFader : *m_playlistFader).glideTo(s.muted ? 0.0 : s.gain);
    if (m_monitor)
        (strip == Strip::Mic ? m_monitor->micCue : m_monitor->playlistCue).glideTo(s.cued ? 1.0 : 0.0);
    updateMonitor();
}

void ProgramMix::setMasterGain(double gain)
{
    m_masterFader->glideTo(gain);
}

void ProgramMix::setMono(bool mono)
{
    m_mono->wanted = mono;
}

void ProgramMix::setVoice(VoiceSettings settings)
{
    m_voice->set(settings);
}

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

// ---- reports -----------------------------------------------------------------------------

void ProgramMix::handle(GstMessage *message)
{
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ELEMENT: {
        const GstStructure *s = gst_message_get_structure(message);
        if (!s || !gst_structure_has_name(s, "level"))
            break;
        // The program always runs, so its meter paces the reports.
        if (!g_str_equal(GST_OBJECT_NAME(GST_MESSAGE_SRC(message)), "master-level"))
            break;
        if (onLevels) {
            const bool mic = m_captures > 0;
            onLevels(Levels{mic ? m_micPeak.load() : Levels::kSilent, m_playlistPeak, gst::levelPeak(s),
                            mic ? m_micPrePeak.load() : Levels::kSilent, m_playlistPrePeak, mic && m_voice->music(),
                            m_master->loudness()});
        }
        reportLosses();
        break;
    }
    case GST_MESSAGE_LATENCY:
        // A microphone with more latency than the last one joined: the mixers must wait longer.
        gst_bin_recalculate_latency(GST_BIN(m_pipeline.get()));
        break;
    case GST_MESSAGE_ERROR:
        if (onError)
            onError(gst::errorText(message));
        break;
    default:
        break;
    }
}


// ---- speech tap ------------------------------------------------------------------------

void ProgramMix::openSpeechTap(SpeechSink sink)
{
    if (speechTapOpen())
        closeSpeechTap();
    // Recognition must never hold up the microphone on air, nor take its priority.
    m_speech = gst::openTap(
        m_pipeline.get(), m_speechTee, "speech-tap", kBranchSlack,
        [sink = std::move(sink)](GstSample *sample) {
            GstMapInfo map;
            GstBuffer *buffer = gst_sample_get_buffer(sample);
            if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
                return;
            sink(reinterpret_cast<const std::int16_t *>(map.data), map.size / sizeof(std::int16_t));
            gst_buffer_unmap(buffer, &map);
        },
        keepInBackground, "audio/x-raw,format=S16LE,layout=interleaved,rate=16000,channels=1");
}

void ProgramMix::closeSpeechTap()
{
    gst::closeTap(m_pipeline.get(), m_speech);
}

} // namespace korvel
