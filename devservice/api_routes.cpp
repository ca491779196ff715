/*
 * Answers the HTTP API and the small public HTML pages of a streaming service, reading and
 * changing the data held in ServiceState. The constructor fills a route table, and handle()
 * matches a request against it, checks the sign-in token, looks up the stream and calls the
 * handler. Handlers that take input gather their complaints in a Validator and change a stream
 * only once it reports none. Uploaded files pass through storeUpload() before anything refers to
 * them. The scripture and song handlers share each stream's liveBoard, which says which of the two
 * the listen page shows.
 */
#include "api_routes.h"

#include "multipart.h"
#include "scripture.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>

namespace korvel::dev {

namespace {

// Integers as clients send them: numbers, or texts holding one.
std::optional<qint64> tolerantInt(const Json &value)
{
    // Booleans, arrays, objects and null match none of the cases below and end as nullopt, which
    // callers report as "must be an integer".
    if (value.is_number_integer())
        return value.get<qint64>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // Converting to an integer and back drops any fraction, so 3.0 is taken as 3 while 3.5
        // differs from its round trip and is refused.
        if (d == double(qint64(d)))
            return qint64(d);
        return std::nullopt;
    }
    // Spaces around the digits are allowed but nothing else is: " 12 " gives 12, while "12a",
    // "3.0" and an empty text leave ok false and fall through to nullopt.
    if (value.is_string()) {
        bool ok = false;
        const qint64 n = QString::fromStdString(value.get<std::string>()).trimmed().toLongLong(&ok);
        if (ok)
            return n;
    }
    return std::nullopt;
}

// The same rule for values that arrive as plain text, from form fields and the query string. A
// blank text is not zero: it gives nullopt, so a caller that treats blank as absent has to test
// for that first.
std::optional<qint64> tolerantInt(const QString &text)
{
    bool ok = false;
    const qint64 n = text.trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

bool looksLikeEmail(const QString &text)
{
    // A loose check: one @ with something on both sides and no spaces between. "a@b" passes
    // without a dot, "a@b@c" does not. The pattern is static, so it is compiled once.
    static const QRegularExpression pattern(QStringLiteral("^[^@\\s]+@[^@\\s]+$"));
    return pattern.match(text).hasMatch();
}

// Turns a client's file name into one that can be a single path segment on disk and in a URL.
// Folders are cut off first, then each run of other characters becomes one underscore: "my song
// (1).mp3" ends as "my_song_1_.mp3".
QString safeFileName(const QString &name)
{
    QString base = QFileInfo(name).fileName();
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9._-]+"));
    base.replace(unsafe, QStringLiteral("_"));
    // A name ending in a slash has no last part, and the dots alone would name a folder instead of
    // a file, so these get a fixed name.
    if (base.isEmpty() || base == "." || base == "..")
        base = QStringLiteral("upload");
    return base;
}

// The extension decides whenever there is one: "notes.txt" sent as audio/mpeg is refused. The
// declared content type counts only for a name without an extension, so "recording" sent as
// audio/mpeg is accepted.
bool hasAllowedType(const MultipartPart &file, const QStringList &extensions, const QByteArray &mimePrefix)
{
    const QString suffix = QFileInfo(file.filename.value_or(QString())).suffix().toLower();
    if (extensions.contains(suffix))
        return true;
    return suffix.isEmpty() && file.contentType.toLower().startsWith(mimePrefix);
}

// Builds the refusal from the same list the check used, so the two cannot drift apart: for the
// field "video" it ends in "mp4, mov, m4v, webm, avi."
std::string typeRule(const char *field, const QStringList &extensions)
{
    return std::string("The ") + field + " field must be a file of type: " + extensions.join(", ").toStdString() + ".";
}

// Entries must be lower case and without the dot, because hasAllowedType() compares them with a
// lowercased suffix. "webm" stands in both the audio and the video list, so the field it is sent
// in decides how it is treated.
const QStringList audioTypes = {"mp3", "wav", "m4a", "aac", "ogg", "oga", "flac", "opus", "weba", "webm"};
const QStringList imageTypes = {"jpg", "jpeg", "png", "gif", "webp", "heic"};
const QStringList videoTypes = {"mp4", "mov", "m4v", "webm", "avi"};

// Checks a required file field of an upload and reports in the service's words.
const MultipartPart *requireFile(const std::optional<MultipartForm> &form, const char *field,
                                 const QStringList &types, const QByteArray &mimePrefix, Validator &v)
{
    // A null result always comes with a failure recorded in v, so callers may use the pointer once
    // v.failed() is false. A body that did not parse as a form is reported like a missing field.
    const MultipartPart *file = form ? form->file(field) : nullptr;
    if (!file) {
        // The name was sent, but as an ordinary text field, which deserves a different message
        // from a field that is absent.
        if (form && form->field(field))
            v.fail(field, std::string("The ") + field + " field must be a file.");
        else
            v.fail(field, std::string("The ") + field + " field is required.");
        return nullptr;
    }
    if (file->data.isEmpty()) {
        v.fail(field, std::string("The ") + field + " failed to upload.");
        return nullptr;
    }
    if (!hasAllowedType(*file, types, mimePrefix)) {
        v.fail(field, typeRule(field, types));
        return nullptr;
    }
    return file;
}

// A missing form, a missing field and a field of spaces all come back as an empty string, so
// callers treat the three alike as "not given".
QString fieldText(const std::optional<MultipartForm> &form, const char *field)
{
    const MultipartPart *part = form ? form->field(field) : nullptr;
    return part ? QString::fromUtf8(part->data).trimmed() : QString();
}

// Reads "title", "body" and "slides" of a song form.
struct SongInput
{
    // What songStore() and songUpdate() copy into a Song. It is only handed out when every field
    // passed, so neither has to check it again.
    QString title;
    QString body;
    QStringList slides;
};

// Checks all three fields before giving up, so one answer can name every problem. The result is
// empty exactly when v has failed, and the caller then answers with v.response().
std::optional<SongInput> readSongInput(const Json &input, Validator &v)
{
    SongInput song;
    const auto title = inputText(input, "title");
    // The wrong type is tested before absence, so a number as title is told it must be a string
    // and not that it is missing. Null counts as absent. The contains() test has to come first,
    // since reading a missing key of a const Json object is not allowed.
    if (input.contains("title") && !input["title"].is_string() && !input["title"].is_null())
        v.fail("title", "The title field must be a string.");
    else if (!title)
        v.fail("title", "The title field is required.");
    else if (fromStd(*title).size() > 200)
        v.fail("title", "The title field must not be greater than 200 characters.");
    else
        song.title = fromStd(*title);

    // The order of checks is the same as for the title, but there is no length limit, and the text
    // is taken from the JSON itself, so its line breaks and outer spaces are kept.
    if (input.contains("body") && !input["body"].is_string() && !input["body"].is_null())
        v.fail("body", "The body field must be a string.");
    else if (!inputText(input, "body"))
        v.fail("body", "The body field is required.");
    else
        song.body = fromStd(input["body"].get<std::string>());

    // Slides are optional: a missing key or null is no error and leaves the list empty for the
    // fallback below.
    if (const auto it = input.find("slides"); it != input.end() && !it->is_null()) {
        if (!it->is_array()) {
            v.fail("slides", "The slides field must be an array.");
        } else {
            for (std::size_t i = 0; i < it->size(); ++i) {
                const Json &slide = (*it)[i];
                if (!slide.is_string()) {
                    // The key carries the position in the list as sent, such as "slides.2", so a
                    // client can mark the exact entry. The loop goes on to report further bad
                    // entries too.
                    v.fail("slides." + std::to_string(i), "The slides." + std::to_string(i) + " field must be a string.");
                    continue;
                }
                const QString text = fromStd(slide.get<std::string>()).trimmed();
                // Blank slides are dropped without an error, which shifts later ones: "A", "  ",
                // "B" is stored as two slides, with B at index 1. Slide indexes used for cueing
                // refer to this shortened list.
                if (!text.isEmpty())
                    song.slides.append(text);
            }
        }
    }
    if (v.failed())
        return std::nullopt;
    // With no usable slide given, whether the list was absent, empty or all blank, the slides are
    // cut from the body instead.
    if (song.slides.isEmpty())
        song.slides = slidesFromBody(song.body);
    return song;
}

QString htmlEscape(const QString &text)
{
    return text.toHtmlEscaped();
}

} // namespace

// Keeps only a reference to the state, which therefore has to outlive this object.
ApiRoutes::ApiRoutes(ServiceState &state)
    : m_state(state)
{
    // Patterns are split once here, so handle() can compare them segment by segment. The auth flag
    // tells whether a valid token is needed before the handler runs.
    const auto route = [this](const char *method, const char *pattern, bool auth, Handler handler) {
        m_routes.append({method, QString::fromLatin1(pattern).split(u'/', Qt::SkipEmptyParts), auth, handler});
    };
    // The one route open without a token, since this is where a client obtains it.
    route("POST", "auth/login", false, &ApiRoutes::login);
    route("POST", "auth/logout", true, &ApiRoutes::logout);
    route("GET", "me", true, &ApiRoutes::me);
    route("GET", "creator/home", true, &ApiRoutes::creatorHome);
    route("POST", "streams/{uuid}/go-live", true, &ApiRoutes::goLive);
    route("GET", "streams/{uuid}/publish", true, &ApiRoutes::publish);
    route("POST", "streams/{uuid}/pause", true, &ApiRoutes::pause);
    route("POST", "streams/{uuid}/end", true, &ApiRoutes::end);
    route("GET", "streams/{uuid}/library", true, &ApiRoutes::library);
    route("POST", "streams/{uuid}/library", true, &ApiRoutes::libraryUpload);
    route("GET", "streams/{uuid}/gallery", true, &ApiRoutes::gallery);
    route("POST", "streams/{uuid}/gallery", true, &ApiRoutes::galleryUpload);
    route("POST", "streams/{uuid}/gallery/background", true, &ApiRoutes::backgroundUpload);
    route("DELETE", "streams/{uuid}/gallery/{id}", true, &ApiRoutes::galleryDelete);
    route("GET", "streams/{uuid}/scripture", true, &ApiRoutes::scriptureShow);
    route("POST", "streams/{uuid}/scripture", true, &ApiRoutes::scriptureStore);
    route("DELETE", "streams/{uuid}/scripture", true, &ApiRoutes::scriptureClear);
    route("GET", "streams/{uuid}/scripture/suggest", true, &ApiRoutes::scriptureSuggest);
    route("GET", "streams/{uuid}/songs", true, &ApiRoutes::songsIndex);
    route("POST", "streams/{uuid}/songs", true, &ApiRoutes::songStore);
    // "cue" is not a number, so the {id} routes further down can never match these paths, whatever
    // the order of the table.
    route("DELETE", "streams/{uuid}/songs/cue", true, &ApiRoutes::songClear);
    route("POST", "streams/{uuid}/songs/cue/previous", true, &ApiRoutes::songPrevious);
    route("POST", "streams/{uuid}/songs/cue/next", true, &ApiRoutes::songNext);
    route("PUT", "streams/{uuid}/songs/{id}", true, &ApiRoutes::songUpdate);
    route("DELETE", "streams/{uuid}/songs/{id}", true, &ApiRoutes::songDelete);
    route("POST", "streams/{uuid}/songs/{id}/cue", true, &ApiRoutes::songCue);
}

// Runs the first route whose path and method both fit. If only the path fits, the answer is 405
// with the methods that would have worked; if no path fits, it is 404.
Response ApiRoutes::handle(const Request &request, const QString &apiPath)
{
    const QStringList segments = apiPath.split(u'/', Qt::SkipEmptyParts);
    QStringList allowed;
    for (const Route &route : std::as_const(m_routes)) {
        if (route.pattern.size() != segments.size())
            continue;
        QString uuid;
        int id = 0;
        bool matches = true;
        for (int i = 0; i < segments.size() && matches; ++i) {
            const QString &want = route.pattern[i];
            if (want == "{uuid}") {
                uuid = segments[i];
            } else if (want == "{id}") {
                bool ok = false;
                // The whole segment has to be a number that is not negative. "7a" or "-1" makes
                // the route not match at all, so the client gets the general 404 and not a message
                // about the id.
                id = segments[i].toInt(&ok);
                matches = ok && id >= 0;
            } else {
                matches = want == segments[i];
            }
        }
        if (!matches)
            continue;
        // A path match with another method is remembered, and the search goes on, because the same
        // path may appear again under the right method. PATCH on a song's path collects PUT and
        // DELETE this way.
        if (route.method != request.method) {
            allowed.append(QString::fromLatin1(route.method));
            continue;
        }

        // Sign-in comes before looking anything up, so unknown streams do not leak.
        if (route.authenticated && !m_state.tokenValid(request.bearerToken()))
            return Response::message(401, "Unauthenticated.");
        Params params;
        params.id = id;
        // Handlers whose pattern has {uuid} use p.stream without a null check; this lookup is what
        // allows it. Empty segments are skipped when splitting, so uuid is empty only for routes
        // that have no {uuid}.
        if (!uuid.isEmpty()) {
            params.stream = m_state.stream(uuid);
            if (!params.stream)
                return Response::message(404, "Stream not found.");
        }
        return (this->*route.handler)(request, params);
    }
    if (!allowed.isEmpty()) {
        Response r = Response::message(405, "The " + request.method.toStdString()
                                                + " method is not supported for this route. Supported methods: "
                                                + allowed.join(", ").toStdString() + ".");
        r.addHeader("Allow", allowed.join(", ").toLatin1());
        return r;
    }
    return Response::message(404, "Not found.");
}

// Checks the form of both fields first and compares credentials only when both are present and
// well formed, which is what makes the dereferences further down valid.
Response ApiRoutes::login(const Request &request, Params &)
{
    const Json input = request.jsonBody();
    Validator v;
    const auto email = inputText(input, "email");
    if (input.contains("email") && !input["email"].is_string() && !input["email"].is_null())
        v.fail("email", "The email field must be a string.");
    else if (!email)
        v.fail("email", "The email field is required.");
    else if (!looksLikeEmail(fromStd(*email)))
        v.fail("email", "The email field must be a valid email address.");

    // Passwords are taken exactly as typed.
    const auto password = input.find("password");
    // Read from the JSON directly and not through inputText(), so that the text stays untouched. A
    // missing field, null and an empty string all count as not given.
    if (password != input.end() && !password->is_string() && !password->is_null())
        v.fail("password", "The password field must be a string.");
    else if (password == input.end() || password->is_null() || password->get<std::string>().empty())
        v.fail("password", "The password field is required.");
    if (v.failed())
        return v.response();

    // The email is compared without regard to case, the password exactly. Either mismatch gives
    // the same answer under "email", so the client does not learn which one was wrong.
    if (fromStd(*email).compare(m_state.account.email, Qt::CaseInsensitive) != 0
        || fromStd(password->get<std::string>()) != m_state.account.password) {
        const char *text = "These credentials do not match our records.";
        return Response::json(422, Json{{"message", text}, {"errors", {{"email", {text}}}}});
    }
    return Response::json(200, Json{
        {"token", toStd(m_state.issueToken())},
        {"token_type", "Bearer"},
        {"user", m_state.userJson()},
    });
}

Response ApiRoutes::logout(const Request &request, Params &)
{
    // Withdraws the token this very request came with; handle() has already found it valid.
    m_state.revokeToken(request.bearerToken());
    return Response::message(200, "Logged out.");
}

Response ApiRoutes::me(const Request &, Params &)
{
    return Response::json(200, Json{{"user", m_state.userJson()}});
}

Response ApiRoutes::creatorHome(const Request &, Params &)
{
    // The first stream in the list is the default one, so the order of m_state.streams matters
    // here and in publicPage(). With no streams at all, "stream" is answered as null.
    Stream *defaultStream = m_state.streams.isEmpty() ? nullptr : &m_state.streams.first();
    // The event a broadcaster would be sent back to: the default stream's, else the newest elsewhere.
    Json openEvent = nullptr;
    if (defaultStream && defaultStream->openEvent()) {
        openEvent = m_state.eventJson(*defaultStream, *defaultStream->openEvent());
    } else {
        const Event *newest = nullptr;
        const Stream *owner = nullptr;
        for (Stream &stream : m_state.streams) {
            // The highest id counts as the newest, across all streams. With open events 4 and 9 on
            // two other streams, 9 is chosen, and its owner is kept because eventJson() needs
            // both.
            if (const Event *e = stream.openEvent(); e && (!newest || e->id > newest->id)) {
                newest = e;
                owner = &stream;
            }
        }
        if (newest)
            openEvent = m_state.eventJson(*owner, *newest);
    }
    Json streams = Json::array();
    for (const Stream &stream : std::as_const(m_state.streams))
        streams.push_back(m_state.streamJson(stream));
    return Response::json(200, Json{
        {"organization", m_state.organizationJson()},
        {"stream", defaultStream ? m_state.streamJson(*defaultStream) : Json(nullptr)},
        {"open_event", openEvent},
        {"streams", streams},
        {"onboarded", m_state.account.onboarded},
        {"can_broadcast", m_state.canBroadcast},
        {"needs_upgrade", m_state.needsUpgrade},
        {"billing_url", m_state.billingUrl ? Json(toStd(*m_state.billingUrl)) : Json(nullptr)},
    });
}

// Shared by goLive(), which nests the result under "publish", and publish(), which spreads it over
// the top level of its answer.
Json ApiRoutes::publishAnswer(const Stream &stream) const
{
    return m_state.publishJson(stream);
}

// Puts a stream on air, on the event named by event_id, else on the one already open, else on a
// new one. The plan is checked before the input, so without broadcasting rights the answer is 403
// whatever was sent.
Response ApiRoutes::goLive(const Request &request, Params &p)
{
    Stream &stream = *p.stream;
    if (!m_state.canBroadcast)
        return Response::message(403, "Live broadcasting is not included in your plan.");

    const Json input = request.jsonBody();
    Validator v;
    Event *event = nullptr;
    // Leaving event_id out and sending null mean the same. A given id has to belong to this stream
    // and still be open; a wrong one is refused and never replaced by another event.
    if (const auto it = input.find("event_id"); it != input.end() && !it->is_null()) {
        const auto id = tolerantInt(*it);
        if (!id)
            v.fail("event_id", "The event id field must be an integer.");
        else if (!(event = stream.event(int(*id))))
            v.fail("event_id", "The selected event id is invalid.");
        else if (!event->isOpen())
            v.fail("event_id", "That event has ended. Go live without it to start a new event.");
    }
    if (v.failed())
        return v.response();

    // One open event per stream: going live again resumes it.
    if (!event)
        event = stream.openEvent();
    const QString now = nowIso();
    if (!event) {
        Event fresh;
        fresh.id = m_state.nextEventId();
        fresh.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        fresh.title = stream.title + QStringLiteral(" — ") + QDate::currentDate().toString(QStringLiteral("d MMM yyyy"));
        fresh.status = QStringLiteral("live");
        stream.events.append(fresh);
        // Points at the copy inside the list, not at the local one, so that the changes below are
        // kept. It is taken after append(), which may move the list's elements.
        event = &stream.events.last();
    }
    event->status = QStringLiteral("live");
    // Set only the first time, so an event that is resumed keeps its original start.
    if (!event->startedAt)
        event->startedAt = now;
    stream.status = QStringLiteral("live");

    return Response::json(200, Json{
        {"message", "You are live."},
        {"stream", m_state.streamJson(stream)},
        {"event", m_state.eventJson(stream, *event)},
        {"publish", publishAnswer(stream)},
    });
}

Response ApiRoutes::publish(const Request &, Params &p)
{
    Stream &stream = *p.stream;
    Json answer = Json{
        {"stream", m_state.streamJson(stream)},
        {"event", stream.openEvent() ? m_state.eventJson(stream, *stream.openEvent()) : Json(nullptr)},
    };
    // The value needs a name of its own: items() only refers to it, and a temporary could be gone
    // before the loop has finished. Keys copied here would replace "stream" or "event" if they had
    // the same name.
    const Json addresses = publishAnswer(stream);
    for (const auto &[key, value] : addresses.items())
        answer[key] = value;
    return Response::json(200, answer);
}

// Takes the stream offline but marks its event "paused" without an end time, whereas end() closes
// the event for good.
Response ApiRoutes::pause(const Request &, Params &p)
{
    Stream &stream = *p.stream;
    Event *event = stream.openEvent();
    if (!event)
        return Response::message(422, "There is no live event to pause.");
    event->status = QStringLiteral("paused");
    stream.status = QStringLiteral("offline");
    return Response::json(200, Json{
        {"message", "Paused. The event stays open."},
        {"event", m_state.eventJson(stream, *event)},
        {"stream", m_state.streamJson(stream)},
    });
}

Response ApiRoutes::end(const Request &, Params &p)
{
    Stream &stream = *p.stream;
    Event *event = stream.openEvent();
    if (!event)
        return Response::message(422, "There is no open event to end.");
    event->status = QStringLiteral("ended");
    // The end time is stamped only here, together with the status; pausing leaves it alone.
    event->endedAt = nowIso();
    stream.status = QStringLiteral("offline");
    return Response::json(200, Json{
        {"message", "Event ended."},
        {"event", m_state.eventJson(stream, *event)},
        {"stream", m_state.streamJson(stream)},
    });
}

Response ApiRoutes::library(const Request &, Params &p)
{
    Json assets = Json::array();
    for (const LibraryAsset &asset : std::as_const(p.stream->library))
        assets.push_back(m_state.assetJson(asset));
    return Response::json(200, Json{{"assets", assets}});
}

// Writes the data below the data folder and registers it with the media server. For kind
// "library", id 7 and "my song.mp3", the file is uploads/library/7-my_song.mp3 and the result is
// /media/library/7-my_song.mp3. Returns nothing if the file cannot be opened or is not taken in
// full, and then nothing is registered.
std::optional<QString> ApiRoutes::storeUpload(const QString &kind, int id, const QString &fileName, const QByteArray &data)
{
    // The id in front keeps two uploads of the same name apart, so it has to be unique within its
    // kind.
    const QString name = QStringLiteral("%1-%2").arg(id).arg(safeFileName(fileName));
    const QString folder = m_state.dataDir() + QStringLiteral("/uploads/") + kind;
    QDir().mkpath(folder);
    QFile file(folder + u'/' + name);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
        return std::nullopt;
    const QString mediaPath = QStringLiteral("/media/%1/%2").arg(kind, name);
    // The type is worked out from the name the client sent, not from the cleaned one on disk.
    m_state.media().putFile(mediaPath, file.fileName(), mimeTypeFor(fileName, {}));
    return mediaPath;
}

Response ApiRoutes::libraryUpload(const Request &request, Params &p)
{
    const auto form = parseMultipart(request.header("content-type"), request.body);
    Validator v;
    const MultipartPart *audio = requireFile(form, "audio", audioTypes, "audio/", v);
    const QString title = fieldText(form, "title");
    // Checked even when the file was already refused, so that both problems reach the client at
    // once.
    if (title.size() > 200)
        v.fail("title", "The title field must not be greater than 200 characters.");
    if (v.failed())
        return v.response();

    LibraryAsset asset;
    asset.id = m_state.nextAssetId();
    asset.originalFilename = *audio->filename;
    // Without a title, the file name up to its last dot is used: "Psalm.23.mp3" becomes
    // "Psalm.23". A name such as ".mp3" leaves nothing, hence the second fallback.
    asset.title = title.isEmpty() ? QFileInfo(asset.originalFilename).completeBaseName() : title;
    if (asset.title.isEmpty())
        asset.title = QStringLiteral("Untitled");
    asset.mimeType = mimeTypeFor(asset.originalFilename, audio->contentType);
    asset.sizeBytes = audio->data.size();
    asset.durationSeconds = wavDurationSeconds(audio->data);
    asset.createdAt = nowIso();
    // The asset joins the list only after its file is stored, so a failed write leaves no entry
    // without a file. The id is used up all the same, which leaves a gap in the numbering.
    const auto path = storeUpload(QStringLiteral("library"), asset.id, asset.originalFilename, audio->data);
    if (!path)
        return Response::message(500, "The file could not be stored.");
    asset.mediaPath = *path;
    p.stream->library.append(asset);
    return Response::json(201, Json{{"asset", m_state.assetJson(asset)}});
}

Response ApiRoutes::gallery(const Request &request, Params &p)
{
    std::optional<qint64> eventId;
    // A parameter that is present but blank is an error, not a missing filter, since it does not
    // parse as a number.
    if (request.query.hasQueryItem(QStringLiteral("event_id"))) {
        eventId = tolerantInt(request.query.queryItemValue(QStringLiteral("event_id")));
        if (!eventId) {
            Validator v;
            v.fail("event_id", "The event id field must be an integer.");
            return v.response();
        }
    }
    // Newest first; an event's gallery also shows what belongs to the whole stream.
    Json images = Json::array();
    // Uploads are appended, so walking backwards gives the newest first. With event_id=4, items of
    // event 4 and items without an event are listed, and those of event 5 are left out.
    for (auto it = p.stream->gallery.crbegin(); it != p.stream->gallery.crend(); ++it) {
        if (eventId && it->eventId && *it->eventId != *eventId)
            continue;
        images.push_back(m_state.galleryJson(*it));
    }
    return Response::json(200, Json{{"images", images}});
}

Response ApiRoutes::galleryUpload(const Request &request, Params &p)
{
    const auto form = parseMultipart(request.header("content-type"), request.body);
    Validator v;
    // An image takes precedence if both are sent. Text fields count as well as files, so that a
    // field sent in the wrong form still reaches requireFile() and gets its precise message.
    const bool isVideo = form && !form->file("image") && !form->field("image") && (form->file("video") || form->field("video"));
    const MultipartPart *file = nullptr;
    if (!form || (!form->file("image") && !form->field("image") && !form->file("video") && !form->field("video")))
        v.fail("image", "The image field is required when video is not present.");
    else if (isVideo)
        file = requireFile(form, "video", videoTypes, "video/", v);
    else
        file = requireFile(form, "image", imageTypes, "image/", v);

    std::optional<int> eventId;
    const QString eventText = fieldText(form, "event_id");
    // A blank event_id means the item belongs to the whole stream. A given one has to exist on
    // this stream, but it may have ended already.
    if (!eventText.isEmpty()) {
        const auto id = tolerantInt(eventText);
        if (!id)
            v.fail("event_id", "The event id field must be an integer.");
        else if (!p.stream->event(int(*id)))
            v.fail("event_id", "The selected event id is invalid.");
        else
            eventId = int(*id);
    }
    if (v.failed())
        return v.response();

    GalleryItem item;
    item.id = m_state.nextGalleryId();
    item.type = isVideo ? QStringLiteral("video") : QStringLiteral("image");
    item.eventId = eventId;
    item.createdAt = nowIso();
    const QString caption = fieldText(form, "caption");
    if (!caption.isEmpty())
        item.caption = caption;
    const auto path = storeUpload(QStringLiteral("gallery"), item.id, *file->filename, file->data);
    if (!path)
        return Response::message(500, "The file could not be stored.");
    item.mediaPath = *path;
    p.stream->gallery.append(item);
    // Photos come back as "image", reels as the more general "item".
    return Response::json(201, Json{{isVideo ? "item" : "image", m_state.galleryJson(item)}});
}

Response ApiRoutes::backgroundUpload(const Request &request, Params &p)
{
    const auto form = parseMultipart(request.header("content-type"), request.body);
    Validator v;
    const MultipartPart *image = requireFile(form, "image", imageTypes, "image/", v);
    if (v.failed())
        return v.response();
    // The id is drawn only after the image has passed. A stream holds a single background, so the
    // path is replaced here and not added to a list.
    const auto path = storeUpload(QStringLiteral("backgrounds"), m_state.nextBackgroundId(), *image->filename, image->data);
    if (!path)
        return Response::message(500, "The file could not be stored.");
    p.stream->backgroundPath = *path;
    return Response::json(200, Json{
        {"message", "Listen page background updated."},
        {"background_url", toStd(m_state.url(*path))},
    });
}

Response ApiRoutes::galleryDelete(const Request &, Params &p)
{
    auto &items = p.stream->gallery;
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (items[i].id != p.id)
            continue;
        // The media paths are read from the item, so they have to be withdrawn before removeAt()
        // destroys it. Only this stream's gallery is searched, so an id from another stream gives
        // 404.
        m_state.media().remove(items[i].mediaPath);
        if (items[i].posterPath)
            m_state.media().remove(*items[i].posterPath);
        items.removeAt(i);
        return Response::message(200, "Gallery item deleted.");
    }
    return Response::message(404, "Gallery item not found.");
}

Response ApiRoutes::scriptureShow(const Request &, Params &p)
{
    Json answer = Json{{"scripture", m_state.scriptureJson(*p.stream)}};
    // The key is left out, not sent empty, when nothing is on the board.
    if (!p.stream->liveBoard.isEmpty())
        answer["live_board"] = toStd(p.stream->liveBoard);
    return Response::json(200, answer);
}

Response ApiRoutes::scriptureStore(const Request &request, Params &p)
{
    const Json input = request.jsonBody();
    Validator v;
    const auto ref = inputText(input, "ref");
    RefParse parsed;
    if (input.contains("ref") && !input["ref"].is_string() && !input["ref"].is_null())
        v.fail("ref", "The ref field must be a string.");
    else if (!ref)
        v.fail("ref", "The ref field is required.");
    else if (ref->size() > 120)
        v.fail("ref", "The ref field must not be greater than 120 characters.");
    else if (!(parsed = parseReference(fromStd(*ref))).ref)
        v.fail("ref", parsed.error);
    if (v.failed())
        return v.response();

    Stream &stream = *p.stream;
    // Stores the formatted reference, not the client's spelling, along with the passage text, and
    // takes over the board. A cued song stays cued behind it, so songStep() can bring it back.
    stream.scripture = ScriptureCue{formatReference(*parsed.ref), passageText(*parsed.ref), nowIso()};
    stream.liveBoard = QStringLiteral("scripture");
    return Response::json(200, Json{{"scripture", m_state.scriptureJson(stream)}, {"live_board", "scripture"}});
}

Response ApiRoutes::scriptureClear(const Request &, Params &p)
{
    p.stream->scripture.reset();
    // The board is emptied only if it was showing scripture; a song that has taken over since
    // stays visible.
    if (p.stream->liveBoard == "scripture")
        p.stream->liveBoard.clear();
    return Response::message(200, "Scripture cleared from the listen page.");
}

Response ApiRoutes::scriptureSuggest(const Request &request, Params &)
{
    // Full decoding is asked for so that the search sees plain text: "john%203%3A16" becomes "john
    // 3:16".
    const QString q = request.query.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded).trimmed();
    Json suggestions = Json::array();
    for (const auto &s : suggestPassages(q))
        suggestions.push_back(Json{{"ref", toStd(s.ref)}, {"preview", toStd(s.preview)}});
    return Response::json(200, Json{{"suggestions", suggestions}});
}

Response ApiRoutes::songsIndex(const Request &, Params &p)
{
    Json songs = Json::array();
    for (const Song &song : std::as_const(p.stream->songs))
        songs.push_back(m_state.songJson(song));
    Json answer = Json{{"songs", songs}, {"cue", m_state.songCueJson(*p.stream)}};
    if (!p.stream->liveBoard.isEmpty())
        answer["live_board"] = toStd(p.stream->liveBoard);
    return Response::json(200, answer);
}

Response ApiRoutes::songStore(const Request &request, Params &p)
{
    Validator v;
    const auto input = readSongInput(request.jsonBody(), v);
    if (!input)
        return v.response();
    Song song;
    // Drawn after validation, so refused songs do not use up ids.
    song.id = m_state.nextSongId();
    song.title = input->title;
    song.body = input->body;
    song.slides = input->slides;
    song.createdAt = song.updatedAt = nowIso();
    p.stream->songs.append(song);
    return Response::json(201, Json{{"song", m_state.songJson(song)}});
}

Response ApiRoutes::songUpdate(const Request &request, Params &p)
{
    // Looked up before the input is read, so an unknown song gives 404 even when the body is
    // faulty too.
    Song *song = p.stream->song(p.id);
    if (!song)
        return Response::message(404, "Song not found.");
    Validator v;
    const auto input = readSongInput(request.jsonBody(), v);
    if (!input)
        return v.response();
    song->title = input->title;
    song->body = input->body;
    song->slides = input->slides;
    song->updatedAt = nowIso();
    auto &cue = p.stream->songCue;
    if (cue && cue->songId == song->id)
        cue->slideIndex = qBound(0, cue->slideIndex, int(song->slides.size()) - 1);
    return Response::json(200, Json{{"song", m_state.songJson(*song)}});
}

Response ApiRoutes::songDelete(const Request &, Params &p)
{
    Stream &stream = *p.stream;
    for (qsizetype i = 0; i < stream.songs.size(); ++i) {
        if (stream.songs[i].id != p.id)
            continue;
        stream.songs.removeAt(i);
        // A cue to the deleted song must not survive it, and the board goes with it if it showed
        // the song. The comparison uses p.id because the list element is already gone.
        if (stream.songCue && stream.songCue->songId == p.id) {
            stream.songCue.reset();
            if (stream.liveBoard == "song")
                stream.liveBoard.clear();
        }
        return Response::message(200, "Song deleted.");
    }
    return Response::message(404, "Song not found.");
}

// Puts one slide of a song on the listen page. The index counts from 0 and may be sent as a number
// or as text.
Response ApiRoutes::songCue(const Request &request, Params &p)
{
    Stream &stream = *p.stream;
    Song *song = stream.song(p.id);
    if (!song)
        return Response::message(404, "Song not found.");
    const Json input = request.jsonBody();
    Validator v;
    std::optional<qint64> index;
    const auto it = input.find("slide_index");
    if (it == input.end() || it->is_null())
        v.fail("slide_index", "The slide index field is required.");
    else if (!(index = tolerantInt(*it)))
        v.fail("slide_index", "The slide index field must be an integer.");
    else if (song->slides.isEmpty())
        v.fail("slide_index", "This song has no slides.");
    else if (*index < 0 || *index >= song->slides.size())
        v.fail("slide_index", "The slide index field must be between 0 and "
                                  + std::to_string(song->slides.size() - 1) + ".");
    if (v.failed())
        return v.response();

    // The cast to int loses nothing, as the index has been checked against the number of slides.
    stream.songCue = SongCue{song->id, int(*index), nowIso()};
    stream.liveBoard = QStringLiteral("song");
    return Response::json(200, Json{{"song", m_state.songCueJson(stream)}, {"live_board", "song"}});
}

Response ApiRoutes::songClear(const Request &, Params &p)
{
    // The cue goes in any case, so previous and next answer 422 afterwards; the board is emptied
    // only if it was showing the song.
    p.stream->songCue.reset();
    if (p.stream->liveBoard == "song")
        p.stream->liveBoard.clear();
    return Response::message(200, "Song cleared from the listen page.");
}

// Moves the cue by delta for songPrevious() and songNext(). It needs a cue but not a visible song:
// if scripture has the board, a step puts the song back on it.
Response ApiRoutes::songStep(Stream &stream, int delta)
{
    const Song *song = stream.songCue ? stream.song(stream.songCue->songId) : nullptr;
    // An empty slide list is turned away here because the upper bound below would be -1, under the
    // lower one.
    if (!song || song->slides.isEmpty())
        return Response::message(422, "No song is on the listen page.");
    // Stepping past either end stays on the first or last slide.
    stream.songCue->slideIndex = qBound(0, stream.songCue->slideIndex + delta, int(song->slides.size()) - 1);
    stream.songCue->updatedAt = nowIso();
    stream.liveBoard = QStringLiteral("song");
    return Response::json(200, Json{{"song", m_state.songCueJson(stream)}, {"live_board", "song"}});
}

Response ApiRoutes::songPrevious(const Request &, Params &p)
{
    return songStep(*p.stream, -1);
}

Response ApiRoutes::songNext(const Request &, Params &p)
{
    return songStep(*p.stream, +1);
}

// Serves /c/slug, /listen/uuid and /e/uuid without a token. No value means the path is not one of
// these pages; a 404 response means that it is, but leads to no stream.
std::optional<Response> ApiRoutes::publicPage(const Request &request)
{
    if (request.method != "GET")
        return std::nullopt;
    const QStringList segments = request.path.split(u'/', Qt::SkipEmptyParts);
    if (segments.size() != 2)
        return std::nullopt;

    const Stream *stream = nullptr;
    QString heading;
    // The slug is part of the condition, so a wrong one falls through to the last branch and
    // yields no value instead of the 404 page.
    if (segments[0] == "c" && segments[1] == m_state.organization.slug) {
        heading = m_state.organization.name;
        stream = m_state.streams.isEmpty() ? nullptr : &m_state.streams.first();
    } else if (segments[0] == "listen") {
        stream = m_state.stream(segments[1]);
        heading = stream ? stream->title : QString();
    } else if (segments[0] == "e") {
        // The address names an event, so every stream is searched for it, and the page takes its
        // heading from the event while status and board come from the stream that owns it.
        for (Stream &s : m_state.streams) {
            for (const Event &e : std::as_const(s.events)) {
                if (e.uuid == segments[1]) {
                    stream = &s;
                    heading = e.title;
                }
            }
        }
    } else {
        return std::nullopt;
    }
    if (!stream)
        return Response::bytes(404, "<!doctype html><title>Not found</title><h1>Not found</h1>", "text/html; charset=utf-8");

    QString board;
    // The board name alone is not enough: the scripture has to be there as well, otherwise the
    // page is shown without a board.
    if (stream->liveBoard == "scripture" && stream->scripture) {
        board = QStringLiteral("<h2>%1</h2><p>%2</p>").arg(htmlEscape(stream->scripture->ref), htmlEscape(stream->scripture->text));
    } else if (stream->liveBoard == "song") {
        const Json cue = m_state.songCueJson(*stream);
        if (!cue.is_null()) {
            // pre-line keeps the line breaks of the slide, which HTML would otherwise fold into
            // spaces.
            board = QStringLiteral("<h2>%1</h2><p style=\"white-space:pre-line\">%2</p>")
                        .arg(htmlEscape(fromStd(cue["title"].get<std::string>())),
                             htmlEscape(fromStd(cue["text"].get<std::string>())));
        }
    }
    // All three texts go into one arg() call, so a "%1" inside a heading or verse is not taken for
    // a placeholder. The board is inserted as it is, because its parts were escaped when it was
    // built and its tags have to remain.
    const QString html = QStringLiteral(
        "<!doctype html><html><head><meta charset=\"utf-8\"><title>%1</title></head>"
        "<body><h1>%1</h1><p>Status: %2</p>%3</body></html>")
                             .arg(htmlEscape(heading), htmlEscape(stream->status), board);
    return Response::bytes(200, html.toUtf8(), "text/html; charset=utf-8");
}

} // namespace korvel::dev
