#pragma once

#include "models/service_records.h"

#include <QByteArray>
#include <QObject>
#include <QUrlQuery>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

namespace korvel {

// What the operator reads when the service no longer takes the stored session.
inline const QString kSessionExpiredText = QStringLiteral("Session expired. Sign in again.");

// A failed service call. `message` is shown to the operator unchanged.
class ApiException : public std::runtime_error
{
public:
    explicit ApiException(const QString &message, std::optional<int> statusCode = std::nullopt);
    QString message;
    std::optional<int> statusCode;
};

// A transport failure the client does not translate (an upload's network trouble, an
// unexpected socket error). Its text is shown as it is.
class TransportError : public std::runtime_error
{
public:
    explicit TransportError(const QString &message);
};

// A JSON object, or none for anything else.
std::optional<Json> asJsonMap(const Json &value);

using Headers = std::vector<std::pair<QByteArray, QByteArray>>;

struct HttpResponse {
    int status = 0;
    QByteArray contentType;
    QByteArray body;
};

struct LoginResult {
    QString token;
    AppUser user;
};

struct StreamChange {
    std::optional<EventSummary> event;
    StreamSummary stream;
};

struct ScriptureShowResult {
    std::optional<ScriptureCue> cue;
    std::optional<QString> liveBoard;
};

struct SongsIndex {
    std::optional<SongCue> cue;
    std::optional<QString> liveBoard;
    QList<DisplaySongItem> songs;
};

// The console's one gateway to the service (JSON over HTTPS, bearer token).
class ApiClient : public QObject
{
    Q_OBJECT
public:
    explicit ApiClient(QString serviceOrigin = {}, QObject *parent = nullptr);
    ~ApiClient() override;

    std::chrono::milliseconds requestTimeout{std::chrono::seconds(30)};
    std::optional<QString> token;
    std::function<QCoro::Task<>()> onUnauthorized;

    QString serviceOrigin() const { return m_origin; }
    // "KorvelStudio/<version> (Linux)", sent with every request.
    static QByteArray userAgent();
    QString baseUrl() const { return m_origin + QStringLiteral("/api/v1"); }

    // Session
    QCoro::Task<LoginResult> login(QString email, QString password);
    QCoro::Task<> logout();
    QCoro::Task<AppUser> me();

    // Studio and streams
    QCoro::Task<CreatorHome> creatorHome();
    QCoro::Task<PublishInfo> goLive(QString streamUuid, std::optional<qint64> eventId = std::nullopt);
    QCoro::Task<PublishInfo> publish(QString streamUuid);
    QCoro::Task<StreamChange> pauseStream(QString streamUuid);
    QCoro::Task<StreamChange> endStream(QString streamUuid);

    // Audio library
    QCoro::Task<QList<LibraryAsset>> library(QString streamUuid);
    QCoro::Task<LibraryAsset> uploadLibraryAsset(QString filePath, QString streamUuid, QString title);

    // Gallery
    QCoro::Task<QList<GalleryItem>> gallery(QString streamUuid, std::optional<qint64> eventId = std::nullopt);
    // With a caption, a "caption" text field goes with the file.
    QCoro::Task<GalleryItem> uploadGalleryImage(std::optional<qint64> eventId, QString filePath, QString streamUuid,
                                                QString caption = {});
    QCoro::Task<GalleryItem> uploadGalleryReel(std::optional<qint64> eventId, QString filePath, QString streamUuid,
                                               QString caption = {});
    QCoro::Task<std::optional<QString>> uploadListenBackground(QString filePath, QString streamUuid);
    QCoro::Task<> deleteGalleryItem(QString streamUuid, qint64 itemId);

    // Scripture
    QCoro::Task<ScriptureShowResult> scriptureShow(QString streamUuid);
    QCoro::Task<ScriptureCue> scriptureStore(QString streamUuid, QString reference);
    QCoro::Task<> scriptureClear(QString streamUuid);
    QCoro::Task<QList<ScriptureSuggestion>> scriptureSuggest(QString streamUuid, QString query);

    // Songs
    QCoro::Task<SongsIndex> songsIndex(QString streamUuid);
    QCoro::Task<DisplaySongItem> songStore(QString streamUuid, QString body, QString title);
    QCoro::Task<DisplaySongItem> songUpdate(QString streamUuid, qint64 songId, QString body, QString title);
    QCoro::Task<> songDelete(QString streamUuid, qint64 songId);
    QCoro::Task<SongCue> songCue(QString streamUuid, qint64 songId, qint64 slideIndex);
    QCoro::Task<> songClear(QString streamUuid);
    QCoro::Task<SongCue> songPrevious(QString streamUuid);
    QCoro::Task<SongCue> songNext(QString streamUuid);

    // The building blocks every operation is made of.
    Headers _headers(bool auth = false, std::optional<QByteArray> contentType = std::nullopt) const;
    QCoro::Task<HttpResponse> _send(QNetworkReply *reply);
    QCoro::Task<Json> _json(HttpResponse response, QString fallback);
    static QString _extractMessage(const std::optional<Json> &body, const QString &fallback);
    QCoro::Task<Json> _parseMultipart(QNetworkReply *reply, QString fallback);

signals:
    // Bytes of a multipart upload sent so far (total -1 while unknown).
    void uploadProgress(const QString &filePath, qint64 sent, qint64 total);

private:
    enum class Method { Get, Post, Put, Delete };
    QNetworkReply *sendWithoutBody(QNetworkRequest req, const QByteArray &verb);
    struct Body {
        QByteArray bytes;
        bool json = false;
    };
    static Body jsonBody(const Json &value);

    QNetworkRequest request(const QString &path, const Headers &headers,
                            const QUrlQuery &query = {}) const;
    // An ordinary authenticated call: _headers, start, _send, _json.
    QCoro::Task<Json> call(Method method, QString path, QString fallback,
                           std::optional<Body> body = std::nullopt, QUrlQuery query = {});
    QCoro::Task<Json> upload(QString path, std::vector<std::pair<QByteArray, QByteArray>> fields,
                             QByteArray fileField, QString filePath, QString fallback);
    QCoro::Task<StreamChange> streamChange(QString path, QString fallback);
    // A photo or a reel to the gallery: the file as `fileField`, failing with `failure`.
    QCoro::Task<GalleryItem> uploadToGallery(std::optional<qint64> eventId, QString filePath, QString streamUuid,
                                             QString caption, QByteArray fileField, QString failure);

    std::shared_ptr<QNetworkAccessManager> m_http;
    QString m_origin;
};

// The song write body: "title", "body", then "slides" split at blank lines.
Json songWritePayload(const QString &body, const QString &title);

} // namespace korvel
