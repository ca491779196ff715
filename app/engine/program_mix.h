#pragma once

#include "engine/gst_util.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace korvel {

class GainStage;

// Where one track's decoded audio (the program format) enters the playlist mixer. The
// track is paced by its own pipeline on the same clock; here its audio is laid onto the
// program's timeline by sample count, so it neither drifts nor jitters.
class TrackInlet
{
public:
    ~TrackInlet();
    // From the track's streaming thread; takes the buffer.
    void push(GstBuffer *buffer);
    // The next audio starts a fresh run at the program's present (after a seek or pause).
    void restart();

private:
    friend class ProgramMix;
    TrackInlet(GstElement *pipeline, GstElement *source);
    void close();

    std::mutex m_lock;
    GstElement *m_pipeline = nullptr; // a reference while open
    GstElement *m_source = nullptr;   // the appsrc, a reference while open
    GstClockTime m_base = GST_CLOCK_TIME_NONE;
    guint64 m_samples = 0;
    bool m_restart = true;
};

// What listeners hear, built once and kept running for the engine's life:
//
//   [captures] → input-selector → mic tee ─→ mic fader → level ──────────┐
//   [tracks] → playlist mixer → playlist tee ─→ playlist fader → level ──┴→ program mixer
//     → master fader → mono → level → program tee → [publish]
//   mic tee, playlist tee ─→ cue gates → monitor mixer → [headphones]
//
// Faders, mutes and master act on the program; cue taps the strips before their faders
// into the monitor, which exists (and holds an output device) only while something is
// cued. The mixers run on the clock whether or not a microphone or track plays.
class ProgramMix : public QObject
{
    Q_OBJECT
public:
    // Every strip and the program carry this format.
    static constexpr const char *programCaps =
        "audio/x-raw,format=F32LE,layout=interleaved,rate=48000,channels=2,channel-mask=(bitmask)0x3";
    static constexpr int kRate = 48000;

    enum class Strip { Mic, Playlist };
    struct StripState {
        double gain = 1.0;
        bool muted = false;
        bool cued = false;
        bool operator==(const StripState &) const = default;
    };
    struct Levels {
        double mic = 0;
        double playlist = 0;
        double master = 0;
    };
    // Makes the element that plays the monitor on the chosen output device.
    using SinkFactory = std::function<GstElement *()>;
    // Receives the speech tap's audio (16 kHz mono, signed 16-bit) on a streaming thread.
    using SpeechSink = std::function<void(const std::int16_t *samples, std::size_t count)>;

    ProgramMix();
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

    std::shared_ptr<TrackInlet> openTrack();
    void closeTrack(const std::shared_ptr<TrackInlet> &inlet);

    void setStrip(Strip strip, StripState desk);
    void setMasterGain(double gain);
    void setMono(bool mono);
    // Where the monitor plays; a new factory moves a running monitor at once.
    void setMonitorSink(SinkFactory factory);
    bool monitorPlaying() const { return m_monitor != nullptr; }

    // The microphone before its fader, for speech recognition: a muted mic is still
    // heard in the room. Opening again replaces the sink.
    void openSpeechTap(SpeechSink sink);
    void closeSpeechTap();
    bool speechTapOpen() const { return m_speech != nullptr; }

    std::function<void(const Levels &)> onLevels;
    std::function<void(const QString &message)> onError;

private:
    QCoro::Task<QString> start(GstElement *sourceBin, GstPad *input, GstPad *output);
    StripState &state(Strip strip) { return strip == Strip::Mic ? m_mic : m_playlist; }
    struct Monitor;
    void updateMonitor();
    void buildMonitor();
    void detachMonitor();
    void handle(GstMessage *message);

    gst::Ptr<GstElement> m_pipeline;
    GstElement *m_selector = nullptr;
    GstElement *m_micTee = nullptr;
    GstElement *m_playlistMixer = nullptr;
    GstElement *m_playlistTee = nullptr;
    GstElement *m_programTee = nullptr;
    std::unique_ptr<GainStage> m_micFader;
    std::unique_ptr<GainStage> m_playlistFader;
    std::unique_ptr<GainStage> m_masterFader;
    struct MonoFold;
    std::unique_ptr<MonoFold> m_mono;
    StripState m_mic;
    StripState m_playlist;
    std::atomic<double> m_micPeak{0};      // written by the streaming threads
    std::atomic<double> m_playlistPeak{0};
    int m_captures = 0;
    SinkFactory m_monitorSink;
    std::unique_ptr<Monitor> m_monitor; // while something is cued
    struct SpeechTap;
    std::unique_ptr<SpeechTap> m_speech; // while something listens
};

} // namespace korvel
