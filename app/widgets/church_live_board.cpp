#include "widgets/church_live_board.h"

#include "widgets/scripture_panel.h"
#include "widgets/song_panel.h"

#include <QVBoxLayout>

namespace korvel {

ChurchLiveBoard::ChurchLiveBoard(ApiClient &api, const QString &streamUuid, MixerBridge &mixer, QWidget *parent)
    : QFrame(parent)
    , m_scripture(new ScripturePanel(api, streamUuid, m_sync, mixer))
    , m_songs(new SongPanel(api, streamUuid, m_sync))
{
    setObjectName(QStringLiteral("live-board"));
    setProperty("panel", true);
    // The tour points at the panels by these names.
    m_scripture->setObjectName(QStringLiteral("tour-scripture"));
    m_songs->setObjectName(QStringLiteral("tour-songs"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(16);
    column->addWidget(m_scripture);
    column->addWidget(m_songs);
    column->addStretch(1);
}

ChurchLiveBoard::~ChurchLiveBoard()
{
    // The panels go before the notifier they listen to.
    delete m_scripture;
    delete m_songs;
}

} // namespace korvel
