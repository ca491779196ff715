#include "engine/program_mix.h"

#include "engine/audio_stage.h"
#include "engine/gain_stage.h"
#include "engine/program_parts.h"
#include "engine/realtime_threads.h"

#include <gst/app/gstappsrc.h>

#include <QCoroTimer>
#include <QPointer>

#include <atomic>

namespace korvel {

// The latency budget, the constants it sets and the graph's small parts are in
// program_parts.h; the tracks' inlets in track_inlet.cpp, the headphones in
// program_monitor.cpp.
using namespace program_parts;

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

ProgramMix::ProgramMix(std::shared_ptr<MeterTap> meters)
    : m_mono(std::make_unique<MonoFold>())
    , m_voice(std::make_unique<VoiceChain>(kRate, 2))
    , m_master(std::make_unique<MasterChain>(kRate, 2))
    , m_voiceStage(std::make_unique<VoiceStage>(*m_voice))
    , m_masterStage(std::make_unique<MasterStage>(*m_master))
    , m_meters(std::move(meters))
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
        if (g_str_equal(name, "master-level")) {
            fillMeters(s);
            return false; // the main thread reports it too
        }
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

// On the streaming thread, each time the program's meter posts: the strips' meters posted
// for the same stretch of audio just before it.
void ProgramMix::fillMeters(const GstStructure *masterLevel)
{
    // Without a microphone its meter would stand where the last one left it.
    const bool mic = m_captures > 0;
    const auto peak = [](const std::atomic<double> &dbfs) { return float(dbfs.load()); };
    MeterTap &t = *m_meters;
    t.mic = mic ? peak(m_micPeak) : MeterTap::kSilent;
    t.micPre = mic ? peak(m_micPrePeak) : MeterTap::kSilent;
    t.playlist = peak(m_playlistPeak);
    t.playlistPre = peak(m_playlistPrePeak);
    t.micMusic = mic && m_voice->music();
    const Loudness loudness = m_master->loudness();
    t.shortTerm = float(loudness.shortTerm);
    t.integrated = float(loudness.integrated);
    t.atCeiling = loudness.atCeiling;
    // Last: a reader that sees this stretch's program sees its strips too.
    t.master = float(gst::levelPeak(masterLevel));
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


ProgramMix::~ProgramMix()
{
    closeSpeechTap();
    // Stopped before the relay goes: each thread hands its priority back as it leaves.
    gst_element_set_state(m_pipeline.get(), GST_STATE_NULL);
    gst::stopRelay(m_pipeline.get());
    m_meters->silence();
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
            const MeterTap &t = *m_meters;
            onLevels(reports::Levels{t.master, t.mic, t.playlist, t.micPre, t.playlistPre, t.micMusic,
                                     Loudness{t.shortTerm, t.integrated, t.atCeiling}});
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
