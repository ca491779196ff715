#pragma once

#include "engine/gst_util.h"

#include <gst/controller/gstinterpolationcontrolsource.h>

namespace korvel {

// A `volume` element whose changes glide over `kGlide` instead of stepping: a fader
// or mute that jumps between two samples clicks on air.
class GainStage
{
public:
    static constexpr GstClockTime kGlide = 20 * GST_MSECOND;

    explicit GainStage(const char *name);
    ~GainStage();
    GainStage(const GainStage &) = delete;
    GainStage &operator=(const GainStage &) = delete;

    // The gain a stage really applies for a requested one: no number is silence.
    static double sanitized(double gain);

    GstElement *element() const { return m_volume; }
    // Glides from wherever the gain stands now; outside a running pipeline it is set at once.
    void glideTo(double gain);
    double target() const { return m_target; }

private:
    GstElement *m_volume = nullptr; // owned by the bin it is added to
    gst::Ptr<GstControlSource> m_control;
    double m_target = 1.0;
};

} // namespace korvel
