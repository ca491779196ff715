#include "services/api_client.h"

#include "core/service_config.h"

#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QMimeDatabase>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTimer>

#include <QCoroSignal>

namespace korvel {
namespace {

const QString kTimedOut = QStringLiteral("Request timed out. Check your connection and try again.");
const QString kNetworkUnavailable = QStringLiteral("Network unavailable. Check your connection and try again.");
const QString kSecureFailed = QStringLiteral("Secure connection failed. Check your network or VPN.");
const QString kGenericInvalid = QStringLiteral("The given data was invalid.");

QString textForm(const Json &value)
{
    return value.is_string() ? toQString(value.get_ref<const std::string &>()) : toQString(value.dump());
}

std::optional<Json> member(const Json &object, const char *key)
{
    if (!object.is_object())
        return std::nullopt;
    const auto it = object.find(key);
    return it == object.end() ? std::nullopt : std::optional<Json>(*it);
}

// "Object via asJsonMap": tolerant, anything but an object is none.
std::optional<Json> objectAt(const Json &object, const char *key)
{
    const auto value = member(object, key);
    return value ? asJsonMap(*value) : std::nullopt;
}

// "Tolerant list": a list or null; elements that are not objects are skipped.
template <typename Record>
QList<Record> tolerantList(const Json &object, const char *key)
{
    QList<Record> records;
    if (const Json *items = read::list(object, key)) {
        for (const Json &item : *items) {
            if (item.is_object())
                records.append(Record::fromJson(item));
        }
    }
    return records;
}

std::optional<QString> liveBoardText(const Json &object)
{
    const auto value = member(object, "live_board");
    if (value && value->is_string())
        return toQString(value->get_ref<const std::string &>());
    return std::nullopt;
}

QByteArray charsetOf(const QByteArray &contentType)
{
    for (const QByteArray &param : contentType.split(';')) {
        const QByteArray p = param.trimmed();
        if (p.toLower().startsWith("charset="))
            return p.mid(8).trimmed().replace('"', "");
    }
    return {};
}

// Holds a reply until it finishes, aborting it when `limit` passes without activity.
// Returns true when the limit ran out.
QCoro::Task<bool> waitWithLimit(QPointer<QNetworkReply> reply, std::chrono::milliseconds limit,
                                bool restartOnProgress)
{
    if (!reply || reply->isFinished())
        co_return false;
    bool timedOut = false;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, reply.data(), [&timedOut, reply] {
        timedOut = true;
        // Queued, so the timer is not destroyed from inside its own signal.
        QMetaObject::invokeMethod(reply.data(), &QNetworkReply::abort, Qt::QueuedConnection);
    });
    if (restartOnProgress) {
        const auto restart = [&timer, limit] { timer.start(limit); };
        QObject::connect(reply.data(), &QNetworkReply::uploadProgress, &timer, restart);
        QObject::connect(reply.data(), &QNetworkReply::downloadProgress, &timer, restart);
    }
    timer.start(limit);
    co_await qCoro(reply.data(), &QNetworkReply::finished);
    co_return timedOut;
}

} // namespace

ApiException::ApiException(const QString &message, std::optional<int> statusCode)
    : std::runtime_error(message.toStdString())
    , message(message)
    , statusCode(statusCode)
{
}

TransportError::TransportError(const QString &message)
    : std::runtime_error(message.toStdString())
{
}

std::optional<Json> asJsonMap(const Json &value)
{
    if (value.is_object())
        return value;
    return std::nullopt;
}

Json songWritePayload(const QString &body, const QString &title)
{
    static const QRegularExpression blankLine(QStringLiteral("\\n\\s*\\n"));
    Json slides = Json::array();
    for (const QString &piece : body.split(blankLine)) {
        const QString slide = piece.trimmed();
        if (!slide.isEmpty())
            slides.push_back(slide.toStdString());
    }
    Json payload = Json::object();
    payload["title"] = title.toStdString();
    payload["body"] = body.toStdString();
    payload["slides"] = std::move(slides);
    return payload;
}

ApiClient::ApiClient(QString serviceOrigin, QObject *parent)
    : QObject(parent)
    , m_http(std::make_shared<QNetworkAccessManager>())
    , m_origin(std::move(serviceOrigin))
{
    if (m_origin.isEmpty())
        m_origin = ServiceConfig::origin();
    m_http->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

ApiClient::~ApiClient()
{
    // Aborting (not deleting) lets every waiting operation resume and fail cleanly;
    // the manager itself lives on in their frames until they have.
    for (QNetworkReply *reply : m_http->findChildren<QNetworkReply *>())
        reply->abort();
}

Headers ApiClient::_headers(bool auth, std::optional<QByteArray> contentType) const
{
    Headers headers;
    headers.emplace_back("Accept", "application/json");
    if (contentType)
        headers.emplace_back("Content-Type", *contentType);
    if (auth && token && !token->isEmpty())
        headers.emplace_back("Authorization", "Bearer " + token->toUtf8());
    return headers;
}

QByteArray ApiClient::userAgent()
{
    return QByteArrayLiteral("KorvelStudio/" KORVEL_VERSION " (Linux)");
}

QNetworkRequest ApiClient::request(const QString &path, const Headers &headers, const QUrlQuery &query) const
{
    QUrl url(baseUrl() + path);
    if (!query.isEmpty())
        url.setQuery(query);
    QNetworkRequest req(url);
    // Qt would otherwise present itself as a browser.
    req.setHeader(QNetworkRequest::UserAgentHeader, userAgent());
    for (const auto &[name, value] : headers)
        req.setRawHeader(name, value);
    return req;
}

QCoro::Task<HttpResponse> ApiClient::_send(QNetworkReply *started)
{
    const auto http = m_http; // keeps the manager (and so the reply) alive across the wait
    QPointer<QNetworkReply> reply(started);
    const bool timedOut = co_await waitWithLimit(reply, requestTimeout, false);
    if (!reply)
        throw TransportError(QStringLiteral("The request was cancelled."));
    reply->deleteLater();
    if (timedOut)
        throw ApiException(kTimedOut);

    const QNetworkReply::NetworkError error = reply->error();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    switch (error) {
    case QNetworkReply::SslHandshakeFailedError:
        throw ApiException(kSecureFailed);
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::InsecureRedirectError:
        throw ApiException(QStringLiteral("Network error: ") + reply->errorString());
    case QNetworkReply::OperationCanceledError:
        throw TransportError(QStringLiteral("The request was cancelled."));
    default:
        break;
    }
    // Codes below 100 are socket-level failures, also when they cut a started answer short.
    if ((error > 0 && error < 100) || (error >= 101 && error < 200))
        throw ApiException(kNetworkUnavailable);
    if (!status.isValid()) {
        if (error >= 300 && error < 400)
            throw ApiException(QStringLiteral("Network error: ") + reply->errorString());
        throw TransportError(reply->errorString());
    }
    HttpResponse response;
    response.status = status.toInt();
    response.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    response.body = reply->readAll();
    co_return response;
}

QCoro::Task<Json> ApiClient::_json(HttpResponse response, QString fallback)
{
    std::optional<Json> body;
    const QByteArray charset = charsetOf(response.contentType);
    QStringDecoder decoder(charset.isEmpty() ? "UTF-8" : charset.constData());
    if (!decoder.isValid())
        decoder = QStringDecoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(response.body);
    if (decoder.hasError())
        throw DecodeError(QStringLiteral("The service's answer could not be read as text."));
    if (!text.trimmed().isEmpty()) {
        const Json parsed = parseOutsideJson(text.toStdString());
        if (!parsed.is_discarded())
            body = asJsonMap(parsed);
    }

    if (response.status >= 200 && response.status <= 299)
        co_return body.value_or(Json::object());
    if (response.status == 401) {
        if (onUnauthorized) {
            auto hook = onUnauthorized; // the hook may replace itself while it runs
            co_await hook();
        }
        throw ApiException(_extractMessage(body, kSessionExpiredText), 401);
    }
    throw ApiException(_extractMessage(body, fallback), response.status);
}

QString ApiClient::_extractMessage(const std::optional<Json> &body, const QString &fallback)
{
    if (!body)
        return fallback;
    if (const auto message = member(*body, "message"); message && message->is_string()) {
        const QString text = toQString(message->get_ref<const std::string &>());
        if (!text.isEmpty() && text != kGenericInvalid)
            return text;
    }
    if (const auto errors = member(*body, "errors"); errors && errors->is_object() && !errors->empty()) {
        const Json &first = errors->begin().value();
        if (first.is_array()) {
            if (!first.empty())
                return textForm(first.front());
        } else if (!first.is_null()) {
            return textForm(first);
        }
    }
    return fallback;
}

QCoro::Task<Json> ApiClient::_parseMultipart(QNetworkReply *started, QString fallback)
{
    const auto http = m_http;
    QPointer<QNetworkReply> reply(started);
    const bool timedOut = co_await waitWithLimit(reply, requestTimeout, true);
    if (!reply)
        throw TransportError(QStringLiteral("The upload was cancelled."));
    reply->deleteLater();
    if (timedOut)
        throw TransportError(QStringLiteral("Upload timed out: nothing was sent or received for %1 seconds.")
                                 .arg(std::chrono::duration_cast<std::chrono::seconds>(requestTimeout).count()));
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || (reply->error() > 0 && reply->error() < 200))
        throw TransportError(reply->errorString());
    HttpResponse response;
    response.status = status.toInt();
    response.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    response.body = reply->readAll();
    co_return co_await _json(std::move(response), std::move(fallback));
}

ApiClient::Body ApiClient::jsonBody(const Json &value)
{
    const std::string text = value.dump();
    return Body{QByteArray(text.data(), qsizetype(text.size())), true};
}

QNetworkReply *ApiClient::sendWithoutBody(QNetworkRequest req, const QByteArray &verb)
{
    // No data at all (Qt would invent a form Content-Type for it), but a stated length:
    // some front ends refuse a body-less POST without one (411).
    req.setHeader(QNetworkRequest::ContentLengthHeader, 0);
    return m_http->sendCustomRequest(req, verb);
}

QCoro::Task<Json> ApiClient::call(Method method, QString path, QString fallback, std::optional<Body> body,
                                  QUrlQuery query)
{
    const Headers headers = _headers(true, body && body->json ? std::optional<QByteArray>("application/json")
                                                              : std::nullopt);
    const QNetworkRequest req = request(path, headers, query);
    QNetworkReply *reply = nullptr;
    switch (method) {
    case Method::Get:
        reply = m_http->get(req);
        break;
    case Method::Delete:
        reply = m_http->deleteResource(req);
        break;
    case Method::Post:
    case Method::Put: {
        const QByteArray verb = method == Method::Post ? "POST" : "PUT";
        reply = body ? m_http->sendCustomRequest(req, verb, body->bytes) : sendWithoutBody(req, verb);
        break;
    }
    }
    HttpResponse response = co_await _send(reply);
    co_return co_await _json(std::move(response), std::move(fallback));
}

QCoro::Task<Json> ApiClient::upload(QString path, std::vector<std::pair<QByteArray, QByteArray>> fields,
                                    QByteArray fileField, QString filePath, QString fallback)
{
    auto file = std::make_unique<QFile>(filePath);
    if (!file->open(QIODevice::ReadOnly))
        throw TransportError(QStringLiteral("Could not read %1: %2").arg(filePath, file->errorString()));

    auto *multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    for (const auto &[name, value] : fields) {
        QHttpPart part;
        part.setHeader(QNetworkRequest::ContentDispositionHeader,
                       QByteArray("form-data; name=\"") + name + '"');
        part.setBody(value);
        multipart->append(part);
    }
    QHttpPart filePart;
    const QString fileName = QFileInfo(filePath).fileName();
    QByteArray escapedName = fileName.toUtf8();
    escapedName.replace('\\', "\\\\").replace('"', "\\\"").replace('\r', "").replace('\n', "");
    filePart.setHeader(QNetworkRequest::ContentDispositionHeader,
                       QByteArray("form-data; name=\"") + fileField + "\"; filename=\"" + escapedName + '"');
    filePart.setHeader(QNetworkRequest::ContentTypeHeader,
                       QMimeDatabase().mimeTypeForFile(filePath).name().toUtf8());
    // The file is streamed from disk: a large reel is never held in memory.
    filePart.setBodyDevice(file.get());
    file.release()->setParent(multipart);
    multipart->append(filePart);

    const QNetworkRequest req = request(path, _headers(true));
    QNetworkReply *reply = m_http->post(req, multipart);
    multipart->setParent(reply);
    connect(reply, &QNetworkReply::uploadProgress, this,
            [this, filePath](qint64 sent, qint64 total) { emit uploadProgress(filePath, sent, total); });
    co_return co_await _parseMultipart(reply, std::move(fallback));
}

// ---- session ---------------------------------------------------------------------------

QCoro::Task<LoginResult> ApiClient::login(QString email, QString password)
{
    Json body = Json::object();
    body["email"] = email.trimmed().toStdString();
    body["password"] = password.toStdString();
    body["device_name"] = "korvel-studio-desktop";
    const Body payload = jsonBody(body);
    const QNetworkRequest req = request(QStringLiteral("/auth/login"), _headers(false, "application/json"));
    QNetworkReply *reply = m_http->post(req, payload.bytes);
    HttpResponse response = co_await _send(reply);
    const Json answer = co_await _json(std::move(response), QStringLiteral("Login failed"));

    const auto newToken = read::optionalText(answer, "token");
    const auto user = objectAt(answer, "user");
    if (!newToken || newToken->isEmpty() || !user)
        throw ApiException(QStringLiteral("Login response was incomplete."));
    LoginResult result{*newToken, AppUser::fromJson(*user)};
    token = result.token;
    co_return result;
}

QCoro::Task<> ApiClient::logout()
{
    if (token) {
        const QNetworkRequest req = request(QStringLiteral("/auth/logout"), _headers(true));
        try {
            co_await _send(sendWithoutBody(req, "POST"));
        } catch (...) {
            // Signing out never fails from the service's side.
        }
    }
    token.reset();
}

QCoro::Task<AppUser> ApiClient::me()
{
    const Json answer = co_await call(Method::Get, QStringLiteral("/me"), QStringLiteral("Session expired"));
    const auto user = objectAt(answer, "user");
    if (!user)
        throw ApiException(QStringLiteral("Session expired"));
    co_return AppUser::fromJson(*user);
}

// ---- studio and streams ----------------------------------------------------------------

QCoro::Task<CreatorHome> ApiClient::creatorHome()
{
    const Json answer = co_await call(Method::Get, QStringLiteral("/creator/home"), QStringLiteral("Could not load studio"));
    co_return CreatorHome::fromJson(answer);
}

QCoro::Task<PublishInfo> ApiClient::goLive(QString streamUuid, std::optional<qint64> eventId)
{
    Json body = Json::object();
    if (eventId)
        body["event_id"] = *eventId;
    const Json answer = co_await call(Method::Post, QStringLiteral("/streams/%1/go-live").arg(streamUuid),
                                      QStringLiteral("Could not go live"), jsonBody(body));
    const Json publish = objectAt(answer, "publish").value_or(Json::object());
    PublishInfo info;
    info.whipUrl = read::text(publish, "whip_url", {});
    read::optionalText(publish, "hls_url");
    read::optionalText(publish, "whep_url");
    if (const auto stream = objectAt(answer, "stream"))
        info.stream = StreamSummary::fromJson(*stream);
    if (const auto event = objectAt(answer, "event"))
        info.event = EventSummary::fromJson(*event);
    co_return info;
}

QCoro::Task<PublishInfo> ApiClient::publish(QString streamUuid)
{
    const Json answer = co_await call(Method::Get, QStringLiteral("/streams/%1/publish").arg(streamUuid),
                                      QStringLiteral("Publish info unavailable"));
    co_return PublishInfo::fromJson(answer);
}

QCoro::Task<StreamChange> ApiClient::streamChange(QString path, QString fallback)
{
    const Json answer = co_await call(Method::Post, path, fallback);
    const auto stream = objectAt(answer, "stream");
    if (!stream)
        throw ApiException(fallback);
    StreamChange change{std::nullopt, StreamSummary::fromJson(*stream)};
    if (const auto event = objectAt(answer, "event"))
        change.event = EventSummary::fromJson(*event);
    co_return change;
}

QCoro::Task<StreamChange> ApiClient::pauseStream(QString streamUuid)
{
    return streamChange(QStringLiteral("/streams/%1/pause").arg(streamUuid), QStringLiteral("Could not pause"));
}

QCoro::Task<StreamChange> ApiClient::endStream(QString streamUuid)
{
    return streamChange(QStringLiteral("/streams/%1/end").arg(streamUuid), QStringLiteral("Could not end stream"));
}

// ---- audio library ---------------------------------------------------------------------

QCoro::Task<QList<LibraryAsset>> ApiClient::library(QString streamUuid)
{
    const Json answer = co_await call(Method::Get, QStringLiteral("/streams/%1/library").arg(streamUuid),
                                      QStringLiteral("Could not load library"));
    co_return read::recordList<LibraryAsset>(answer, "assets");
}

QCoro::Task<LibraryAsset> ApiClient::uploadLibraryAsset(QString filePath, QString streamUuid, QString title)
{
    std::vector<std::pair<QByteArray, QByteArray>> fields;
    if (!title.isEmpty())
        fields.emplace_back("title", title.toUtf8());
    const Json answer = co_await upload(QStringLiteral("/streams/%1/library").arg(streamUuid), std::move(fields),
                                        "audio", filePath, QStringLiteral("Upload failed"));
    const auto asset = objectAt(answer, "asset");
    if (!asset)
        throw ApiException(QStringLiteral("Upload failed — empty response."));
    co_return LibraryAsset::fromJson(*asset);
}

// ---- gallery ---------------------------------------------------------------------------

QCoro::Task<QList<GalleryItem>> ApiClient::gallery(QString streamUuid, std::optional<qint64> eventId)
{
    QUrlQuery query;
    if (eventId)
        query.addQueryItem(QStringLiteral("event_id"), QString::number(*eventId));
    const Json answer = co_await call(Method::Get, QStringLiteral("/streams/%1/gallery").arg(streamUuid),
                                      QStringLiteral("Could not load gallery"), std::nullopt, query);
    co_return tolerantList<GalleryItem>(answer, "images");
}

namespace {
std::optional<Json> galleryItemOf(const Json &answer)
{
    const auto image = member(answer, "image");
    if (image && !image->is_null())
        return asJsonMap(*image);
    return objectAt(answer, "item");
}
} // namespace

QCoro::Task<GalleryItem> ApiClient::uploadGalleryImage(std::optional<qint64> eventId, QString filePath, QString streamUuid,
                                                      QString caption)
{
    std::vector<std::pair<QByteArray, QByteArray>> fields;
    if (eventId)
        fields.emplace_back("event_id", QByteArray::number(*eventId));
    if (!caption.isEmpty())
        fields.emplace_back("caption", caption.toUtf8());
    const Json answer = co_await upload(QStringLiteral("/streams/%1/gallery").arg(streamUuid), std::move(fields),
                                        "image", filePath, QStringLiteral("Photo upload failed"));
    const auto item = galleryItemOf(answer);
    if (!item)
        throw ApiException(QStringLiteral("Photo upload failed — unexpected response."));
    co_return GalleryItem::fromJson(*item);
}

QCoro::Task<GalleryItem> ApiClient::uploadGalleryReel(std::optional<qint64> eventId, QString filePath, QString streamUuid,
                                                      QString caption)
{
    std::vector<std::pair<QByteArray, QByteArray>> fields;
    if (eventId)
        fields.emplace_back("event_id", QByteArray::number(*eventId));
    if (!caption.isEmpty())
        fields.emplace_back("caption", caption.toUtf8());
    const Json answer = co_await upload(QStringLiteral("/streams/%1/gallery").arg(streamUuid), std::move(fields),
                                        "video", filePath, QStringLiteral("Reel upload failed"));
    const auto item = galleryItemOf(answer);
    if (!item)
        throw ApiException(QStringLiteral("Reel upload failed — unexpected response."));
    co_return GalleryItem::fromJson(*item);
}

QCoro::Task<std::optional<QString>> ApiClient::uploadListenBackground(QString filePath, QString streamUuid)
{
    const Json answer = co_await upload(QStringLiteral("/streams/%1/gallery/background").arg(streamUuid), {},
                                        "image", filePath, QStringLiteral("Background upload failed"));
    co_return read::optionalText(answer, "background_url");
}

QCoro::Task<> ApiClient::deleteGalleryItem(QString streamUuid, qint64 itemId)
{
    co_await call(Method::Delete, QStringLiteral("/streams/%1/gallery/%2").arg(streamUuid).arg(itemId),
                  QStringLiteral("Could not delete gallery item"));
}

// ---- scripture -------------------------------------------------------------------------

QCoro::Task<ScriptureShowResult> ApiClient::scriptureShow(QString streamUuid)
{
    const Json answer = co_await call(Method::Get, QStringLiteral("/streams/%1/scripture").arg(streamUuid),
                                      QStringLiteral("Could not load scripture"));
    ScriptureShowResult result;
    if (const auto cue = objectAt(answer, "scripture"))
        result.cue = ScriptureCue::fromJson(*cue);
    result.liveBoard = liveBoardText(answer);
    co_return result;
}

QCoro::Task<ScriptureCue> ApiClient::scriptureStore(QString streamUuid, QString reference)
{
    Json body = Json::object();
    body["ref"] = reference.toStdString();
    const Json answer = co_await call(Method::Post, QStringLiteral("/streams/%1/scripture").arg(streamUuid),
                                      QStringLiteral("Could not show scripture"), jsonBody(body));
    const auto cue = objectAt(answer, "scripture");
    if (!cue)
        throw ApiException(QStringLiteral("Could not show scripture"));
    co_return ScriptureCue::fromJson(*cue);
}

QCoro::Task<> ApiClient::scriptureClear(QString streamUuid)
{
    co_await call(Method::Delete, QStringLiteral("/streams/%1/scripture").arg(streamUuid),
                  QStringLiteral("Could not clear scripture"));
}

QCoro::Task<QList<ScriptureSuggestion>> ApiClient::scriptureSuggest(QString streamUuid, QString queryText)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("q"), QString::fromUtf8(QUrl::toPercentEncoding(queryText)));
    const Json answer = co_await call(Method::Get, QStringLiteral("/streams/%1/scripture/suggest").arg(streamUuid),
                                      QStringLiteral("Could not search scripture"), std::nullopt, query);
    co_return read::recordList<ScriptureSuggestion>(answer, "suggestions");
}

// ---- songs -----------------------------------------------------------------------------

QCoro::Task<SongsIndex> ApiClient::songsIndex(QString streamUuid)
{
    const Json answer = co_await call(Method::Get, QStringLiteral("/streams/%1/songs").arg(streamUuid),
                                      QStringLiteral("Could not load songs"));
    SongsIndex index;
    index.songs = tolerantList<DisplaySongItem>(answer, "songs");
    const auto cue = member(answer, "cue");
    const auto cueObject = (cue && !cue->is_null()) ? asJsonMap(*cue) : objectAt(answer, "song");
    if (cueObject)
        index.cue = SongCue::fromJson(*cueObject);
    index.liveBoard = liveBoardText(answer);
    co_return index;
}

namespace {
DisplaySongItem songOf(const Json &answer, const QString &failure)
{
    const auto song = objectAt(answer, "song");
    if (!song)
        throw ApiException(failure);
    return DisplaySongItem::fromJson(*song);
}

SongCue cueOf(const Json &answer, const QString &failure)
{
    const auto song = objectAt(answer, "song");
    if (!song)
        throw ApiException(failure);
    return SongCue::fromJson(*song);
}
} // namespace

QCoro::Task<DisplaySongItem> ApiClient::songStore(QString streamUuid, QString body, QString title)
{
    const QString fallback = QStringLiteral("Could not save song");
    const Json answer = co_await call(Method::Post, QStringLiteral("/streams/%1/songs").arg(streamUuid), fallback,
                                      jsonBody(songWritePayload(body, title)));
    co_return songOf(answer, fallback);
}

QCoro::Task<DisplaySongItem> ApiClient::songUpdate(QString streamUuid, qint64 songId, QString body, QString title)
{
    const QString fallback = QStringLiteral("Could not update song");
    const Json answer = co_await call(Method::Put, QStringLiteral("/streams/%1/songs/%2").arg(streamUuid).arg(songId),
                                      fallback, jsonBody(songWritePayload(body, title)));
    co_return songOf(answer, fallback);
}

QCoro::Task<> ApiClient::songDelete(QString streamUuid, qint64 songId)
{
    co_await call(Method::Delete, QStringLiteral("/streams/%1/songs/%2").arg(streamUuid).arg(songId),
                  QStringLiteral("Could not delete song"));
}

QCoro::Task<SongCue> ApiClient::songCue(QString streamUuid, qint64 songId, qint64 slideIndex)
{
    Json body = Json::object();
    body["slide_index"] = slideIndex;
    const QString fallback = QStringLiteral("Could not cue song");
    const Json answer = co_await call(Method::Post, QStringLiteral("/streams/%1/songs/%2/cue").arg(streamUuid).arg(songId),
                                      fallback, jsonBody(body));
    co_return cueOf(answer, fallback);
}

QCoro::Task<> ApiClient::songClear(QString streamUuid)
{
    co_await call(Method::Delete, QStringLiteral("/streams/%1/songs/cue").arg(streamUuid),
                  QStringLiteral("Could not clear song"));
}

QCoro::Task<SongCue> ApiClient::songPrevious(QString streamUuid)
{
    const QString fallback = QStringLiteral("Could not go to previous slide");
    const Json answer = co_await call(Method::Post, QStringLiteral("/streams/%1/songs/cue/previous").arg(streamUuid),
                                      fallback, jsonBody(Json::object()));
    co_return cueOf(answer, fallback);
}

QCoro::Task<SongCue> ApiClient::songNext(QString streamUuid)
{
    const QString fallback = QStringLiteral("Could not advance slide");
    const Json answer = co_await call(Method::Post, QStringLiteral("/streams/%1/songs/cue/next").arg(streamUuid),
                                      fallback, jsonBody(Json::object()));
    co_return cueOf(answer, fallback);
}

} // namespace korvel
