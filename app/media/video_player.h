#pragma once

#include <QColor>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <QCoroTask>

#include <memory>
#include <optional>

class QNetworkReply;
class QTemporaryFile;
typedef struct _GstElement GstElement;
typedef struct _GstMessage GstMessage;

namespace korvel {

class VideoLoad;
struct VideoInbox;

// One reel, played by a GStreamer playbin from a copy fetched once: the picture arrives
// as RGB images, the sound goes to the default output. Stops, and frees its pipeline and
// the copy, when destroyed.
class VideoPlayer : public QObject
{
    Q_OBJECT
public:
    explicit VideoPlayer(QUrl source, QObject *parent = nullptr);
    ~VideoPlayer() override;

    // Completes when the reel is ready to show its first frame; throws PlatformError
    // ("video") when it cannot be read, and when the player is destroyed first.
    QCoro::Task<> initialize();
    void setLooping(bool looping);
    void play();
    void pause();
    void seekTo(qint64 milliseconds);

    QUrl source() const { return m_source; }
    bool isPlaying() const { return m_playing; }
    qint64 positionMs() const;
    qint64 duration() const { return m_duration; } // milliseconds, 0 while unknown
    QSize size() const { return m_frame.size(); }  // the picture's size, empty while unknown
    QString errorText() const { return m_error; }  // set once playback failed
    QImage currentFrame() const { return m_frame; }

signals:
    // The playing flag, position, duration, size or error changed.
    void changed();
    void frameChanged();

private:
    friend struct VideoInbox;

    void fetch();
    void open(const QString &path);
    void close();
    void fail(const QString &details);
    void handle(GstMessage *message);
    void takeFrame();
    void seek(qint64 milliseconds);
    void tick();

    QUrl m_source;
    GstElement *m_pipeline = nullptr;
    std::shared_ptr<VideoInbox> m_inbox;
    std::shared_ptr<VideoLoad> m_load;
    QTimer m_ticker; // the position, while playing
    QImage m_frame;
    QString m_error;
    bool m_started = false;
    bool m_playing = false;
    bool m_looping = false;
    bool m_ended = false;
    qint64 m_duration = 0;
    mutable qint64 m_position = 0;
    std::optional<qint64> m_seekingTo;
    std::unique_ptr<QTemporaryFile> m_copy;
    QNetworkReply *m_download = nullptr;
};

// Draws a player's current frame centred at the reel's proportions (square while the
// size is unknown) on a plain background.
class VideoView : public QWidget
{
    Q_OBJECT
public:
    explicit VideoView(QWidget *parent = nullptr);
    void setPlayer(VideoPlayer *player);
    void setBackground(const QColor &colour);
    // Where the picture goes inside the view.
    QRect pictureRect() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPointer<VideoPlayer> m_player;
    QMetaObject::Connection m_connection;
    QColor m_background = Qt::black;
};

} // namespace korvel
