/*
 * Runs an HTTP server for tests that can record requests and make chosen ones fail on purpose.
 * Each request is copied into a plain Request; paths under /__dev/ steer the server itself, and
 * others are logged, matched against the configured faults and passed on. Dispatch offers a
 * request to the WHIP route first, then to the API, the media files and the public pages. Answers
 * travel through a Reply callback, which faults wrap to alter, delay or drop them. attach() must
 * be called before requests arrive, because dispatch uses the objects it creates.
 */
#include "dev_server.h"

#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QPointer>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>

namespace korvel::dev {

namespace {

// 65536 bytes; a body of exactly this size is still logged whole.
constexpr qsizetype kRecordedBodyLimit = 64 * 1024;

// The upper-case names matter: routes, control paths and faults compare against them exactly. A
// method Qt does not list becomes "UNKNOWN", which fits no route but is still caught by a fault
// set for "*".
QByteArray methodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get: return "GET";
    case QHttpServerRequest::Method::Put: return "PUT";
    case QHttpServerRequest::Method::Delete: return "DELETE";
    case QHttpServerRequest::Method::Post: return "POST";
    case QHttpServerRequest::Method::Head: return "HEAD";
    case QHttpServerRequest::Method::Options: return "OPTIONS";
    case QHttpServerRequest::Method::Patch: return "PATCH";
    case QHttpServerRequest::Method::Connect: return "CONNECT";
    case QHttpServerRequest::Method::Trace: return "TRACE";
    default: return "UNKNOWN";
    }
}

// Copies everything needed, because a delayed fault uses the request after the handler has
// returned, when Qt's own object may be gone.
Request toRequest(const QHttpServerRequest &source)
{
    Request r;
    r.method = methodName(source.method());
    const QUrl url = source.url();
    r.path = url.path();
    r.rawQuery = url.query(QUrl::FullyEncoded).toUtf8();
    // Form-style "+" stands for a space; a literal plus arrives as %2B.
    r.query = QUrlQuery(QString::fromUtf8(r.rawQuery).replace(u'+', QStringLiteral("%20")));
    // Names are lowered once here, so lookups such as "content-type" and the merging in record()
    // need not care about case.
    for (const auto &[name, value] : source.headers())
        r.headers.append({name.toLower(), value});
    r.body = source.body();
    return r;
}

// Pass withLength = false when the response already carries its own Content-Length, as the
// cut-body fault does; otherwise the header would go out twice.
void send(QHttpServerResponder &responder, const Request &request, const Response &response, bool withLength = true)
{
    responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(response.status));
    if (!response.contentType.isEmpty())
        responder.writeHeader("Content-Type", response.contentType);
    for (const auto &[name, value] : response.headers)
        responder.writeHeader(name, value);
    // For HEAD this is still the size of the full body, although the body itself is left out
    // below.
    if (withLength)
        responder.writeHeader("Content-Length", QByteArray::number(response.body.size()));
    responder.writeBody(request.method == "HEAD" ? QByteArray() : response.body);
}

Response controlError(const std::string &field, const std::string &text)
{
    Validator v;
    v.fail(field, text);
    return v.response();
}

} // namespace

DevServer::DevServer(MediaStore &media, QObject *parent)
    : QAbstractHttpServer(parent)
    , m_media(media)
{
}

DevServer::~DevServer() = default;

// The state is borrowed, not owned, and both route objects keep a reference to it, so it has to
// outlive them.
void DevServer::attach(ServiceState *state)
{
    m_state = state;
    m_api = std::make_unique<ApiRoutes>(*state);
    m_whip = std::make_unique<WhipRoute>(*state);
}

// Returns true on each path, since every request is either answered here or will be answered
// later. Control paths are handled before logging and fault matching, so they do not appear in the
// request log and no fault can block them.
bool DevServer::handleRequest(const QHttpServerRequest &source, QTcpSocket *socket)
{
    const Request request = toRequest(source);
    // QHttpServerResponder can be moved but not copied, while the reply callbacks are copied into
    // one another and into a timer; sharing it lets them all use the same one.
    auto responder = std::make_shared<QHttpServerResponder>(makeResponder(source, socket));
    if (auto answer = control(request)) {
        send(*responder, request, *answer);
        return true;
    }

    record(request);
    // Becomes null once the socket is destroyed, which lets a late answer be discarded instead of
    // being written to a connection that is gone.
    const QPointer<QTcpSocket> connection(socket);
    Reply reply = [request, responder, connection](const Response &answer) {
        if (connection)
            send(*responder, request, answer);
    };
    const std::optional<Fault> fault = faultFor(request);
    if (!fault) {
        dispatch(request, reply);
        return true;
    }

    if (fault->noLocation) {
        // Captures the previous reply by value and calls it, so the wrapper adds a step and the
        // innermost reply still does the sending.
        reply = [reply](Response answer) {
            answer.headers.removeIf([](const auto &header) {
                return header.first.compare("location", Qt::CaseInsensitive) == 0;
            });
            reply(answer);
        };
    }
    if (fault->cutBody) {
        // A transfer broken off midway: the client is promised the whole body.
        reply = [request, responder, connection](Response answer) {
            if (!connection)
                return;
            // The header keeps the full size while only half the body is sent: for 1001 bytes, 500
            // go out under "Content-Length: 1001". Disconnecting afterwards lets the client notice
            // that the rest will not come.
            Response half = answer;
            half.body.truncate(answer.body.size() / 2);
            half.headers.append({"Content-Length", QByteArray::number(answer.body.size())});
            send(*responder, request, half, false);
            connection->disconnectFromHost();
        };
    }
    if (fault->deadPeer) {
        // The answer is real, but the receiver behind it is gone before ICE can succeed.
        reply = [this, reply](const Response &answer) {
            reply(answer);
            for (const auto &header : answer.headers) {
                if (header.first.compare("location", Qt::CaseInsensitive) == 0)
                    m_whip->abandon(QString::fromUtf8(header.second));
            }
        };
    }
    // Captures the fault by value, so deleting or replacing it during the delay does not affect a
    // request already held. drop takes priority over status: the connection is cut and the service
    // never sees the request.
    const auto finish = [this, request, fault = *fault, reply, connection]() {
        if (fault.drop) {
            if (connection)
                connection->abort();
            return;
        }
        // A held request is still carried out when its client has given up, as
        // on a real server; only the answer is lost.
        if (fault.status > 0)
            reply(Response::bytes(fault.status, fault.body, fault.contentType));
        else
            dispatch(request, reply);
    };
    // Naming this object as the timer's context cancels the call if the server is destroyed first.
    if (fault->delayMs > 0)
        QTimer::singleShot(fault->delayMs, this, finish);
    else
        finish();
    return true;
}

// Gives the same JSON 404 as dispatchNow does for an unknown path.
void DevServer::missingHandler(const QHttpServerRequest &source, QTcpSocket *socket)
{
    auto responder = makeResponder(source, socket);
    send(responder, toRequest(source), Response::message(404, "Not found."));
}

// No value means the path lies outside /__dev/ and belongs to the service. Anything under that
// prefix is answered here, unknown names included, so a mistyped control path never reaches the
// service.
std::optional<Response> DevServer::control(const Request &request)
{
    if (!request.path.startsWith(QStringLiteral("/__dev/")))
        return std::nullopt;
    // Drops the seven characters of "/__dev/", so "/__dev/faults" leaves "faults".
    const QString what = request.path.mid(7);
    const QByteArray &method = request.method;

    if (what == "requests" && method == "GET")
        return Response::json(200, Json{{"requests", m_requests}});
    if (what == "requests" && method == "DELETE") {
        // The count has to be taken before the log is emptied.
        const auto cleared = m_requests.size();
        m_requests = Json::array();
        return Response::json(200, Json{{"cleared", cleared}});
    }
    if (what == "faults" && method == "GET")
        return Response::json(200, Json{{"faults", faultsJson()}});
    if (what == "faults" && method == "DELETE") {
        m_faults.clear();
        return Response::json(200, Json{{"faults", faultsJson()}});
    }
    if (what == "faults" && method == "POST") {
        const Json input = request.jsonBody();
        Fault fault;
        const auto text = [&](const char *key) -> std::optional<QString> {
            const auto it = input.find(key);
            return it != input.end() && it->is_string() ? std::optional(fromStd(it->get<std::string>())) : std::nullopt;
        };
        // Tells absent from wrong: a missing or null key gives 0, while "500" as a string or 1.5
        // gives no value and so an error below.
        const auto number = [&](const char *key) -> std::optional<int> {
            const auto it = input.find(key);
            if (it == input.end() || it->is_null())
                return 0;
            return it->is_number_integer() ? std::optional(it->get<int>()) : std::nullopt;
        };
        const auto method = text("method");
        const auto path = text("path");
        if (!method || method->isEmpty())
            return controlError("method", "The method field is required.");
        if (!path || !path->startsWith(u'/'))
            return controlError("path", "The path field must be an absolute path such as /api/v1/me.");
        const auto delay = number("delay_ms");
        const auto status = number("status");
        if (!delay || *delay < 0)
            return controlError("delay_ms", "The delay ms field must be a non-negative integer.");
        // 0 is let through because it stands for "no canned answer"; otherwise 100 to 599 is
        // accepted, so 503 passes and 99 does not.
        if (!status || (*status != 0 && (*status < 100 || *status > 599)))
            return controlError("status", "The status field must be between 100 and 599.");
        // "get" is stored as "GET" to match methodName(), and "*" is unchanged by this.
        fault.method = method->toUpper().toLatin1();
        fault.path = *path;
        fault.delayMs = *delay;
        fault.status = *status;
        if (const auto body = input.find("body"); body != input.end() && !body->is_null())
            fault.body = QByteArray::fromStdString(body->is_string() ? body->get<std::string>() : body->dump());
        fault.contentType = text("content_type").value_or(QStringLiteral("application/json")).toLatin1();
        if (const auto drop = input.find("drop"); drop != input.end() && drop->is_boolean())
            fault.drop = drop->get<bool>();
        if (const auto noLocation = input.find("no_location"); noLocation != input.end() && noLocation->is_boolean())
            fault.noLocation = noLocation->get<bool>();
        if (const auto cut = input.find("cut_body"); cut != input.end() && cut->is_boolean())
            fault.cutBody = cut->get<bool>();
        if (const auto dead = input.find("dead_peer"); dead != input.end() && dead->is_boolean())
            fault.deadPeer = dead->get<bool>();

        // One fault is kept for each pair of method and path; posting it again replaces the old
        // one and moves it to the end of the list. "*" and "GET" on the same path are different
        // pairs and can exist together.
        m_faults.removeIf([&](const Fault &f) { return f.method == fault.method && f.path == fault.path; });
        m_faults.append(fault);
        return Response::json(200, Json{{"faults", faultsJson()}});
    }
    if (what == "reset" && method == "POST") {
        // Clears WHIP sessions, service state, faults and the log together, so the next test
        // inherits none of them.
        m_whip->reset();
        m_state->reset();
        m_faults.clear();
        m_requests = Json::array();
        return Response::json(200, Json{{"reset", true}});
    }
    // A file a test serves as a download site would: PUT /__dev/media/models/x.bin is
    // then GET /media/models/x.bin, faults and ranges included.
    if (what.startsWith(QStringLiteral("media/")) && what.size() > 6 && method == "PUT") {
        m_media.putData(u'/' + what, request.body, "application/octet-stream");
        return Response::json(200, Json{{"path", ("/" + what).toStdString()}});
    }
    if (what == "state" && method == "GET")
        return Response::json(200, m_state->stateJson());
    if (what == "whip" && method == "GET")
        return Response::json(200, Json{{"sessions", m_whip->sessionsJson()}});
    return Response::message(404, "Unknown control route.");
}

// When the WHIP route takes the request it is handed the reply and answers by itself, possibly
// later. Only when it declines is the immediate answer from dispatchNow sent, which keeps it to
// one answer per request.
void DevServer::dispatch(const Request &request, const Reply &reply)
{
    if (!m_whip->handle(request, reply))
        reply(dispatchNow(request));
}

Response DevServer::dispatchNow(const Request &request)
{
    static const QString apiRoot = QStringLiteral("/api/v1");
    // The slash in the second test keeps a path such as "/api/v10/me" from counting as this API.
    // What is passed on keeps its leading slash: "/api/v1/me" becomes "/me".
    if (request.path == apiRoot || request.path.startsWith(apiRoot + u'/')) {
        Response answer = m_api->handle(request, request.path.mid(apiRoot.size()));
        // Only reads leave the state alone; anything else may have changed it.
        if (request.method != "GET" && request.method != "HEAD")
            m_state->changed();
        return answer;
    }
    if (request.path.startsWith(QStringLiteral("/media/")))
        return serveMedia(request);
    // Pages come last and return no value for a path they do not know, which leads to the general
    // 404.
    if (auto page = m_api->publicPage(request))
        return *page;
    return Response::message(404, "Not found.");
}

// Serves an entry from memory or, when it names a file, from disk, reading it anew on each
// request. A file that can no longer be opened is reported like an unknown path.
Response DevServer::serveMedia(const Request &request)
{
    if (request.method != "GET" && request.method != "HEAD")
        return Response::message(405, "Media is read-only.");
    const MediaStore::Entry *entry = m_media.find(request.path);
    if (!entry)
        return Response::message(404, "Media not found.");
    QByteArray data = entry->data;
    if (!entry->filePath.isEmpty()) {
        QFile file(entry->filePath);
        if (!file.open(QIODevice::ReadOnly))
            return Response::message(404, "Media not found.");
        data = file.readAll();
    }

    // Players seek with single byte ranges.
    static const QRegularExpression rangePattern(QStringLiteral("^bytes=(\\d*)-(\\d*)$"));
    const auto range = rangePattern.match(QString::fromLatin1(request.header("range").trimmed()));
    if (range.hasMatch() && !(range.captured(1).isEmpty() && range.captured(2).isEmpty())) {
        const qint64 total = data.size();
        qint64 first, last;
        // For 1000 bytes, "bytes=-200" asks for the last 200 and gives 800 to 999. A suffix longer
        // than the content, such as "bytes=-5000", starts at 0.
        if (range.captured(1).isEmpty()) {
            first = qMax<qint64>(0, total - range.captured(2).toLongLong());
            last = total - 1;
        } else {
            first = range.captured(1).toLongLong();
            // An end past the content is pulled back: for 1000 bytes, "bytes=900-5000" gives 900
            // to 999.
            last = range.captured(2).isEmpty() ? total - 1 : qMin(range.captured(2).toLongLong(), total - 1);
        }
        // A start at or past the end cannot be met, as with "bytes=1000-" on 1000 bytes or any
        // range on empty content. The answer then carries only the total size.
        if (first >= total || first > last) {
            Response r = Response::bytes(416, {}, {});
            r.addHeader("Content-Range", "bytes */" + QByteArray::number(total));
            return r;
        }
        // Both ends are inclusive, hence the + 1: 800 to 999 is 200 bytes.
        Response r = Response::bytes(206, data.mid(first, last - first + 1), entry->contentType);
        r.addHeader("Accept-Ranges", "bytes");
        r.addHeader("Content-Range", QStringLiteral("bytes %1-%2/%3").arg(first).arg(last).arg(total).toLatin1());
        return r;
    }
    Response r = Response::bytes(200, data, entry->contentType);
    r.addHeader("Accept-Ranges", "bytes");
    return r;
}

void DevServer::record(const Request &request)
{
    Json headers = Json::object();
    for (const auto &[name, value] : request.headers) {
        const std::string key = name.toStdString();
        const std::string text = QString::fromUtf8(value).toStdString();
        // A JSON object holds one value per key, so a repeated header is joined with ", " instead
        // of losing its earlier value.
        if (headers.contains(key))
            headers[key] = headers[key].get<std::string>() + ", " + text;
        else
            headers[key] = text;
    }
    const bool truncated = request.body.size() > kRecordedBodyLimit;
    // Invalid UTF-8 (binary uploads) becomes replacement characters, so the log stays valid JSON.
    Json entry = Json{
        {"method", request.method.toStdString()},
        {"path", toStd(request.path)},
        {"query", request.rawQuery.toStdString()},
        {"headers", headers},
        {"body", QString::fromUtf8(truncated ? request.body.left(kRecordedBodyLimit) : request.body).toStdString()},
        {"body_size", request.body.size()},
    };
    // The flag is present only on shortened entries; "body_size" holds the original size in either
    // case.
    if (truncated)
        entry["body_truncated"] = true;
    m_requests.push_back(std::move(entry));
}

// The first match in list order wins, so with both "*" and "GET" set on a path the one added
// earlier applies. Paths must be equal, query excluded. The fault is copied, not used up, so it
// hits every matching request until it is deleted or replaced.
std::optional<DevServer::Fault> DevServer::faultFor(const Request &request) const
{
    for (const Fault &fault : m_faults) {
        if ((fault.method == "*" || fault.method == request.method) && fault.path == request.path)
            return fault;
    }
    return std::nullopt;
}

// Uses the same keys that POST faults reads, with defaults filled in, so a test can see what was
// really stored.
Json DevServer::faultsJson() const
{
    Json list = Json::array();
    for (const Fault &f : m_faults) {
        list.push_back(Json{
            {"method", f.method.toStdString()},
            {"path", toStd(f.path)},
            {"delay_ms", f.delayMs},
            {"status", f.status},
            {"body", QString::fromUtf8(f.body).toStdString()},
            {"content_type", f.contentType.toStdString()},
            {"drop", f.drop},
            {"no_location", f.noLocation},
            {"cut_body", f.cutBody},
            {"dead_peer", f.deadPeer},
        });
    }
    return list;
}

} // namespace korvel::dev
