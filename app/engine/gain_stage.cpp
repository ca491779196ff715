#include "engine/gain_stage.h"

#include <gst/controller/gstdirectcontrolbinding.h>

#include <algorithm>
#include <cmath>

namespace korvel {

namespace {
// The `volume` element's own upper bound.
constexpr double kMaxGain = 10.0;
} // namespace

GainStage::GainStage(const char *name)
    : m_volume(gst::make("volume", name))
    , m_control(GST_CONTROL_SOURCE(gst_object_ref_sink(gst_interpolation_control_source_new())))
{
    g_object_set(m_control.get(), "mode", GST_INTERPOLATION_MODE_LINEAR, nullptr);
    gst_object_add_control_binding(GST_OBJECT(m_volume),
                                   gst_direct_control_binding_new_absolute(GST_OBJECT(m_volume), "volume",
                                                                           m_control.get()));
}

GainStage::~GainStage() = default;

double GainStage::sanitized(double gain)
{
    return std::isfinite(gain) ? std::clamp(gain, 0.0, kMaxGain) : 0.0;
}

void GainStage::glideTo(double gain)
{
    gain = sanitized(gain);
    auto *points = GST_TIMED_VALUE_CONTROL_SOURCE(m_control.get());
    GstClock *clock = gst_element_get_clock(m_volume);
    if (!clock) {
        gst_timed_value_control_source_unset_all(points);
        gst_timed_value_control_source_set(points, 0, gain);
        g_object_set(m_volume, "volume", gain, nullptr);
        m_target = gain;
        return;
    }
    // Live streams here are stamped with running time from a zero segment, so the running
    // time now is where the element's stream stands (give or take its latency).
    const GstClockTime now = gst_clock_get_time(clock) - gst_element_get_base_time(m_volume);
    gst_object_unref(clock);
    gdouble from = m_target;
    gst_control_source_get_value(m_control.get(), now, &from);
    gst_timed_value_control_source_unset_all(points);
    // Audio still in flight from before `now` keeps the old gain (a stream time with no
    // point before it would get no value at all).
    gst_timed_value_control_source_set(points, 0, from);
    gst_timed_value_control_source_set(points, now, from);
    gst_timed_value_control_source_set(points, now + kGlide, gain);
    m_target = gain;
}

} // namespace korvel
