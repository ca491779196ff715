#pragma once

#include "engine/speech_music.h"
#include "engine/stage_fade.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace korvel {

// Which mains hum the microphone's hum removal takes out: the 50 Hz family (Europe, Africa,
// most of Asia), the 60 Hz family (the Americas, parts of Asia), or both (the operator
// need not know which the building has).
enum class HumMains { off, fifty, sixty, both };

// What the microphone carries, as the operator holds it: told from the sound itself, or held
// at speech (the filters always on) or music (noise suppression and the leveler aside).
enum class VoiceHold { automatic, speech, music };

// Left as it is, the engine passes the microphone untouched; a new operator's choice (every
// stage on) is the preferences' to make.
struct VoiceSettings {
    bool lowCut = false; // below about 80 Hz: rumble, handling and stand noise
    HumMains hum = HumMains::off;
    bool noise = false; // steady noise: fans, air conditioning, the projector
    bool level = false; // a gentle compressor, so speech sits steady
    VoiceHold hold = VoiceHold::automatic;
    bool operator==(const VoiceSettings &) const = default;
};

// One second-order section (transposed direct form II, double state).
struct Biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;

    // Butterworth-style high-pass at `hz` with quality `q`.
    static Biquad highPass(double hz, double q, double rate);
    // A fourth-order Butterworth high-pass: two sections in a row.
    static std::array<Biquad, 2> steepHighPass(double hz, double rate);
    // A narrow notch at `hz`: `q` is the centre over the bandwidth.
    static Biquad notch(double hz, double q, double rate);

    // One sample through the section, `z` its state.
    double filter(double x, std::array<double, 2> &z) const
    {
        const double y = b0 * x + z[0];
        z[0] = b1 * x - a1 * y + z[1];
        z[1] = b2 * x - a2 * y;
        return y;
    }
};

// WebRTC's noise suppressor. It works on whole 10 ms blocks, and captures deliver audio in
// blocks of any size, so the audio comes out one block late.
class NoiseSuppressor
{
public:
    NoiseSuppressor(int rate, int channels);
    ~NoiseSuppressor();
    void reset();
    // After long digital silence, which it was not run on.
    void silence();
    // `mix` is how much of the suppressed audio replaces the dry audio, per frame. Then
    // `aside`, per frame, is how much of it steps aside for the dry audio of the same moment:
    // the audio stays a block late, so gliding aside does not comb the sound.
    void process(float *samples, std::size_t frames, const float *mix, const float *aside);
    std::size_t latency() const { return m_block; }

private:
    struct Processor;
    void suppress();

    const int m_rate;
    const int m_channels;
    const std::size_t m_block;
    std::unique_ptr<Processor> m_processor;
    std::vector<float> m_in;  // the block being gathered, interleaved
    std::vector<float> m_out; // the last block suppressed, being given out
    std::vector<float> m_dry; // that block as it came
    std::size_t m_position = 0;
    std::vector<float> m_planes;
    std::vector<float *> m_planeStarts;
};

// A soft-knee compressor with a little make-up gain: loud passages come down, quiet ones up
// a little, so the voice sits steady without sounding squeezed.
class Leveler
{
public:
    static constexpr double kThresholdDb = -26;
    static constexpr double kRatio = 3;
    static constexpr double kKneeDb = 8;
    static constexpr double kMakeUpDb = 3;

    explicit Leveler(int rate, int channels);
    void reset();
    void process(float *samples, std::size_t frames, const float *mix);
    // The gain it wants for audio at `levelDb` (dBFS, mean square), make-up included.
    static double gainDb(double levelDb);

private:
    const int m_channels;
    const double m_detect;  // the level detector's smoothing per frame
    const double m_attack;  // the gain's, coming down
    const double m_release; // and going back up
    double m_power = 0;
    double m_reduction = 0; // dB, at most 0
};

// The filters of the microphone strip, run in place on interleaved float audio on the
// streaming thread. Each stage fades in and out over a few milliseconds when switched, so a
// switch on air does not click; a stage that is off leaves the audio untouched, bit for bit.
class VoiceChain
{
public:
    static constexpr double kLowCutHz = 80;
    // Fundamental, second and third harmonic of each mains family.
    static constexpr std::array<double, 3> kFifty{50, 100, 150};
    static constexpr std::array<double, 3> kSixty{60, 120, 180};

    VoiceChain(int rate, int channels);
    ~VoiceChain();

    // From any thread; the streaming thread takes it up with its next block.
    void set(VoiceSettings settings);
    VoiceSettings settings() const;

    // Streaming thread only. Idle while every stage is off and has faded out: then the
    // audio need not be touched at all.
    bool idle() const;
    void process(float *samples, std::size_t frames);
    // The same on signed 16-bit audio, rounded and held within its range.
    void process(std::int16_t *samples, std::size_t frames);
    int channels() const { return m_channels; }
    // From any thread: the filters are stepping aside for music (heard, or held so).
    // Only while a stage that steps aside is on (an idle chain is not run at all).
    bool music() const
    {
        return m_music.load(std::memory_order_relaxed) && (m_noise.load() || m_level.load());
    }

    // How long noise suppression and the leveler take to step aside for music, and to come
    // back for speech: quickly out of a hymn's way, gently back under the preacher.
    static constexpr double kAsideSeconds = 0.3;
    static constexpr double kBackSeconds = 1.0;
    // Digital silence (a muted input, a source with nothing to say) comes out of every stage
    // as silence once their tails have died away: from then on none of them runs.
    static constexpr double kRestAfterSeconds = 1.0;

private:
    struct Stage {
        explicit Stage(int rate)
            : fade(rate)
        {
        }
        std::vector<Biquad> sections;
        std::vector<std::array<double, 2>> state; // per section and channel
        StageFade fade;
        bool wanted = false;
    };
    // Which filter stages are asked for, from the settings as they are now.
    void takeFilters();
    // `wanted` of each filter stage taken already.
    bool resting(bool silent, std::size_t frames);
    void run(Stage &stage, float *samples, std::size_t frames);
    void stepAside(const float *samples, std::size_t frames, bool needed);

    const int m_channels;
    std::atomic<bool> m_lowCut;
    std::atomic<int> m_hum;
    std::atomic<bool> m_noise;
    std::atomic<bool> m_level;
    std::atomic<int> m_hold;
    std::atomic<bool> m_music{false};
    Stage m_lowCutStage;
    Stage m_fiftyStage;
    Stage m_sixtyStage;
    NoiseSuppressor m_suppressor;
    StageFade m_noiseFade;
    Leveler m_leveler;
    StageFade m_levelFade;
    SpeechMusicDetector m_detector;
    const std::size_t m_restAfter;
    std::size_t m_silentFrames = 0; // streaming thread only
    const float m_asideStep;
    const float m_backStep;
    VoiceHold m_heldBefore = VoiceHold::automatic; // streaming thread only
    float m_aside = 0;           // 0 .. 1, how far the filters stand aside for music
    std::vector<float> m_asides; // per frame of the block
    std::vector<float> m_levelMix;
    std::vector<float> m_scratch; // 16-bit audio as float, a block at a time
};

} // namespace korvel
