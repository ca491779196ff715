#include "engine/speech_music.h"

#include <gst/fft/gstfftf32.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace korvel {

namespace {

// The band judged for tonal peaks: where notes and a voice's harmonics stand, above the
// rumble and below the hiss.
constexpr double kBandLowHz = 100;
constexpr double kBandHighHz = 5000;
// A peak is the highest bin of five and stands this far over the median of its neighbours
// (16 each side): a noise spectrum's bins reach that by chance less than one time in 200.
constexpr int kPeakReach = 2;
constexpr int kMedianReach = 16;
constexpr float kPeakOverMedian = 8;
// A look whose last 20 ms holds less than half the second's average energy is a low one.
constexpr double kLowEnergy = 0.5;
// Quieter than this (mean square, about -70 dBFS) the room is silent: no evidence either way.
constexpr double kSilence = 1e-7;

// Music: sound that rarely falls away and is clearly tonal; or, when it is very tonal (a
// soloist, a piano's decaying notes), falls away somewhat more. Speech falls below half its
// average 40 % of the second or more.
bool soundsLikeMusic(double lowShare, double tonalShare)
{
    return (lowShare < 0.35 && tonalShare > 0.45) || (lowShare < 0.42 && tonalShare > 0.7);
}

} // namespace

struct SpeechMusicDetector::Fft {
    GstFFTF32 *fft = nullptr;
    std::vector<GstFFTF32Complex> bins;
    ~Fft() { gst_fft_f32_free(fft); }
};

SpeechMusicDetector::SpeechMusicDetector(int rate)
    : m_fft(std::make_unique<Fft>())
    , m_hop(std::max(1, rate / 50))
{
    m_fft->fft = gst_fft_f32_new(kWindow, FALSE);
    m_fft->bins.resize(kWindow / 2 + 1);
    m_ring.assign(kWindow, 0.0f);
    m_frame.resize(kWindow);
    m_hann.resize(kWindow);
    for (int i = 0; i < kWindow; ++i)
        m_hann[size_t(i)] = float(0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / kWindow));
    const int low = int(std::ceil(kBandLowHz * kWindow / rate));
    const int high = std::min(kWindow / 2, int(kBandHighHz * kWindow / rate));
    m_power.resize(size_t(std::max(0, high - low)));
    m_around.resize(2 * kMedianReach + 1);
    m_bandStart = low;
    reset();
}

SpeechMusicDetector::~SpeechMusicDetector() = default;

void SpeechMusicDetector::reset()
{
    std::fill(m_ring.begin(), m_ring.end(), 0.0f);
    m_ringPos = 0;
    m_sinceLook = 0;
    m_hopEnergy = 0;
    m_energy.fill(0);
    m_tonal.fill(0);
    m_looks = m_lookPos = m_score = 0;
    m_music = false;
}

void SpeechMusicDetector::process(const float *samples, std::size_t frames, int channels)
{
    const float scale = 1.0f / float(std::max(1, channels));
    for (std::size_t i = 0; i < frames; ++i) {
        float mono = 0;
        for (int c = 0; c < channels; ++c)
            mono += samples[i * size_t(channels) + size_t(c)];
        mono *= scale;
        m_ring[m_ringPos] = mono;
        m_ringPos = (m_ringPos + 1) % m_ring.size();
        m_hopEnergy += double(mono) * mono;
        if (++m_sinceLook == m_hop) {
            look();
            m_sinceLook = 0;
            m_hopEnergy = 0;
        }
    }
}

void SpeechMusicDetector::look()
{
    for (std::size_t i = 0; i < m_frame.size(); ++i)
        m_frame[i] = m_ring[(m_ringPos + i) % m_ring.size()] * m_hann[i];
    gst_fft_f32_fft(m_fft->fft, m_frame.data(), m_fft->bins.data());
    double total = 0;
    for (std::size_t b = 0; b < m_power.size(); ++b) {
        const GstFFTF32Complex &bin = m_fft->bins[size_t(m_bandStart) + b];
        m_power[b] = bin.r * bin.r + bin.i * bin.i;
        total += m_power[b];
    }
    // Energy in tonal peaks (each with the bins either side, where a windowed tone spreads).
    double tonal = 0;
    const int count = int(m_power.size());
    for (int b = kPeakReach; b + kPeakReach < count; ++b) {
        const float here = m_power[size_t(b)];
        bool highest = true;
        for (int k = b - kPeakReach; highest && k <= b + kPeakReach; ++k)
            highest = m_power[size_t(k)] <= here;
        if (!highest)
            continue;
        const int from = std::max(0, b - kMedianReach);
        const int to = std::min(count, b + kMedianReach + 1);
        const auto end = std::copy(m_power.begin() + from, m_power.begin() + to, m_around.begin());
        const auto middle = m_around.begin() + (end - m_around.begin()) / 2;
        std::nth_element(m_around.begin(), middle, end);
        if (here > kPeakOverMedian * *middle)
            tonal += double(m_power[size_t(b - 1)]) + here + m_power[size_t(b + 1)];
    }

    m_energy[size_t(m_lookPos)] = m_hopEnergy / m_hop;
    m_tonal[size_t(m_lookPos)] = total > 0 ? std::min(1.0, tonal / total) : 0.0;
    m_lookPos = (m_lookPos + 1) % kLooks;
    m_looks = std::min(kLooks, m_looks + 1);
    if (m_looks < kLooks)
        return;

    double mean = 0, tonalMean = 0;
    for (int k = 0; k < kLooks; ++k) {
        mean += m_energy[size_t(k)];
        tonalMean += m_tonal[size_t(k)];
    }
    mean /= kLooks;
    if (mean < kSilence)
        return; // a quiet room says nothing: keep what was decided
    int low = 0;
    for (double e : m_energy)
        low += e < kLowEnergy * mean;
    const bool heard = soundsLikeMusic(double(low) / kLooks, tonalMean / kLooks);
    m_score = std::clamp(m_score + (heard ? 1 : -1), 0, kDecideLooks);
    if (m_score == kDecideLooks)
        m_music = true;
    else if (m_score == 0)
        m_music = false;
}

} // namespace korvel
