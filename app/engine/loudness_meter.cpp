#include "engine/loudness_meter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace korvel {

namespace {

double loudnessOf(double meanSquare)
{
    return meanSquare > 0 ? -0.691 + 10 * std::log10(meanSquare) : LoudnessMeter::kSilent;
}

} // namespace

LoudnessMeter::LoudnessMeter(int rate, int channels)
    : m_channels(std::size_t(channels))
    , m_partFrames(std::size_t(rate / 10))
    , m_state(std::size_t(channels), std::array<double, 4>{})
{
    // BS.1770's two stages from their analogue prototypes, for any rate (at 48 kHz they are
    // the standard's published coefficients): a high shelf of about +4 dB for the head, then
    // a high-pass near 38 Hz.
    const double pi = std::numbers::pi;
    {
        const double f0 = 1681.974450955533, gainDb = 3.999843853973347, q = 0.7071752369554196;
        const double k = std::tan(pi * f0 / rate);
        const double vh = std::pow(10.0, gainDb / 20.0);
        const double vb = std::pow(vh, 0.4996667741545416);
        const double a0 = 1.0 + k / q + k * k;
        m_weighting[0] = {(vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0,
                          2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
    }
    {
        const double f0 = 38.13547087602444, q = 0.5003270373238773;
        const double k = std::tan(pi * f0 / rate);
        const double a0 = 1.0 + k / q + k * k;
        m_weighting[1] = {1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
    }
}

void LoudnessMeter::add(const float *samples, std::size_t frames)
{
    const Section &shelf = m_weighting[0];
    const Section &pass = m_weighting[1];
    while (frames > 0) {
        const std::size_t take = std::min(frames, m_partFrames - m_frames);
        for (std::size_t c = 0; c < m_channels; ++c) {
            // Transposed direct form II, both sections, the state in registers for the run.
            auto [s0, s1, p0, p1] = m_state[c];
            double energy = 0;
            for (std::size_t i = 0; i < take; ++i) {
                const double x = samples[i * m_channels + c];
                const double y = shelf.b0 * x + s0;
                s0 = shelf.b1 * x - shelf.a1 * y + s1;
                s1 = shelf.b2 * x - shelf.a2 * y;
                const double z = pass.b0 * y + p0;
                p0 = pass.b1 * y - pass.a1 * z + p1;
                p1 = pass.b2 * y - pass.a2 * z;
                energy += z * z;
            }
            m_state[c] = {s0, s1, p0, p1};
            m_energy += energy;
        }
        samples += take * m_channels;
        frames -= take;
        if ((m_frames += take) == m_partFrames)
            closePart();
    }
}

void LoudnessMeter::closePart()
{
    m_newest = (m_newest + 1) % kShortTermParts;
    m_parts[m_newest] = m_energy / double(m_partFrames);
    m_energy = 0;
    m_frames = 0;

    // Every 100 ms closes a 400 ms gating block (they overlap by three quarters).
    if (++m_partsSinceRestart < kBlockParts)
        return;
    const double block = over(kBlockParts);
    const double loudness = loudnessOf(block);
    if (!(loudness >= kHistogramFloor))
        return;
    const auto bin = std::min(kBins - 1, std::size_t((loudness - kHistogramFloor) * 10));
    ++m_blockCount[bin];
    m_blockEnergy[bin] += block;
}

double LoudnessMeter::over(std::size_t parts) const
{
    double sum = 0;
    for (std::size_t i = 0; i < parts; ++i)
        sum += m_parts[(m_newest + kShortTermParts - i) % kShortTermParts];
    return sum / double(parts);
}

double LoudnessMeter::momentary() const { return loudnessOf(over(kBlockParts)); }

double LoudnessMeter::shortTerm() const { return loudnessOf(over(kShortTermParts)); }

double LoudnessMeter::integrated() const
{
    std::size_t count = 0;
    double energy = 0;
    for (std::size_t bin = 0; bin < kBins; ++bin) {
        count += m_blockCount[bin];
        energy += m_blockEnergy[bin];
    }
    if (count == 0)
        return kSilent;
    // The relative gate, 10 LU under the blocks over the absolute gate. The bin it falls in
    // counts whole, as libebur128's histogram counts it.
    const double gate = loudnessOf(energy / double(count)) - 10;
    const auto first = std::size_t(std::clamp((gate - kHistogramFloor) * 10, 0.0, double(kBins - 1)));
    count = 0;
    energy = 0;
    for (std::size_t bin = first; bin < kBins; ++bin) {
        count += m_blockCount[bin];
        energy += m_blockEnergy[bin];
    }
    return count == 0 ? kSilent : loudnessOf(energy / double(count));
}

void LoudnessMeter::restartIntegrated()
{
    m_partsSinceRestart = 0;
    m_blockCount.fill(0);
    m_blockEnergy.fill(0);
}

} // namespace korvel
