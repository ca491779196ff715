#pragma once

#include "engine/loudness_meter.h"
#include "engine/stage_fade.h"

#include <atomic>
#include <cstddef>
#include <limits>
#include <vector>

namespace korvel {

// Left as it is, the program leaves the desk unprocessed (only measured).
struct MasterSettings {
    bool limiter = false;
    bool autoLevel = false;
    double target = -16; // LUFS, what the automatic level steers the program towards
    bool operator==(const MasterSettings &) const = default;
};

// What the program measures as it leaves the desk (EBU R128).
struct Loudness {
    static constexpr double kSilent = -std::numeric_limits<double>::infinity();
    double shortTerm = kSilent;  // LUFS over the last 3 s
    double integrated = kSilent; // LUFS since the measurement was restarted (going live)
    bool atCeiling = false;      // the true peak reached the limiter's ceiling since the last look
};

// The inter-sample (true) peak of interleaved audio, frame by frame: the sample itself and
// three points interpolated between it and the one before. A frame's peak is known a few
// frames after it arrived (`kAge`).
class TruePeakDetector
{
public:
    static constexpr std::size_t kTaps = 12;
    static constexpr std::size_t kAge = kTaps / 2 - 1;

    explicit TruePeakDetector(int channels);
    void reset();
    // The loudest point across the channels, `kAge` frames back.
    float push(const float *frame);
    // The loudest point of a block, exact from `floor` up: a block too quiet to reach it
    // answers a figure under it, and is not interpolated at all.
    float peakOf(const float *samples, std::size_t frames, float floor = 0);
    // As far as any point of the block (and of the frames before it) can reach: the
    // interpolation can overshoot its samples by no more than the sum of its taps.
    float bound(const float *samples, std::size_t frames) const;
    // Takes in a block without interpolating it.
    void skip(const float *samples, std::size_t frames);

private:
    const std::size_t m_channels;
    std::vector<float> m_history; // the newest frames, per channel
};

// A linked, look-ahead limiter on the inter-sample (true) peak: the gain comes down ahead of a
// peak over the look-ahead, holds for longer than a bass note's half cycle and recovers slowly,
// so neither a low note's waveform nor speech moves it. The audio comes out `latency()` frames
// late; the hold adds nothing to that.
class PeakLimiter
{
public:
    // The ceiling listeners get; the limiter aims a little under it, for the encoder's
    // overshoot (a tenth of a decibel on a tone, more on dense music).
    static constexpr double kCeilingDb = -1.0;
    static constexpr double kEncoderMarginDb = 0.5;
    static constexpr double kLookaheadSeconds = 0.002;
    // Longer than half a cycle of the lowest notes an organ's pedal or a bass guitar plays
    // (down to 20 Hz): a shorter hold lets the gain rise between a low note's peaks, and the
    // note comes out distorted.
    static constexpr double kHoldSeconds = 0.03;
    static constexpr double kReleaseSeconds = 0.15;

    PeakLimiter(int rate, int channels);
    void reset();
    // `mix` is how much of the limited audio replaces the dry audio (0 .. 1), per frame.
    void process(float *samples, std::size_t frames, const float *mix);
    std::size_t latency() const { return m_delay; }
    // The loudest point of what the last block brought in (before limiting), exact from
    // `reached()` up.
    float blockPeak() const { return m_blockPeak; }
    // Within a twentieth of a decibel of where the limiter holds counts as reaching it.
    static float reached();

private:
    bool resting() const;

    const int m_channels;
    const std::size_t m_lookahead;
    const std::size_t m_delay;
    const std::size_t m_hold;
    const double m_release;
    const float m_ceiling;
    TruePeakDetector m_peaks;
    float m_blockPeak = 0;
    std::vector<float> m_line; // the delay line, interleaved
    std::size_t m_linePos = 0;
    std::vector<double> m_holdValue; // the sliding minimum's candidates over the hold (a ring)
    std::vector<std::size_t> m_holdIndex;
    std::size_t m_holdHead = 0, m_holdSize = 0;
    std::size_t m_frame = 0;
    double m_released = 1;
    std::vector<double> m_box; // the released gains of the last look-ahead
    std::size_t m_boxPos = 0;
    double m_boxSum = 0;
};

// Steers the program's loudness slowly towards a target, as an operator riding the master
// fader would: it follows speech, holds through pauses and never moves faster than
// `kMaxDbPerSecond`.
class AutoLevel
{
public:
    static constexpr double kMaxDbPerSecond = 2.0;
    static constexpr double kRangeDb = 12.0;
    static constexpr double kMemorySeconds = 8.0;

    AutoLevel(int rate, int channels);
    void process(float *samples, std::size_t frames, bool on, double target);
    // At rest: off and back at unity.
    bool idle(bool on) const { return !on && m_gainDb == 0.0; }
    double gainDb() const { return m_gainDb; }

private:
    const int m_rate;
    const int m_channels;
    LoudnessMeter m_meter;
    std::size_t m_sinceLook = 0;
    double m_estimate = Loudness::kSilent; // the input's loudness, LUFS
    double m_wantedDb = 0;
    double m_gainDb = 0;
};

// The program's last stages, in place on interleaved float audio on the streaming thread:
// the automatic level, the limiter and the loudness meter. With the level and the limiter
// off the audio is not touched.
class MasterChain
{
public:
    MasterChain(int rate, int channels);

    // From any thread.
    void set(MasterSettings settings);
    MasterSettings settings() const;
    void restartLoudness() { m_restart = true; }
    // From any thread: the latest figures; reading clears the ceiling mark.
    Loudness loudness();
    std::size_t latency() const { return m_limiter.latency(); }

    // Streaming thread only.
    void process(float *samples, std::size_t frames);

private:
    void measure(const float *samples, std::size_t frames);

    const int m_rate;
    std::atomic<bool> m_limiterOn{false};
    std::atomic<bool> m_autoLevelOn{false};
    std::atomic<double> m_target{-16};
    std::atomic<bool> m_restart{false};
    std::atomic<double> m_shortTerm{Loudness::kSilent};
    std::atomic<double> m_integrated{Loudness::kSilent};
    std::atomic<bool> m_atCeiling{false};

    AutoLevel m_level;
    PeakLimiter m_limiter;
    StageFade m_limiterFade;
    // The program's peak while the limiter does not measure all of it (off, or fading).
    TruePeakDetector m_peaks;
    bool m_started = false;
    LoudnessMeter m_meter;
    std::size_t m_sinceLook = 0;
};

} // namespace korvel
