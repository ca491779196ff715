#pragma once

#include "engine/engine_report.h"
#include "engine/gst_util.h"
#include "engine/master_chain.h"
#include "engine/meter_tap.h"
#include "engine/voice_chain.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace korvel {

class AudioStage;
class GainStage;

// Where one track's decoded audio (the program format) enters the playlist mixer. The
// track is paced by its own pipeline on the same clock; here its audio is laid onto the
// program's timeline by sample count, so it neither drifts nor jitters.
class TrackInlet
{
public:
    ~TrackInlet();
    // From the track's streaming thread; takes the buffer. Waits while the inlet already
    // holds `kAhead` of audio, so a track is decoded ahead by that much and no more.
    void push(GstBuffer *buffer);
    // The track has no more audio: once what it holds has played, the mixer stops waiting
    // for it. From any thread.
    void finish();
    // The next audio starts a fresh run at the program's present (after a seek).
    void restart();
    // How much of what was pushed the program has played, and how much is still to come.
    GstClockTime played() const;
    GstClockTime remaining() const;
    // Takes the inlet out of the mixer, dropping what it holds, and frees a push waiting
    // in it. Main thread.
    void close();

    static constexpr GstClockTime kAhead = GST_SECOND;

private:
    friend class ProgramMix;
    TrackInlet(GstElement *pipeline, GstElement *source);
    struct Progress {
        GstClockTime played;
        GstClockTime pushed; // never less than played
    };
    Progress progress() const;

    mutable std::mutex m_lock;
    GstElement *m_pipeline = nullptr; // a reference while open
    GstElement *m_source = nullptr;   // the appsrc, a reference while open
    GstClockTime m_base = GST_CLOCK_TIME_NONE;
    guint64 m_samples = 0;
    bool m_restart = true;
};

// What listeners hear, built once and kept running for the engine's life:
//
//   [captures] → input-selector → speech tee → mic tee ─→ mic fader → level ─┐
//   [tracks], silence → playlist mixer → playlist tee ─→ fader → level ──────┴→ program mixer
//     → master fader → mono → level → program tee → [publish], [recorder]
//   mic tee, playlist tee ─→ [taps] ⇒ headphones' pipeline: cue gates → monitor mixer → output
//   speech tee ─→ [speech recognition]
//
// The voice filters act on the microphone as it enters its tee, so the program and cue
// hear them; speech recognition hears the microphone as captured. Faders, mutes and master
// act on the program; cue taps the strips before their faders into the monitor, which
// exists (and holds an output device) only while something is cued, in a pipeline of its
// own on the program's clock: nothing it does reaches the program's timing. The mixers run on the
// clock whether or not a microphone or track plays.
//
// The program holds when the computer is busy: its streaming threads run at raised
// priority, and every thread but the capture's own may stall for `kStallSlack` without
// losing audio (see the budget in program_mix.cpp). What is lost all the same is counted
// and reported through `onDropout`.
class ProgramMix : public QObject
{
    Q_OBJECT
public:
    // Every strip and the program carry this format.
    static constexpr const char *programCaps =
        "audio/x-raw,format=F32LE,layout=interleaved,rate=48000,channels=2,channel-mask=(bitmask)0x3";
    static constexpr int kRate = 48000;
    // The program mixer's output block.
    static constexpr GstClockTime kBlock = 10 * GST_MSECOND;
    // How long any streaming thread but the capture's may stall without audio being lost.
    static constexpr GstClockTime kStallSlack = 250 * GST_MSECOND;
    // Room in each queue between the program and what it feeds (publish, recorder, speech,
    // headphones): well past the slack, so what stalls there never holds up the program.
    static constexpr GstClockTime kBranchSlack = GST_SECOND;

    enum class Strip { Mic, Playlist };
    struct StripState {
        double gain = 1.0;
        bool muted = false;
        bool cued = false;
        bool operator==(const StripState &) const = default;
    };
    // Makes the element that plays the monitor on the chosen output device.
    using SinkFactory = std::function<GstElement *()>;
    // Receives the speech tap's audio (16 kHz mono, signed 16-bit) on a streaming thread.
    using SpeechSink = std::function<void(const std::int16_t *samples, std::size_t count)>;

    // `meters` receives every reading as it is measured; the owner may keep it past the mix.
    explicit ProgramMix(std::shared_ptr<MeterTap> meters = std::make_shared<MeterTap>());
    ~ProgramMix() override;

    GstElement *pipeline() const { return m_pipeline.get(); }
    // The microphone before its fader.
    GstElement *micTee() const { return m_micTee; }
    // The program: what listeners hear.
    GstElement *programTee() const { return m_programTee; }

    // Adds a capture's source bin (with a "src" pad) and makes it the microphone. Returns
    // the error text when the device cannot be started.
    QCoro::Task<QString> attach(GstElement *sourceBin);
    void detach(GstElement *sourceBin);

    // Where a track's audio enters the playlist mixer; a fresh inlet per play.
    std::shared_ptr<TrackInlet> openTrack();

    void setStrip(Strip strip, StripState desk);
    void setMasterGain(double gain);
    void setMono(bool mono);
    // The microphone's filters sit before its tee: cue and the program hear them.
    void setVoice(VoiceSettings settings);
    // The automatic level and the limiter, last on the program.
    void setMaster(MasterSettings settings) { m_master->set(settings); }
    // The integrated loudness counts from now (going live).
    void restartLoudness() { m_master->restartLoudness(); }
    // Where the monitor plays; a new factory moves a running monitor at once.
    void setMonitorSink(SinkFactory factory);
    bool monitorPlaying() const { return m_monitor != nullptr; }

    // The microphone as captured, before its filters and fader, for speech recognition: a
    // muted mic is still heard in the room. Opening again replaces the sink.
    void openSpeechTap(SpeechSink sink);
    void closeSpeechTap();
    bool speechTapOpen() const { return m_speech.bin != nullptr; }

    // The streaming threads of `branch` (a bin about to join the pipeline) keep normal
    // priority: it is off the program's way to listeners.
    static void keepInBackground(GstElement *branch);

    // Audio that did not reach the program, from any thread.
    enum class Loss { Late, Capture, Publish };
    void noteLoss(Loss loss, GstClockTime duration);

    // What the tap holds, at each of the program meter's readings.
    std::function<void(const reports::Levels &)> onLevels;
    std::function<void(const QString &message)> onError;
    // Audio was lost for `duration` (one report per run of losses, once it has ended).
    std::function<void(std::chrono::milliseconds duration, Loss loss)> onDropout;

private:
    QCoro::Task<QString> start(GstElement *sourceBin, GstPad *input, GstPad *output);
    StripState &state(Strip strip) { return strip == Strip::Mic ? m_mic : m_playlist; }
    struct Monitor;
    void updateMonitor();
    void buildMonitor();
    void detachMonitor();
    void handleMonitor(GstMessage *message);
    void handle(GstMessage *message);
    bool handleHere(GstMessage *message);
    void linkMicrophone(bool linked);
    void fillMeters(const GstStructure *masterLevel);
    void reportLosses();

    gst::Ptr<GstElement> m_pipeline;
    GstElement *m_selector = nullptr;
    GstElement *m_speechTee = nullptr;
    GstElement *m_micTee = nullptr;
    GstElement *m_programMixer = nullptr;
    GstElement *m_micOut = nullptr; // the mic strip's last element
    GstPad *m_micInput = nullptr;   // its pad on the program mixer, while a microphone is attached
    GstElement *m_playlistMixer = nullptr;
    GstElement *m_playlistTee = nullptr;
    GstElement *m_programTee = nullptr;
    std::unique_ptr<GainStage> m_micFader;
    std::unique_ptr<GainStage> m_playlistFader;
    std::unique_ptr<GainStage> m_masterFader;
    struct MonoFold;
    std::unique_ptr<MonoFold> m_mono;
    std::unique_ptr<VoiceChain> m_voice;
    std::unique_ptr<MasterChain> m_master;
    // Run by the graph's stage elements; they outlive the pipeline.
    std::unique_ptr<AudioStage> m_voiceStage;
    std::unique_ptr<AudioStage> m_masterStage;
    StripState m_mic;
    StripState m_playlist;
    // dBFS, written by the streaming threads.
    std::atomic<double> m_micPeak{Loudness::kSilent};
    std::atomic<double> m_playlistPeak{Loudness::kSilent};
    std::atomic<double> m_micPrePeak{Loudness::kSilent};
    std::atomic<double> m_playlistPrePeak{Loudness::kSilent};
    std::atomic<int> m_captures = 0; // read by the streaming thread that fills the tap
    std::shared_ptr<MeterTap> m_meters;
    SinkFactory m_monitorSink;
    std::unique_ptr<Monitor> m_monitor; // while something is cued
    quint64 m_monitorGeneration = 0;
    gst::Tap m_speech; // while something listens
    // Lost audio in nanoseconds, by `Loss`; written by streaming threads.
    std::array<std::atomic<qint64>, 3> m_lost{};
    std::array<qint64, 3> m_lostReported{}; // main thread
    qint64 m_lostAtLastLook = 0;
};

} // namespace korvel
