#include "engine/voice_chain.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace korvel {

namespace {

// How long a stage takes to fade in or out when switched.
constexpr double kFadeSeconds = 0.02;
// The two sections of a fourth-order Butterworth response.
constexpr double kButterworthQ[] = {0.54119610, 1.30656296};
// Narrow enough to leave a voice alone between the hum's lines, wide enough for mains that
// drift by a few tenths of a hertz.
constexpr double kNotchQ = 8;

} // namespace

Biquad Biquad::highPass(double hz, double q, double rate)
{
    const double w = 2 * std::numbers::pi * hz / rate;
    const double alpha = std::sin(w) / (2 * q);
    const double c = std::cos(w);
    const double a0 = 1 + alpha;
    return {(1 + c) / 2 / a0, -(1 + c) / a0, (1 + c) / 2 / a0, -2 * c / a0, (1 - alpha) / a0};
}

Biquad Biquad::notch(double hz, double q, double rate)
{
    const double w = 2 * std::numbers::pi * hz / rate;
    const double alpha = std::sin(w) / (2 * q);
    const double c = std::cos(w);
    const double a0 = 1 + alpha;
    return {1 / a0, -2 * c / a0, 1 / a0, -2 * c / a0, (1 - alpha) / a0};
}

VoiceChain::VoiceChain(int rate, int channels)
    : m_rate(rate)
    , m_channels(channels)
{
    for (double q : kButterworthQ)
        m_lowCutStage.sections.push_back(Biquad::highPass(kLowCutHz, q, rate));
    for (double hz : kFifty)
        m_fiftyStage.sections.push_back(Biquad::notch(hz, kNotchQ, rate));
    for (double hz : kSixty)
        m_sixtyStage.sections.push_back(Biquad::notch(hz, kNotchQ, rate));
    for (Stage *stage : {&m_lowCutStage, &m_fiftyStage, &m_sixtyStage})
        stage->state.assign(stage->sections.size() * size_t(channels), {0, 0});
    set(VoiceSettings{});
}

void VoiceChain::set(VoiceSettings settings)
{
    m_lowCut = settings.lowCut;
    m_hum = int(settings.hum);
}

VoiceSettings VoiceChain::settings() const
{
    return {m_lowCut.load(), HumMains(m_hum.load())};
}

bool VoiceChain::idle() const
{
    const VoiceSettings now = settings();
    return !now.lowCut && now.hum == HumMains::off && m_lowCutStage.mix == 0.0f && m_fiftyStage.mix == 0.0f
        && m_sixtyStage.mix == 0.0f;
}

void VoiceChain::process(float *samples, std::size_t frames)
{
    const auto hum = HumMains(m_hum.load());
    m_lowCutStage.wanted = m_lowCut.load();
    m_fiftyStage.wanted = hum == HumMains::fifty || hum == HumMains::both;
    m_sixtyStage.wanted = hum == HumMains::sixty || hum == HumMains::both;
    for (Stage *stage : {&m_lowCutStage, &m_fiftyStage, &m_sixtyStage})
        run(*stage, samples, frames);
}

void VoiceChain::process(std::int16_t *samples, std::size_t frames)
{
    const size_t count = frames * size_t(m_channels);
    m_scratch.resize(count);
    for (size_t i = 0; i < count; ++i)
        m_scratch[i] = float(samples[i]) / 32768.0f;
    process(m_scratch.data(), frames);
    for (size_t i = 0; i < count; ++i)
        samples[i] = std::int16_t(std::clamp(std::lround(m_scratch[i] * 32768.0f), -32768L, 32767L));
}

void VoiceChain::run(Stage &stage, float *samples, std::size_t frames)
{
    const float target = stage.wanted ? 1.0f : 0.0f;
    if (stage.mix == 0.0f && target == 0.0f)
        return; // off: the audio passes untouched
    if (stage.mix == 0.0f) // coming on: start from rest, not from what it held when it went off
        for (auto &z : stage.state)
            z = {0, 0};
    const float step = float(1.0 / (kFadeSeconds * m_rate));
    const size_t channels = size_t(m_channels);
    for (std::size_t i = 0; i < frames; ++i) {
        if (stage.mix < target)
            stage.mix = std::min(target, stage.mix + step);
        else if (stage.mix > target)
            stage.mix = std::max(target, stage.mix - step);
        for (size_t ch = 0; ch < channels; ++ch) {
            float &sample = samples[i * channels + ch];
            double y = sample;
            for (size_t s = 0; s < stage.sections.size(); ++s) {
                const Biquad &f = stage.sections[s];
                auto &z = stage.state[s * channels + ch];
                const double x = y;
                y = f.b0 * x + z[0];
                z[0] = f.b1 * x - f.a1 * y + z[1];
                z[1] = f.b2 * x - f.a2 * y;
            }
            sample += stage.mix * (float(y) - sample);
        }
    }
    // A decaying filter in silence would otherwise crawl through denormal numbers.
    for (auto &z : stage.state)
        for (double &v : z)
            if (std::abs(v) < 1e-25)
                v = 0;
}

} // namespace korvel
