#pragma once

#include "services/live_board_sync.h"

#include <QFrame>

namespace korvel {

class ApiClient;
class MixerBridge;
class ScripturePanel;
class SongPanel;

// The church's board in the Advance workspace: the scripture panel above the song panel,
// kept in step by one notifier that lives and dies with the board.
class ChurchLiveBoard : public QFrame
{
    Q_OBJECT
public:
    ChurchLiveBoard(ApiClient &api, const QString &streamUuid, MixerBridge &mixer, QWidget *parent = nullptr);
    ~ChurchLiveBoard() override;

    LiveBoardSync &sync() { return m_sync; }
    ScripturePanel *scripture() const { return m_scripture; }
    SongPanel *songs() const { return m_songs; }

private:
    LiveBoardSync m_sync;
    ScripturePanel *m_scripture;
    SongPanel *m_songs;
};

} // namespace korvel
