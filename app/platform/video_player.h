#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QUrl>
#include <QVideoFrame>
#include <QWidget>

#include <QCoroTask>

#include <memory>

class QAudioOutput;
class QMediaPlayer;
class QNetworkReply;
class QTemporaryFile;

namespace korvel {

class VideoLoad;

// One reel, played by Qt Multimedia on its GStreamer backend from a copy fetched once.
// Stops, and drops the copy, when destroyed.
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
    bool isPlaying() const;
    qint64 positionMs() const;
    qint64 duration() const;   // milliseconds, 0 while unknown
    QSize size() const;        // the picture's size, empty while unknown
    QString errorText() const; // set once playback failed
    QVideoFrame currentFrame() const { return m_frame; }

signals:
    // The playing flag, position, duration, size or error changed.
    void changed();
    void frameChanged();

private:
    void fetch();
    void fail(const QString &details);

    QUrl m_source;
    QMediaPlayer *m_player;
    QAudioOutput *m_audio;
    std::shared_ptr<VideoLoad> m_load;
    QVideoFrame m_frame;
    QString m_error;
    bool m_started = false;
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
