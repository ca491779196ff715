#include "widgets/song_panel.h"

#include "platform/dialogs.h"
#include "services/api_client.h"
#include "services/async.h"
#include "services/live_board_sync.h"
#include "theme/studio_theme.h"
#include "widgets/list_rows.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace korvel {

namespace {

QPushButton *button(const QString &text, const QString &name, const char *kind)
{
    auto *b = new QPushButton(text);
    b->setObjectName(name);
    b->setProperty("kind", kind);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

QLabel *label(const char *name, const char *role = nullptr)
{
    auto *l = new QLabel;
    l->setObjectName(QLatin1String(name));
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    if (role)
        l->setProperty("role", role);
    return l;
}

void clearLayout(QVBoxLayout *layout)
{
    // Later, not now: the button that asked for this may still be in its click.
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}

// A slide's text cut after `lines` lines, with an ellipsis when there was more.
QString firstLines(const QString &text, int lines)
{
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
    , m_api(api)
    , m_streamUuid(std::move(streamUuid))
    , m_sync(&sync)
{
    setObjectName(QStringLiteral("song-panel"));
    confirmDelete = [this](QString title, QString text) {
        return askToConfirm(std::move(title), std::move(text), QStringLiteral("Cancel"), QStringLiteral("Delete"),
                            window());
    };
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    QLabel *heading = label("song-heading", "sectionTitle");
    heading->setText(QStringLiteral("SONG"));
    column->addWidget(heading);

    auto *actions = new QHBoxLayout;
    m_newSong = button(QStringLiteral("New song"), QStringLiteral("song-new"), "primary");
    m_prev = button(QStringLiteral("Prev"), QStringLiteral("song-prev"), "ghost");
    m_next = button(QStringLiteral("Next"), QStringLiteral("song-next"), "ghost");
    m_clearButton = button(QStringLiteral("Clear"), QStringLiteral("song-clear"), "ghost");
    connect(m_newSong, &QPushButton::clicked, this, [this] { _openForm(); });
    connect(m_prev, &QPushButton::clicked, this, [this] { run(_nudge(false)); });
    connect(m_next, &QPushButton::clicked, this, [this] { run(_nudge(true)); });
    connect(m_clearButton, &QPushButton::clicked, this, [this] { run(_clear()); });
    for (QPushButton *b : {m_newSong, m_prev, m_next, m_clearButton})
        actions->addWidget(b);
    actions->addStretch(1);
    column->addLayout(actions);

    m_liveBox = new QFrame;
    m_liveBox->setObjectName(QStringLiteral("song-live"));
    m_liveBox->setProperty("row", true);
    auto *liveColumn = new QVBoxLayout(m_liveBox);
    liveColumn->setContentsMargins(12, 10, 12, 10);
    m_liveTitle = label("song-live-title", "accent");
    m_liveText = label("song-live-text");
    liveColumn->addWidget(m_liveTitle);
    liveColumn->addWidget(m_liveText);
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
    m_body->setTabChangesFocus(true);
    const int line = m_body->fontMetrics().lineSpacing();
    m_body->setMinimumHeight(4 * line + 24);
    m_body->setMaximumHeight(8 * line + 24);
    connect(m_title, &QLineEdit::returnPressed, m_body, qOverload<>(&QWidget::setFocus));
    connect(m_body, &QPlainTextEdit::textChanged, this, &SongPanel::_onBodyChanged);
    m_previewSlot = new QVBoxLayout;
    auto *formButtons = new QHBoxLayout;
    m_save = button(QStringLiteral("Save"), QStringLiteral("song-save"), "primary");
    m_cancel = button(QStringLiteral("Cancel"), QStringLiteral("song-cancel"), "ghost");
    connect(m_save, &QPushButton::clicked, this, [this] { run(_save()); });
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        _closeForm();
        refresh();
    });
    formButtons->addWidget(m_save);
    formButtons->addWidget(m_cancel);
    formButtons->addStretch(1);
    formColumn->addWidget(m_title);
    formColumn->addWidget(m_body);
    formColumn->addLayout(m_previewSlot);
    formColumn->addLayout(formButtons);
    column->addWidget(m_form);

    m_empty = label("song-empty", "muted");
    m_empty->setText(QStringLiteral("No songs yet"));
    column->addWidget(m_empty);
    m_cards = new QVBoxLayout;
    m_cards->setSpacing(10);
    column->addLayout(m_cards);

    m_status = label("song-status", "muted");
    column->addWidget(m_status);
    refresh();
}

SongPanel::~SongPanel() = default;

void SongPanel::run(QCoro::Task<> task)
{
    QPointer<SongPanel> self(this);
    spawn(std::move(task), [self](const QString &text) {
        if (!self)
            return;
        self->statusLine = text;
        self->refresh();
    });
}

void SongPanel::showEvent(QShowEvent *event)
{
    QFrame::showEvent(event);
    if (m_started)
        return;
    m_started = true;
    if (m_sync)
        connect(m_sync, &LiveBoardSync::changed, this, &SongPanel::_onLiveBoard, Qt::DirectConnection);
    run(_refresh());
}

// ---- slides ----------------------------------------------------------------------------

QStringList SongPanel::_slidesFromBody(const QString &body)
{
    static const QRegularExpression blankLine(QStringLiteral("\\n\\s*\\n"));
    QStringList slides;
    for (const QString &piece : body.split(blankLine)) {
        const QString slide = piece.trimmed();
        if (!slide.isEmpty())
            slides.append(slide);
    }
    return slides;
}

QStringList SongPanel::_slidesFor(const DisplaySongItem &song) const
{
    if (!song.slides.isEmpty())
        return song.slides;
    if (currentCue && currentCue->id == song.id && !currentCue->text.isEmpty())
        return {currentCue->text};
    return {};
}

std::optional<SongCue> SongPanel::_localCueFrom(const DisplaySongItem &song, qint64 slideIndex) const
{
    const QStringList slides = _slidesFor(song);
    if (slides.isEmpty())
        return std::nullopt;
    const qint64 index = std::clamp<qint64>(slideIndex, 0, slides.size() - 1);
    SongCue cue;
    cue.id = song.id;
    cue.title = song.title;
    cue.text = slides[index];
    cue.slideIndex = index;
    cue.slideCount = slides.size();
    return cue;
}

std::optional<DisplaySongItem> SongPanel::_songById(std::optional<qint64> id) const
{
    if (!id)
        return std::nullopt;
    for (const DisplaySongItem &song : songs) {
        if (song.id == *id)
            return song;
    }
    return std::nullopt;
}

QString SongPanel::showingText(const SongCue &cue)
{
    return QStringLiteral("Showing “%1” · slide %2/%3").arg(cue.title).arg(cue.slideIndex + 1).arg(cue.slideCount);
}

// ---- service ---------------------------------------------------------------------------

QCoro::Task<> SongPanel::_refresh()
{
    QPointer<SongPanel> self(this);
    const QString uuid = m_streamUuid;
    try {
        SongsIndex answer = co_await m_api.songsIndex(uuid);
        if (!self)
            co_return;
        const std::optional<LiveBoardMode> mode = liveBoardModeFromText(answer.liveBoard);
        songs = std::move(answer.songs);
        currentCue = mode == LiveBoardMode::scripture ? std::nullopt : answer.cue;
        if (currentCue)
            statusLine = showingText(*currentCue);
        else if (statusLine.startsWith(QLatin1String("Showing")))
            statusLine = QStringLiteral("No song on listen");
        refresh();
        if (mode && m_sync)
            m_sync->apply(mode);
    } catch (const ApiException &e) {
        if (!self)
            co_return;
        statusLine = e.message;
        refresh();
    } catch (...) {
        if (!self)
            co_return;
        statusLine = QStringLiteral("Could not load songs.");
        refresh();
    }
}

void SongPanel::_openForm(std::optional<DisplaySongItem> song)
{
    formOpen = true;
    editingSongId = song ? std::optional(song->id) : std::nullopt;
    m_title->setText(song ? song->title : QString());
    m_body->setPlainText(song ? song->slides.join(QStringLiteral("\n\n")) : QString());
    refresh();
    m_title->setFocus();
    // After the next frame, when the form has its place.
    QTimer::singleShot(0, this, &SongPanel::scrollFormIntoView);
}

void SongPanel::scrollFormIntoView()
{
    QScrollArea *scroll = nullptr;
    for (QWidget *w = parentWidget(); w && !scroll; w = w->parentWidget())
        scroll = qobject_cast<QScrollArea *>(w);
    if (!scroll || !formOpen || !scroll->widget())
        return;
    const int formTop = m_form->mapTo(scroll->widget(), QPoint(0, 0)).y();
    QScrollBar *bar = scroll->verticalScrollBar();
    const int target = std::clamp(formTop - int(scroll->viewport()->height() * 0.08), bar->minimum(), bar->maximum());
    auto *animation = new QPropertyAnimation(bar, "value", this);
    animation->setDuration(220);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    animation->setEndValue(target);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void SongPanel::_closeForm()
{
    formOpen = false;
    editingSongId.reset();
    m_title->clear();
    m_body->clear();
}

void SongPanel::_onBodyChanged()
{
    if (formOpen)
        refresh();
}

QCoro::Task<> SongPanel::_save()
{
    QPointer<SongPanel> self(this);
    const QString title = m_title->text().trimmed();
    const QString body = m_body->toPlainText().trimmed();
    if (title.isEmpty() || body.isEmpty()) {
        statusLine = QStringLiteral("Enter a title and at least one slide (blank line between slides).");
        refresh();
        co_return;
    }
    busy = true;
    refresh();
    const QString done = editingSongId ? QStringLiteral("Song updated") : QStringLiteral("Song saved");
    const QString uuid = m_streamUuid;
    const std::optional<qint64> editing = editingSongId;
    try {
        if (editing)
            co_await m_api.songUpdate(uuid, *editing, body, title);
        else
            co_await m_api.songStore(uuid, body, title);
        if (!self)
            co_return;
        _closeForm();
        co_await _refresh();
        if (!self)
            co_return;
        statusLine = done;
    } catch (const ApiException &e) {
        if (!self)
            co_return;
        statusLine = e.message;
    } catch (...) {
        if (!self)
            co_return;
        statusLine = QStringLiteral("Could not save song.");
    }
    busy = false;
    refresh();
}

QCoro::Task<> SongPanel::_delete(DisplaySongItem song)
{
    QPointer<SongPanel> self(this);
    const bool yes = co_await confirmDelete(QStringLiteral("Delete song?"),
                                            QStringLiteral("Delete “") + song.title + QStringLiteral("”?"));
    if (!self || !yes)
        co_return;
    busy = true;
    refresh();
    const QString uuid = m_streamUuid;
    std::exception_ptr failure;
    try {
        co_await m_api.songDelete(uuid, song.id);
        if (!self)
            co_return;
        statusLine = QStringLiteral("Song deleted");
        co_await _refresh();
        if (!self)
            co_return;
    } catch (const ApiException &e) {
        if (!self)
            co_return;
        statusLine = e.message;
    } catch (...) {
        if (!self)
            co_return;
        failure = std::current_exception();
    }
    busy = false;
    refresh();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> SongPanel::_cueSong(DisplaySongItem song, qint64 slideIndex)
{
    const std::optional<SongCue> optimistic = _localCueFrom(song, slideIndex);
    busy = true;
    if (optimistic) {
        currentCue = optimistic;
        statusLine = showingText(*optimistic);
    }
    refresh();
    QCoro::Task<SongCue> answer = m_api.songCue(m_streamUuid, song.id, slideIndex);
    co_await _takeCueAnswer(std::move(answer));
}

QCoro::Task<> SongPanel::_nudge(bool forward)
{
    busy = true;
    if (currentCue) {
        if (const std::optional<DisplaySongItem> song = _songById(currentCue->id)) {
            if (const auto local = _localCueFrom(*song, currentCue->slideIndex + (forward ? 1 : -1))) {
                currentCue = local;
                statusLine = showingText(*local);
            }
        }
    }
    refresh();
    // The service decides which slide follows.
    QCoro::Task<SongCue> answer = forward ? m_api.songNext(m_streamUuid) : m_api.songPrevious(m_streamUuid);
    co_await _takeCueAnswer(std::move(answer));
}

QCoro::Task<> SongPanel::_takeCueAnswer(QCoro::Task<SongCue> answer)
{
    QPointer<SongPanel> self(this);
    std::exception_ptr failure;
    bool reload = false;
    try {
        const SongCue cue = co_await std::move(answer);
        if (!self)
            co_return;
        currentCue = cue;
        statusLine = showingText(cue);
        refresh();
        if (m_sync)
            m_sync->markSong();
    } catch (const ApiException &e) {
        if (!self)
            co_return;
        statusLine = e.message;
        reload = true;
    } catch (...) {
        if (!self)
            co_return;
        failure = std::current_exception();
    }
    if (reload) {
        // The listen page may not show the optimistic slide: ask what it does show.
        co_await _refresh();
        if (!self)
            co_return;
    }
    busy = false;
    refresh();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> SongPanel::_clear()
{
    QPointer<SongPanel> self(this);
    busy = true;
    refresh();
    const QString uuid = m_streamUuid;
    std::exception_ptr failure;
    try {
        co_await m_api.songClear(uuid);
        if (!self)
            co_return;
        currentCue.reset();
        statusLine = QStringLiteral("Song cleared from listen");
        refresh();
        if (m_sync)
            m_sync->markCleared();
    } catch (const ApiException &e) {
        if (!self)
            co_return;
        statusLine = e.message;
    } catch (...) {
        if (!self)
            co_return;
        failure = std::current_exception();
    }
    busy = false;
    refresh();
    if (failure)
        std::rethrow_exception(failure);
}

void SongPanel::_onLiveBoard()
{
    if (!m_sync || m_sync->mode() != LiveBoardMode::scripture)
        return;
    currentCue.reset();
    statusLine = QStringLiteral("No song on listen");
    refresh();
}

// ---- drawing ---------------------------------------------------------------------------

QWidget *SongPanel::slideList(bool selectable, const QStringList &slides, std::optional<qint64> songId,
                              std::function<void(int)> onSelect)
{
    auto *scroll = new FittedScroll(220);
    scroll->setObjectName(QStringLiteral("song-slides"));
    auto *rows = new QWidget;
    auto *column = new QVBoxLayout(rows);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    for (int i = 0; i < slides.size(); ++i) {
        const bool live = currentCue && currentCue->id == songId && currentCue->slideIndex == i;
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

QWidget *SongPanel::songCard(const DisplaySongItem &song)
{
    auto *card = new QFrame;
    card->setObjectName(QStringLiteral("song-card-%1").arg(song.id));
    card->setProperty("card", true);
    card->setProperty("playing", currentCue && currentCue->id == song.id);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(12, 10, 12, 10);
    auto *top = new QHBoxLayout;
    auto *titles = new QVBoxLayout;
    QLabel *title = label("song-card-title", "heading");
    title->setText(song.title);
    QLabel *count = label("song-card-count", "muted");
    count->setText(QString::number(song.slideCount) + QStringLiteral(" slide")
                   + (song.slideCount == 1 ? QString() : QStringLiteral("s")));
    titles->addWidget(title);
    titles->addWidget(count);
    top->addLayout(titles, 1);
    QPushButton *goLive = button(QStringLiteral("Go live"), QStringLiteral("song-go-live"), "primary");
    QPushButton *edit = button(QStringLiteral("Edit"), QStringLiteral("song-edit"), "small");
    QPushButton *remove = button(QStringLiteral("Delete"), QStringLiteral("song-delete"), "danger");
    connect(goLive, &QPushButton::clicked, this, [this, song] { run(_cueSong(song, 0)); });
    connect(edit, &QPushButton::clicked, this, [this, song] { _openForm(song); });
    connect(remove, &QPushButton::clicked, this, [this, song] { run(_delete(song)); });
    for (QPushButton *b : {goLive, edit, remove}) {
        b->setEnabled(!busy);
        top->addWidget(b, 0, Qt::AlignTop);
    }
    column->addLayout(top);
    const QStringList slides = _slidesFor(song);
    if (!slides.isEmpty())
        column->addWidget(slideList(!busy, slides, song.id, [this, song](int i) { run(_cueSong(song, i)); }));
    return card;
}

void SongPanel::rebuildLists()
{
    clearLayout(m_previewSlot);
    if (formOpen) {
        const QStringList preview = _slidesFromBody(m_body->toPlainText());
        if (!preview.isEmpty())
            m_previewSlot->addWidget(slideList(false, preview, editingSongId, {}));
    }
    clearLayout(m_cards);
    for (const DisplaySongItem &song : std::as_const(songs))
        m_cards->addWidget(songCard(song));
}

void SongPanel::refresh()
{
    m_newSong->setEnabled(!busy);
    const bool cued = currentCue.has_value();
    for (QPushButton *b : {m_prev, m_next, m_clearButton})
        b->setEnabled(!busy && cued);
    m_liveBox->setVisible(cued);
    if (cued) {
        m_liveTitle->setText(QStringLiteral("LIVE: %1 · SLIDE %2/%3")
                                 .arg(currentCue->title)
                                 .arg(currentCue->slideIndex + 1)
                                 .arg(currentCue->slideCount));
        m_liveText->setText(currentCue->text);
    }
    m_form->setVisible(formOpen);
    m_save->setEnabled(!busy);
    m_cancel->setEnabled(!busy);
    m_empty->setVisible(songs.isEmpty());
    rebuildLists();
    m_status->setText(statusLine);
}

} // namespace korvel
