#pragma once

#include <QString>

#include <QCoroTask>

#include <memory>

class QNetworkAccessManager;

namespace korvel {

// Where remote tracks are kept once downloaded, so that a playlist plays from disk and
// comes back without the network.
class TrackCache
{
public:
    TrackCache();

    // The cache folder, and the file a track id and source map to (always inside it).
    static QString folder();
    static QString pathFor(const QString &trackId, const QString &source);

    // A local file for `source`: itself when it is not an http(s) address, else the cached
    // copy, downloaded first when missing. Throws EngineError (download, storage).
    QCoro::Task<QString> localFile(QString trackId, QString source);

private:
    std::shared_ptr<QNetworkAccessManager> m_http;
};

} // namespace korvel
