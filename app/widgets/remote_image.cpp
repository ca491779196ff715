/*
 * Downloads pictures, decodes them on a pool thread at the size asked for and hands them to the
 * callers waiting. A request is answered from the cache, joins a pending one with the same key, or
 * starts a download; finish() then stores the image and calls the waiters. The pool thread touches
 * neither the cache nor the pending table, so they have no lock. RemoteImage builds on this for
 * one picture, rounding sizes up and dropping answers that a later load has overtaken.
 */
#include "widgets/remote_image.h"

#include "services/api_client.h"

#include <QBuffer>
#include <QCache>
#include <QCoreApplication>
#include <QFutureWatcher>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QtConcurrent>

#include <algorithm>
#include <cmath>

namespace korvel {

namespace {

// The unit has to match the cost that finish() gives each image, which is its bytes divided by
// 1024.
constexpr int kCacheKilobytes = 48 * 1024;
constexpr qint64 kMaxDownloadBytes = 64 * 1024 * 1024;
constexpr int kTransferTimeoutMs = 30000;
// Sizes are asked for in steps, so that a pane resized by a few pixels keeps its pictures.
constexpr int kSizeStep = 32;

QCache<QString, QImage> &cache()
{
    static QCache<QString, QImage> images(kCacheKilobytes);
    return images;
}

QString cacheKey(const QUrl &url, QSize size, ImageFit fit)
{
    return QStringLiteral("%1|%2x%3|%4")
        .arg(url.toString())
        .arg(size.width())
        .arg(size.height())
        .arg(fit == ImageFit::cover ? 'c' : 'f');
}

QImage cropToProportions(const QImage &image, QSize target)
{
    const double aspect = double(target.width()) / target.height();
    // At least one side keeps its length. A 400×300 image for a square target gives w = min(400,
    // 300) = 300 and h = min(300, 400) = 300, cut from x = 50.
    const int w = std::min(image.width(), std::max(1, int(std::lround(image.height() * aspect))));
    const int h = std::min(image.height(), std::max(1, int(std::lround(image.width() / aspect))));
    if (w == image.width() && h == image.height())
        return image;
    return image.copy((image.width() - w) / 2, (image.height() - h) / 2, w, h);
}

// Runs on a pool thread: only the encoded bytes come in and one small image goes out.
QImage decode(const QByteArray &bytes, QSize target, ImageFit fit)
{
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize source = reader.size();
    // The reader scales before it turns the picture upright.
    const bool turned = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
    if (source.isValid()) {
        // A photo stored as 4000×3000 but shown turned is 3000×4000 upright. Covering 300×300
        // scales it to 300×400, which goes to the reader as 400×300.
        const QSize upright = turned ? source.transposed() : source;
        const QSize scaled = RemoteImages::decodedSize(upright, target, fit);
        reader.setScaledSize(turned ? scaled.transposed() : scaled);
    }
    QImage image = reader.read();
    if (image.isNull())
        return {};
    // An image already scaled by the reader keeps its size here; one whose size was unknown before
    // reading is scaled now.
    const QSize wanted = RemoteImages::decodedSize(image.size(), target, fit);
    if (image.size() != wanted)
        image = image.scaled(wanted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (fit == ImageFit::cover)
        image = cropToProportions(image, target);
    return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                         : QImage::Format_RGB32);
}

QSize steppedUp(QSize size)
{
    // 1 becomes 32, 33 becomes 64 and 64 stays 64. Zero and negative sides also become 32.
    const auto up = [](int v) { return std::max(kSizeStep, (v + kSizeStep - 1) / kSizeStep * kSizeStep); };
    return {up(size.width()), up(size.height())};
}

} // namespace

RemoteImages::RemoteImages(QObject *parent)
    : QObject(parent)
    , m_network(new QNetworkAccessManager(this))
{
}

RemoteImages &RemoteImages::shared()
{
    // The application owns the object; the QPointer turns null when it is deleted.
    static QPointer<RemoteImages> instance;
    if (!instance)
        instance = new RemoteImages(QCoreApplication::instance());
    return *instance;
}

QSize RemoteImages::decodedSize(QSize source, QSize target, ImageFit fit)
{
    // Returning early also keeps the divisions below from meeting a zero side.
    if (source.isEmpty() || target.isEmpty())
        return source;
    const double sx = double(target.width()) / source.width();
    const double sy = double(target.height()) / source.height();
    // For 800×600 shown at 200×200, cover takes the larger ratio and gives 267×200, contain takes
    // the smaller and gives 200×150.
    const double scale = std::min(1.0, fit == ImageFit::cover ? std::max(sx, sy) : std::min(sx, sy));
    return {std::max(1, int(std::lround(source.width() * scale))),
            std::max(1, int(std::lround(source.height() * scale)))};
}

void RemoteImages::clearCache()
{
    cache().clear();
}

void RemoteImages::request(const QUrl &url, QSize pixelSize, ImageFit fit, QObject *context, Done done)
{
    const QString key = cacheKey(url, pixelSize, fit);
    if (const QImage *cached = cache().object(key)) {
        done(*cached);
        return;
    }
    // Read before the next line, because operator[] creates the entry.
    const bool started = m_pending.contains(key);
    m_pending[key].append({context, std::move(done)});
    if (started)
        return;

    if (!url.isValid() || url.isEmpty() || pixelSize.isEmpty()) {
        // Queued, so this failure arrives after request() has returned, as a failed download does.
        QMetaObject::invokeMethod(this, [this, key] { finish(key, {}); }, Qt::QueuedConnection);
        return;
    }
    QNetworkRequest request(url);
    request.setTransferTimeout(kTransferTimeoutMs);
    request.setHeader(QNetworkRequest::UserAgentHeader, ApiClient::userAgent());
    QNetworkReply *reply = m_network->get(request);
    // The total is -1 when the server gives no length, so the bytes received are checked too.
    // abort() ends the reply with an error, which the finished handler reports as a null image.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
        if (received > kMaxDownloadBytes || total > kMaxDownloadBytes)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, key, pixelSize, fit] {
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError) {
            finish(key, {});
            return;
        }
        auto *watcher = new QFutureWatcher<QImage>(this);
        connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, key] {
            watcher->deleteLater();
            finish(key, watcher->result());
        });
        watcher->setFuture(QtConcurrent::run(decode, reply->readAll(), pixelSize, fit));
    });
}

void RemoteImages::finish(const QString &key, const QImage &image)
{
    // Null images are not stored, so a later request for a failed picture tries again.
    if (!image.isNull())
        cache().insert(key, new QImage(image), std::max<qsizetype>(1, image.sizeInBytes() / 1024));
    // Taken out before the calls, so a callback may request the same key without changing the list
    // being walked.
    const QList<Waiter> waiters = m_pending.take(key);
    for (const Waiter &waiter : waiters) {
        if (waiter.context)
            waiter.done(image);
    }
}

RemoteImage::RemoteImage(ImageFit fit, QObject *parent)
    : QObject(parent)
    , m_fit(fit)
{
}

void RemoteImage::load(const QUrl &url, QSize pixelSize)
{
    const QSize size = steppedUp(pixelSize);
    // A load still running or already failed also counts, so repeating it at the same or a smaller
    // size does nothing.
    const bool sameUrl = url == m_url && m_state != State::none;
    if (sameUrl && size.width() <= m_requested.width() && size.height() <= m_requested.height())
        return;
    m_url = url;
    m_requested = size;
    const quint64 generation = ++m_generation;
    // When just the size grows, the old picture stays up until the larger one arrives. This comes
    // before the request because a cached image is delivered inside that call.
    if (!sameUrl) {
        m_image = {};
        m_state = State::loading;
        emit changed();
    }
    RemoteImages::shared().request(url, size, m_fit, this, [this, generation](const QImage &image) {
        if (generation != m_generation)
            return; // an older request, overtaken by a newer address or size
        m_image = image;
        m_state = image.isNull() ? State::failed : State::ready;
        emit changed();
    });
}

} // namespace korvel
