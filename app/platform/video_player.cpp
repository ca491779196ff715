/*
 * Plays one reel and draws its frames. VideoPlayer::initialize() starts fetch() once, which hands
 * the media player a local source directly or first downloads a remote one to a temporary file.
 * Success and failure both end in the shared VideoLoad, whose first result resumes the waiters,
 * while later failures still reach errorText(). Frames arrive through a video sink, are kept in
 * m_frame and announced with frameChanged(), on which VideoView repaints itself.
 */
#include "platform/video_player.h"

#include "platform/platform_error.h"

#include <QAudioOutput>
#include <QCoroSignal>
#include <QMediaMetaData>
#include <QMediaPlayer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QTemporaryFile>
#include <QVideoSink>

namespace korvel {

namespace {
// Counts the time without any data, not the whole download: a long reel on a slow line may take
// more than 30 seconds as long as bytes keep coming.
constexpr int kTransferTimeoutMs = 30000;
}

// The outcome of loading, shared with the waiters so that a waiter still learns it
// when the player is destroyed first.
class VideoLoad : public QObject
{
    Q_OBJECT
public:
    enum class Result { pending, ready, failed };

    void settle(Result result, const QString &details)
    {
        // The first result stands. A reel that loaded stays ready when playback fails later or the
        // player is destroyed, and settled() is sent at most once.
        if (m_result != Result::pending)
            return;
        m_result = result;
        m_details = details;
        // Queued: a waiter must not resume inside the player's destructor.
        QMetaObject::invokeMethod(this, &VideoLoad::settled, Qt::QueuedConnection);
    }
    Result result() const { return m_result; }
    QString details() const { return m_details; }

signals:
    void settled();

private:
    Result m_result = Result::pending;
    QString m_details;
};

VideoPlayer::VideoPlayer(QUrl source, QObject *parent)
    : QObject(parent)
    , m_source(std::move(source))
    , m_player(new QMediaPlayer(this))
    , m_audio(new QAudioOutput(this))
    , m_load(std::make_shared<VideoLoad>())
{
    m_player->setAudioOutput(m_audio);
    auto *sink = new QVideoSink(this);
    m_player->setVideoSink(sink);
    // The sink may report from a streaming thread; the context object brings it here.
    connect(sink, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame &frame) {
        // size() answers from the current frame, so a new frame size is also a change of the
        // player's state. The frame is stored before either signal, so that listeners read the new
        // one.
        const bool resized = frame.size() != m_frame.size();
        m_frame = frame;
        if (resized)
            emit changed();
        emit frameChanged();
    });
    connect(m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        if (status == QMediaPlayer::LoadedMedia)
            m_load->settle(VideoLoad::Result::ready, {});
        else if (status == QMediaPlayer::InvalidMedia)
            fail(m_player->errorString());
        emit changed();
    });
    // One bad reel can come through here and as InvalidMedia above; fail() keeps only the first
    // text.
    connect(m_player, &QMediaPlayer::errorOccurred, this,
            [this](QMediaPlayer::Error, const QString &text) { fail(text); });
    connect(m_player, &QMediaPlayer::playbackStateChanged, this, &VideoPlayer::changed);
    connect(m_player, &QMediaPlayer::positionChanged, this, &VideoPlayer::changed);
    connect(m_player, &QMediaPlayer::durationChanged, this, &VideoPlayer::changed);
}

VideoPlayer::~VideoPlayer()
{
    // Nobody hears from a player that is going away.
    disconnect(m_player, nullptr, this, nullptr);
    if (m_download) {
        // abort() emits finished at once. Without this the download's handler would run inside the
        // destructor and report a failure.
        disconnect(m_download, nullptr, this, nullptr);
        m_download->abort();
    }
    m_player->stop();
    // Releases whoever still waits in initialize(), which then throws. It changes nothing when
    // loading has already ended.
    m_load->settle(VideoLoad::Result::failed, QStringLiteral("The player was closed."));
}

QCoro::Task<> VideoPlayer::initialize()
{
    // The waiter's own share of the result. The player may be destroyed during the wait, so after
    // it only `load` is touched, no member.
    const std::shared_ptr<VideoLoad> load = m_load;
    // A second call starts no second fetch: it waits for the same result, or returns or throws at
    // once when that is known.
    if (!m_started) {
        m_started = true;
        fetch();
    }
    // settled() is not repeated for late callers, so waiting after the result is in would never
    // end.
    if (load->result() == VideoLoad::Result::pending)
        co_await qCoro(load.get(), &VideoLoad::settled);
    if (load->result() != VideoLoad::Result::ready)
        throw PlatformError(QStringLiteral("video"), QStringLiteral("The reel could not be played."), load->details());
}

// A reel is played from a copy on disk, fetched once. Read over HTTP, GStreamer fetches
// it again from the top on every round of the loop, and cannot seek in a WebM reel at all.
void VideoPlayer::fetch()
{
    if (m_source.isLocalFile() || m_source.scheme().isEmpty() || m_source.scheme() == QLatin1String("qrc")) {
        m_player->setSource(m_source);
        return;
    }
    // The file is removed together with this object, so it is a member and lasts as long as the
    // player reads from it.
    m_copy = std::make_unique<QTemporaryFile>();
    if (!m_copy->open()) {
        fail(QStringLiteral("No room for a copy of the reel: %1").arg(m_copy->errorString()));
        return;
    }
    auto *network = new QNetworkAccessManager(this);
    QNetworkRequest request(m_source);
    request.setTransferTimeout(kTransferTimeoutMs);
    m_download = network->get(request);
    connect(m_download, &QNetworkReply::readyRead, this, [this] {
        if (m_copy->write(m_download->readAll()) < 0) {
            fail(QStringLiteral("The copy of the reel could not be written: %1").arg(m_copy->errorString()));
            // This runs the finished handler below at once, which clears m_download. The handler's
            // own fail() then changes nothing, so the write error remains the one reported.
            m_download->abort();
        }
    });
    connect(m_download, &QNetworkReply::finished, this, [this] {
        // The member is cleared first, so the destructor does not abort a reply that is already
        // done. The reply is deleted later because this is still its own signal.
        QNetworkReply *reply = m_download;
        m_download = nullptr;
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError) {
            fail(reply->errorString());
            return;
        }
        m_copy->write(reply->readAll());
        // The media player opens the copy by its name, so bytes still in this object's buffer
        // would be missing from what it reads.
        m_copy->flush();
        m_player->setSource(QUrl::fromLocalFile(m_copy->fileName()));
    });
}

void VideoPlayer::fail(const QString &details)
{
    // Never empty, because an empty m_error means that nothing has failed yet.
    const QString text = details.isEmpty() ? QStringLiteral("The reel could not be played.") : details;
    m_load->settle(VideoLoad::Result::failed, text);
    if (!m_error.isEmpty())
        return;
    m_error = text;
    qWarning("video player: %s (%s)", qPrintable(text), qPrintable(m_source.toString()));
    emit changed();
}

void VideoPlayer::setLooping(bool looping)
{
    m_player->setLoops(looping ? QMediaPlayer::Infinite : QMediaPlayer::Once);
}

void VideoPlayer::play()
{
    m_player->play();
}

void VideoPlayer::pause()
{
    m_player->pause();
}

void VideoPlayer::seekTo(qint64 milliseconds)
{
    m_player->setPosition(milliseconds);
}

bool VideoPlayer::isPlaying() const
{
    return m_player->playbackState() == QMediaPlayer::PlayingState;
}

qint64 VideoPlayer::positionMs() const
{
    return m_player->position();
}

qint64 VideoPlayer::duration() const
{
    return std::max<qint64>(0, m_player->duration());
}

QSize VideoPlayer::size() const
{
    // The frame's own size wins. Before the first frame the reel's metadata may know the size, and
    // without that the result is an empty size.
    if (m_frame.isValid() && !m_frame.size().isEmpty())
        return m_frame.size();
    return m_player->metaData().value(QMediaMetaData::Resolution).toSize();
}

QString VideoPlayer::errorText() const
{
    return m_error;
}

VideoView::VideoView(QWidget *parent)
    : QWidget(parent)
{
    // Qt then clears nothing before painting, so paintEvent must cover the whole view, which it
    // does by filling the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void VideoView::setPlayer(VideoPlayer *player)
{
    if (player == m_player)
        return;
    // Otherwise frames of the former player would go on repainting this view.
    disconnect(m_connection);
    m_player = player;
    if (player)
        m_connection = connect(player, &VideoPlayer::frameChanged, this, qOverload<>(&QWidget::update));
    update();
}

void VideoView::setBackground(const QColor &colour)
{
    m_background = colour;
    update();
}

QRect VideoView::pictureRect() const
{
    const QSize size = m_player ? m_player->size() : QSize();
    const QSize shape = size.isEmpty() ? QSize(1, 1) : size;
    const QSize fitted = shape.scaled(this->size(), Qt::KeepAspectRatio);
    // A 1920 × 1080 reel in an 800 × 600 view is fitted to 800 × 450 and placed at (0, 75). With
    // no size known, the square is 600 × 600 at (100, 0).
    return QRect(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
}

void VideoView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), m_background);
    // Also the case after the player was destroyed, as the guarded pointer is then null; only the
    // background is left.
    if (!m_player)
        return;
    QVideoFrame frame = m_player->currentFrame();
    if (!frame.isValid())
        return;
    QVideoFrame::PaintOptions options;
    options.aspectRatioMode = Qt::KeepAspectRatio;
    options.backgroundColor = m_background;
    frame.paint(&painter, pictureRect(), options);
}

} // namespace korvel

#include "video_player.moc"
