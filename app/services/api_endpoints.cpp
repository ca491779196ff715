/*
 * Maps the client's operations onto HTTP requests and turns the JSON answers into records. Most
 * methods build a path, perhaps a query or body, and await call() or upload(), then read the
 * answer through the api_reading helpers. Signing in and out talk to _send directly, and they are
 * the two that change the shared token. Every method carries a fallback sentence or a fixed error
 * text for the operator, except logout, which swallows failures. Parameters are taken by value
 * because the coroutine frame must own them across a suspension.
 */
#include "services/api_client.h"

#include "services/api_reading.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrlQuery>

// The service's endpoints, each a call through the client's transport (api_client.cpp).

namespace korvel {

using namespace api_reading;

// ---- session ---------------------------------------------------------------------------

QCoro::Task<LoginResult> ApiClient::login(QString email, QString password)
{
    // The address is trimmed because stray spaces around it are typing noise, while the password
    // goes out exactly as typed, since a space there may be part of it.
    Json body = Json::object();
    body["email"] = email.trimmed().toStdString();
    body["password"] = password.toStdString();
    body["device_name"] = "korvel-studio-desktop";
    const Body payload = jsonBody(body);
    // Built by hand instead of through call(), which makes authenticated requests: signing in must
    // work with no token, and must not send an old one.
    const QNetworkRequest req = request(QStringLiteral("/auth/login"), _headers(false, "application/json"));
    QNetworkReply *reply = m_http->post(req, payload.bytes);
    HttpResponse response = co_await _send(reply);
    const Json answer = co_await _json(std::move(response), QStringLiteral("Login failed"));

    const auto newToken = read::optionalText(answer, "token");
    const auto user = objectAt(answer, "user");
    // Both parts are needed before anything is stored: a missing or empty token, or a user that is
    // not an object, throws without a status code and leaves the client's token as it was.
    if (!newToken || newToken->isEmpty() || !user)
        throw ApiException(QStringLiteral("Login response was incomplete."));
    // The user is parsed before the token is assigned, so an exception from fromJson also leaves
    // the old token in place. From the assignment on, authenticated calls use the new session.
    LoginResult result{*newToken, AppUser::fromJson(*user)};
    token = result.token;
    co_return result;
}

QCoro::Task<> ApiClient::logout()
{
    // Without a token there is no session to end on the service, so only the local reset below
    // runs.
    if (token) {
        // The request has to be built while the token is still set, because its authenticated
        // headers depend on it. The reply is not passed to _json, so an error status in it is not
        // turned into an exception here.
        const QNetworkRequest req = request(QStringLiteral("/auth/logout"), _headers(true));
        try {
            co_await _send(sendWithoutBody(req, "POST"));
        } catch (...) {
            // Signing out never fails from the service's side.
        }
    }
    // Reached after success and failure alike, so an unreachable service cannot keep the operator
    // signed in on this client. The stored copy of the token is removed separately by AuthState.
    token.reset();
}

QCoro::Task<AppUser> ApiClient::me()
{
    const Json answer = co_await call(Method::Get, QStringLiteral("/me"), QStringLiteral("Session expired"));
    // An answer without a user object throws an ApiException that has no status code. AuthState
    // does not count that as a refusal, so it keeps the token and tries again later.
    co_return requiredRecord<AppUser>(answer, "user", QStringLiteral("Session expired"));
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
    // Tests whether an id was given, not its value, so 0 would still be sent. Without an id the
    // body is an empty JSON object.
    if (eventId)
        body["event_id"] = *eventId;
    const Json answer = co_await call(Method::Post, QStringLiteral("/streams/%1/go-live").arg(streamUuid),
                                      QStringLiteral("Could not go live"), jsonBody(body));
    // A missing or non-object "publish" is replaced by an empty object, so the reads below always
    // have an object to look in.
    const Json publish = objectAt(answer, "publish").value_or(Json::object());
    PublishInfo info;
    info.whipUrl = read::text(publish, "whip_url", {});
    read::optionalText(publish, "hls_url");
    read::optionalText(publish, "whep_url");
    // Stream and event are both optional here, unlike in streamChange: when absent, the fields
    // stay as PublishInfo starts them.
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

// Shared by pausing and ending. The "stream" record is required and its absence fails with the
// same fallback text as a failed request; "event" may be missing. That failure comes after the
// service has answered, so the stream may already have changed.
QCoro::Task<StreamChange> ApiClient::streamChange(QString path, QString fallback)
{
    const Json answer = co_await call(Method::Post, path, fallback);
    StreamChange change{std::nullopt, requiredRecord<StreamSummary>(answer, "stream", fallback)};
    if (const auto event = objectAt(answer, "event"))
        change.event = EventSummary::fromJson(*event);
    co_return change;
}

QCoro::Task<StreamChange> ApiClient::pauseStream(QString streamUuid)
{
    // Not a coroutine itself: it hands back streamChange's task, whose by-value parameters keep
    // the path and text alive after this function returns.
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
    // An empty title is left out of the form altogether instead of being sent as an empty field.
    if (!title.isEmpty())
        fields.emplace_back("title", title.toUtf8());
    const Json answer = co_await upload(QStringLiteral("/streams/%1/library").arg(streamUuid), std::move(fields),
                                        "audio", filePath, QStringLiteral("Upload failed"));
    // Has its own text, so the operator can tell an upload that was answered without an asset from
    // one that failed outright.
    co_return requiredRecord<LibraryAsset>(answer, "asset", QStringLiteral("Upload failed — empty response."));
}

// ---- gallery ---------------------------------------------------------------------------

QCoro::Task<QList<GalleryItem>> ApiClient::gallery(QString streamUuid, std::optional<qint64> eventId)
{
    QUrlQuery query;
    // Without an event id no event_id parameter is added, and the request covers the stream alone.
    if (eventId)
        query.addQueryItem(QStringLiteral("event_id"), QString::number(*eventId));
    const Json answer = co_await call(Method::Get, QStringLiteral("/streams/%1/gallery").arg(streamUuid),
                                      QStringLiteral("Could not load gallery"), std::nullopt, query);
    co_return read::recordList<GalleryItem>(answer, "images", read::OtherElements::skip);
}

namespace {
// Finds the uploaded item under "image", or under "item" when "image" is absent or null. A
// non-null "image" settles the matter even if it is no object: {"image": null, "item": {}} gives
// the item, but {"image": 5, "item": {}} gives none.
std::optional<Json> galleryItemOf(const Json &answer)
{
    const auto image = member(answer, "image");
    if (image && !image->is_null())
        return asJsonMap(*image);
    return objectAt(answer, "item");
}
} // namespace

// Photos and reels share this path and differ only in the name of the file field, "image" or
// "video", and in the failure text. The event id and caption become form fields only when present.
QCoro::Task<GalleryItem> ApiClient::uploadToGallery(std::optional<qint64> eventId, QString filePath, QString streamUuid,
                                                   QString caption, QByteArray fileField, QString failure)
{
    std::vector<std::pair<QByteArray, QByteArray>> fields;
    if (eventId)
        fields.emplace_back("event_id", QByteArray::number(*eventId));
    if (!caption.isEmpty())
        fields.emplace_back("caption", caption.toUtf8());
    // The failure text is copied, not moved, because the check below needs it again, for example
    // as "Photo upload failed — unexpected response."
    const Json answer = co_await upload(QStringLiteral("/streams/%1/gallery").arg(streamUuid), std::move(fields),
                                        std::move(fileField), filePath, failure);
    const auto item = galleryItemOf(answer);
    if (!item)
        throw ApiException(failure + QStringLiteral(" — unexpected response."));
    co_return GalleryItem::fromJson(*item);
}

QCoro::Task<GalleryItem> ApiClient::uploadGalleryImage(std::optional<qint64> eventId, QString filePath, QString streamUuid,
                                                      QString caption)
{
    return uploadToGallery(eventId, std::move(filePath), std::move(streamUuid), std::move(caption), "image",
                           QStringLiteral("Photo upload failed"));
}

QCoro::Task<GalleryItem> ApiClient::uploadGalleryReel(std::optional<qint64> eventId, QString filePath, QString streamUuid,
                                                      QString caption)
{
    return uploadToGallery(eventId, std::move(filePath), std::move(streamUuid), std::move(caption), "video",
                           QStringLiteral("Reel upload failed"));
}

QCoro::Task<std::optional<QString>> ApiClient::uploadListenBackground(QString filePath, QString streamUuid)
{
    const Json answer = co_await upload(QStringLiteral("/streams/%1/gallery/background").arg(streamUuid), {},
                                        "image", filePath, QStringLiteral("Background upload failed"));
    // An answer without "background_url" gives an empty optional rather than an error, so callers
    // must handle an upload that succeeds with no address to show.
    co_return read::optionalText(answer, "background_url");
}

QCoro::Task<> ApiClient::deleteGalleryItem(QString streamUuid, qint64 itemId)
{
    // The answer is dropped, but the await matters: it makes the caller wait for the deletion and
    // carries a failure to them.
    co_await call(Method::Delete, QStringLiteral("/streams/%1/gallery/%2").arg(streamUuid).arg(itemId),
                  QStringLiteral("Could not delete gallery item"));
}

// ---- scripture -------------------------------------------------------------------------

QCoro::Task<ScriptureShowResult> ApiClient::scriptureShow(QString streamUuid)
{
    const Json answer = co_await call(Method::Get, QStringLiteral("/streams/%1/scripture").arg(streamUuid),
                                      QStringLiteral("Could not load scripture"));
    ScriptureShowResult result;
    // No scripture on show is a normal state, so a missing or null "scripture" leaves the cue
    // empty. In scriptureStore the same key is required, because there it is the result asked for.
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
    co_return requiredRecord<ScriptureCue>(answer, "scripture", QStringLiteral("Could not show scripture"));
}

QCoro::Task<> ApiClient::scriptureClear(QString streamUuid)
{
    co_await call(Method::Delete, QStringLiteral("/streams/%1/scripture").arg(streamUuid),
                  QStringLiteral("Could not clear scripture"));
}

QCoro::Task<QList<ScriptureSuggestion>> ApiClient::scriptureSuggest(QString streamUuid, QString queryText)
{
    QUrlQuery query;
    // QUrlQuery takes percent sequences in its input as already encoded, so the text is encoded
    // first. "John 3:16" becomes "John%203%3A16", and a typed "&", "+" or "%" stays part of the
    // search instead of changing the query.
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
    index.songs = read::recordList<DisplaySongItem>(answer, "songs", read::OtherElements::skip);
    const auto cue = member(answer, "cue");
    // Same rule as galleryItemOf: a non-null "cue" decides, and "song" is consulted only when
    // "cue" is absent or null. If neither yields an object, no cue is set and the song list is
    // still returned.
    const auto cueObject = (cue && !cue->is_null()) ? asJsonMap(*cue) : objectAt(answer, "song");
    if (cueObject)
        index.cue = SongCue::fromJson(*cueObject);
    index.liveBoard = liveBoardText(answer);
    co_return index;
}

QCoro::Task<DisplaySongItem> ApiClient::songStore(QString streamUuid, QString body, QString title)
{
    const QString fallback = QStringLiteral("Could not save song");
    // The fallback is kept in a local because it serves twice: for a failed request and for an
    // answer that lacks the "song" record. The other song writes do the same.
    const Json answer = co_await call(Method::Post, QStringLiteral("/streams/%1/songs").arg(streamUuid), fallback,
                                      jsonBody(songWritePayload(body, title)));
    co_return requiredRecord<DisplaySongItem>(answer, "song", fallback);
}

QCoro::Task<DisplaySongItem> ApiClient::songUpdate(QString streamUuid, qint64 songId, QString body, QString title)
{
    const QString fallback = QStringLiteral("Could not update song");
    // Sends the same full payload as songStore, title and slides included, but as a PUT to the
    // song's own path, so callers must pass both texts even when only one changed.
    const Json answer = co_await call(Method::Put, QStringLiteral("/streams/%1/songs/%2").arg(streamUuid).arg(songId),
                                      fallback, jsonBody(songWritePayload(body, title)));
    co_return requiredRecord<DisplaySongItem>(answer, "song", fallback);
}

QCoro::Task<> ApiClient::songDelete(QString streamUuid, qint64 songId)
{
    co_await call(Method::Delete, QStringLiteral("/streams/%1/songs/%2").arg(streamUuid).arg(songId),
                  QStringLiteral("Could not delete song"));
}

QCoro::Task<SongCue> ApiClient::songCue(QString streamUuid, qint64 songId, qint64 slideIndex)
{
    Json body = Json::object();
    // The index is sent as given, with no range check here, so a wrong one is for the service to
    // judge.
    body["slide_index"] = slideIndex;
    const QString fallback = QStringLiteral("Could not cue song");
    const Json answer = co_await call(Method::Post, QStringLiteral("/streams/%1/songs/%2/cue").arg(streamUuid).arg(songId),
                                      fallback, jsonBody(body));
    co_return requiredRecord<SongCue>(answer, "song", fallback);
}

QCoro::Task<> ApiClient::songClear(QString streamUuid)
{
    // Shares the songs path with songDelete, but the last segment is the word "cue" where a song
    // has its number, so the two requests cannot be confused.
    co_await call(Method::Delete, QStringLiteral("/streams/%1/songs/cue").arg(streamUuid),
                  QStringLiteral("Could not clear song"));
}

QCoro::Task<SongCue> ApiClient::songPrevious(QString streamUuid)
{
    const QString fallback = QStringLiteral("Could not go to previous slide");
    // Sends no slide or song number, only an empty JSON object. The service works out the move
    // from its own current cue, and the returned record is what the caller should show.
    const Json answer = co_await call(Method::Post, QStringLiteral("/streams/%1/songs/cue/previous").arg(streamUuid),
                                      fallback, jsonBody(Json::object()));
    co_return requiredRecord<SongCue>(answer, "song", fallback);
}

QCoro::Task<SongCue> ApiClient::songNext(QString streamUuid)
{
    const QString fallback = QStringLiteral("Could not advance slide");
    const Json answer = co_await call(Method::Post, QStringLiteral("/streams/%1/songs/cue/next").arg(streamUuid),
                                      fallback, jsonBody(Json::object()));
    // The new position is known only from this record, so an answer without it counts as a failure
    // even though the service may already have moved on. Repeating the call could then skip a
    // slide.
    co_return requiredRecord<SongCue>(answer, "song", fallback);
}

} // namespace korvel
