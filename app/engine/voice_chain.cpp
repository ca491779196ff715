/*
 * Cleans and steadies microphone audio in place: a low cut and hum notches first, then noise
 * suppression, then a compressor. Settings arrive through atomics and are read as a block is
 * processed, while filter states, fades and counters belong to the streaming thread. For each
 * block the chain takes the filter switches, checks for long silence, runs the filters, works out
 * how far to stand aside for music, and lets the last two stages weigh their effect by that. The
 * order matters, since the silence check uses the switches just taken and the later stages read
 * the per-frame values worked out before them.
 */
#include "engine/voice_chain.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace korvel {

namespace {

// The two sections of a fourth-order Butterworth response.
constexpr double kButterworthQ[] = {0.54119610, 1.30656296};
// Narrow enough to leave a voice alone between the hum's lines, wide enough for mains that
// drift by a few tenths of a hertz.
constexpr double kNotchQ = 8;

} // namespace

// The coefficients are divided by a0, so filter() needs no such term. The three b values add up to
// zero, which removes a constant offset entirely, while the gain at half the sample rate is 1.
Biquad Biquad::highPass(double hz, double q, double rate)
{
    const double w = 2 * std::numbers::pi * hz / rate;
    const double alpha = std::sin(w) / (2 * q);
    const double c = std::cos(w);
    const double a0 = 1 + alpha;
    return {(1 + c) / 2 / a0, -(1 + c) / a0, (1 + c) / 2 / a0, -2 * c / a0, (1 - alpha) / a0};
}

std::array<Biquad, 2> Biquad::steepHighPass(double hz, double rate)
{
    // At the corner each section's gain equals its q, so the pair gives 0.541 * 1.307 = 0.707, the
    // 3 dB drop expected of a Butterworth filter.
    return {highPass(hz, kButterworthQ[0], rate), highPass(hz, kButterworthQ[1], rate)};
}

// The numerator is zero exactly at `hz`, while the gain at 0 Hz and at half the rate is 1. With q
// = 8 the notch is about 6 Hz wide at 50 Hz and 19 Hz wide at 150 Hz.
Biquad Biquad::notch(double hz, double q, double rate)
{
    const double w = 2 * std::numbers::pi * hz / rate;
    const double alpha = std::sin(w) / (2 * q);
    const double c = std::cos(w);
    const double a0 = 1 + alpha;
    return {1 / a0, -2 * c / a0, 1 / a0, -2 * c / a0, (1 - alpha) / a0};
}

// ---- noise suppression -------------------------------------------------------------------

struct NoiseSuppressor::Processor {
    std::unique_ptr<webrtc::AudioProcessing> apm;
};

NoiseSuppressor::NoiseSuppressor(int rate, int channels)
    : m_rate(rate)
    , m_channels(channels)
    , m_block(std::size_t(rate / 100))
    , m_processor(std::make_unique<Processor>())
{
    m_planes.resize(m_block * std::size_t(channels));
    // These pointers lead into m_planes, one run of m_block samples per channel, so m_planes must
    // not be resized after this.
    for (std::size_t c = 0; c < std::size_t(channels); ++c)
        m_planeStarts.push_back(m_planes.data() + c * m_block);
    m_in.resize(m_block * std::size_t(channels));
    m_out.resize(m_block * std::size_t(channels));
    m_dry.resize(m_block * std::size_t(channels));
    reset();
}

// Defined here because the unique_ptr needs the complete Processor to delete it.
NoiseSuppressor::~NoiseSuppressor() = default;

// Starts afresh with a new processor, so what was learnt of the noise is lost. m_in needs no
// clearing: with the position at 0 it is wholly overwritten before it is next read.
void NoiseSuppressor::reset()
{
    std::fill(m_out.begin(), m_out.end(), 0.0f);
    std::fill(m_dry.begin(), m_dry.end(), 0.0f);
    m_position = 0;
    // Noise suppression alone: its own high-pass and gain control would colour what the
    // other stages already do.
    m_processor->apm.reset(webrtc::AudioProcessing::Create());
    webrtc::AudioProcessing &apm = *m_processor->apm;
    const webrtc::StreamConfig stream(m_rate, m_channels);
    if (apm.Initialize({{stream, stream, stream, stream}}) != webrtc::AudioProcessing::kNoError
        || apm.high_pass_filter()->Enable(false) != webrtc::AudioProcessing::kNoError
        || apm.noise_suppression()->set_level(webrtc::NoiseSuppression::kHigh) != webrtc::AudioProcessing::kNoError
        || apm.noise_suppression()->Enable(true) != webrtc::AudioProcessing::kNoError)
        throw std::runtime_error("The noise suppressor does not take this audio format.");
}

// Keeps the processor and m_position, unlike reset(), and is called again for each block while the
// chain rests.
void NoiseSuppressor::silence()
{
    // What it learnt of the room stays; what it holds of the audio is silence by now.
    std::fill(m_in.begin(), m_in.end(), 0.0f);
    std::fill(m_out.begin(), m_out.end(), 0.0f);
    std::fill(m_dry.begin(), m_dry.end(), 0.0f);
}

void NoiseSuppressor::process(float *samples, std::size_t frames, const float *mix, const float *aside)
{
    const std::size_t channels = std::size_t(m_channels);
    for (std::size_t i = 0; i < frames; ++i) {
        float *frame = samples + i * channels;
        float *held = m_in.data() + m_position * channels;
        const float *done = m_out.data() + m_position * channels;
        const float *late = m_dry.data() + m_position * channels;
        for (std::size_t c = 0; c < channels; ++c) {
            const float dry = frame[c];
            held[c] = dry;
            // The slot read here was filled a whole block ago, so both `done` and `late` are
            // equally old. With done 0.4, late 0.8 and aside 0.25, wet is 0.5; a mix of 0 leaves
            // the undelayed input.
            const float wet = done[c] + aside[i] * (late[c] - done[c]);
            frame[c] = dry + mix[i] * (wet - dry);
        }
        // m_position lasts across calls, so a block may be gathered from several of them. The last
        // frame's `aside` decides for the whole block; when it is 1, m_out equals m_dry, and
        // gliding back starts from identical audio.
        if (++m_position == m_block) {
            m_position = 0;
            m_dry = m_in;
            // Wholly aside for music, the suppressor rests: it keeps what it learnt of the
            // room for when speech comes back, instead of learning the hymn as noise.
            if (aside[i] < 1.0f)
                suppress();
            else
                m_out = m_in;
        }
    }
}

// The processor wants one array per channel, so stereo L0 R0 L1 R1 becomes L0 L1 and R0 R1, is
// processed in place and is interleaved again into m_out.
void NoiseSuppressor::suppress()
{
    const std::size_t channels = std::size_t(m_channels);
    float *const *planes = m_planeStarts.data();
    for (std::size_t i = 0; i < m_block; ++i)
        for (std::size_t c = 0; c < channels; ++c)
            planes[c][i] = m_in[i * channels + c];
    const webrtc::StreamConfig stream(m_rate, m_channels);
    if (m_processor->apm->ProcessStream(planes, stream, stream, planes) != webrtc::AudioProcessing::kNoError) {
        m_out = m_in; // the block passes as it came
        return;
    }
    for (std::size_t i = 0; i < m_block; ++i)
        for (std::size_t c = 0; c < channels; ++c)
            m_out[i * channels + c] = planes[c][i];
}

// ---- leveler -----------------------------------------------------------------------------

Leveler::Leveler(int rate, int channels)
    : m_channels(channels)
    , m_detect(1.0 - std::exp(-1.0 / (0.02 * rate)))
    , m_attack(1.0 - std::exp(-1.0 / (0.01 * rate)))
    , m_release(1.0 - std::exp(-1.0 / (0.3 * rate)))
{
}

void Leveler::reset()
{
    m_power = 0;
    m_reduction = 0;
}

double Leveler::gainDb(double levelDb)
{
    // The slope is -2/3. At -14 dB, 12 over the threshold, the reduction is -8 and the result -5
    // dB. The knee spans -30 to -22 dB and meets the straight line at its upper end, where both
    // give -2.67; below it only the make-up remains.
    const double over = levelDb - kThresholdDb;
    const double slope = 1.0 / kRatio - 1.0;
    double reduction = 0;
    if (2 * std::abs(over) <= kKneeDb)
        reduction = slope * (over + kKneeDb / 2) * (over + kKneeDb / 2) / (2 * kKneeDb);
    else if (over > 0)
        reduction = slope * over;
    return reduction + kMakeUpDb;
}

void Leveler::process(float *samples, std::size_t frames, const float *mix)
{
    const std::size_t channels = std::size_t(m_channels);
    for (std::size_t i = 0; i < frames; ++i) {
        float *frame = samples + i * channels;
        double power = 0;
        for (std::size_t c = 0; c < channels; ++c)
            power += double(frame[c]) * frame[c];
        // Mean power over the channels drives one common gain, so the balance between them does
        // not shift. The smoothing covers about 63 % of a step in 20 ms.
        m_power += m_detect * (power / double(channels) - m_power);
        // The tiny addend keeps silence at -120 dB instead of the logarithm of zero. Make-up is
        // taken off here and added back below, so m_reduction holds the reduction alone and starts
        // properly from 0.
        const double wanted = gainDb(10 * std::log10(m_power + 1e-12)) - kMakeUpDb;
        // A lower target means more reduction, followed with a 10 ms time constant; recovery takes
        // 300 ms, so the gain does not pump between syllables.
        m_reduction += (wanted < m_reduction ? m_attack : m_release) * (wanted - m_reduction);
        // Stood aside (music), it still follows the level for when the voice comes back,
        // but its gain would go unused.
        if (mix[i] == 0.0f)
            continue;
        const float gain = float(std::pow(10.0, (m_reduction + kMakeUpDb) / 20.0));
        for (std::size_t c = 0; c < channels; ++c)
            frame[c] += mix[i] * (frame[c] * gain - frame[c]);
    }
}

// ---- the chain ---------------------------------------------------------------------------

VoiceChain::VoiceChain(int rate, int channels)
    : m_channels(channels)
    , m_lowCutStage(rate)
    , m_fiftyStage(rate)
    , m_sixtyStage(rate)
    , m_suppressor(rate, channels)
    , m_noiseFade(rate)
    , m_leveler(rate, channels)
    , m_levelFade(rate)
    , m_detector(rate)
    , m_restAfter(std::size_t(kRestAfterSeconds * rate))
    , m_asideStep(float(1.0 / (kAsideSeconds * rate)))
    , m_backStep(float(1.0 / (kBackSeconds * rate)))
{
    for (const Biquad &section : Biquad::steepHighPass(kLowCutHz, rate))
        m_lowCutStage.sections.push_back(section);
    for (double hz : kFifty)
        m_fiftyStage.sections.push_back(Biquad::notch(hz, kNotchQ, rate));
    for (double hz : kSixty)
        m_sixtyStage.sections.push_back(Biquad::notch(hz, kNotchQ, rate));
    // Must come after the sections are added, as their number sets the size. States lie section by
    // section, at s * channels + ch, so a stereo low cut has four.
    for (Stage *stage : {&m_lowCutStage, &m_fiftyStage, &m_sixtyStage})
        stage->state.assign(stage->sections.size() * size_t(channels), {0, 0});
    set(VoiceSettings{});
}

VoiceChain::~VoiceChain() = default;

// The values are stored one by one, so a block processed meanwhile may see some new and some old;
// a later block sees them all.
void VoiceChain::set(VoiceSettings settings)
{
    m_lowCut = settings.lowCut;
    m_hum = int(settings.hum);
    m_noise = settings.noise;
    m_level = settings.level;
    m_hold = int(settings.hold);
}

VoiceSettings VoiceChain::settings() const
{
    return {m_lowCut.load(), HumMains(m_hum.load()), m_noise.load(), m_level.load(), VoiceHold(m_hold.load())};
}

bool VoiceChain::idle() const
{
    VoiceSettings bare = settings();
    bare.hold = VoiceHold::automatic; // holds nothing while nothing is on
    return bare == VoiceSettings{} && m_lowCutStage.fade.resting() && m_fiftyStage.fade.resting()
        && m_sixtyStage.fade.resting() && m_noiseFade.resting() && m_levelFade.resting();
}

// The count is compared before it grows, so the tails still run: with m_restAfter at 48000 and
// calls of 480 frames, a hundred calls return false and the next one rests. A single non-zero
// sample starts the count over. While resting, m_aside, m_music and the detector stay as they
// were.
bool VoiceChain::resting(bool silent, std::size_t frames)
{
    if (!silent) {
        m_silentFrames = 0;
        return false;
    }
    if (m_silentFrames < m_restAfter) {
        m_silentFrames += frames;
        return false;
    }
    // Every stage as long silence has left it, switched as it is now asked to be.
    for (Stage *stage : {&m_lowCutStage, &m_fiftyStage, &m_sixtyStage}) {
        stage->fade.snap(stage->wanted);
        for (auto &z : stage->state)
            z = {0, 0};
    }
    m_noiseFade.snap(m_noise.load());
    m_suppressor.silence();
    m_levelFade.snap(m_level.load());
    m_leveler.reset();
    return true;
}

void VoiceChain::takeFilters()
{
    const auto hum = HumMains(m_hum.load());
    m_lowCutStage.wanted = m_lowCut.load();
    m_fiftyStage.wanted = hum == HumMains::fifty || hum == HumMains::both;
    m_sixtyStage.wanted = hum == HumMains::sixty || hum == HumMains::both;
}

void VoiceChain::process(float *samples, std::size_t frames)
{
    takeFilters();
    if (resting(std::all_of(samples, samples + frames * std::size_t(m_channels), [](float v) { return v == 0.0f; }), frames))
        return;
    for (Stage *stage : {&m_lowCutStage, &m_fiftyStage, &m_sixtyStage})
        run(*stage, samples, frames);
    // Read once, so that stepping aside, resetting and fading agree within the block even if set()
    // is called meanwhile.
    const bool noise = m_noise.load();
    const bool level = m_level.load();
    // Runs after the filters, so the detector hears audio already rid of rumble and hum, and
    // before the two stages that read m_asides.
    stepAside(samples, frames, noise || level);
    // Each comes on from rest, not from what it held when it went off.
    if (m_noiseFade.resting() && noise)
        m_suppressor.reset();
    if (m_noiseFade.next(noise, frames))
        m_suppressor.process(samples, frames, m_noiseFade.mix(), m_asides.data());
    if (m_levelFade.resting() && level)
        m_leveler.reset();
    if (m_levelFade.next(level, frames)) {
        const float *mix = m_levelFade.mix();
        m_levelMix.resize(frames);
        // The leveler adds no delay, so standing aside simply lowers its mix: 1 with an aside of
        // 0.25 gives 0.75. The suppressor takes the two apart because it needs its own delayed dry
        // audio.
        for (std::size_t i = 0; i < frames; ++i)
            m_levelMix[i] = mix[i] * (1.0f - m_asides[i]);
        m_leveler.process(samples, frames, m_levelMix.data());
    }
}

// Where noise suppression and the leveler stand for each frame of the block: gliding aside
// while music lasts, back when speech does.
void VoiceChain::stepAside(const float *samples, std::size_t frames, bool needed)
{
    // Held at music or speech, the answer is fixed and the detector is not run. On automatic it
    // runs only while a stage needs it; otherwise music counts as false and m_aside glides back to
    // 0.
    const auto hold = VoiceHold(m_hold.load());
    bool music = hold == VoiceHold::music;
    if (hold != m_heldBefore) {
        m_heldBefore = hold;
        m_detector.reset(); // told from the sound again, from what it hears then
    }
    if (hold == VoiceHold::automatic && needed) {
        m_detector.process(samples, frames, m_channels);
        music = m_detector.music();
    }
    m_music.store(music, std::memory_order_relaxed);
    const float target = music ? 1.0f : 0.0f;
    m_asides.resize(frames);
    for (float &each : m_asides) {
        // At 48000 Hz going aside takes 14400 frames and coming back 48000. The limits make
        // m_aside land exactly on 0 or 1, which the suppressor's and leveler's tests for standing
        // wholly aside rely on.
        m_aside = m_aside < target ? std::min(target, m_aside + m_asideStep) : std::max(target, m_aside - m_backStep);
        each = m_aside;
    }
}

void VoiceChain::process(std::int16_t *samples, std::size_t frames)
{
    const size_t count = frames * size_t(m_channels);
    takeFilters();
    if (resting(std::all_of(samples, samples + count, [](std::int16_t v) { return v == 0; }), frames))
        return;
    m_scratch.resize(count);
    for (size_t i = 0; i < count; ++i)
        m_scratch[i] = float(samples[i]) / 32768.0f;
    process(m_scratch.data(), frames);
    // Make-up gain can push a sample past full scale: 30000 raised by 3 dB is about 42400, which
    // is held at 32767 instead of wrapping to a negative value. Untouched samples return exactly
    // as they came.
    for (size_t i = 0; i < count; ++i)
        samples[i] = std::int16_t(std::clamp(std::lround(m_scratch[i] * 32768.0f), -32768L, 32767L));
}

void VoiceChain::run(Stage &stage, float *samples, std::size_t frames)
{
    if (stage.fade.resting() && stage.wanted) // coming on: from rest, not from what it held
        for (auto &z : stage.state)
            z = {0, 0};
    if (!stage.fade.next(stage.wanted, frames))
        return; // off: the audio passes untouched
    const float *mix = stage.fade.mix();
    const size_t channels = size_t(m_channels);
    for (std::size_t i = 0; i < frames; ++i) {
        for (size_t ch = 0; ch < channels; ++ch) {
            float &sample = samples[i * channels + ch];
            double y = sample;
            for (size_t s = 0; s < stage.sections.size(); ++s)
                y = stage.sections[s].filter(y, stage.state[s * channels + ch]);
            // The filters run at full strength throughout a fade and only their share of the
            // output changes, so their states are already settled when the mix reaches 1.
            sample += mix[i] * (float(y) - sample);
        }
    }
    // A decaying filter in silence would otherwise crawl through denormal numbers.
    for (auto &z : stage.state)
        for (double &v : z)
            if (std::abs(v) < 1e-25)
                v = 0;
}

} // namespace korvel
