#pragma once

#include "console/board_controller.h"
#include "models/service_records.h"

#include <functional>
#include <optional>

namespace korvel {

// Keeps the stream's songs, writes and edits them, and puts one slide at a time on the
// listeners' listen page. A slide change shows at once from the board's own copy of the
// song and is corrected by the service's answer.
class SongBoard : public BoardController
{
    Q_OBJECT
public:
    SongBoard(ApiClient &api, QString streamUuid, LiveBoardSync &sync, QObject *parent = nullptr);

    QList<DisplaySongItem> songs;
    std::optional<SongCue> currentCue;
    bool formOpen = false;
    std::optional<qint64> editingSongId;

    // Asks before a song is deleted; the platform's dialog unless a caller brings its own.
    std::function<QCoro::Task<bool>(QString title, QString text)> confirmDelete;

    QStringList _slidesFor(const DisplaySongItem &song) const;
    std::optional<DisplaySongItem> _songById(std::optional<qint64> id) const;
    static QString showingText(const SongCue &cue);

    // Loads the songs and what the listen page shows; then keeps in step with the
    // scripture board.
    void start();
    QCoro::Task<> _refresh();
    // The form for a new song, or for editing `song`.
    void _openForm(std::optional<DisplaySongItem> song = std::nullopt);
    void _closeForm();
    QCoro::Task<> _save(QString title, QString body);
    QCoro::Task<> _delete(DisplaySongItem song);
    QCoro::Task<> _cueSong(DisplaySongItem song, qint64 slideIndex = 0);
    QCoro::Task<> _nudge(bool forward);
    QCoro::Task<> _clear();

private:
    void forgetCue() override;
    // Applies the service's answer to a cue or a step; a refusal reloads what is shown.
    QCoro::Task<> takeCueAnswer(QCoro::Task<SongCue> answer);
};

} // namespace korvel
