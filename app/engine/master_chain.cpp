/*
 * Takes interleaved float blocks and changes them in place: a slow gain steers towards a loudness
 * target, a look-ahead limiter holds the peaks, and a meter measures the result.
 * MasterChain::process runs the stages in that order, so the published loudness is that of the
 * finished audio. The limiter and the chain each own a peak detector, whose history carries over
 * from block to block, so blocks must arrive in order. Settings and readings cross threads through
 * atomics; the rest of the state belongs to the streaming thread.
 */
#include "engine/master_chain.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace korvel {

namespace {

// How often the meters' figures are brought up to date.
constexpr double kLookSeconds = 0.1;

constexpr std::size_t kTaps = TruePeakDetector::kTaps;
// The newest sample the estimate covers: the points lie between this one and the one before.
constexpr std::size_t kPeakAge = TruePeakDetector::kAge;

using Phases = std::array<std::array<float, kTaps>, 3>;

// A windowed sinc at a quarter, a half and three quarters of a sample, each phase normalised
// to unity at DC.
const Phases &interpolators()
{
    static const Phases phases = [] {
        Phases made{};
        for (std::size_t p = 0; p < 3; ++p) {
            double sum = 0;
            for (std::size_t j = 0; j < kTaps; ++j) {
                // Distance in samples from tap j to the point. With 12 taps and an age of 5, the
                // first phase gives 0.75 at j = 5 and -0.25 at j = 6: a quarter of the way from
                // the older sample to the newer.
                const double u = double(kPeakAge + 1) - double(j) - double(p + 1) / 4.0;
                const double x = std::numbers::pi * u;
                const double sinc = u == 0 ? 1.0 : std::sin(x) / x;
                const double window = 0.5 + 0.5 * std::cos(std::numbers::pi * u / (kTaps / 2.0 + 0.5));
                made[p][j] = float(sinc * window);
                sum += sinc * window;
            }
            // The sum is complete only now, so the division needs a second pass. It makes a
            // constant input come out at its own level at each of the three points.
            for (float &tap : made[p])
                tap = float(tap / sum);
        }
        return made;
    }();
    return phases;
}

double dbToLinear(double db) { return std::pow(10.0, db / 20.0); }

} // namespace

// ---- true peak ---------------------------------------------------------------------------

TruePeakDetector::TruePeakDetector(int channels)
    : m_channels(std::size_t(channels))
    , m_history(kTaps * std::size_t(channels), 0.0f)
{
}

void TruePeakDetector::reset()
{
    std::fill(m_history.begin(), m_history.end(), 0.0f);
}

float TruePeakDetector::push(const float *frame)
{
    const Phases &phases = interpolators();
    float peak = 0;
    for (std::size_t c = 0; c < m_channels; ++c) {
        float *history = m_history.data() + c * kTaps;
        // The ranges overlap and move towards higher indices, so the copy must run from the end;
        // the oldest sample drops out and index 0 is free for the newest.
        std::copy_backward(history, history + kTaps - 1, history + kTaps);
        history[0] = frame[c];
        // The sample compared is the one at age 5, not the one just arrived, because the points
        // beside it need newer samples as well as older ones.
        peak = std::max(peak, std::abs(history[kPeakAge]));
        for (const auto &taps : phases) {
            float point = 0;
            for (std::size_t j = 0; j < kTaps; ++j)
                point += taps[j] * history[j];
            peak = std::max(peak, std::abs(point));
        }
    }
    return peak;
}

// The worst case is every sample at the loudest level with its sign matching its tap, which gives
// the loudest level times the sum of absolute taps. Since a phase's taps add up to one, that sum
// is not below one (bar rounding), so the bound covers the samples themselves too.
float TruePeakDetector::bound(const float *samples, std::size_t frames) const
{
    static const float overshoot = [] {
        float most = 0;
        for (const auto &taps : interpolators()) {
            float sum = 0;
            for (float tap : taps)
                sum += std::abs(tap);
            most = std::max(most, sum);
        }
        return most;
    }();
    float loudest = 0;
    // The first points of the block are interpolated partly from earlier frames, so a loud sample
    // still in the history has to count.
    for (float sample : m_history)
        loudest = std::max(loudest, std::abs(sample));
    for (std::size_t i = 0; i < frames * m_channels; ++i)
        loudest = std::max(loudest, std::abs(samples[i]));
    return loudest * overshoot;
}

void TruePeakDetector::skip(const float *samples, std::size_t frames)
{
    for (std::size_t c = 0; c < m_channels; ++c) {
        float *history = m_history.data() + c * kTaps;
        // A block shorter than the history keeps part of it: 3 frames move the newest 9 old
        // samples up by 3 and fill indices 0 to 2, newest first, as three pushes would.
        const std::size_t taken = std::min(frames, kTaps);
        std::copy_backward(history, history + kTaps - taken, history + kTaps);
        for (std::size_t j = 0; j < taken; ++j)
            history[j] = samples[(frames - 1 - j) * m_channels + c];
    }
}

float TruePeakDetector::peakOf(const float *samples, std::size_t frames, float floor)
{
    // With the default floor of 0 this is never true, as the bound cannot be negative, and the
    // block is interpolated in full.
    if (const float most = bound(samples, frames); most < floor) {
        skip(samples, frames);
        return most;
    }
    float peak = 0;
    for (std::size_t i = 0; i < frames; ++i)
        peak = std::max(peak, push(samples + i * m_channels));
    return peak;
}

// ---- limiter -----------------------------------------------------------------------------

PeakLimiter::PeakLimiter(int rate, int channels)
    : m_channels(channels)
    , m_lookahead(std::size_t(std::lround(kLookaheadSeconds * rate)))
    // A peak is known `kPeakAge` frames after it arrived, and its gain holds for two frames
    // (the points between them).
    , m_delay(m_lookahead + kPeakAge + 1)
    // Never shorter than the look-ahead and one frame, which the gain must stay down through.
    , m_hold(std::max(std::size_t(std::lround(kHoldSeconds * rate)), m_lookahead + 1))
    , m_release(1.0 - std::exp(-1.0 / (kReleaseSeconds * rate)))
    , m_ceiling(float(dbToLinear(kCeilingDb - kEncoderMarginDb)))
    , m_peaks(channels)
{
    m_line.assign(m_delay * std::size_t(channels), 0.0f);
    // One slot more than the hold, because process() adds the new candidate before it drops the
    // expired one.
    m_holdValue.assign(m_hold + 1, 1.0);
    m_holdIndex.assign(m_hold + 1, 0);
    m_box.assign(m_lookahead, 1.0);
    reset();
}

void PeakLimiter::reset()
{
    m_peaks.reset();
    std::fill(m_line.begin(), m_line.end(), 0.0f);
    std::fill(m_box.begin(), m_box.end(), 1.0);
    m_linePos = m_boxPos = m_holdHead = m_holdSize = m_frame = 0;
    // Must equal the sum of m_box, here all ones, or the averaged gain starts out wrong.
    m_boxSum = double(m_lookahead);
    m_released = 1;
}

float PeakLimiter::reached()
{
    static const float level = float(dbToLinear(kCeilingDb - kEncoderMarginDb - 0.05));
    return level;
}

bool PeakLimiter::resting() const
{
    // Within a billionth of unity: the release only nears it.
    constexpr double kRest = 1 - 1e-9;
    return m_released >= kRest && (m_holdSize == 0 || m_holdValue[m_holdHead] >= kRest)
        && m_boxSum >= double(m_lookahead) * kRest;
}

// For each frame the arriving peak gives a wanted gain, which passes through the hold, the release
// and the average before it is applied to the older frame leaving the delay line.
void PeakLimiter::process(float *samples, std::size_t frames, const float *mix)
{
    const std::size_t channels = std::size_t(m_channels);
    // Most of the time nothing comes near the ceiling and the gain rests at unity: then the
    // audio only passes through the delay, and the peaks need not be interpolated.
    if (frames > 0 && resting()) {
        // The bound includes the detector's history, whose latest frames have not been judged yet.
        // The threshold lies 0.05 dB under m_ceiling, so no frame taken this way could have asked
        // for a lower gain.
        if (const float most = m_peaks.bound(samples, frames); most < reached()) {
            m_peaks.skip(samples, frames);
            m_blockPeak = most;
            for (std::size_t i = 0; i < frames; ++i) {
                float *frame = samples + i * channels;
                float *delayed = m_line.data() + m_linePos * channels;
                for (std::size_t c = 0; c < channels; ++c) {
                    // The slot holds the frame written m_delay frames ago, so it must be read
                    // before it is overwritten.
                    const float passed = delayed[c];
                    delayed[c] = frame[c];
                    frame[c] += mix[i] * (passed - frame[c]);
                }
                if (++m_linePos == m_delay)
                    m_linePos = 0;
            }
            // Leaves the state the full path would reach after a long quiet stretch: gains at
            // exactly one, and a single unity candidate stamped with the last frame.
            m_frame += frames;
            m_released = 1;
            std::fill(m_box.begin(), m_box.end(), 1.0);
            m_boxSum = double(m_lookahead);
            m_holdHead = 0;
            m_holdSize = 1;
            m_holdValue[0] = 1;
            m_holdIndex[0] = m_frame - 1;
            return;
        }
    }
    const std::size_t capacity = m_holdValue.size();
    m_blockPeak = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        float *frame = samples + i * channels;

        const float peak = m_peaks.push(frame);
        m_blockPeak = std::max(m_blockPeak, peak);
        const double wanted = peak > m_ceiling ? double(m_ceiling) / double(peak) : 1.0;

        // The least gain wanted over the hold (a monotonic queue).
        while (m_holdSize > 0 && m_holdValue[(m_holdHead + m_holdSize - 1) % capacity] >= wanted)
            --m_holdSize;
        // Dropping the candidates at or above the new one keeps the values rising from head to
        // back: 0.5, 0.8 followed by 0.7 becomes 0.5, 0.7. The head is thus the minimum.
        const std::size_t back = (m_holdHead + m_holdSize) % capacity;
        m_holdValue[back] = wanted;
        m_holdIndex[back] = m_frame;
        ++m_holdSize;
        // A candidate counts for m_hold frames, its own included. The one just added cannot expire
        // here, so the queue is never left empty.
        while (m_holdIndex[m_holdHead] + m_hold <= m_frame) {
            m_holdHead = (m_holdHead + 1) % capacity;
            --m_holdSize;
        }
        const double held = m_holdValue[m_holdHead];
        // Drops at once to the held gain, but climbs back only by a fixed share of the distance to
        // one per frame, and never above the held gain.
        m_released = std::min(held, m_released + m_release * (1.0 - m_released));

        // Averaged over the look-ahead, the gain comes down smoothly and is down in time.
        m_boxSum += m_released - m_box[m_boxPos];
        m_box[m_boxPos] = m_released;
        // Summing afresh once per round keeps the rounding errors of the running sum from piling
        // up.
        if (++m_boxPos == m_lookahead) {
            m_boxPos = 0;
            m_boxSum = 0;
            for (double g : m_box)
                m_boxSum += g;
        }
        // At 48000 Hz the look-ahead is 96 frames and the delay 102. A peak arriving with frame n
        // is known at n + 5, the average is fully down at n + 100, and the frames on either side
        // of the point leave at n + 101 and n + 102.
        const float gain = float(m_boxSum / double(m_lookahead));

        float *delayed = m_line.data() + m_linePos * channels;
        for (std::size_t c = 0; c < channels; ++c) {
            const float limited = std::clamp(delayed[c] * gain, -m_ceiling, m_ceiling);
            delayed[c] = frame[c];
            frame[c] += mix[i] * (limited - frame[c]);
        }
        if (++m_linePos == m_delay)
            m_linePos = 0;
        ++m_frame;
    }
}

// ---- automatic level ---------------------------------------------------------------------

AutoLevel::AutoLevel(int rate, int channels)
    : m_rate(rate)
    , m_channels(channels)
    , m_meter(rate, channels)
{
}

void AutoLevel::process(float *samples, std::size_t frames, bool on, double target)
{
    if (on) {
        // The meter hears the audio before the gain is applied, so the estimate does not chase its
        // own correction.
        m_meter.add(samples, frames);
        m_sinceLook += frames;
        if (m_sinceLook >= std::size_t(kLookSeconds * m_rate)) {
            m_sinceLook = 0;
            const double momentary = m_meter.momentary();
            // Speech, not the pauses between it nor the room's noise, sets the level.
            const bool speaking = momentary > -50 && (!std::isfinite(m_estimate) || momentary > m_estimate - 20);
            // With an estimate of -20, a reading of -35 counts and one of -45 does not; the first
            // reading needs only to exceed -50. Otherwise the wanted gain stays as it was.
            if (speaking) {
                if (!std::isfinite(m_estimate)) {
                    m_estimate = momentary;
                } else {
                    // The share is 0.1 / 8 = 0.0125, applied to power rather than decibels: an
                    // estimate of -20 and a reading of -10 give about -19.5.
                    const double share = kLookSeconds / kMemorySeconds;
                    const double power = std::pow(10.0, m_estimate / 10.0);
                    m_estimate = 10.0 * std::log10(power + share * (std::pow(10.0, momentary / 10.0) - power));
                }
                // For a target of -16, an estimate of -24 asks for +8 dB, while -40 would ask for
                // +24 and gets 12. A changed target takes effect at the next look that hears
                // speech.
                m_wantedDb = std::clamp(target - m_estimate, -kRangeDb, kRangeDb);
            }
        }
    } else {
        // The gain walks back to 0 dB instead of jumping, and the forgotten estimate makes the
        // next start take its first speech reading whole.
        m_wantedDb = 0;
        m_estimate = Loudness::kSilent;
        m_sinceLook = 0;
    }

    const double step = kMaxDbPerSecond / m_rate;
    const std::size_t channels = std::size_t(m_channels);
    float gain = float(dbToLinear(m_gainDb));
    for (std::size_t i = 0; i < frames; ++i) {
        if (m_gainDb != m_wantedDb) {
            // The min and max land exactly on the wanted value, which ends the stepping and lets
            // idle() compare with 0.0.
            m_gainDb = m_gainDb < m_wantedDb ? std::min(m_wantedDb, m_gainDb + step)
                                             : std::max(m_wantedDb, m_gainDb - step);
            gain = float(dbToLinear(m_gainDb));
        }
        for (std::size_t c = 0; c < channels; ++c)
            samples[i * channels + c] *= gain;
    }
}

// ---- the chain ---------------------------------------------------------------------------

MasterChain::MasterChain(int rate, int channels)
    : m_rate(rate)
    , m_level(rate, channels)
    , m_limiter(rate, channels)
    , m_limiterFade(rate)
    , m_peaks(channels)
    , m_meter(rate, channels)
{
}

void MasterChain::set(MasterSettings settings)
{
    m_limiterOn = settings.limiter;
    m_autoLevelOn = settings.autoLevel;
    m_target = settings.target;
}

MasterSettings MasterChain::settings() const
{
    return {m_limiterOn.load(), m_autoLevelOn.load(), m_target.load()};
}

Loudness MasterChain::loudness()
{
    // The exchange reads and clears the mark in one step, so a peak in between is not lost. With
    // several readers, only the first sees a given mark.
    return {m_shortTerm.load(), m_integrated.load(), m_atCeiling.exchange(false)};
}

void MasterChain::process(float *samples, std::size_t frames)
{
    const bool levelOn = m_autoLevelOn.load();
    if (!m_level.idle(levelOn))
        m_level.process(samples, frames, levelOn, m_target.load());

    const bool limiterOn = m_limiterOn.load();
    if (!m_started) { // nothing to fade from before the first block
        m_limiterFade.snap(limiterOn);
        m_started = true;
    }
    if (m_limiterFade.resting() && limiterOn)
        m_limiter.reset(); // coming on: from rest, not from what it held when it went off
    const bool limiting = m_limiterFade.next(limiterOn, frames);
    if (limiting)
        m_limiter.process(samples, frames, m_limiterFade.mix());
    // The limiter at work has measured the peaks already: what it let through is under them.
    const bool fullyOn = limiting && limiterOn && frames > 0 && m_limiterFade.mix()[0] == 1.0f;
    // While the limiter is off or fading, dry audio reaches the output, so the output itself is
    // measured. Fully on, the peak from before limiting is used, since the limited audio would
    // hide that the ceiling was reached.
    const float peak = fullyOn ? m_limiter.blockPeak() : m_peaks.peakOf(samples, frames, PeakLimiter::reached());
    if (peak >= PeakLimiter::reached())
        m_atCeiling = true;
    measure(samples, frames);
}

void MasterChain::measure(const float *samples, std::size_t frames)
{
    // Another thread only raises the flag; the meter itself is touched here alone. Restarting
    // before add() lets this block count towards the new figure.
    if (m_restart.exchange(false)) {
        m_meter.restartIntegrated();
        m_integrated = Loudness::kSilent;
    }
    m_meter.add(samples, frames);

    m_sinceLook += frames;
    // Checked once per block: at 48000 Hz, blocks of 1024 frames publish on every fifth, at 5120
    // frames, and the excess over 4800 is dropped.
    if (m_sinceLook >= std::size_t(kLookSeconds * m_rate)) {
        m_sinceLook = 0;
        m_shortTerm = m_meter.shortTerm();
        m_integrated = m_meter.integrated();
    }
}

} // namespace korvel
