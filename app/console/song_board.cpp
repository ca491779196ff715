/*
 * Wraps each service call in a step that the base class runs through loadListen or whileBusy.
 * Loading replaces songs and currentCue together; saving and deleting load again once the service
 * has accepted the change. Cueing and nudging first set currentCue from the local songs, then hand
 * the call's task to takeCueAnswer, which overwrites that guess. The steps share statusLine, so
 * whether a message is written before or after _refresh decides which one remains.
 */
#include "console/song_board.h"

#include "models/song_slides.h"
#include "platform/dialogs.h"
#include "services/api_client.h"
#include "services/live_board_sync.h"

#include <QApplication>

namespace korvel {

SongBoard::SongBoard(ApiClient &api, QString streamUuid, LiveBoardSync &sync, QObject *parent)
    : BoardController(api, std::move(streamUuid), sync, LiveBoardMode::song, QStringLiteral("No song on listen"), parent)
{
    // The active window is looked up when the question is asked, not when the board is built, so
    // the dialog belongs to whatever window is then in front.
    confirmDelete = [](QString title, QString text) {
        return askToConfirm(std::move(title), std::move(text), QStringLiteral("Cancel"), QStringLiteral("Delete"),
                            QApplication::activeWindow());
    };
}

void SongBoard::start()
{
    if (startOnce())
        run(_refresh());
}

QStringList SongBoard::_slidesFor(const DisplaySongItem &song) const
{
    return slidesOf(song, currentCue);
}

// Returns a copy, which stays valid when a later _refresh replaces the list.
std::optional<DisplaySongItem> SongBoard::_songById(std::optional<qint64> id) const
{
    if (!id)
        return std::nullopt;
    for (const DisplaySongItem &song : songs) {
        if (song.id == *id)
            return song;
    }
    return std::nullopt;
}

// The slide index counts from zero and the text from one: index 0 of 5 reads “slide 1/5”.
QString SongBoard::showingText(const SongCue &cue)
{
    return QStringLiteral("Showing “%1” · slide %2/%3").arg(cue.title).arg(cue.slideIndex + 1).arg(cue.slideCount);
}

QCoro::Task<> SongBoard::_refresh()
{
    const Lifeline life(this);
    const QString uuid = m_streamUuid;
    Step step = [this, uuid](const Lifeline &life) -> QCoro::Task<> {
        SongsIndex answer = co_await life(m_api.songsIndex(uuid));
        const std::optional<LiveBoardMode> liveBoard = liveBoardModeFromText(answer.liveBoard);
        songs = std::move(answer.songs);
        // A cue in the answer counts only while no other board holds the listen page; otherwise
        // this board would claim to show a song that listeners do not see.
        currentCue = otherBoardShown(liveBoard) ? std::nullopt : answer.cue;
        // Without a cue only an outdated “Showing …” line is replaced. Other messages stay, which
        // is how “Song deleted” survives the reload in _delete when nothing is cued.
        if (currentCue)
            statusLine = showingText(*currentCue);
        else if (statusLine.startsWith(QLatin1String("Showing")))
            statusLine = m_idleText;
        loaded(liveBoard);
    };
    co_await life(loadListen(std::move(step), QStringLiteral("Could not load songs.")));
}

void SongBoard::_openForm(std::optional<DisplaySongItem> song)
{
    formOpen = true;
    editingSongId = song ? std::optional(song->id) : std::nullopt;
    notify();
}

void SongBoard::_closeForm()
{
    formOpen = false;
    editingSongId.reset();
    notify();
}

// Blank input is refused before any call is made. If the service refuses the save, the step ends
// before _closeForm, so the form stays open for another try.
QCoro::Task<> SongBoard::_save(QString title, QString body)
{
    const Lifeline life(this);
    title = title.trimmed();
    body = body.trimmed();
    if (title.isEmpty() || body.isEmpty()) {
        statusLine = QStringLiteral("Enter a title and at least one slide (blank line between slides).");
        notify();
        co_return;
    }
    const QString done = editingSongId ? QStringLiteral("Song updated") : QStringLiteral("Song saved");
    const QString uuid = m_streamUuid;
    // Copied now because _closeForm resets editingSongId, and the form could be opened for another
    // song while the call is under way.
    const std::optional<qint64> editing = editingSongId;
    Step step = [this, uuid, editing, title, body, done](const Lifeline &life) -> QCoro::Task<> {
        if (editing)
            co_await life(m_api.songUpdate(uuid, *editing, body, title));
        else
            co_await life(m_api.songStore(uuid, body, title));
        _closeForm();
        co_await life(_refresh());
        // Written after the reload, which would otherwise cover it with “Showing …” whenever a
        // song is cued.
        statusLine = done;
    };
    const QString failed = QStringLiteral("Could not save song.");
    co_await life(whileBusy(std::move(step), failed));
}

QCoro::Task<> SongBoard::_delete(DisplaySongItem song)
{
    const Lifeline life(this);
    const QString title = QStringLiteral("Delete song?");
    const QString question = QStringLiteral("Delete “") + song.title + QStringLiteral("”?");
    const bool yes = co_await life(confirmDelete(title, question));
    if (!yes)
        co_return;
    const QString uuid = m_streamUuid;
    Step step = [this, uuid, song](const Lifeline &life) -> QCoro::Task<> {
        co_await life(m_api.songDelete(uuid, song.id));
        statusLine = QStringLiteral("Song deleted");
        co_await life(_refresh());
    };
    co_await life(whileBusy(std::move(step)));
}

QCoro::Task<> SongBoard::_cueSong(DisplaySongItem song, qint64 slideIndex)
{
    const Lifeline life(this);
    // With no local cue for that slide the board keeps what it shows and waits for the answer.
    if (const std::optional<SongCue> optimistic = cueForSlide(song, currentCue, slideIndex)) {
        currentCue = optimistic;
        statusLine = showingText(*optimistic);
    }
    QCoro::Task<SongCue> answer = m_api.songCue(m_streamUuid, song.id, slideIndex);
    co_await life(takeCueAnswer(std::move(answer)));
}

QCoro::Task<> SongBoard::_nudge(bool forward)
{
    const Lifeline life(this);
    if (currentCue) {
        if (const std::optional<DisplaySongItem> song = _songById(currentCue->id)) {
            // A step forward from index 2 tries index 3, shown as slide 4. When cueForSlide has
            // nothing there, the display stays as it is and the service is still asked.
            if (const auto local = cueForSlide(*song, currentCue, currentCue->slideIndex + (forward ? 1 : -1))) {
                currentCue = local;
                statusLine = showingText(*local);
            }
        }
    }
    // The service decides which slide follows.
    QCoro::Task<SongCue> answer = forward ? m_api.songNext(m_streamUuid) : m_api.songPrevious(m_streamUuid);
    co_await life(takeCueAnswer(std::move(answer)));
}

QCoro::Task<> SongBoard::takeCueAnswer(QCoro::Task<SongCue> answer)
{
    const Lifeline life(this);
    // A task can be moved but not copied, so the step holds it through a shared pointer, which can
    // be copied along with the lambda. Awaiting moves the task out, so this step can run only
    // once.
    auto pending = std::make_shared<QCoro::Task<SongCue>>(std::move(answer));
    Step step = [this, pending](const Lifeline &life) -> QCoro::Task<> {
        const SongCue cue = co_await life(std::move(*pending));
        currentCue = cue;
        statusLine = showingText(cue);
        notify();
        if (m_sync)
            m_sync->markSong();
    };
    // The listen page may not show the optimistic slide: ask what it does show.
    Step reload = [this](const Lifeline &life) -> QCoro::Task<> { co_await life(_refresh()); };
    const QString passOn; // another failure goes on to the caller
    co_await life(whileBusy(std::move(step), passOn, std::move(reload)));
}

QCoro::Task<> SongBoard::_clear()
{
    return clearListen(std::mem_fn(&ApiClient::songClear), QStringLiteral("Song cleared from listen"));
}

void SongBoard::forgetCue()
{
    currentCue.reset();
}

} // namespace korvel
