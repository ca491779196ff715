#pragma once

#include "broadcast/mixer_bridge.h"
#include "models/service_records.h"

#include <QFrame>

#include <functional>

class QLabel;
class QScrollArea;
class QToolButton;
class QPushButton;
class QVBoxLayout;
class QTimer;

namespace korvel {

class ElidedLabel;

struct TrackRowCallbacks {
    std::function<void(QString trackId)> onPlay, onPause, onRestart, onRemove;
    // Puts the track at `index` in the queue.
    std::function<void(QString trackId, qsizetype index)> onMove;
    // How far a track has played, for its time; none when not known.
    std::function<std::optional<qint64>(QString trackId)> positionOf;
};

// A queued track's time: its length before it has played and once it has played to its
// end, in between the time played and the time left ("1:12 · −2:28"); empty while its
// length is unknown.
QString trackTimeText(std::optional<qint64> positionMs, std::optional<double> durationSeconds);

// One queued track: title, state and time, play/pause, restart and remove. It is dragged,
// or moved with Alt+Up and Alt+Down, to another place in the queue.
class TrackRow : public QFrame
{
    Q_OBJECT
public:
    static constexpr int rowHeight = 54;
    static inline const QString dragFormat = QStringLiteral("application/x-korvel-track");

    TrackRow(const TrackRowCallbacks &callbacks, QWidget *parent = nullptr);
    void setTrack(const MixerTrack &track);
    const MixerTrack &track() const { return m_track; }
    void setPosition(std::optional<qint64> positionMs);
    // Its place in the queue, and whether it is the one to play next.
    void setPlace(qsizetype index, bool next);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    const TrackRowCallbacks &m_callbacks;
    MixerTrack m_track;
    bool m_shown = false;
    qsizetype m_index = 0;
    QPoint m_pressedAt;
    ElidedLabel *m_title;
    QLabel *m_state;
    QLabel *m_next;
    QLabel *m_time;
    QToolButton *m_play;
    QToolButton *m_restart;
    QToolButton *m_remove;
};

struct MixerPanelInputs {
    QList<LibraryAsset> libraryAssets;
    QList<MixerTrack> tracks;
    bool busy = false;
};

struct MixerPanelCallbacks {
    std::function<void()> onRefresh, onUpload;
    std::function<void(LibraryAsset)> onQueue;
    TrackRowCallbacks tracks;
};

// The library and the queued tracks, beside the desk.
class MixerPanel : public QFrame
{
    Q_OBJECT
public:
    explicit MixerPanel(MixerPanelCallbacks callbacks, QWidget *parent = nullptr);
    void setInputs(const MixerPanelInputs &inputs);

private:
    void showTracks(const QList<MixerTrack> &tracks);
    // Brings every row's time up to date; runs on a ticker while a track plays.
    void showTimes();
    void showLibrary(const QList<LibraryAsset> &assets);

    MixerPanelCallbacks m_callbacks;
    std::optional<QString> m_lastPlayed; // the track that played last: the one after it is next
    QLabel *m_queued;
    QToolButton *m_refresh;
    QPushButton *m_upload;
    QScrollArea *m_trackStrip;
    QVBoxLayout *m_trackRows;
    QTimer *m_ticker;
    QList<TrackRow *> m_rowWidgets;
    QLabel *m_empty;
    QScrollArea *m_libraryScroll;
    QVBoxLayout *m_libraryRows;
    QList<QPushButton *> m_queueButtons;
    QList<LibraryAsset> m_shownAssets;
    bool m_busy = false;
};

} // namespace korvel
