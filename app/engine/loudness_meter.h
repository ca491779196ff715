#pragma once

#include <array>
#include <cstddef>
#include <limits>
#include <vector>

namespace korvel {

// EBU R128 loudness (ITU-R BS.1770) of interleaved float audio, in LUFS, minus infinity
// for digital silence. The audio is K-weighted once and kept only as the energy of each
// 100 ms: the momentary (400 ms) and short-term (3 s) figures are sums over the newest of
// those, and the integrated figure gates a histogram of 400 ms blocks. libebur128 measures
// the same, but it keeps the audio and adds up three seconds of it at every look, which cost
// the program a third of its thread.
class LoudnessMeter
{
public:
    static constexpr double kSilent = -std::numeric_limits<double>::infinity();

    LoudnessMeter(int rate, int channels);

    // Streaming thread only.
    void add(const float *samples, std::size_t frames);
    // The figures as of the last whole 100 ms.
    double momentary() const;
    double shortTerm() const;
    double integrated() const;
    // The integrated figure counts from here; the momentary and short-term go on.
    void restartIntegrated();

private:
    static constexpr std::size_t kShortTermParts = 30; // 100 ms each
    static constexpr std::size_t kBlockParts = 4;
    // Block loudness from the absolute gate up, in tenths of a loudness unit.
    static constexpr double kHistogramFloor = -70;
    static constexpr std::size_t kBins = 1000;

    struct Section {
        double b0, b1, b2, a1, a2;
    };
    double over(std::size_t parts) const;
    void closePart();

    const std::size_t m_channels;
    const std::size_t m_partFrames;
    std::array<Section, 2> m_weighting; // the head's shelf, then the high-pass
    std::vector<std::array<double, 4>> m_state; // per channel: both sections' state
    double m_energy = 0;                        // of the part being gathered
    std::size_t m_frames = 0;
    std::array<double, kShortTermParts> m_parts{}; // mean square per part, newest at m_newest
    std::size_t m_newest = kShortTermParts - 1;
    std::size_t m_partsSinceRestart = 0;
    std::array<std::size_t, kBins> m_blockCount{};
    std::array<double, kBins> m_blockEnergy{};
};

} // namespace korvel
