#pragma once

#include "broadcast/mixer_bridge.h"
#include "widgets/animation_clock.h"

#include <functional>
#include <optional>

class QWidget;

namespace korvel {

// Reads the engine's meters at the shared paint clock and hands each new reading to a view,
// whose meters repaint what moved; nothing between the engine and the bar is told about it.
// It reads on every tick while any level is on the meters. Once they are silent (digital
// silence, a stopped engine) and the figures have stood still for `settleMs`, it lets the
// clock sleep until woken (`wake`: the engine's next levels, or the view shown again).
class MeterFeed : public AnimationClock::Client
{
public:
    static constexpr int settleMs = 250;

    using Show = std::function<void(const MeterReadings &)>;
    MeterFeed(const QWidget *view, Show show);

    // None reads as silence. The tap must outlive the feed or be replaced first.
    void setTap(const MeterTap *tap);
    // Read again at the next tick: the levels changed, or the view is seen again.
    void wake();

    bool advance(qint64 now) override;

private:
    const QWidget *m_view;
    Show m_show;
    const MeterTap *m_tap = nullptr;
    MeterReadings m_shown;
    qint64 m_changedAt = 0;
};

} // namespace korvel
