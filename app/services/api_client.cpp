/*
 * Talks to a JSON service over HTTP and turns each outcome into either a JSON object or an
 * exception. An ordinary request is built and started in call, waited for under a total time limit
 * in _send, and read in _json. An upload streams a file as a multipart form, is limited only by
 * how long it may stall, and joins the same path at _json. The network manager is shared: each
 * waiting coroutine holds its own reference, so destroying the client can abort the replies while
 * those coroutines still unwind.
 */
#include "services/api_client.h"

#include "core/service_config.h"
#include "models/song_slides.h"
#include "services/api_reading.h"

#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QMimeDatabase>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QStringDecoder>
#include <QTimer>

#include <QCoroSignal>

namespace korvel {

using namespace api_reading;

namespace {

const QString kTimedOut = QStringLiteral("Request timed out. Check your connection and try again.");
const QString kNetworkUnavailable = QStringLiteral("Network unavailable. Check your connection and try again.");
const QString kSecureFailed = QStringLiteral("Secure connection failed. Check your network or VPN.");
// Compared against in _extractMessage: an answer with just this sentence says nothing useful, so
// the field errors are tried instead.
const QString kGenericInvalid = QStringLiteral("The given data was invalid.");

// A string is given without its JSON quotes; any other value appears as its JSON text, so the
// number 42 reads "42".
QString textForm(const Json &value)
{
    return value.is_string() ? toQString(value.get_ref<const std::string &>()) : toQString(value.dump());
}

// The first charset parameter wins, and the result is empty if there is none. From
// "application/json; charset="utf-8"" the second piece is trimmed, the 8 characters of "charset="
// are cut off and the quotes removed, leaving "utf-8".
QByteArray charsetOf(const QByteArray &contentType)
{
    for (const QByteArray &param : contentType.split(';')) {
        const QByteArray p = param.trimmed();
        if (p.toLower().startsWith("charset="))
            return p.mid(8).trimmed().replace('"', "");
    }
    return {};
}

// A finished reply that carries an HTTP status.
HttpResponse answerOf(QNetworkReply &reply)
{
    HttpResponse response;
    // Without a status attribute this would be 0, so both callers check that the attribute is
    // valid first.
    response.status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    response.contentType = reply.header(QNetworkRequest::ContentTypeHeader).toByteArray();
    response.body = reply.readAll();
    return response;
}

// Marks the client's own aborts: Qt reports a transfer timeout as a cancellation too.
constexpr char kAbortedByClient[] = "korvelAbortedByClient";

// Holds a reply until it finishes, aborting it when `limit` has passed. Returns true
// when the limit ran out.
QCoro::Task<bool> waitWithLimit(QPointer<QNetworkReply> reply, std::chrono::milliseconds limit)
{
    // A finished reply will not emit finished again, so waiting for it would never end.
    if (!reply || reply->isFinished())
        co_return false;
    // Lives in the coroutine frame together with the timer, so the lambda's reference stays valid
    // for as long as the timer can fire.
    bool timedOut = false;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, reply.data(), [&timedOut, reply] {
        timedOut = true;
        // Queued, so the timer is not destroyed from inside its own signal.
        QMetaObject::invokeMethod(reply.data(), &QNetworkReply::abort, Qt::QueuedConnection);
    });
    // When the limit passes, the abort itself makes the reply emit finished, which is what resumes
    // the wait below; the flag then tells the two endings apart.
    timer.start(limit);
    co_await qCoro(reply.data(), &QNetworkReply::finished);
    co_return timedOut;
}

} // namespace

// The text is kept twice: as UTF-8 for what() and as a QString for display. statusCode stays empty
// when the failure is not tied to an HTTP answer.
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

// Arrays, strings, numbers and null all count as no map, which lets _json treat such answers like
// an empty one.
std::optional<Json> asJsonMap(const Json &value)
{
    if (value.is_object())
        return value;
    return std::nullopt;
}

// The slides are cut from the same body that is sent beside them, so the two agree. Starting from
// Json::array() makes a body without slides send [] and not null.
Json songWritePayload(const QString &body, const QString &title)
{
    Json slides = Json::array();
    for (const QString &slide : slidesFromBody(body))
        slides.push_back(slide.toStdString());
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
    // Redirects are followed, but not from https to http; _send meets such a refusal as
    // InsecureRedirectError.
    m_http->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

ApiClient::~ApiClient()
{
    // Aborting (not deleting) lets every waiting operation resume and fail cleanly;
    // the manager itself lives on in their frames until they have.
    for (QNetworkReply *reply : m_http->findChildren<QNetworkReply *>()) {
        // Set before the abort, because aborting can emit finished at once and resume
        // _parseMultipart, which reads this mark.
        reply->setProperty(kAbortedByClient, true);
        reply->abort();
    }
}

// The Authorization header is left out when there is no token or an empty one, even if auth is
// asked for.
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
    // The pieces are joined as adjacent literals, so KORVEL_VERSION must be defined as a quoted
    // string.
    return QByteArrayLiteral("KorvelStudio/" KORVEL_VERSION " (Linux)");
}

QNetworkRequest ApiClient::request(const QString &path, const Headers &headers, const QUrlQuery &query) const
{
    // Plain concatenation: the slash between origin and path has to come from one of them. A
    // non-empty query replaces one written in the path; an empty query leaves it alone.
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

// Returns every answer that arrived whole with an HTTP status, 404 and 500 included, so that _json
// can take the service's own message from it. What has no usable answer is thrown here.
QCoro::Task<HttpResponse> ApiClient::_send(QNetworkReply *started)
{
    const auto http = m_http; // keeps the manager (and so the reply) alive across the wait
    QPointer<QNetworkReply> reply(started);
    const bool timedOut = co_await waitWithLimit(reply, requestTimeout);
    if (!reply)
        throw TransportError(QStringLiteral("The request was cancelled."));
    // Deletion waits for the event loop, and nothing below suspends, so the reply can still be
    // read to the end of this function.
    reply->deleteLater();
    // Checked before the error code: the abort at the limit leaves OperationCanceledError, which
    // would otherwise be reported as a cancellation.
    if (timedOut)
        throw ApiException(kTimedOut);

    const QNetworkReply::NetworkError error = reply->error();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // These codes are themselves below 100, so they must be picked out before the range check that
    // follows, or they would all read as an unavailable network.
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
    // Errors in the 300s are protocol failures, such as a URL scheme Qt does not know. HTTP errors
    // like 404 also set an error code but carry a status, so they skip this block.
    if (!status.isValid()) {
        if (error >= 300 && error < 400)
            throw ApiException(QStringLiteral("Network error: ") + reply->errorString());
        throw TransportError(reply->errorString());
    }
    co_return answerOf(*reply);
}

// The arguments are taken by value because the coroutine may outlast the caller's own copies while
// it waits for the hook.
QCoro::Task<Json> ApiClient::_json(HttpResponse response, QString fallback)
{
    std::optional<Json> body;
    const QByteArray charset = charsetOf(response.contentType);
    QStringDecoder decoder(charset.isEmpty() ? "UTF-8" : charset.constData());
    // A charset name Qt does not recognise falls back to UTF-8.
    if (!decoder.isValid())
        decoder = QStringDecoder(QStringDecoder::Utf8);
    // Decoding happens on conversion to QString, so hasError() means something only after this
    // line.
    const QString text = decoder.decode(response.body);
    if (decoder.hasError())
        throw DecodeError(QStringLiteral("The service's answer could not be read as text."));
    if (!text.trimmed().isEmpty()) {
        const Json parsed = parseOutsideJson(text.toStdString());
        if (!parsed.is_discarded())
            body = asJsonMap(parsed);
    }

    // Callers get an object on every success: an empty body, text that is not JSON, or a top-level
    // array all become {}.
    if (response.status >= 200 && response.status <= 299)
        co_return body.value_or(Json::object());
    // The hook is awaited to its end before the exception leaves, so the caller sees the 401 only
    // after it has run.
    if (response.status == 401) {
        if (onUnauthorized) {
            auto hook = onUnauthorized; // the hook may replace itself while it runs
            co_await hook();
        }
        throw ApiException(_extractMessage(body, kSessionExpiredText), 401);
    }
    throw ApiException(_extractMessage(body, fallback), response.status);
}

// Tries the message, then the first field error, then the fallback. With the message "The given
// data was invalid." and errors {"title": ["Too long."]} the result is "Too long.".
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
        // Only the first entry is looked at; if it is null or an empty array, the fallback is used
        // even when later entries have text.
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

// Unlike _send this sets no total limit; the transfer timeout that upload puts on the request ends
// a stalled reply.
QCoro::Task<Json> ApiClient::_parseMultipart(QNetworkReply *started, QString fallback)
{
    const auto http = m_http;
    QPointer<QNetworkReply> reply(started);
    if (reply && !reply->isFinished())
        co_await qCoro(reply.data(), &QNetworkReply::finished);
    if (!reply)
        throw TransportError(QStringLiteral("The upload was cancelled."));
    reply->deleteLater();
    // A transfer timeout and the destructor's abort both end in OperationCanceledError; the
    // property set by the destructor is what separates them.
    const bool timedOut = reply->error() == QNetworkReply::OperationCanceledError
                          && !reply->property(kAbortedByClient).toBool();
    if (timedOut)
        throw TransportError(QStringLiteral("Upload timed out: nothing was sent or received for %1 seconds.")
                                 .arg(std::chrono::duration_cast<std::chrono::seconds>(requestTimeout).count()));
    // A status is not enough: codes below 200 are socket and proxy failures, and an answer cut
    // short by one must not be parsed as complete.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || (reply->error() > 0 && reply->error() < 200))
        throw TransportError(reply->errorString());
    co_return co_await _json(answerOf(*reply), std::move(fallback));
}

ApiClient::Body ApiClient::jsonBody(const Json &value)
{
    // The size is passed along and the bytes are copied, so the array does not depend on this
    // local string. The true flag makes call add the JSON content type.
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
    // The token is read here, once per request; changing it later does not affect a request
    // already under way.
    const Headers headers = _headers(true, body && body->json ? std::optional<QByteArray>("application/json")
                                                              : std::nullopt);
    const QNetworkRequest req = request(path, headers, query);
    QNetworkReply *reply = nullptr;
    switch (method) {
    // Get and Delete do not pass a body on; only Post and Put use it.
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
    // Opened before anything is built, so an unreadable file throws without a request being
    // started. The unique_ptr owns it until the multipart takes over.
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
    // Backslashes go first, or the ones added for quotes would be doubled: a"b becomes a\"b. Line
    // breaks are dropped because they would end the header.
    escapedName.replace('\\', "\\\\").replace('"', "\\\"").replace('\r', "").replace('\n', "");
    filePart.setHeader(QNetworkRequest::ContentDispositionHeader,
                       QByteArray("form-data; name=\"") + fileField + "\"; filename=\"" + escapedName + '"');
    filePart.setHeader(QNetworkRequest::ContentTypeHeader,
                       QMimeDatabase().mimeTypeForFile(filePath).name().toUtf8());
    // The file is streamed from disk: a large reel is never held in memory.
    filePart.setBodyDevice(file.get());
    // Ownership forms a chain: the file belongs to the multipart, and the multipart later to the
    // reply. Both must last while Qt reads from them, and deleting the reply frees all three.
    file.release()->setParent(multipart);
    multipart->append(filePart);

    // No content type is given, since Qt writes the multipart one itself with the boundary it
    // chose.
    QNetworkRequest req = request(path, _headers(true));
    // A large reel takes as long as it takes; only a stalled one is given up.
    req.setTransferTimeout(int(requestTimeout.count()));
    QNetworkReply *reply = m_http->post(req, multipart);
    multipart->setParent(reply);
    // With the client as context the connection ends when the client does. The path is copied into
    // the lambda so that listeners can tell several uploads apart.
    connect(reply, &QNetworkReply::uploadProgress, this,
            [this, filePath](qint64 sent, qint64 total) { emit uploadProgress(filePath, sent, total); });
    co_return co_await _parseMultipart(reply, std::move(fallback));
}

} // namespace korvel
