#pragma once

#include "console/song_board.h"
#include "widgets/board_scroll.h"

#include <QFrame>
#include <QTimer>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace korvel {

// The song board's view: the actions, what is live, the song form with its slide
// preview, and a card per song with its slides.
class SongPanel : public QFrame
{
    Q_OBJECT
public:
    SongPanel(ApiClient &api, QString streamUuid, LiveBoardSync &sync, QWidget *parent = nullptr);
    ~SongPanel() override;

    SongBoard &board() { return m_board; }
    QLineEdit *titleField() const { return m_title; }
    QPlainTextEdit *bodyField() const { return m_body; }
    QWidget *formRegion() const { return m_form; }

    // Opens the form, filled from `song` when one is edited.
    void openForm(std::optional<DisplaySongItem> song = std::nullopt);
    void refresh();

protected:
    void showEvent(QShowEvent *event) override;

private:
    QWidget *slideList(bool selectable, const QStringList &slides, std::optional<qint64> songId,
                       std::function<void(int)> onSelect);
    QWidget *songCard(const DisplaySongItem &song);
    void cue(const DisplaySongItem &song, qint64 slide, const QWidget *card);
    void rebuildPreview();
    void rebuildCards();

    SongBoard m_board;
    BoardScroll m_scroll;
    QTimer m_previewLater;
    bool m_formShown = false;
    bool m_revealLive = false; // the operator stepped: what is live comes into view
    bool m_revealStatus = false; // the operator saved: the status line comes into view
    QStringList m_shownPreview;
    std::optional<qint64> m_previewSong;
    // What the song cards were last made from.
    struct CardsShown {
        QList<DisplaySongItem> songs;
        std::optional<qint64> liveSong;
        qint64 liveSlide = -1;
        QString liveText;
        bool busy = false;
        bool operator==(const CardsShown &) const = default;
    };
    std::optional<CardsShown> m_cardsShown;

    QPushButton *m_newSong;
    QPushButton *m_prev;
    QPushButton *m_next;
    QPushButton *m_clearButton;
    QFrame *m_liveBox;
    QLabel *m_liveTitle;
    QLabel *m_liveText;
    QFrame *m_form;
    QLineEdit *m_title;
    QPlainTextEdit *m_body;
    QVBoxLayout *m_previewSlot;
    QPushButton *m_save;
    QPushButton *m_cancel;
    QLabel *m_empty;
    QVBoxLayout *m_cards;
    QLabel *m_status;
};

} // namespace korvel
