#include "engine/track_cache.h"

#include "engine/engine_error.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

#include <QCoroNetworkReply>

namespace korvel {

TrackCache::TrackCache()
    : m_http(std::make_shared<QNetworkAccessManager>())
{
}

QString TrackCache::folder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/KorvelStudio/playlist");
}

QString TrackCache::pathFor(const QString &trackId, const QString &source)
{
    QString extension = QStringLiteral("mp3");
    const qsizetype dot = source.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0) {
        extension = source.mid(dot + 1);
        const qsizetype query = extension.indexOf(QLatin1Char('?'));
        if (query >= 0)
            extension.truncate(query);
    }
    // Names come from ids and addresses that stored playlists and the service supply:
    // nothing in them may lead out of the cache folder.
    static const QRegularExpression unsafeExtension(QStringLiteral("[^A-Za-z0-9]"));
    if (extension.isEmpty() || extension.size() > 10 || extension.contains(unsafeExtension))
        extension = QStringLiteral("mp3");
    QString name = trackId;
    name.replace(QLatin1Char('/'), QLatin1Char('_')).replace(QLatin1Char('\\'), QLatin1Char('_'));
    name.replace(QChar(0), QLatin1Char('_'));
    return folder() + QStringLiteral("/kv-track-") + name + QLatin1Char('.') + extension;
}

QCoro::Task<QString> TrackCache::localFile(QString trackId, QString source)
{
    if (!source.startsWith(QLatin1String("http://")) && !source.startsWith(QLatin1String("https://")))
        co_return source;
    if (!QDir().mkpath(folder()))
        throw EngineError(EngineFailure::storage, QStringLiteral("Could not create the track cache folder."));
    const QString path = pathFor(trackId, source);
    const QFileInfo cached(path);
    if (cached.exists() && cached.size() > 0)
        co_return path;

    // Written beside the final name and renamed into place only when complete, so an
    // interrupted download never passes for a cached track.
    auto file = std::make_shared<QSaveFile>(path);
    if (!file->open(QIODevice::WriteOnly))
        throw EngineError(EngineFailure::storage, QStringLiteral("Could not write %1").arg(path));
    const std::shared_ptr<QNetworkAccessManager> http = m_http;
    QNetworkRequest request{QUrl(source)};
    request.setTransferTimeout(60000);
    QNetworkReply *reply = http->get(request);
    // Over a fast link the whole body would otherwise pile up in memory before it is
    // written (and the memory stays with the process): the socket waits for the disk.
    reply->setReadBufferSize(256 * 1024);
    auto received = std::make_shared<qint64>(0);
    const auto take = [reply, file, received] {
        const QByteArray chunk = reply->readAll();
        *received += chunk.size();
        file->write(chunk);
    };
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, take] {
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() / 100 == 2)
            take();
    });
    co_await qCoro(reply).waitForFinished();
    reply->deleteLater();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || reply->error() != QNetworkReply::NoError) {
        file->cancelWriting();
        if (status.isValid() && status.toInt() / 100 != 2)
            throw EngineError(EngineFailure::download,
                              QStringLiteral("Could not download that track (HTTP %1).").arg(status.toInt()), {},
                              status.toInt());
        throw EngineError(EngineFailure::download, reply->errorString());
    }
    take();
    // Qt takes a connection closed midway for the end of the body; the announced length
    // tells a cut-off transfer (when the body came unencoded, so the lengths compare).
    const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    if (announced.isValid() && reply->rawHeader("Content-Encoding").isEmpty() && announced.toLongLong() != *received) {
        file->cancelWriting();
        throw EngineError(EngineFailure::download,
                          QStringLiteral("The download of that track was cut off. Check the network and queue it again."));
    }
    if (!file->commit())
        throw EngineError(EngineFailure::storage, QStringLiteral("Could not save %1").arg(path));
    co_return path;
}

} // namespace korvel
