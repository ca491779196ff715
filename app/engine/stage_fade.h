#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace korvel {

// How much of a stage's processed audio replaces the dry audio, moved a little each frame
// when the stage is switched, so a switch on air does not click.
class StageFade
{
public:
    static constexpr double kSeconds = 0.02;

    explicit StageFade(int rate)
        : m_step(float(1.0 / (kSeconds * rate)))
    {
    }

    // The mix for each of the next `frames`, towards on or off; false (and nothing to do)
    // while the stage rests at off.
    bool next(bool wanted, std::size_t frames)
    {
        const float target = wanted ? 1.0f : 0.0f;
        if (m_value == 0.0f && target == 0.0f)
            return false;
        m_mix.resize(frames);
        for (float &each : m_mix) {
            m_value = m_value < target ? std::min(target, m_value + m_step) : std::max(target, m_value - m_step);
            each = m_value;
        }
        return true;
    }
    const float *mix() const { return m_mix.data(); }

    // Off and at rest: a stage coming on starts from here.
    bool resting() const { return m_value == 0.0f; }
    // Straight to on or off, where there is nothing yet to fade from.
    void snap(bool wanted) { m_value = wanted ? 1.0f : 0.0f; }

private:
    const float m_step;
    float m_value = 0;
    std::vector<float> m_mix;
};

} // namespace korvel
