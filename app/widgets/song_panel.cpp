/*
 * Builds the song board's widgets once in the constructor, then redraws them in refresh whenever
 * the board sends its changed signal. Buttons hand their work to the board or open the form, and
 * don't redraw anything themselves. Slide rows serve both the song cards and the form's preview;
 * these two parts are remade from nothing, so both first compare the board's state with what they
 * last drew. Scrolling is asked for before an action starts and carried out by refresh once the
 * board is no longer busy.
 */
#include "widgets/song_panel.h"

#include "models/song_slides.h"
#include "widgets/board_scroll.h"
#include "theme/studio_theme.h"
#include "widgets/list_rows.h"
#include "widgets/panel_parts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace korvel {

namespace {

// Takes a box layout apart from the front until takeAt gives null, so an empty layout is fine. The
// layout gives up its items here, which is why they are deleted at once while their widgets wait
// for the event loop. It looks at widgets and not at nested layouts, so add widgets directly to a
// layout that is cleared this way.
void clearLayout(QVBoxLayout *layout)
{
    // Later, not now: the button that asked for this may still be in its click.
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // Until the event loop deletes it, the old widget is still a child of the panel and
            // would be drawn among its replacements.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}

// A slide's text cut after `lines` lines, with an ellipsis when there was more.
QString firstLines(const QString &text, int lines)
{
    // Counts line breaks in the text, not lines made by word wrap. With a limit of 4, a six-line
    // slide gives its first four lines with the ellipsis right after the fourth; a four-line slide
    // comes back unchanged.
    const QStringList all = text.split(QLatin1Char('\n'));
    if (all.size() <= lines)
        return text;
    return all.mid(0, lines).join(QLatin1Char('\n')) + QStringLiteral("…");
}

// A slide row: the number, then the text; the live one is tinted and shows more lines.
class SlideRow : public TapRow
{
public:
    SlideRow(int index, const QString &text, bool live)
    {
        setObjectName(QStringLiteral("song-slide-%1").arg(index));
        setProperty("slide", true);
        setProperty("live", live);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(8, 6, 8, 6);
        auto *number = new QLabel(QString::number(index + 1));
        number->setProperty("role", "muted");
        number->setFixedWidth(22);
        number->setAlignment(Qt::AlignRight | Qt::AlignTop);
        // Both labels let the mouse through, so a click on the number or the text lands on the
        // row, which is what sends clicked.
        number->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto *body = new QLabel(firstLines(text, live ? 16 : 4));
        body->setObjectName(QStringLiteral("song-slide-text"));
        body->setTextFormat(Qt::PlainText);
        body->setWordWrap(true);
        body->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(number, 0, Qt::AlignTop);
        row->addWidget(body, 1);
    }
};

} // namespace

SongPanel::SongPanel(ApiClient &api, QString streamUuid, LiveBoardSync &sync, QWidget *parent)
    : QFrame(parent)
    , m_board(api, std::move(streamUuid), sync)
    , m_scroll(this)
{
    setObjectName(QStringLiteral("song-panel"));
    SongBoard &board = m_board;
    QVBoxLayout *column = panelColumn(this, "song-heading", QStringLiteral("SONG"));

    auto *actions = new QHBoxLayout;
    m_newSong = kindButton(QStringLiteral("New song"), QStringLiteral("song-new"), "primary");
    m_prev = kindButton(QStringLiteral("Prev"), QStringLiteral("song-prev"), "ghost");
    m_next = kindButton(QStringLiteral("Next"), QStringLiteral("song-next"), "ghost");
    m_clearButton = kindButton(QStringLiteral("Clear"), QStringLiteral("song-clear"), "ghost");
    connect(m_newSong, &QPushButton::clicked, this, [this] { openForm(); });
    connect(m_prev, &QPushButton::clicked, this, [this, &board] {
        // Raised before the step is handed over, because refresh spends the flag when it finds the
        // board idle with a cue.
        m_revealLive = true;
        board.run(board._nudge(false));
    });
    connect(m_next, &QPushButton::clicked, this, [this, &board] {
        m_revealLive = true;
        board.run(board._nudge(true));
    });
    connect(m_clearButton, &QPushButton::clicked, this, [&board] { board.run(board._clear()); });
    for (QPushButton *b : {m_newSong, m_prev, m_next, m_clearButton})
        actions->addWidget(b);
    actions->addStretch(1);
    column->addLayout(actions);

    const LiveBox live = liveBox("song-live", "song-live-title");
    m_liveBox = live.frame;
    m_liveTitle = live.title;
    m_liveText = live.text;
    column->addWidget(m_liveBox);

    m_form = new QFrame;
    m_form->setObjectName(QStringLiteral("song-form"));
    m_form->setProperty("card", true);
    auto *formColumn = new QVBoxLayout(m_form);
    formColumn->setContentsMargins(12, 12, 12, 12);
    m_title = new QLineEdit;
    m_title->setObjectName(QStringLiteral("song-title"));
    m_title->setPlaceholderText(QStringLiteral("Title"));
    m_body = new QPlainTextEdit;
    m_body->setObjectName(QStringLiteral("song-body"));
    m_body->setPlaceholderText(QStringLiteral("Slides (blank line between)"));
    // Tab leaves the text for the next field instead of typing a tab into a slide.
    m_body->setTabChangesFocus(true);
    const int line = m_body->fontMetrics().lineSpacing();
    // The field grows between four and eight text lines plus 24 pixels. With a line spacing of 16
    // that is 88 to 152 pixels.
    m_body->setMinimumHeight(4 * line + 24);
    m_body->setMaximumHeight(8 * line + 24);
    connect(m_title, &QLineEdit::returnPressed, m_body, qOverload<>(&QWidget::setFocus));
    // The preview follows the text once the typing pauses: rebuilding it lays out the whole
    // board, and a key must reach the field at once, however busy the computer is.
    m_previewLater.setSingleShot(true);
    m_previewLater.setInterval(200);
    connect(&m_previewLater, &QTimer::timeout, this, &SongPanel::rebuildPreview);
    // A new change restarts the running timer, so the 200 ms count from the last one: keys at 0,
    // 150 and 300 ms give one preview, at 500 ms.
    connect(m_body, &QPlainTextEdit::textChanged, &m_previewLater, qOverload<>(&QTimer::start));
    m_previewSlot = new QVBoxLayout;
    auto *formButtons = new QHBoxLayout;
    m_save = kindButton(QStringLiteral("Save"), QStringLiteral("song-save"), "primary");
    m_cancel = kindButton(QStringLiteral("Cancel"), QStringLiteral("song-cancel"), "ghost");
    connect(m_save, &QPushButton::clicked, this, [this] {
        m_revealStatus = true;
        // Title and text are read from the fields at the click, so a save doesn't depend on the
        // preview having caught up with the typing.
        m_board.run(m_board._save(m_title->text(), m_body->toPlainText()));
    });
    connect(m_cancel, &QPushButton::clicked, &board, &SongBoard::_closeForm);
    formButtons->addWidget(m_save);
    formButtons->addWidget(m_cancel);
    formButtons->addStretch(1);
    formColumn->addWidget(m_title);
    formColumn->addWidget(m_body);
    // Save stays where it is while the preview below grows with the typing.
    formColumn->addLayout(formButtons);
    formColumn->addLayout(m_previewSlot);
    column->addWidget(m_form);

    m_empty = roleLabel("song-empty", "muted");
    m_empty->setText(QStringLiteral("No songs yet"));
    column->addWidget(m_empty);
    m_cards = new QVBoxLayout;
    m_cards->setSpacing(10);
    column->addLayout(m_cards);

    m_status = roleLabel("song-status", "muted");
    column->addWidget(m_status);
    connect(&board, &SongBoard::changed, this, &SongPanel::refresh);
    // Enabled flags, visibility and the live texts are set in refresh and not above, so this call
    // gives the panel its first state before any signal arrives.
    refresh();
}

SongPanel::~SongPanel()
{
    // Members are destroyed before the QFrame base, whose destructor would otherwise cut this
    // connection. A signal sent while m_board goes down would then reach refresh after m_scroll
    // and m_cardsShown are already gone.
    disconnect(&m_board, nullptr, this, nullptr);
}

void SongPanel::showEvent(QShowEvent *event)
{
    QFrame::showEvent(event);
    // Runs again whenever the panel is shown, not just the first time; the constructor doesn't
    // start the board.
    m_board.start();
}

void SongPanel::openForm(std::optional<DisplaySongItem> song)
{
    // The fields are filled before the board is told, so a refresh set off by _openForm previews
    // the new text and not the old. The song is moved away last, after its title and slides have
    // been read. Slides are joined with a blank line, as the field's placeholder asks: slides A
    // and B become A, an empty line, B. Without a song both fields are emptied.
    m_title->setText(song ? song->title : QString());
    m_body->setPlainText(song ? song->slides.join(QStringLiteral("\n\n")) : QString());
    m_board._openForm(std::move(song));
    m_title->setFocus();
    m_scroll.reveal(m_form, m_form);
}

// ---- drawing ---------------------------------------------------------------------------

QWidget *SongPanel::slideList(bool selectable, const QStringList &slides, std::optional<qint64> songId,
                              std::function<void(int)> onSelect)
{
    // The list comes back without a parent, so the caller must put it into a layout. Rows react to
    // taps when the list is selectable and a handler was given; the preview passes neither.
    auto *scroll = new FittedScroll(220);
    scroll->setObjectName(QStringLiteral("song-slides"));
    auto *rows = new QWidget;
    auto *column = new QVBoxLayout(rows);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    for (int i = 0; i < slides.size(); ++i) {
        // Song and zero-based index must both match. With song 7 cued at index 1, the second row
        // of song 7 is live, while the second rows of songs with other ids are not.
        const bool live = m_board.currentCue && m_board.currentCue->id == songId && m_board.currentCue->slideIndex == i;
        auto *row = new SlideRow(i, slides[i], live);
        const bool tappable = selectable && bool(onSelect);
        row->setTappable(tappable);
        if (tappable)
            connect(row, &TapRow::clicked, this, [onSelect, i] { onSelect(i); });
        column->addWidget(row);
    }
    scroll->setWidget(rows);
    return scroll;
}

// The handlers keep their own copy of the song, since the reference points into the board's list,
// which can change before a click. The card pointer is fine to keep, as the buttons and rows that
// use it are its children and go with it.
QWidget *SongPanel::songCard(const DisplaySongItem &song)
{
    auto *card = new QFrame;
    card->setObjectName(QStringLiteral("song-card-%1").arg(song.id));
    card->setProperty("card", true);
    card->setProperty("playing", m_board.currentCue && m_board.currentCue->id == song.id);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(12, 10, 12, 10);
    auto *top = new QHBoxLayout;
    auto *titles = new QVBoxLayout;
    QLabel *title = roleLabel("song-card-title", "heading");
    title->setText(song.title);
    QLabel *count = roleLabel("song-card-count", "muted");
    count->setText(QString::number(song.slideCount) + QStringLiteral(" slide")
                   + (song.slideCount == 1 ? QString() : QStringLiteral("s")));
    titles->addWidget(title);
    titles->addWidget(count);
    top->addLayout(titles, 1);
    QPushButton *goLive = kindButton(QStringLiteral("Go live"), QStringLiteral("song-go-live"), "primary");
    QPushButton *edit = kindButton(QStringLiteral("Edit"), QStringLiteral("song-edit"), "ghost");
    QPushButton *remove = kindButton(QStringLiteral("Delete"), QStringLiteral("song-delete"), "danger");
    connect(goLive, &QPushButton::clicked, this, [this, song, card] { cue(song, 0, card); });
    connect(edit, &QPushButton::clicked, this, [this, song] { openForm(song); });
    connect(remove, &QPushButton::clicked, this, [this, song] { m_board.run(m_board._delete(song)); });
    for (QPushButton *b : {goLive, edit, remove}) {
        // Set once, when the card is made. That is enough because busy is part of what
        // rebuildCards compares, so a change of it makes new cards.
        b->setEnabled(!m_board.busy);
        top->addWidget(b, 0, Qt::AlignVCenter);
    }
    column->addLayout(top);
    const QStringList slides = m_board._slidesFor(song);
    if (!slides.isEmpty())
        column->addWidget(slideList(!m_board.busy, slides, song.id, [this, song, card](int i) { cue(song, i, card); }));
    return card;
}

// Go live comes here with slide 0, a tapped row with its own index. The anchor is set before the
// run, because a refresh that sees busy change replaces the cards, this one included.
void SongPanel::cue(const DisplaySongItem &song, qint64 slide, const QWidget *card)
{
    // A card is cued where the operator is looking: it stays there, and the next slide can be
    // clicked without scrolling back down.
    m_scroll.anchor(card);
    m_board.run(m_board._cueSong(song, slide));
}

void SongPanel::rebuildPreview()
{
    // This call does the work a waiting timer would do, so refresh and the timer don't both draw
    // the same text.
    m_previewLater.stop();
    // A closed form counts as having no slides, which empties the slot through the same path. The
    // song's id is compared as well, because the live mark in the rows depends on it.
    const QStringList preview = m_board.formOpen ? slidesFromBody(m_body->toPlainText()) : QStringList();
    if (preview == m_shownPreview && m_board.editingSongId == m_previewSong)
        return;
    m_shownPreview = preview;
    m_previewSong = m_board.editingSongId;
    clearLayout(m_previewSlot);
    if (!preview.isEmpty())
        m_previewSlot->addWidget(slideList(false, preview, m_board.editingSongId, {}));
}

void SongPanel::rebuildCards()
{
    // Cards are made again only when what they show changed: typing in the form, a status
    // line or a notice must not rebuild every card.
    CardsShown shown{m_board.songs, m_board.currentCue ? m_board.currentCue->id : std::nullopt,
                     m_board.currentCue ? m_board.currentCue->slideIndex : -1,
                     m_board.currentCue ? m_board.currentCue->text : QString(), m_board.busy};
    if (m_cardsShown && *m_cardsShown == shown)
        return;
    m_cardsShown = std::move(shown);
    // Called while the old cards still stand, since clearing them shortens the content that is
    // being scrolled.
    m_scroll.keepPosition();
    clearLayout(m_cards);
    for (const DisplaySongItem &song : std::as_const(m_board.songs))
        m_cards->addWidget(songCard(song));
}

void SongPanel::refresh()
{
    // The fields are emptied when the form goes from open to closed, not on any refresh with a
    // closed form, because openForm fills them before the board marks the form open. Clearing the
    // body starts the preview timer again; rebuildPreview below stops it.
    if (m_formShown && !m_board.formOpen) {
        m_title->clear();
        m_body->clear();
    }
    m_formShown = m_board.formOpen;
    // Told before the buttons change, because Qt takes the focus from a widget that gets disabled.
    m_scroll.holdFocus(m_board.busy);
    m_newSong->setEnabled(!m_board.busy);
    const bool cued = m_board.currentCue.has_value();
    for (QPushButton *b : {m_prev, m_next, m_clearButton})
        b->setEnabled(!m_board.busy && cued);
    m_liveBox->setVisible(cued);
    // The cue may be read only inside this check. Its index counts from zero, so index 1 of 4
    // reads SLIDE 2/4.
    if (cued) {
        m_liveTitle->setText(QStringLiteral("LIVE: %1 · SLIDE %2/%3")
                                 .arg(m_board.currentCue->title)
                                 .arg(m_board.currentCue->slideIndex + 1)
                                 .arg(m_board.currentCue->slideCount));
        m_liveText->setText(m_board.currentCue->text);
    }
    m_form->setVisible(m_board.formOpen);
    m_save->setEnabled(!m_board.busy);
    m_cancel->setEnabled(!m_board.busy);
    m_empty->setVisible(m_board.songs.isEmpty());
    rebuildPreview();
    rebuildCards();
    // Comes after rebuildCards, so the anchored card is looked for among the cards that now stand.
    m_scroll.keepAnchor(!m_board.busy);
    m_status->setText(m_board.statusLine);
    // After a step the operator looks for the next one: the buttons and what is live come
    // into view.
    if (m_revealLive && !m_board.busy && cued) {
        m_revealLive = false;
        m_scroll.reveal(m_newSong, m_liveBox);
    }
    // What came of a save is said under the songs, where the saved one now is.
    if (m_revealStatus && !m_board.busy) {
        m_revealStatus = false;
        m_scroll.reveal(m_status, m_status);
    }
}

} // namespace korvel
