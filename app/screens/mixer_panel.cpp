/*
 * Shows the queue of tracks above the library they come from. setInputs hands the queue to
 * showTracks, which reuses one row widget per position, and the assets to showLibrary, which
 * rebuilds its rows only when they differ. Buttons, a dropped row and Alt with an arrow key only
 * report through callbacks; the panel does not reorder anything itself, and a new order appears
 * with the next setInputs. While a track plays, a timer asks for the positions and updates the
 * times alone.
 */
#include "screens/mixer_panel.h"

#include "theme/studio_theme.h"
#include "widgets/elided_label.h"
#include "widgets/glyphs.h"

#include <QApplication>
#include <QDrag>
#include <QDragMoveEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace korvel {

namespace {

// The button has an icon and no words, so its tooltip also serves as its accessible name.
QToolButton *iconButton(Glyph glyph, const QString &tip, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setIcon(glyphIcon(glyph, StudioTheme::dark().text));
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setCursor(Qt::PointingHandCursor);
    button->setAutoRaise(true);
    return button;
}

// Spacing between queue rows. The layout, the drop arithmetic in TrackStrip and the height of the
// strip all use it together with the row height, so they stay in step.
constexpr int kTrackGap = 6;
constexpr int kTracksInView = 3;

// Decides whether the library rows are built again. The Queue buttons hold a copy of their asset,
// so a change in some other field alone does not reach them.
bool sameAssets(const QList<LibraryAsset> &a, const QList<LibraryAsset> &b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const LibraryAsset &x, const LibraryAsset &y) {
        return x.id == y.id && x.title == y.title && x.url == y.url;
    });
}

// The queued rows' column: a dragged row is dropped between two others, and a line shows where.
class TrackStrip : public QWidget
{
public:
    // The drop callback gets the track's id and the place it should have once it has been moved.
    explicit TrackStrip(std::function<void(QString, qsizetype)> onDrop)
        : m_onDrop(std::move(onDrop))
    {
        setAcceptDrops(true);
    }

protected:
    // Entering runs the same test as moving, so a drag that carries something else is refused at
    // once.
    void dragEnterEvent(QDragEnterEvent *event) override { dragMoveEvent(event); }
    void dragMoveEvent(QDragMoveEvent *event) override
    {
        if (!event->mimeData()->hasFormat(TrackRow::dragFormat))
            return event->ignore();
        // Gaps are numbered from 0, above the first row, to the number of rows, below the last.
        m_gap = gapAt(event->position().toPoint().y());
        update();
        event->acceptProposedAction();
    }
    void dragLeaveEvent(QDragLeaveEvent *) override
    {
        // −1 stands for no gap, and paintEvent then draws no line.
        m_gap = -1;
        update();
    }
    void dropEvent(QDropEvent *event) override
    {
        const QString id = QString::fromUtf8(event->mimeData()->data(TrackRow::dragFormat));
        const qsizetype gap = gapAt(event->position().toPoint().y());
        // The line goes before the callback runs, since the callback may change the rows.
        m_gap = -1;
        update();
        // The dragged track may have left the queue during the drag; its id is then not found and
        // the drop is refused.
        const qsizetype from = indexOf(id);
        if (from < 0)
            return event->ignore();
        // With four rows, the first dropped in gap 2 goes to index 1, and the last dropped in gap
        // 1 goes to index 1 unchanged. Either gap beside a row gives its own place: row 1 in gap 1
        // or 2 stays at 1.
        event->acceptProposedAction();
        // A gap below the row's own place is one place higher once the row has left it.
        m_onDrop(id, gap > from ? gap - 1 : gap);
    }
    void paintEvent(QPaintEvent *) override
    {
        if (m_gap < 0)
            return;
        QPainter p(this);
        // The line is centred in the space between two rows. For gap 0 the sum is negative, so it
        // is held at 1 and the line lies along the top edge.
        const int y = std::max(1, int(m_gap) * (TrackRow::rowHeight + kTrackGap) - kTrackGap / 2);
        p.fillRect(QRect(4, y - 1, width() - 8, 3), StudioTheme::dark().accent);
    }

private:
    QList<TrackRow *> rows() const { return findChildren<TrackRow *>(Qt::FindDirectChildrenOnly); }
    qsizetype indexOf(const QString &id) const
    {
        for (TrackRow *row : rows()) {
            // The place is read from the row's position. This holds because the rows share one
            // height and spacing and start at the very top of the strip, without a margin.
            if (row->track().id == id)
                return row->y() / (TrackRow::rowHeight + kTrackGap);
        }
        return -1;
    }
    qsizetype gapAt(int y) const
    {
        const qsizetype count = rows().size();
        // Adding half a row picks the nearer gap. With rows 50 high the step is 56: y = 30 gives
        // 55 / 56 = 0, and y = 31 gives 56 / 56 = 1. The clamp covers a pointer above the first
        // row or below the last.
        return std::clamp<qsizetype>((y + TrackRow::rowHeight / 2) / (TrackRow::rowHeight + kTrackGap), 0, count);
    }

    std::function<void(QString, qsizetype)> m_onDrop;
    qsizetype m_gap = -1;
};

} // namespace

// Gives the length alone, or the time played and the time left. A track of 200.4 s at 65000 ms has
// length 200 and played 65, which reads "1:05 · −2:15".
QString trackTimeText(std::optional<qint64> positionMs, std::optional<double> durationSeconds)
{
    // Written as a negated comparison so that NaN, too, gives an empty text, like a missing, zero
    // or negative length.
    if (!durationSeconds || !(*durationSeconds > 0))
        return {};
    const auto clock = [](qint64 seconds) {
        // Minutes are not folded into hours: 3700 seconds read 61:40.
        return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
    };
    const qint64 length = std::llround(*durationSeconds);
    // Whole seconds only, so a position of 999 ms still counts as not started. The clamp keeps a
    // position past the rounded length from giving a negative time left.
    const qint64 played = std::clamp<qint64>(positionMs.value_or(0) / 1000, 0, length);
    if (played == 0 || played >= length) // not started, or played to its end
        return clock(length);
    return QStringLiteral("%1 · −%2").arg(clock(played), clock(length - played));
}

// A row is not tied to one track. Its handlers read m_track when they are called, so a reused row
// acts on the track it shows at that moment.
TrackRow::TrackRow(const TrackRowCallbacks &callbacks, QWidget *parent)
    : QFrame(parent)
    , m_callbacks(callbacks)
{
    // A click gives the row the focus, which it needs to receive Alt+Up and Alt+Down; the Tab key
    // passes it by.
    setFocusPolicy(Qt::ClickFocus);
    setObjectName(QStringLiteral("track-row"));
    // As wide as the panel: a title should not be cut before it has to be.
    setFixedHeight(rowHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setProperty("card", true);
    m_title = new ElidedLabel(1, this);
    m_title->setObjectName(QStringLiteral("track-title"));
    m_state = new QLabel(this);
    m_state->setObjectName(QStringLiteral("track-state"));
    m_time = new QLabel(this);
    m_time->setObjectName(QStringLiteral("track-time"));
    m_time->setProperty("role", "muted");
    m_next = new QLabel(QStringLiteral("NEXT"), this);
    m_next->setObjectName(QStringLiteral("track-next"));
    m_next->setToolTip(QStringLiteral("Plays next. Drag a track, or Alt+Up and Alt+Down, to change the order."));
    m_next->hide();
    m_play = iconButton(Glyph::play, QStringLiteral("Play"), this);
    m_play->setObjectName(QStringLiteral("track-play"));
    m_restart = iconButton(Glyph::restart, QStringLiteral("Restart"), this);
    m_restart->setObjectName(QStringLiteral("track-restart"));
    m_remove = iconButton(Glyph::close, QStringLiteral("Remove from queue"), this);
    m_remove->setObjectName(QStringLiteral("track-remove"));

    // The title has the whole width; state, time and buttons share the line below.
    auto *controls = new QHBoxLayout;
    controls->setSpacing(2);
    controls->addWidget(m_state);
    controls->addSpacing(6);
    controls->addWidget(m_time);
    controls->addSpacing(6);
    controls->addWidget(m_next);
    controls->addStretch(1);
    controls->addWidget(m_play);
    controls->addWidget(m_restart);
    controls->addWidget(m_remove);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(10, 5, 4, 3);
    column->setSpacing(0);
    column->addWidget(m_title);
    column->addLayout(controls);

    // Which callback is called depends on the state last given to setTrack. The click itself does
    // not change the icon.
    connect(m_play, &QToolButton::clicked, this, [this, callbacks] {
        if (m_track.playing)
            callbacks.onPause(m_track.id);
        else
            callbacks.onPlay(m_track.id);
    });
    connect(m_restart, &QToolButton::clicked, this, [this, callbacks] { callbacks.onRestart(m_track.id); });
    connect(m_remove, &QToolButton::clicked, this, [this, callbacks] { callbacks.onRemove(m_track.id); });
}

// Stores the row's place in the queue, from which keyPressEvent works out its target, and marks
// the row that plays next.
void TrackRow::setPlace(qsizetype index, bool next)
{
    m_index = index;
    m_next->setVisible(next);
    setThemeProperty(this, "next", next);
}

void TrackRow::keyPressEvent(QKeyEvent *event)
{
    const bool up = event->key() == Qt::Key_Up, down = event->key() == Qt::Key_Down;
    if (event->modifiers() == Qt::AltModifier && (up || down) && m_callbacks.onMove) {
        // Asks for the neighbouring place: from index 2, Alt+Up gives 1 and Alt+Down gives 3. The
        // row itself stays put until the panel is given the new order.
        m_callbacks.onMove(m_track.id, m_index + (up ? -1 : 1));
        return;
    }
    QFrame::keyPressEvent(event);
}

void TrackRow::mousePressEvent(QMouseEvent *event)
{
    // Kept for mouseMoveEvent, as the start of the drag distance and as the point where the
    // picture is held.
    m_pressedAt = event->position().toPoint();
    QFrame::mousePressEvent(event);
}

void TrackRow::mouseMoveEvent(QMouseEvent *event)
{
    // A drag begins only with the left button down and past the desktop's drag distance, so a
    // slightly unsteady click remains a click.
    if (!(event->buttons() & Qt::LeftButton)
        || (event->position().toPoint() - m_pressedAt).manhattanLength() < QApplication::startDragDistance())
        return QFrame::mouseMoveEvent(event);
    auto *drag = new QDrag(this);
    auto *data = new QMimeData;
    // The id travels as UTF-8 under the row's own format, which is what TrackStrip accepts and
    // decodes.
    data->setData(dragFormat, m_track.id.toUtf8());
    drag->setMimeData(data);
    drag->setPixmap(grab());
    // The picture is the whole row, so the pressed point in the row is also the right point in the
    // picture, and it does not jump under the pointer.
    drag->setHotSpot(m_pressedAt);
    // exec returns only when the drag ends, and events are handled meanwhile, so the queue may
    // change under it. Nothing of the row is used after this call.
    drag->exec(Qt::MoveAction);
}

// The length comes from m_track, so setTrack has to come first; showTracks keeps that order.
void TrackRow::setPosition(std::optional<qint64> positionMs)
{
    m_time->setText(trackTimeText(positionMs, m_track.durationSeconds));
}

void TrackRow::setTrack(const MixerTrack &track)
{
    // Returns when nothing the row displays has changed. m_shown lets the first call through even
    // if the track equals a default one.
    if (m_shown && track.id == m_track.id && track.title == m_track.title && track.ready == m_track.ready
        && track.playing == m_track.playing && track.durationSeconds == m_track.durationSeconds)
        return;
    // Worked out before m_track is overwritten, as it needs the old state.
    const bool playingChanged = !m_shown || track.playing != m_track.playing;
    m_track = track;
    m_shown = true;
    m_title->setText(track.title);
    m_title->setToolTip(track.title);
    m_state->setText(!track.ready ? QStringLiteral("Loading…")
                     : track.playing ? QStringLiteral("Playing")
                                     : QStringLiteral("Ready"));
    m_play->setEnabled(track.ready);
    m_restart->setEnabled(track.ready);
    // The icon is drawn anew only when play and pause change places.
    if (playingChanged) {
        const QString tip = track.playing ? QStringLiteral("Pause") : QStringLiteral("Play");
        m_play->setIcon(glyphIcon(track.playing ? Glyph::pause : Glyph::play, StudioTheme::dark().text));
        m_play->setToolTip(tip);
        m_play->setAccessibleName(tip);
    }
    // A track that is still loading is not styled as playing, in line with its "Loading…" text.
    setThemeProperty(this, "playing", track.ready && track.playing);
}

// Builds the header, the queue strip and the library list. The strip and the list start hidden, so
// the hint to upload is what shows until the first inputs.
MixerPanel::MixerPanel(MixerPanelCallbacks callbacks, QWidget *parent)
    : QFrame(parent)
    , m_callbacks(std::move(callbacks))
{
    setObjectName(QStringLiteral("tour-library"));
    setProperty("panel", true);
    setFixedWidth(300);

    auto *title = new QLabel(QStringLiteral("Library"), this);
    title->setProperty("role", "heading");
    m_queued = new QLabel(this);
    m_queued->setObjectName(QStringLiteral("library-queued"));
    m_queued->setProperty("role", "accent");
    m_refresh = iconButton(Glyph::refresh, QStringLiteral("Refresh library"), this);
    m_refresh->setObjectName(QStringLiteral("library-refresh"));
    m_upload = new QPushButton(glyphIcon(Glyph::upload, StudioTheme::dark().text, 16), QStringLiteral("Upload"), this);
    m_upload->setObjectName(QStringLiteral("library-upload"));
    m_upload->setProperty("kind", "ghost");
    m_upload->setCursor(Qt::PointingHandCursor);
    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(title);
    header->addWidget(m_queued);
    header->addStretch(1);
    header->addWidget(m_refresh);
    header->addWidget(m_upload);

    // The queue is a column of rows as wide as the panel; past three rows it scrolls.
    auto *strip = new TrackStrip([this](QString id, qsizetype index) {
        if (m_callbacks.tracks.onMove)
            m_callbacks.tracks.onMove(std::move(id), index);
    });
    m_trackRows = new QVBoxLayout(strip);
    // No margins: TrackStrip counts its rows from y = 0.
    m_trackRows->setContentsMargins(0, 0, 0, 0);
    m_trackRows->setSpacing(kTrackGap);
    // The stretch stays last and holds a short queue to the top; rows are inserted before it.
    m_trackRows->addStretch(1);
    m_trackStrip = new QScrollArea(this);
    m_trackStrip->setObjectName(QStringLiteral("library-tracks"));
    m_trackStrip->setWidget(strip);
    m_trackStrip->setWidgetResizable(true);
    m_trackStrip->setFrameShape(QFrame::NoFrame);
    m_trackStrip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_ticker = new QTimer(this);
    // Half a second, so a displayed second is not much behind the sound.
    m_ticker->setInterval(500);
    connect(m_ticker, &QTimer::timeout, this, &MixerPanel::showTimes);

    m_empty = new QLabel(QStringLiteral("Upload audio to queue into the mix."), this);
    m_empty->setObjectName(QStringLiteral("library-empty"));
    m_empty->setProperty("role", "muted");
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setWordWrap(true);

    auto *list = new QWidget;
    m_libraryRows = new QVBoxLayout(list);
    m_libraryRows->setContentsMargins(0, 0, 4, 0);
    m_libraryRows->setSpacing(4);
    // This stretch is the one item showLibrary leaves in place when it clears the list.
    m_libraryRows->addStretch(1);
    m_libraryScroll = new QScrollArea(this);
    m_libraryScroll->setObjectName(QStringLiteral("library-list"));
    m_libraryScroll->setWidget(list);
    m_libraryScroll->setWidgetResizable(true);
    m_libraryScroll->setFrameShape(QFrame::NoFrame);
    m_libraryScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(10);
    column->addLayout(header);
    column->addWidget(m_trackStrip);
    column->addWidget(m_empty, 1);
    column->addWidget(m_libraryScroll, 1);

    connect(m_refresh, &QToolButton::clicked, this, [this] { m_callbacks.onRefresh(); });
    connect(m_upload, &QPushButton::clicked, this, [this] { m_callbacks.onUpload(); });
    m_trackStrip->hide();
    m_libraryScroll->hide();
}

// Takes the whole state on each call and may be called often, since unchanged rows are left alone.
void MixerPanel::setInputs(const MixerPanelInputs &in)
{
    m_queued->setText(in.tracks.isEmpty() ? QString() : QStringLiteral("%1 queued").arg(in.tracks.size()));
    m_queued->setVisible(!in.tracks.isEmpty());
    m_refresh->setEnabled(!in.busy);
    m_upload->setEnabled(!in.busy);
    showTracks(in.tracks);
    // Set before showLibrary, because new Queue buttons read it as they are made. The loop at the
    // end covers buttons kept from an earlier call.
    m_busy = in.busy;
    showLibrary(in.libraryAssets);
    for (QPushButton *queue : std::as_const(m_queueButtons))
        queue->setEnabled(!in.busy);
}

// Row i shows track i. When the order changes, the tracks move between the widgets and the widgets
// stay where they are, so the focus has to be moved separately.
void MixerPanel::showTracks(const QList<MixerTrack> &tracks)
{
    m_trackStrip->setVisible(!tracks.isEmpty());
    while (m_rowWidgets.size() > tracks.size())
        delete m_rowWidgets.takeLast();
    // Read before setTrack overwrites the rows, because the focus step below must know which track
    // a widget showed until now.
    QStringList before;
    for (TrackRow *row : std::as_const(m_rowWidgets))
        before.append(row->track().id);
    while (m_rowWidgets.size() < tracks.size()) {
        auto *row = new TrackRow(m_callbacks.tracks, m_trackStrip->widget());
        // The number of rows so far is also the index just before the trailing stretch.
        m_trackRows->insertWidget(int(m_rowWidgets.size()), row);
        m_rowWidgets.append(row);
    }
    // What plays next: the track after the one playing, or after the one that played last;
    // the first while none has played.
    const auto playing = std::find_if(tracks.begin(), tracks.end(), [](const MixerTrack &t) { return t.playing; });
    // Remembered after playback stops, so NEXT stays with the track that follows the one heard
    // last.
    if (playing != tracks.end())
        m_lastPlayed = playing->id;
    const auto last = std::find_if(tracks.begin(), tracks.end(),
                                   [&](const MixerTrack &t) { return m_lastPlayed && t.id == *m_lastPlayed; });
    // In a queue of A, B, C with B last played, this is 2 and C is next. With C last played it is
    // 3, which matches no row, so none is marked. If the last played track has left the queue, it
    // is 0 again.
    const qsizetype next = last == tracks.end() ? 0 : (last - tracks.begin()) + 1;
    TrackRow *arrived = nullptr;
    for (qsizetype i = 0; i < tracks.size(); ++i) {
        m_rowWidgets[i]->setTrack(tracks[i]);
        m_rowWidgets[i]->setPlace(i, i == next && tracks.size() > 1);
        if (!before.contains(tracks[i].id))
            arrived = m_rowWidgets[i];
    }
    // The row that took the focus for a move follows its track to its new place.
    if (auto *focused = qobject_cast<TrackRow *>(QApplication::focusWidget()); focused && m_rowWidgets.contains(focused)) {
        // Say the focus is on row 1 showing B in A, B, C, and B moves up. Row 1 now shows A, the
        // old list still gives B for it, and row 0, which shows B, takes the focus. Alt+Up pressed
        // again then moves the same track on.
        const QString moved = before.value(m_rowWidgets.indexOf(focused));
        for (TrackRow *row : std::as_const(m_rowWidgets)) {
            if (row->track().id == moved && row != focused)
                row->setFocus(Qt::OtherFocusReason);
        }
    }
    const int shownRows = int(std::min<qsizetype>(tracks.size(), kTracksInView));
    // One gap fewer than rows, so three rows take three heights and 12 px. An empty queue would
    // give −6, which is held at 0.
    m_trackStrip->setFixedHeight(std::max(0, shownRows * (TrackRow::rowHeight + kTrackGap) - kTrackGap));
    // A track just queued is shown, wherever the queue was scrolled.
    if (arrived && !before.isEmpty()) {
        // Deferred because the new row has no position yet. The strip as context cancels the call
        // if the strip is destroyed, and the QPointer turns null if the row is deleted first.
        QTimer::singleShot(0, m_trackStrip, [strip = m_trackStrip, row = QPointer<TrackRow>(arrived)] {
            // Once the new row has its place.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            if (row)
                strip->ensureWidgetVisible(row, 0, 0);
        });
    }
    // Follows setTrack, whose lengths it needs, and shows the times at once instead of at the next
    // tick.
    showTimes();
    const bool anyPlaying = playing != tracks.end();
    // Starting a running timer would begin its interval again, and frequent inputs could then hold
    // the tick back, so it is started only when idle.
    if (anyPlaying && !m_ticker->isActive())
        m_ticker->start();
    else if (!anyPlaying)
        m_ticker->stop();
}

// Looks the positions up by track id. Without a positionOf callback the rows show their full
// length.
void MixerPanel::showTimes()
{
    const auto &positionOf = m_callbacks.tracks.positionOf;
    for (TrackRow *row : std::as_const(m_rowWidgets))
        row->setPosition(positionOf ? positionOf(row->track().id) : std::nullopt);
}

void MixerPanel::showLibrary(const QList<LibraryAsset> &assets)
{
    // Set before the early return, since the hint and the list depend only on whether there are
    // assets.
    m_empty->setVisible(assets.isEmpty());
    m_libraryScroll->setVisible(!assets.isEmpty());
    if (sameAssets(assets, m_shownAssets))
        return;
    m_shownAssets = assets;
    // Rows are few and change only on a refresh: build them again.
    while (m_libraryRows->count() > 1) {
        QLayoutItem *item = m_libraryRows->takeAt(0);
        // takeAt hands the layout item over but does not delete its widget, so both are deleted
        // here.
        delete item->widget();
        delete item;
    }
    // These buttons were deleted with their rows. The list must be emptied before setInputs goes
    // through it again.
    m_queueButtons.clear();
    for (const LibraryAsset &asset : assets) {
        auto *row = new QFrame(m_libraryScroll->widget());
        row->setObjectName(QStringLiteral("library-row"));
        row->setProperty("row", true);
        auto *title = new ElidedLabel(1, row);
        title->setObjectName(QStringLiteral("library-title"));
        title->setText(asset.title);
        title->setToolTip(asset.title);
        auto *queue = new QPushButton(QStringLiteral("Queue"), row);
        queue->setObjectName(QStringLiteral("library-queue"));
        queue->setProperty("kind", "small");
        queue->setCursor(Qt::PointingHandCursor);
        queue->setEnabled(!m_busy);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(10, 4, 6, 4);
        line->setSpacing(8);
        line->addWidget(title, 1);
        line->addWidget(queue);
        // The asset is captured by value, so the button does not depend on the caller's list. The
        // connection ends when the button is deleted.
        connect(queue, &QPushButton::clicked, this, [this, asset] { m_callbacks.onQueue(asset); });
        // Inserted just before the trailing stretch, which keeps the rows in the order of the
        // assets.
        m_libraryRows->insertWidget(m_libraryRows->count() - 1, row);
        m_queueButtons.append(queue);
    }
}

} // namespace korvel
