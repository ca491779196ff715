#include "media/utterance_audio.h"

#include <algorithm>
#include <cmath>

namespace korvel {

namespace {

constexpr std::size_t kFrame = UtteranceAudio::kRate / 100;
// Digital silence has no floor to speak of; this is well under any microphone's hiss.
constexpr double kLeastFloor = 20;

} // namespace

UtteranceAudio::UtteranceAudio()
    : m_ring(kKept)
    , m_floor(kLeastFloor)
{
}

void UtteranceAudio::append(const std::int16_t *samples, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        m_ring[std::size_t(m_end++ % kKept)] = samples[i];
        m_frameSum += double(samples[i]) * samples[i];
        if (++m_frameCount < kFrame)
            continue;
        const double rms = std::sqrt(m_frameSum / double(kFrame));
        m_frameSum = 0;
        m_frameCount = 0;
        // The floor starts low, falls at once and rises slowly (about 3 dB a second), so
        // speech never becomes the floor; the speaker's level decays over a few seconds.
        m_floor = rms < m_floor ? std::max(rms, kLeastFloor) : m_floor * 1.0035;
        m_peak = std::max(rms, m_peak * 0.998);
        const bool quiet = rms < std::max(m_floor * 3.0, m_peak * 0.05);
        m_quietFrames = quiet ? m_quietFrames + 1 : 0;
    }
}

std::optional<UtteranceAudio::Stretch> UtteranceAudio::cutAtBreath(std::uint64_t begin)
{
    const std::uint64_t from = pieceStart(begin);
    const std::uint64_t length = m_end - from;
    const bool breath = m_quietFrames >= kBreath && length >= kPieceAtBreath;
    if (!breath && length < kKept - kRate)
        return std::nullopt;
    // Cut in the middle of the breath, so neither piece loses a word's edge.
    const std::uint64_t at = breath ? m_end - m_quietFrames * kFrame / 2 : m_end;
    m_cut = at;
    m_quietFrames = 0;
    return Stretch{from, at, false};
}

UtteranceAudio::Stretch UtteranceAudio::rest(std::uint64_t begin, std::uint64_t end)
{
    const Stretch s{pieceStart(begin), std::max(end, pieceStart(begin)), true};
    m_cut = end;
    return s;
}

bool UtteranceAudio::worthReading(const Stretch &s, std::uint64_t utteranceBegin)
{
    // The decoder's 0.4 s of closing silence, and the half breath before it.
    return s.from <= utteranceBegin || s.to - s.from >= kRate * 7 / 10;
}

std::vector<std::int16_t> UtteranceAudio::samples(const Stretch &s) const
{
    const std::uint64_t oldest = m_end > kKept ? m_end - kKept : 0;
    const std::uint64_t from = std::max(s.from, oldest);
    const std::uint64_t to = std::min(s.to, m_end);
    std::vector<std::int16_t> out;
    if (to <= from)
        return out;
    out.reserve(std::size_t(to - from));
    for (std::uint64_t i = from; i < to; ++i)
        out.push_back(m_ring[std::size_t(i % kKept)]);
    return out;
}

} // namespace korvel
