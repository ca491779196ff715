#include "widgets/meter_feed.h"

#include <QWidget>

namespace korvel {

MeterFeed::MeterFeed(const QWidget *view, Show show)
    : m_view(view)
    , m_show(std::move(show))
{
}

void MeterFeed::setTap(const MeterTap *tap)
{
    m_tap = tap;
    wake();
}

void MeterFeed::wake()
{
    m_changedAt = AnimationClock::now();
    AnimationClock::join(this);
}

bool MeterFeed::advance(qint64 now)
{
    // A hidden view is read again when it shows (`wake`).
    if (!m_view->isVisible())
        return false;
    const MeterReadings reading = m_tap ? readMeters(*m_tap) : MeterReadings{};
    if (reading != m_shown) {
        m_shown = reading;
        m_changedAt = now;
        m_show(reading);
    }
    // Levels on the meters keep it reading; in silence it sleeps once the figures settle.
    const bool silent = reading.master == 0 && reading.mic == 0 && reading.playlist == 0 && reading.micPre == 0
        && reading.playlistPre == 0;
    return !silent || now - m_changedAt < settleMs;
}

} // namespace korvel
