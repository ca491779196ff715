/*
 * Keeps one optional mode and tells listeners about it: the operator's marks go through set() and
 * then emit marked(), while a loaded answer goes through apply(), which drops a repeated mode.
 */
#include "services/live_board_sync.h"

namespace korvel {

std::optional<LiveBoardMode> liveBoardModeFromText(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    if (*text == QLatin1String("scripture"))
        return LiveBoardMode::scripture;
    if (*text == QLatin1String("song"))
        return LiveBoardMode::song;
    return std::nullopt;
}

LiveBoardSync::LiveBoardSync(QObject *parent)
    : QObject(parent)
{
}

void LiveBoardSync::markScripture()
{
    set(LiveBoardMode::scripture);
    emit marked();
}

void LiveBoardSync::markSong()
{
    set(LiveBoardMode::song);
    emit marked();
}

void LiveBoardSync::markCleared()
{
    set(std::nullopt);
    emit marked();
}

void LiveBoardSync::apply(std::optional<LiveBoardMode> mode)
{
    if (mode != m_mode)
        set(mode);
}

void LiveBoardSync::set(std::optional<LiveBoardMode> mode)
{
    // Stored before the signal, so a direct listener that calls mode() sees the new value.
    m_mode = mode;
    emit changed();
}

} // namespace korvel
