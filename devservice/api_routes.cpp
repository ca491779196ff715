// The route table, sign-in, going live and the public pages.

#include "api_routes.h"

#include <QDate>
#include <QRegularExpression>
#include <QUuid>

namespace korvel::dev {

namespace {

// Asks only for one "@" with something on both sides and no white space: "a@b" passes, "a@" and
// "a@b@c" do not.
bool looksLikeEmail(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^[^@\\s]+@[^@\\s]+$"));
    return pattern.match(text).hasMatch();
}

QString htmlEscape(const QString &text)
{
    return text.toHtmlEscaped();
}

} // namespace

ApiRoutes::ApiRoutes(ServiceState &state)
    : m_state(state)
{
    // Splits each pattern once at start-up, so that handle() can compare it with a request segment
    // by segment. Slashes at either end of a pattern would make no difference, since empty parts
    // are dropped.
    const auto route = [this](const char *method, const char *pattern, bool auth, Handler handler) {
        m_routes.append({method, QString::fromLatin1(pattern).split(u'/', Qt::SkipEmptyParts), auth, handler});
    };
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
    // "cue" cannot be taken for an {id}, because {id} accepts only integers. The cue routes
    // therefore do not depend on standing before the {id} routes.
    route("DELETE", "streams/{uuid}/songs/cue", true, &ApiRoutes::songClear);
    route("POST", "streams/{uuid}/songs/cue/previous", true, &ApiRoutes::songPrevious);
    route("POST", "streams/{uuid}/songs/cue/next", true, &ApiRoutes::songNext);
    route("PUT", "streams/{uuid}/songs/{id}", true, &ApiRoutes::songUpdate);
    route("DELETE", "streams/{uuid}/songs/{id}", true, &ApiRoutes::songDelete);
    route("POST", "streams/{uuid}/songs/{id}/cue", true, &ApiRoutes::songCue);
}

// Goes through the table in order and runs the first route whose segments and method both match. A
// path that matches under other methods only gets a 405 listing them; a path that matches nowhere
// gets a 404. For example, DELETE on "/me" answers 405 with "Allow: GET". Both answers are given
// without looking at the token.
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
                id = segments[i].toInt(&ok);
                // A segment that is not a number, or is negative, makes the route not match at
                // all, so "songs/abc" ends as an unknown path instead of reaching a handler with
                // id 0.
                matches = ok && id >= 0;
            } else {
                matches = want == segments[i];
            }
        }
        if (!matches)
            continue;
        // The search goes on after a method mismatch, because a later entry may hold the same path
        // with the right method, as GET and POST on the library do.
        if (route.method != request.method) {
            allowed.append(QString::fromLatin1(route.method));
            continue;
        }

        // Sign-in comes before looking anything up, so unknown streams do not leak.
        if (route.authenticated && !m_state.tokenValid(request.bearerToken()))
            return Response::message(401, "Unauthenticated.");
        Params params;
        params.id = id;
        // Empty segments were dropped while splitting, so uuid is filled exactly when the pattern
        // has "{uuid}". Handlers of those routes can therefore use p.stream without a null test;
        // on the other routes it stays null.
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

// Checks the shape of both fields first, so one answer can name problems in each, and compares
// them with the account only when both are present. The email is compared without regard to case,
// the password exactly.
Response ApiRoutes::login(const Request &request, Params &)
{
    const Json input = request.jsonBody();
    Validator v;
    const auto email = v.requiredText(input, "email");
    if (email && !looksLikeEmail(fromStd(*email)))
        v.fail("email", "The email field must be a valid email address.");

    // Passwords are taken exactly as typed.
    const auto password = input.find("password");
    // The type is tested before get<std::string>(), which throws on a value that is not a string.
    // Null counts as missing, not as the wrong type.
    if (password != input.end() && !password->is_string() && !password->is_null())
        v.fail("password", "The password field must be a string.");
    else if (password == input.end() || password->is_null() || password->get<std::string>().empty())
        v.fail("password", "The password field is required.");
    if (v.failed())
        return v.response();

    if (fromStd(*email).compare(m_state.account.email, Qt::CaseInsensitive) != 0
        || fromStd(password->get<std::string>()) != m_state.account.password) {
        // A wrong email and a wrong password give the same text under the same field, so the
        // answer does not tell which of them was wrong.
        const char *text = "These credentials do not match our records.";
        return Response::json(422, Json{{"message", text}, {"errors", {{"email", {text}}}}});
    }
    return Response::json(200, Json{
        {"token", toStd(m_state.issueToken())},
        {"token_type", "Bearer"},
        {"user", m_state.userJson()},
    });
}

// Revokes only the token this request came with. The route requires sign-in, so that token was
// valid when handle() checked it.
Response ApiRoutes::logout(const Request &request, Params &)
{
    m_state.revokeToken(request.bearerToken());
    return Response::message(200, "Logged out.");
}

Response ApiRoutes::me(const Request &, Params &)
{
    return Response::json(200, Json{{"user", m_state.userJson()}});
}

Response ApiRoutes::creatorHome(const Request &, Params &)
{
    // The first stream in the list is the default one, here and on the channel page. With no
    // streams it is null, and the answer then holds null for "stream".
    Stream *defaultStream = m_state.streams.isEmpty() ? nullptr : &m_state.streams.first();
    // The event a broadcaster would be sent back to: the default stream's, else the newest elsewhere.
    Json openEvent = nullptr;
    if (defaultStream && defaultStream->openEvent()) {
        openEvent = m_state.eventJson(*defaultStream, *defaultStream->openEvent());
    } else {
        const Event *newest = nullptr;
        const Stream *owner = nullptr;
        for (Stream &stream : m_state.streams) {
            // Newest means the highest event id, not the latest start time: with open events 7 and
            // 9 on two streams, 9 is chosen. The owner is kept beside it because eventJson needs
            // the stream as well.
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

// Picks the event in three steps: the one named by event_id, else the stream's open one, else a
// newly made one. It then marks both event and stream live. A named event must exist on this
// stream and still be open, so an ended event cannot be reopened this way.
Response ApiRoutes::goLive(const Request &request, Params &p)
{
    Stream &stream = *p.stream;
    if (!m_state.canBroadcast)
        return Response::message(403, "Live broadcasting is not included in your plan.");

    const Json input = request.jsonBody();
    Validator v;
    Event *event = nullptr;
    // A null event_id is treated like an absent one, and the stream's open event is then looked
    // for below.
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
        // The pointer is taken from the list after appending. fresh is only a local copy, and
        // later changes to it would not reach the stream.
        event = &stream.events.last();
    }
    event->status = QStringLiteral("live");
    // Set only once, so resuming a paused event keeps its first start time.
    if (!event->startedAt)
        event->startedAt = now;
    stream.status = QStringLiteral("live");

    return Response::json(200, Json{
        {"message", "You are live."},
        {"stream", m_state.streamJson(stream)},
        {"event", m_state.eventJson(stream, *event)},
        {"publish", m_state.publishJson(stream)},
    });
}

// Changes nothing, unlike goLive, and can be read when no event is open; "event" is then null. The
// publish addresses stand at the top level of this answer, whereas goLive nests them under
// "publish".
Response ApiRoutes::publish(const Request &, Params &p)
{
    Stream &stream = *p.stream;
    Json answer = Json{
        {"stream", m_state.streamJson(stream)},
        {"event", stream.openEvent() ? m_state.eventJson(stream, *stream.openEvent()) : Json(nullptr)},
    };
    // Kept in a named variable because items() only refers to the object it walks; called on a
    // temporary, it could outlive the data.
    const Json addresses = m_state.publishJson(stream);
    for (const auto &[key, value] : addresses.items())
        answer[key] = value;
    return Response::json(200, answer);
}

// Event and stream part ways here: the event becomes "paused" and gets no end time, while the
// stream goes "offline" just as it does in end(). Only the event's status tells the two cases
// apart.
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
    // The pointer is kept, not looked up again, because the answer below describes this event
    // after its status has become "ended".
    Event *event = stream.openEvent();
    if (!event)
        return Response::message(422, "There is no open event to end.");
    event->status = QStringLiteral("ended");
    event->endedAt = nowIso();
    stream.status = QStringLiteral("offline");
    return Response::json(200, Json{
        {"message", "Event ended."},
        {"event", m_state.eventJson(stream, *event)},
        {"stream", m_state.streamJson(stream)},
    });
}

// No value means the path is not a page at all, and the caller goes on to its own 404. Once the
// path has a page's form but no stream is found, the answer is an HTML 404 instead. A "c" path
// with the wrong slug falls in the first group, while the right slug with no streams falls in the
// second.
std::optional<Response> ApiRoutes::publicPage(const Request &request)
{
    if (request.method != "GET")
        return std::nullopt;
    const QStringList segments = request.path.split(u'/', Qt::SkipEmptyParts);
    if (segments.size() != 2)
        return std::nullopt;

    const Stream *stream = nullptr;
    QString heading;
    if (segments[0] == "c" && segments[1] == m_state.organization.slug) {
        heading = m_state.organization.name;
        stream = m_state.streams.isEmpty() ? nullptr : &m_state.streams.first();
    } else if (segments[0] == "listen") {
        stream = m_state.stream(segments[1]);
        heading = stream ? stream->title : QString();
    } else if (segments[0] == "e") {
        // An event page has only the event's uuid to go by, so every stream is searched. The
        // heading is then the event's title, while status and board come from the stream that
        // holds it.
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

    // Stays empty when no board is selected, when the scripture board has no scripture, or when no
    // song is cued; the page then shows only heading and status.
    QString board;
    if (stream->liveBoard == "scripture" && stream->scripture) {
        board = QStringLiteral("<h2>%1</h2><p>%2</p>").arg(htmlEscape(stream->scripture->ref), htmlEscape(stream->scripture->text));
    } else if (stream->liveBoard == "song") {
        const Json cue = m_state.songCueJson(*stream);
        if (!cue.is_null()) {
            board = QStringLiteral("<h2>%1</h2><p style=\"white-space:pre-line\">%2</p>")
                        .arg(htmlEscape(fromStd(cue["title"].get<std::string>())),
                             htmlEscape(fromStd(cue["text"].get<std::string>())));
        }
    }
    // Heading and status are escaped here, but the board is inserted as it is, since it is already
    // markup whose texts were escaped above. Passing all three to one arg() call fills them in a
    // single pass, so a title containing "%2" is not expanded again.
    const QString html = QStringLiteral(
        "<!doctype html><html><head><meta charset=\"utf-8\"><title>%1</title></head>"
        "<body><h1>%1</h1><p>Status: %2</p>%3</body></html>")
                             .arg(htmlEscape(heading), htmlEscape(stream->status), board);
    return Response::bytes(200, html.toUtf8(), "text/html; charset=utf-8");
}

} // namespace korvel::dev
