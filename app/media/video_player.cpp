#include "media/video_player.h"

#include "platform/platform_error.h"

#include <QCoroSignal>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QTemporaryFile>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <malloc.h>
#include <mutex>

namespace korvel {

namespace {
constexpr int kTransferTimeoutMs = 30000;
constexpr int kTickMs = 100;
constexpr int kDecoderThreads = 2;
constexpr int kLargestHeapBlock = 1024 * 1024;
// QImage::Format_RGB32 is one native-endian word 0xffRRGGBB per pixel.
constexpr const char *kFrameCaps = Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    ? "video/x-raw,format=BGRx,pixel-aspect-ratio=1/1"
    : "video/x-raw,format=xRGB,pixel-aspect-ratio=1/1";

// The image reads the decoded buffer in place; the buffer goes back to its pool when the
// last copy of the image is gone.
QImage imageOf(GstSample *sample)
{
    GstCaps *caps = gst_sample_get_caps(sample);
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    GstVideoInfo info;
    if (!caps || !buffer || !gst_video_info_from_caps(&info, caps))
        return {};
    auto *frame = new GstVideoFrame;
    if (!gst_video_frame_map(frame, &info, buffer, GST_MAP_READ)) {
        delete frame;
        return {};
    }
    return QImage(
        static_cast<const uchar *>(GST_VIDEO_FRAME_PLANE_DATA(frame, 0)), GST_VIDEO_FRAME_WIDTH(frame),
        GST_VIDEO_FRAME_HEIGHT(frame), GST_VIDEO_FRAME_PLANE_STRIDE(frame, 0), QImage::Format_RGB32,
        [](void *data) {
            auto *mapped = static_cast<GstVideoFrame *>(data);
            gst_video_frame_unmap(mapped);
            delete mapped;
        },
        frame);
}

// A decoder thread holds pictures of its own; one per core makes a short reel cost a
// hundred MB or more on a large machine. Two keep up with a 1080p reel.
void limitDecoderThreads(GstElement *, GstElement *element, gpointer)
{
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(element), "max-threads"))
        g_object_set(element, "max-threads", kDecoderThreads, nullptr);
}

// glibc raises its mmap threshold each time a large block is freed; from then on picture-
// sized blocks come from per-thread heaps whose free top it never returns, and every reel
// opened left tens of MB behind. With a fixed threshold they are mapped and unmapped.
void keepPicturesOutOfTheHeap()
{
#ifdef __GLIBC__
    static const bool fixed = ::mallopt(M_MMAP_THRESHOLD, kLargestHeapBlock) != 0;
    Q_UNUSED(fixed);
#endif
}

QString errorOf(GstMessage *message)
{
    GError *error = nullptr;
    gchar *debug = nullptr;
    gst_message_parse_error(message, &error, &debug);
    const QString text = error ? QString::fromUtf8(error->message) : QString();
    g_clear_error(&error);
    g_free(debug);
    return text;
}
} // namespace

// What the pipeline's threads hand to the player. The player leaves, under the lock,
// before it stops the pipeline, so nothing is posted to a player that is going away.
struct VideoInbox {
    std::mutex mutex;
    VideoPlayer *player = nullptr;
    QImage frame; // the newest, not yet taken
    bool framePosted = false;

    using Held = std::shared_ptr<VideoInbox>;
    static VideoInbox *of(gpointer data) { return static_cast<Held *>(data)->get(); }
    static void release(gpointer data) { delete static_cast<Held *>(data); }

    // Answering DROP, the handler owns the message.
    static GstBusSyncReply onMessage(GstBus *, GstMessage *message, gpointer data)
    {
        std::shared_ptr<GstMessage> held(message, gst_message_unref);
        switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_ERROR:
        case GST_MESSAGE_EOS:
        case GST_MESSAGE_ASYNC_DONE:
        case GST_MESSAGE_DURATION_CHANGED:
            break;
        default:
            return GST_BUS_DROP;
        }
        VideoInbox *inbox = of(data);
        std::lock_guard lock(inbox->mutex);
        if (VideoPlayer *player = inbox->player)
            QMetaObject::invokeMethod(player, [player, held] { player->handle(held.get()); }, Qt::QueuedConnection);
        return GST_BUS_DROP;
    }

    // On the sink's streaming thread: keeps the newest frame and wakes the player once.
    static GstFlowReturn deliver(GstSample *sample, gpointer data)
    {
        if (!sample)
            return GST_FLOW_OK;
        QImage image = imageOf(sample);
        gst_sample_unref(sample);
        if (image.isNull())
            return GST_FLOW_OK;
        VideoInbox *inbox = of(data);
        std::lock_guard lock(inbox->mutex);
        inbox->frame = std::move(image);
        if (VideoPlayer *player = inbox->player; player && !std::exchange(inbox->framePosted, true))
            QMetaObject::invokeMethod(player, [player] { player->takeFrame(); }, Qt::QueuedConnection);
        return GST_FLOW_OK;
    }
    static GstFlowReturn onPreroll(GstAppSink *sink, gpointer data)
    {
        return deliver(gst_app_sink_pull_preroll(sink), data);
    }
    static GstFlowReturn onSample(GstAppSink *sink, gpointer data)
    {
        return deliver(gst_app_sink_pull_sample(sink), data);
    }
};

// The outcome of loading, shared with the waiters so that a waiter still learns it
// when the player is destroyed first.
class VideoLoad : public QObject
{
    Q_OBJECT
public:
    enum class Result { pending, ready, failed };

    void settle(Result result, const QString &details)
    {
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
    , m_inbox(std::make_shared<VideoInbox>())
    , m_load(std::make_shared<VideoLoad>())
{
    m_inbox->player = this;
    m_ticker.setInterval(kTickMs);
    connect(&m_ticker, &QTimer::timeout, this, &VideoPlayer::tick);
}

VideoPlayer::~VideoPlayer()
{
    if (m_download) {
        disconnect(m_download, nullptr, this, nullptr);
        m_download->abort();
    }
    close();
    m_load->settle(VideoLoad::Result::failed, QStringLiteral("The player was closed."));
}

QCoro::Task<> VideoPlayer::initialize()
{
    const std::shared_ptr<VideoLoad> load = m_load;
    if (!m_started) {
        m_started = true;
        fetch();
    }
    if (load->result() == VideoLoad::Result::pending)
        co_await qCoro(load.get(), &VideoLoad::settled);
    if (load->result() != VideoLoad::Result::ready)
        throw PlatformError(QStringLiteral("video"), QStringLiteral("The reel could not be played."), load->details());
}

// A reel is played from a copy on disk, fetched once. Read over HTTP, GStreamer fetches
// it again from the top on every round of the loop, and cannot seek in a WebM reel at all.
void VideoPlayer::fetch()
{
    if (m_source.isLocalFile() || m_source.scheme().isEmpty()) {
        open(m_source.isLocalFile() ? m_source.toLocalFile() : m_source.path());
        return;
    }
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
            m_download->abort();
        }
    });
    connect(m_download, &QNetworkReply::finished, this, [this] {
        QNetworkReply *reply = m_download;
        m_download = nullptr;
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError) {
            fail(reply->errorString());
            return;
        }
        m_copy->write(reply->readAll());
        m_copy->flush();
        open(m_copy->fileName());
    });
}

void VideoPlayer::open(const QString &path)
{
    if (!m_error.isEmpty())
        return;
    gst_init(nullptr, nullptr);
    keepPicturesOutOfTheHeap();
    GstElement *playbin = gst_element_factory_make("playbin", nullptr);
    GstElement *sink = gst_element_factory_make("appsink", nullptr);
    if (!playbin || !sink) {
        if (playbin)
            gst_object_unref(playbin);
        if (sink)
            gst_object_unref(sink);
        fail(QStringLiteral("GStreamer's playbin or appsink is missing."));
        return;
    }
    GstCaps *caps = gst_caps_from_string(kFrameCaps);
    // The last sample would keep one more decoded picture alive for nothing.
    g_object_set(sink, "caps", caps, "max-buffers", 1u, "drop", TRUE, "qos", TRUE, "enable-last-sample", FALSE,
                 nullptr);
    gst_caps_unref(caps);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_preroll = &VideoInbox::onPreroll;
    callbacks.new_sample = &VideoInbox::onSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, new VideoInbox::Held(m_inbox), &VideoInbox::release);

    gchar *uri = gst_filename_to_uri(path.toLocal8Bit().constData(), nullptr);
    g_object_set(playbin, "uri", uri, "video-sink", sink, nullptr);
    g_free(uri);
    // No subtitles, deinterlacing or colour balance: a reel needs none of them.
    // No subtitles, volume, deinterlacing or colour balance: a reel needs none of them.
    gst_util_set_object_arg(G_OBJECT(playbin), "flags", "video+audio");
    g_signal_connect(playbin, "element-setup", G_CALLBACK(&limitDecoderThreads), nullptr);
    // On the sound output's clock the picture would wait for the sound to start, over a
    // second on some servers; the sound follows the system clock instead.
    GstClock *clock = gst_system_clock_obtain();
    gst_pipeline_use_clock(GST_PIPELINE(playbin), clock);
    gst_object_unref(clock);
    GstBus *bus = gst_element_get_bus(playbin);
    gst_bus_set_sync_handler(bus, &VideoInbox::onMessage, new VideoInbox::Held(m_inbox), &VideoInbox::release);
    gst_object_unref(bus);
    m_pipeline = playbin;
    gst_element_set_state(m_pipeline, m_playing ? GST_STATE_PLAYING : GST_STATE_PAUSED);
}

void VideoPlayer::close()
{
    {
        std::lock_guard lock(m_inbox->mutex);
        m_inbox->player = nullptr;
        m_inbox->frame = QImage();
    }
    m_ticker.stop();
    if (!m_pipeline)
        return;
    gst_element_set_state(m_pipeline, GST_STATE_NULL);
    gst_object_unref(std::exchange(m_pipeline, nullptr));
#ifdef __GLIBC__
    // The pipeline's threads freed their pictures into heaps that glibc keeps otherwise.
    ::malloc_trim(0);
#endif
}

void VideoPlayer::handle(GstMessage *message)
{
    if (!m_pipeline)
        return; // closed after a failure
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR:
        m_playing = false;
        close();
        fail(errorOf(message));
        break;
    case GST_MESSAGE_ASYNC_DONE:
        // Prerolled: at the start, or after a seek.
        if (m_load->result() == VideoLoad::Result::pending) {
            m_load->settle(VideoLoad::Result::ready, {});
            if (m_seekingTo)
                seek(*m_seekingTo);
        } else {
            m_seekingTo.reset();
        }
        [[fallthrough]];
    case GST_MESSAGE_DURATION_CHANGED: {
        gint64 duration = 0;
        if (gst_element_query_duration(m_pipeline, GST_FORMAT_TIME, &duration) && duration > 0)
            m_duration = duration / GST_MSECOND;
        emit changed();
        break;
    }
    case GST_MESSAGE_EOS:
        if (m_looping) {
            seek(0);
        } else {
            m_playing = false;
            m_ended = true;
            gst_element_set_state(m_pipeline, GST_STATE_PAUSED);
            m_ticker.stop();
        }
        emit changed();
        break;
    default:
        break;
    }
}

void VideoPlayer::takeFrame()
{
    QImage frame;
    {
        std::lock_guard lock(m_inbox->mutex);
        frame = std::exchange(m_inbox->frame, QImage());
        m_inbox->framePosted = false;
    }
    if (frame.isNull())
        return;
    const bool resized = frame.size() != m_frame.size();
    m_frame = std::move(frame);
    if (resized)
        emit changed();
    emit frameChanged();
}

void VideoPlayer::fail(const QString &details)
{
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
    m_looping = looping;
}

void VideoPlayer::play()
{
    if (m_playing || !m_error.isEmpty())
        return;
    if (m_ended)
        seek(0);
    m_playing = true;
    if (m_pipeline)
        gst_element_set_state(m_pipeline, GST_STATE_PLAYING);
    m_ticker.start();
    emit changed();
}

void VideoPlayer::pause()
{
    if (!m_playing)
        return;
    m_playing = false;
    if (m_pipeline)
        gst_element_set_state(m_pipeline, GST_STATE_PAUSED);
    m_ticker.stop();
    emit changed();
}

void VideoPlayer::seekTo(qint64 milliseconds)
{
    seek(std::max<qint64>(0, milliseconds));
    emit changed();
}

// Before the first preroll the target waits; the position shows it until the seek lands.
void VideoPlayer::seek(qint64 milliseconds)
{
    m_ended = false;
    m_seekingTo = milliseconds;
    m_position = milliseconds;
    if (m_pipeline && m_load->result() == VideoLoad::Result::ready)
        gst_element_seek_simple(m_pipeline, GST_FORMAT_TIME, GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                milliseconds * GST_MSECOND);
}

qint64 VideoPlayer::positionMs() const
{
    if (m_seekingTo)
        return *m_seekingTo;
    gint64 at = 0;
    if (m_pipeline && gst_element_query_position(m_pipeline, GST_FORMAT_TIME, &at) && at >= 0)
        m_position = at / GST_MSECOND;
    return m_position;
}

void VideoPlayer::tick()
{
    const qint64 before = m_position;
    if (positionMs() != before)
        emit changed();
}

VideoView::VideoView(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void VideoView::setPlayer(VideoPlayer *player)
{
    if (player == m_player)
        return;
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
    return QRect(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
}

void VideoView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), m_background);
    if (!m_player)
        return;
    const QImage frame = m_player->currentFrame();
    if (frame.isNull())
        return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(pictureRect(), frame);
}

} // namespace korvel

#include "video_player.moc"
