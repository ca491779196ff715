#pragma once

#include "models/service_records.h"

#include <QFrame>
#include <QPointer>

#include <QCoroTask>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace korvel {

class ApiClient;
class LiveBoardSync;

// Keeps the stream's songs, writes and edits them, and puts one slide at a time on the
// listeners' listen page. A slide change shows at once from the panel's own copy of the
// song and is corrected by the service's answer.
class SongPanel : public QFrame
{
    Q_OBJECT
public:
    SongPanel(ApiClient &api, QString streamUuid, LiveBoardSync &sync, QWidget *parent = nullptr);
    ~SongPanel() override;

    QList<DisplaySongItem> songs;
    std::optional<SongCue> currentCue;
    QString statusLine = QStringLiteral("No song on listen");
    bool busy = false;
    bool formOpen = false;
    std::optional<qint64> editingSongId;

    QLineEdit *titleField() const { return m_title; }
    QPlainTextEdit *bodyField() const { return m_body; }
    QWidget *formRegion() const { return m_form; }

    static QStringList _slidesFromBody(const QString &body);
    QStringList _slidesFor(const DisplaySongItem &song) const;
    std::optional<SongCue> _localCueFrom(const DisplaySongItem &song, qint64 slideIndex) const;
    std::optional<DisplaySongItem> _songById(std::optional<qint64> id) const;
    static QString showingText(const SongCue &cue);

    QCoro::Task<> _refresh();
    void _openForm(std::optional<DisplaySongItem> song = std::nullopt);
    void _closeForm();
    QCoro::Task<> _save();
    QCoro::Task<> _delete(DisplaySongItem song);
    QCoro::Task<> _cueSong(DisplaySongItem song, qint64 slideIndex = 0);
    QCoro::Task<> _nudge(bool forward);
    QCoro::Task<> _clear();
    void _onBodyChanged();
    void _onLiveBoard();

    // Asks before a song is deleted; the platform's dialog unless a caller brings its own.
    std::function<QCoro::Task<bool>(QString title, QString text)> confirmDelete;

    void refresh();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void run(QCoro::Task<> task);
    // Applies the service's answer to a cue or a step; a refusal reloads what is shown.
    QCoro::Task<> _takeCueAnswer(QCoro::Task<SongCue> answer);
    QWidget *slideList(bool selectable, const QStringList &slides, std::optional<qint64> songId,
                       std::function<void(int)> onSelect);
    QWidget *songCard(const DisplaySongItem &song);
    void rebuildLists();
    void scrollFormIntoView();

    ApiClient &m_api;
    QString m_streamUuid;
    QPointer<LiveBoardSync> m_sync;
    bool m_started = false;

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
