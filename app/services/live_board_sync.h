#pragma once

#include <QObject>
#include <QString>

#include <optional>

namespace korvel {

enum class LiveBoardMode { scripture, song };

// The service's "live_board" text as a mode: none for a missing value or any text
// other than "scripture" and "song" (callers then leave the board's mode alone).
std::optional<LiveBoardMode> liveBoardModeFromText(const std::optional<QString> &text);

// Tells the scripture and song panels which of them holds the listen page.
// Listeners connect to changed() with direct connections: they run inside each call,
// in the order they connected.
class LiveBoardSync : public QObject
{
    Q_OBJECT

public:
    explicit LiveBoardSync(QObject *parent = nullptr);

    // None: nothing known to be on the listen page.
    std::optional<LiveBoardMode> mode() const { return m_mode; }

    // Each mark announces even when the mode does not change: a panel that re-shows
    // must still make the other panel let go.
    void markScripture();
    void markSong();
    void markCleared();

    // What a loading answer says is on the listen page; announces only a change.
    void apply(std::optional<LiveBoardMode> mode);

signals:
    void changed();
    // The operator put something on the listen page or took it off (not a load).
    void marked();

private:
    void set(std::optional<LiveBoardMode> mode);

    std::optional<LiveBoardMode> m_mode;
};

} // namespace korvel
