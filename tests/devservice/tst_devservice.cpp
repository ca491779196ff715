// The local service must behave like the real one wherever the console's client and
// its tests depend on it: tokens, validation answers, the broadcast flow, uploads,
// scripture and songs, and the fault knobs the integration tests use.
#include "dev_service.h"
#include "test_environment.h"

#include <QBuffer>
#include <QEventLoop>
#include <QHttpMultiPart>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryFile>
#include <QTimer>
#include <QtEndian>

using Json = nlohmann::ordered_json;
using korvel::test::DevService;

namespace {

// Identifies the stream that the helpers address by default. The seed must hold it as its first
// stream, since the tests read it both as "stream" in the home answer and as streams[0] in the
// service state.
const QString kSundayUuid = QStringLiteral("8b6f2c4e-1d3a-4f5b-9c7e-2a1b3c4d5e6f");

// What wait() copies out of a reply, so that tests can go on using it after the reply is gone.
// Status stays 0 when no HTTP answer came, and json is null when the body does not parse.
struct Answer
{
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray contentType;
    QByteArray body;
    Json json;
};

// The file half of a multipart upload. The field name can be chosen freely, which lets tests send
// a file under a name the route does not expect.
struct FilePart
{
    QByteArray field;
    QString fileName;
    QByteArray contentType;
    QByteArray data;
};

// Keys in the order the service wrote them, because ordered_json keeps insertion order. Comparing
// against a QStringList therefore checks order as well as presence. A null value gives an empty
// list, so an absent "errors" object fails the comparison instead of throwing.
QStringList keysOf(const Json &object)
{
    QStringList keys;
    for (const auto &[key, value] : object.items())
        keys << QString::fromStdString(key);
    return keys;
}

// Builds a fault that matches a method and path but has no effect chosen yet; the caller then sets
// a delay, a status or a drop. The path is the full request path including /api/v1, unlike the
// short paths given to api().
DevService::Fault faultOn(const QString &method, const QString &path)
{
    DevService::Fault fault;
    fault.method = method;
    fault.path = path;
    return fault;
}

// Reads a string without throwing. A null, number or object gives an empty QString, so a wrong
// type shows up as a failed comparison and not as an exception that ends the test.
QString text(const Json &value)
{
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

// Makes test data of exactly the given size that holds all 256 byte values, zero included, besides
// the look-alike delimiters. One chunk is 23 + 256 = 279 bytes, so a size of 4000 takes 15 chunks,
// 4185 bytes, which are then cut back to 4000.
QByteArray repeatedPattern(qsizetype size)
{
    // Line breaks and dashes everywhere, so a parser that trips over boundary look-alikes fails.
    QByteArray chunk = "\r\n--\r\n-----boundary\r\n\r\n";
    for (int i = 0; i < 256; ++i)
        chunk.append(char(i));
    QByteArray data;
    data.reserve(size);
    while (data.size() < size)
        data.append(chunk);
    data.truncate(size);
    return data;
}

} // namespace

// Runs a DevService in the test process and talks to it over real HTTP. One service is started for
// the whole run, and init() puts it back to its seed and signs in again before each test or data
// row. Tests send requests through call(), upload() or fetch(), which all end in wait(), and then
// check the answer, a follow-up request, or the service's own state and request log. Tests that
// need other start options build a second service and use its addresses instead of api() and
// stream().
class TestDevService : public QObject
{
    Q_OBJECT

private:
    // Created in initTestCase() and destroyed in cleanupTestCase(). The api() and stream() helpers
    // dereference it, so they can be used only between the two.
    std::unique_ptr<DevService> m_service;
    QNetworkAccessManager m_network;
    // The session that call() and upload() send by default. It stops working after
    // m_service->reset(), so a test that resets the service has to sign in again and store the new
    // token here.
    QString m_token;

    QString api(const QString &path) const { return m_service->apiRoot() + path; }
    QString stream(const QString &rest = {}) const { return api(QStringLiteral("/streams/") + kSundayUuid + rest); }

    // An empty token leaves the Authorization header out altogether, which is how the login test
    // sends an anonymous request.
    QNetworkRequest request(const QString &url, const QString &token) const
    {
        QNetworkRequest r{QUrl(url)};
        r.setRawHeader("Accept", "application/json");
        if (!token.isEmpty())
            r.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        return r;
    }

    // Turns an asynchronous reply into a finished Answer by running a local event loop. The
    // service lives in the same process, so its handlers can run while this loop spins. Takes over
    // the reply and schedules its deletion, so callers must not touch it afterwards.
    static Answer wait(QNetworkReply *reply)
    {
        // A finished reply will not emit finished() again, so entering the loop for it would just
        // sit out the timeout.
        if (!reply->isFinished()) {
            QEventLoop loop;
            QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
            // Upper bound of 20 seconds, so that an answer that does not come fails a comparison
            // instead of hanging the run. On timeout the fields below hold whatever has arrived by
            // then.
            QTimer::singleShot(20000, &loop, &QEventLoop::quit);
            loop.exec();
        }
        Answer a;
        a.error = reply->error();
        a.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        a.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
        a.body = reply->readAll();
        // With exceptions turned off, a body that is not JSON, such as media bytes or an HTML
        // error page, gives a discarded value. It is replaced by null below so that later reads
        // and comparisons work on an ordinary value.
        a.json = Json::parse(a.body.constBegin(), a.body.constEnd(), nullptr, false);
        if (a.json.is_discarded())
            a.json = Json();
        // Everything needed has been copied by now. Deletion is deferred because the reply may
        // still be inside its own signal handling.
        reply->deleteLater();
        return a;
    }

    // Sends any method with an optional JSON body. The default token is a marker and not a real
    // token, because a default argument cannot refer to the member m_token. Passing an empty
    // string sends no token, and passing another string sends that one.
    Answer call(const QByteArray &method, const QString &url, const std::optional<Json> &body = std::nullopt,
                const QString &token = QStringLiteral("<session>"))
    {
        QNetworkRequest r = request(url, token == "<session>" ? m_token : token);
        QByteArray payload;
        // No body and an empty object are different requests: nullopt sends neither content nor
        // Content-Type, while Json::object() sends "{}" as application/json.
        if (body) {
            r.setRawHeader("Content-Type", "application/json");
            payload = QByteArray::fromStdString(body->dump());
        }
        return wait(m_network.sendCustomRequest(r, method, payload));
    }

    // Posts the text fields first and the file part last, always with the current session. Qt
    // supplies the multipart Content-Type header and its boundary, so none is set on the request.
    Answer upload(const QString &url, const QList<QPair<QByteArray, QByteArray>> &fields, const FilePart &file)
    {
        auto *multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        for (const auto &[name, value] : fields) {
            QHttpPart part;
            part.setHeader(QNetworkRequest::ContentDispositionHeader, "form-data; name=\"" + name + "\"");
            part.setBody(value);
            multipart->append(part);
        }
        QHttpPart part;
        part.setHeader(QNetworkRequest::ContentDispositionHeader,
                       "form-data; name=\"" + file.field + "\"; filename=\"" + file.fileName.toUtf8() + "\"");
        part.setHeader(QNetworkRequest::ContentTypeHeader, file.contentType);
        part.setBody(file.data);
        multipart->append(part);
        QNetworkReply *reply = m_network.post(request(url, m_token), multipart);
        // The multipart object must live until the body has been sent. Making it a child of the
        // reply ties its lifetime to the deleteLater() in wait().
        multipart->setParent(reply);
        return wait(reply);
    }

    // Downloads without an Authorization header, so the tests that use it also show that media
    // addresses work without signing in. Any status but 200 gives an empty array, which cannot
    // match the non-empty data the callers compare with.
    QByteArray fetch(const QString &url)
    {
        const Answer a = wait(m_network.get(QNetworkRequest{QUrl(url)}));
        return a.status == 200 ? a.body : QByteArray();
    }

    // Returns the id of the open event, or -1 on refusal. An empty object leaves the choice of
    // event to the service, while a body with "event_id" asks for that one.
    int goLive(const Json &body = Json::object())
    {
        const Answer a = call("POST", stream("/go-live"), body);
        return a.status == 200 ? a.json["event"]["id"].get<int>() : -1;
    }

private slots:
    // Qt Test runs this once before the first test. If a check here fails, the remaining tests are
    // skipped, so they may rely on a running service.
    void initTestCase()
    {
        m_service = std::make_unique<DevService>();
        QVERIFY(m_service->isRunning());
        QVERIFY(m_service->origin().startsWith(QStringLiteral("http://127.0.0.1:")));
        QVERIFY(m_service->port() != 0);
    }

    // Qt Test runs this before every test function and again for every data row, so rows cannot
    // influence one another. The order counts: reset() ends earlier sessions, so the login has to
    // follow it, and the log is cleared last so that tests can count requests from zero.
    void init()
    {
        m_service->reset();
        m_token = m_service->loginDemo();
        QVERIFY(!m_token.isEmpty());
        m_service->clearRequests();
    }

    // This is the unique_ptr's reset(), which destroys the service. It is not DevService::reset(),
    // which init() calls to restore the seed.
    void cleanupTestCase() { m_service.reset(); }

    // A null QByteArray stands for "send no Authorization header"; the other rows give the
    // header's exact value.
    void rejectsMissingOrUnknownTokens_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("authorization");
        QTest::newRow("me without header") << "/me" << QByteArray();
        QTest::newRow("me with unknown token") << "/me" << QByteArray("Bearer 99|not-a-token");
        QTest::newRow("me with another scheme") << "/me" << QByteArray("Basic ZGVtbzpkZW1v");
        QTest::newRow("home with empty bearer") << "/creator/home" << QByteArray("Bearer ");
        QTest::newRow("stream route") << "/streams/" + kSundayUuid + "/library" << QByteArray();
        // Sign-in is checked before the stream is looked up.
        QTest::newRow("unknown stream") << "/streams/no-such-stream/library" << QByteArray();
    }

    void rejectsMissingOrUnknownTokens()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, authorization);
        QNetworkRequest r{QUrl(api(path))};
        if (!authorization.isNull())
            r.setRawHeader("Authorization", authorization);
        const Answer a = wait(m_network.get(r));
        QCOMPARE(a.status, 401);
        // The inner parentheses are needed because the preprocessor does not treat braces as
        // grouping; without them the commas would split the value into extra macro arguments.
        QCOMPARE(a.json, (Json{{"message", "Unauthenticated."}}));
    }

    // Two sessions of the same account are open at once. Logging out with m_token must turn that
    // token into a 401 while the other keeps answering 200, so revocation goes by token and not by
    // account.
    void logoutRevokesOnlyThatToken()
    {
        const QString other = m_service->loginDemo();
        QCOMPARE(call("GET", api("/me")).status, 200);
        QCOMPARE(call("POST", api("/auth/logout")).status, 200);
        QCOMPARE(call("GET", api("/me")).status, 401);
        QCOMPARE(call("GET", api("/me"), std::nullopt, other).status, 200);
    }

    // The "fields" column lists the expected error keys in order. The "empty texts" row sends
    // password before email and still expects email first, so the order comes from the service's
    // rules and not from the request body.
    void loginValidation_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("fields");
        QTest::addColumn<QString>("firstError");
        QTest::newRow("no fields") << QByteArray("{}") << QStringList{"email", "password"}
                                   << "The email field is required.";
        // An empty string counts as missing: it gives the "required" message and not the one about
        // a valid address. The next row expects the same of a text made of spaces.
        QTest::newRow("empty texts") << QByteArray(R"({"password":"","email":""})")
                                     << QStringList{"email", "password"} << "The email field is required.";
        QTest::newRow("blank email") << QByteArray(R"({"email":"   ","password":"x"})") << QStringList{"email"}
                                     << "The email field is required.";
        QTest::newRow("no password") << QByteArray(R"({"email":"demo@korvel.local"})") << QStringList{"password"}
                                     << "The password field is required.";
        QTest::newRow("not an address") << QByteArray(R"({"email":"demo","password":"x"})") << QStringList{"email"}
                                        << "The email field must be a valid email address.";
        QTest::newRow("body not json") << QByteArray("email=demo") << QStringList{"email", "password"}
                                       << "The email field is required.";
    }

    void loginValidation()
    {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, fields);
        QFETCH(QString, firstError);
        QNetworkRequest r{QUrl(api("/auth/login"))};
        r.setRawHeader("Content-Type", "application/json");
        // Posts the raw bytes instead of going through call(), since the "body not json" row could
        // not be expressed as a Json value. That body is expected to act like an empty object,
        // with both fields reported missing.
        const Answer a = wait(m_network.post(r, body));
        QCOMPARE(a.status, 422);
        QCOMPARE(keysOf(a.json), (QStringList{"message", "errors"}));
        QCOMPARE(text(a.json["message"]), QStringLiteral("The given data was invalid."));
        QCOMPARE(keysOf(a.json["errors"]), fields);
        // The errors object maps a field name to a list of messages. This takes the first message
        // of the first field.
        QCOMPARE(text(a.json["errors"].begin()->at(0)), firstError);
    }

    // The e-mail is compared after trimming and without regard to case, but the password must
    // match exactly: one trailing space is enough to refuse it. An unknown account and a wrong
    // password get the same status and the same message.
    void login_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("status");
        QTest::newRow("demo account") << DevService::demoEmail() << DevService::demoPassword() << 200;
        QTest::newRow("e-mail trimmed, any case") << "  DEMO@korvel.local " << DevService::demoPassword() << 200;
        QTest::newRow("wrong password") << DevService::demoEmail() << "wrong" << 422;
        QTest::newRow("password is exact") << DevService::demoEmail() << DevService::demoPassword() + " " << 422;
        QTest::newRow("unknown account") << "someone@korvel.local" << DevService::demoPassword() << 422;
    }

    void login()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(int, status);
        const Answer a = call("POST", api("/auth/login"),
                              Json{{"email", email.toStdString()},
                                   {"password", password.toStdString()},
                                   {"device_name", "korvel-studio-desktop"}},
                              QString());
        QCOMPARE(a.status, status);
        if (status == 200) {
            QVERIFY(!text(a.json["token"]).isEmpty());
            QCOMPARE(text(a.json["user"]["email"]), DevService::demoEmail());
            QCOMPARE(text(a.json["user"]["organizations"][0]["creator_type"]), QStringLiteral("church"));
            // The token must really open a session, so it is used at once in place of the one from
            // init().
            QCOMPARE(call("GET", api("/me"), std::nullopt, text(a.json["token"])).status, 200);
        } else {
            QCOMPARE(text(a.json["message"]), QStringLiteral("These credentials do not match our records."));
        }
    }

    // An unknown address or record gives 404, while a known path with a method it does not support
    // gives 405.
    void routing_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::newRow("unknown stream") << QByteArray("GET") << "/streams/no-such-stream/library" << 404;
        QTest::newRow("unknown gallery item") << QByteArray("DELETE") << "/streams/" + kSundayUuid + "/gallery/9999" << 404;
        QTest::newRow("unknown song") << QByteArray("PUT") << "/streams/" + kSundayUuid + "/songs/9999" << 404;
        QTest::newRow("cue of unknown song") << QByteArray("POST") << "/streams/" + kSundayUuid + "/songs/9999/cue" << 404;
        QTest::newRow("unknown route") << QByteArray("GET") << "/nothing-here" << 404;
        QTest::newRow("wrong method") << QByteArray("DELETE") << "/me" << 405;
    }

    void routing()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(int, status);
        // The one body carries valid fields for both the song update and the cue route, so a 404
        // there comes from the failed lookup and cannot be mistaken for a complaint about missing
        // input.
        const Answer a = call(method, api(path), Json{{"title", "t"}, {"body", "b"}, {"slide_index", 0}});
        QCOMPARE(a.status, status);
        QVERIFY(!text(a.json["message"]).isEmpty());
    }

    // Pins the starting state other tests build on: two streams, both offline, the Sunday stream
    // chosen as the current one, and no open event.
    void homeDescribesTheSeed()
    {
        const Answer a = call("GET", api("/creator/home"));
        QCOMPARE(a.status, 200);
        // Comparing with Json(true) checks the type too; a string "true" or the number 1 would
        // fail.
        QCOMPARE(a.json["can_broadcast"], Json(true));
        QCOMPARE(text(a.json["organization"]["creator_type"]), QStringLiteral("church"));
        QCOMPARE(text(a.json["organization"]["channel_url"]),
                 m_service->origin() + "/c/" + text(a.json["organization"]["slug"]));
        QCOMPARE(a.json["streams"].size(), std::size_t(2));
        QCOMPARE(text(a.json["stream"]["uuid"]), kSundayUuid);
        QVERIFY(a.json["open_event"].is_null());
        for (const Json &s : a.json["streams"]) {
            QCOMPARE(text(s["status"]), QStringLiteral("offline"));
            QCOMPARE(text(s["listen_url"]), m_service->origin() + "/listen/" + text(s["uuid"]));
        }
    }

    // Walks one event through live, paused, live again and ended, checking the home answer along
    // the way. The stream's status and the event's status are separate: a paused event leaves its
    // stream "offline" while still being the open event.
    void broadcastLifecycle()
    {
        const Answer live = call("POST", stream("/go-live"), Json::object());
        QCOMPARE(live.status, 200);
        const int eventId = live.json["event"]["id"].get<int>();
        QCOMPARE(text(live.json["event"]["status"]), QStringLiteral("live"));
        QCOMPARE(text(live.json["stream"]["status"]), QStringLiteral("live"));
        // The ingest address hangs off the origin and not the API root. The two playback addresses
        // must be present as null, so a client can rely on the keys being there.
        QCOMPARE(live.json["publish"], (Json{{"whip_url", (m_service->origin() + "/whip/" + kSundayUuid).toStdString()},
                                             {"hls_url", nullptr},
                                             {"whep_url", nullptr}}));
        QCOMPARE(call("GET", api("/creator/home")).json["open_event"]["id"], Json(eventId));

        const Answer published = call("GET", stream("/publish"));
        QCOMPARE(text(published.json["whip_url"]), m_service->origin() + "/whip/" + kSundayUuid);
        QCOMPARE(published.json["event"]["id"], Json(eventId));

        // Pausing must not close the event. The home answer still reports it as open, now with
        // status "paused", which is what lets a client offer to resume it.
        const Answer paused = call("POST", stream("/pause"));
        QCOMPARE(paused.status, 200);
        QCOMPARE(text(paused.json["event"]["status"]), QStringLiteral("paused"));
        QCOMPARE(text(paused.json["stream"]["status"]), QStringLiteral("offline"));
        QCOMPARE(text(call("GET", api("/creator/home")).json["open_event"]["status"]), QStringLiteral("paused"));

        // Resuming, by id or not, keeps the one open event.
        QCOMPARE(goLive(Json{{"event_id", eventId}}), eventId);
        QCOMPARE(goLive(), eventId);

        // After this the event is gone from the home answer, and a further pause or end has
        // nothing to act on and is refused with 422.
        const Answer ended = call("POST", stream("/end"));
        QCOMPARE(ended.status, 200);
        QCOMPARE(text(ended.json["event"]["status"]), QStringLiteral("ended"));
        QCOMPARE(text(ended.json["stream"]["status"]), QStringLiteral("offline"));
        QVERIFY(call("GET", api("/creator/home")).json["open_event"].is_null());
        QCOMPARE(call("POST", stream("/pause")).status, 422);
        QCOMPARE(call("POST", stream("/end")).status, 422);

        // An ended event cannot be reopened by its id; the error is reported under "event_id".
        // Going live without an id then starts a new event, whose id must differ from the old one.
        const Answer stale = call("POST", stream("/go-live"), Json{{"event_id", eventId}});
        QCOMPARE(stale.status, 422);
        QCOMPARE(keysOf(stale.json["errors"]), QStringList{"event_id"});
        const int next = goLive();
        QVERIFY(next > 0);
        QVERIFY(next != eventId);
    }

    // Each value is a JSON fragment that is pasted into the body, so quotes belong to the value:
    // the first row sends {"event_id":"abc"} and the last sends {"event_id":[1]}.
    void goLiveRejectsBadEventIds_data()
    {
        QTest::addColumn<QByteArray>("eventId");
        QTest::newRow("not a number") << QByteArray(R"("abc")");
        QTest::newRow("unknown event") << QByteArray("424242");
        QTest::newRow("a list") << QByteArray("[1]");
    }

    void goLiveRejectsBadEventIds()
    {
        QFETCH(QByteArray, eventId);
        const Answer a = call("POST", stream("/go-live"), Json::parse("{\"event_id\":" + eventId.toStdString() + "}"));
        QCOMPARE(a.status, 422);
        QCOMPARE(keysOf(a.json["errors"]), QStringList{"event_id"});
        // Reads the service's state directly to show that a refused request did not put the stream
        // live.
        QCOMPARE(text(m_service->state()["streams"][0]["status"]), QStringLiteral("offline"));
    }

    // The address handed out by go-live must be routed by the same service. A 405 to a GET shows
    // that the path is known and only the method is wrong, where an unknown path would give 404.
    void whipAddressPointsAtTheIngest()
    {
        const QString whip = text(call("POST", stream("/go-live"), Json::object()).json["publish"]["whip_url"]);
        QCOMPARE(whip, m_service->origin() + "/whip/" + kSundayUuid);
        // Offers go in by POST only; what the ingest does with them is tst_whip_ingest's part.
        const Answer get = call("GET", whip);
        QCOMPARE(get.status, 405);
    }

    // A held answer must not block the service for anyone else. The delay of 60 seconds is longer
    // than the 20 seconds wait() allows, so if the service did block, the calls below would time
    // out without a 200 instead of passing late.
    void delayedAnswerDoesNotHoldOtherRequests()
    {
        DevService::Fault fault = faultOn(QStringLiteral("GET"), QStringLiteral("/api/v1/me"));
        fault.delayMs = 60000;
        m_service->setFault(fault);
        // A manager of its own keeps the held request off the connections m_network uses, so the
        // result tells about the service and not about queueing inside the client.
        QNetworkAccessManager held;
        QNetworkReply *slow = held.get(request(api("/me"), m_token));
        QSignalSpy slowDone(slow, &QNetworkReply::finished);

        // Wait until the held request has reached the service.
        QTRY_VERIFY_WITH_TIMEOUT(m_service->requests().size() == 1, 10000);
        QCOMPARE(call("GET", api("/creator/home")).status, 200);
        QCOMPARE(call("GET", stream("/songs")).status, 200);
        QCOMPARE(slowDone.count(), 0);
        // Requests are logged when they arrive and not when they are answered: the held one is
        // counted along with the two finished ones, which makes three.
        QCOMPARE(m_service->requests().size(), std::size_t(3));

        // The reply is dropped by hand because it does not go through wait(). Aborting it avoids
        // waiting out the delay, and clearing the fault lets the last call to the same path answer
        // at once.
        slow->abort();
        slow->deleteLater();
        m_service->clearFaults();
        QCOMPARE(call("GET", api("/me")).status, 200);
    }

    // The "overridden" column says whether the fault should match the GET sent by the test. "*"
    // matches any method, and a fault set for POST must leave GET alone. The "empty success" row
    // shows that a 200 can be forced too, with an empty body in place of the normal answer.
    void statusOverride_data()
    {
        QTest::addColumn<QString>("faultMethod");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<bool>("overridden");
        QTest::newRow("json error") << "GET" << 503 << QByteArray(R"({"message":"Down for maintenance"})")
                                    << QByteArray("application/json") << true;
        QTest::newRow("html error") << "GET" << 500 << QByteArray("<html><body>Oops</body></html>")
                                    << QByteArray("text/html") << true;
        QTest::newRow("empty success") << "GET" << 200 << QByteArray() << QByteArray("application/json") << true;
        QTest::newRow("other method untouched") << "POST" << 503 << QByteArray("{}") << QByteArray("application/json")
                                                << false;
        QTest::newRow("any method") << "*" << 502 << QByteArray("{}") << QByteArray("application/json") << true;
    }

    void statusOverride()
    {
        QFETCH(QString, faultMethod);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        QFETCH(bool, overridden);
        DevService::Fault fault = faultOn(faultMethod, QStringLiteral("/api/v1/streams/") + kSundayUuid + "/songs");
        fault.status = status;
        fault.body = body;
        fault.contentType = contentType;
        m_service->setFault(fault);

        const Answer a = call("GET", stream("/songs"));
        if (overridden) {
            QCOMPARE(a.status, status);
            // Status, body and type must come through exactly as set, including a body that is
            // HTML or empty, so that client code can be tested against answers that are not JSON.
            QCOMPARE(a.body, body);
            QCOMPARE(a.contentType, contentType);
        } else {
            QCOMPARE(a.status, 200);
            QVERIFY(a.json.contains("songs"));
        }
        // Exactly that path: the same route of the other stream answers normally.
        QCOMPARE(call("GET", stream().replace(kSundayUuid, "3e9a7b1c-5f2d-4a8e-b6c4-7d8e9f0a1b2c") + "/songs").status, 200);
        m_service->clearFaults();
        QCOMPARE(call("GET", stream("/songs")).status, 200);
    }

    // A forced status replaces the handler and does not merely change its answer: after the 500 no
    // event exists, so a client may retry as if the request had not been carried out.
    void overriddenRequestChangesNothing()
    {
        DevService::Fault fault = faultOn(QStringLiteral("POST"), QStringLiteral("/api/v1/streams/") + kSundayUuid + "/go-live");
        fault.status = 500;
        m_service->setFault(fault);
        QCOMPARE(call("POST", stream("/go-live"), Json::object()).status, 500);
        QVERIFY(m_service->state()["streams"][0]["events"].empty());
    }

    // The connection closes without an HTTP answer, so there is no status code to read and wait()
    // reports 0. The network error is what tells this apart from a server that answered with a
    // failure.
    void dropClosesTheConnection()
    {
        DevService::Fault fault = faultOn(QStringLiteral("GET"), QStringLiteral("/api/v1/me"));
        fault.drop = true;
        m_service->setFault(fault);
        const Answer a = call("GET", api("/me"));
        QCOMPARE(a.status, 0);
        QVERIFY(a.error != QNetworkReply::NoError);
        QVERIFY(a.body.isEmpty());
        m_service->clearFaults();
        QCOMPARE(call("GET", api("/me")).status, 200);
    }

    // The log keeps arrival order, the path without its query, the query still percent-encoded,
    // and header names in lower case. Tests of the client depend on these forms when they look up
    // what was sent.
    void requestsAreRecordedInOrder()
    {
        const Json song = {{"title", "Doxology"}, {"body", "Praise God"}, {"slides", {"Praise God"}}};
        QCOMPARE(call("POST", stream("/songs"), song).status, 201);
        QCOMPARE(call("GET", stream("/gallery?event_id=5")).status, 200);
        QCOMPARE(call("GET", stream("/scripture/suggest?q=john%203")).status, 200);

        const Json log = m_service->requests();
        QCOMPARE(log.size(), std::size_t(3));
        const Json &post = log[0];
        QCOMPARE(text(post["method"]), QStringLiteral("POST"));
        QCOMPARE(text(post["path"]), "/api/v1/streams/" + kSundayUuid + "/songs");
        QCOMPARE(text(post["query"]), QString());
        QCOMPARE(text(post["headers"]["authorization"]), "Bearer " + m_token);
        QCOMPARE(text(post["headers"]["content-type"]), QStringLiteral("application/json"));
        // The logged body must equal the sent text character for character. ordered_json makes
        // this work, since both dumps write the keys in the order they were given.
        QCOMPARE(text(post["body"]), QString::fromStdString(song.dump()));
        // The key is absent for a body logged in full, so its mere presence tells that the text
        // was cut.
        QVERIFY(!post.contains("body_truncated"));
        QCOMPARE(text(log[1]["method"]), QStringLiteral("GET"));
        QCOMPARE(text(log[1]["query"]), QStringLiteral("event_id=5"));
        QCOMPARE(text(log[1]["body"]), QString());
        QVERIFY(!log[1]["headers"].contains("content-type"));
        QCOMPARE(text(log[2]["query"]), QStringLiteral("q=john%203"));
        QCOMPARE(text(m_service->lastRequest()["path"]), "/api/v1/streams/" + kSundayUuid + "/scripture/suggest");

        m_service->clearRequests();
        QVERIFY(m_service->requests().empty());
    }

    // Sends 200 KiB in one file. The log keeps the first 64 KiB, 65536 bytes, but body_size still
    // gives the full length. That length must be greater than 204800, because the multipart
    // headers and delimiters are counted as well.
    void largeBodiesAreTruncatedInTheLog()
    {
        const QByteArray data(200 * 1024, 'a');
        QCOMPARE(upload(stream("/library"), {}, {"audio", "long.wav", "audio/wav", data}).status, 201);
        const Json entry = m_service->lastRequest();
        QCOMPARE(entry["body_truncated"], Json(true));
        QCOMPARE(text(entry["body"]).toUtf8().size(), 64 * 1024);
        QVERIFY(entry["body_size"].get<qint64>() > data.size());
    }

    // The large row sends 24 MiB, 25165824 bytes, so the body arrives in many pieces and the
    // parser has to join them without losing a byte.
    void libraryUploadRoundTrip_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<QString>("expectedTitle");
        QTest::newRow("small, titled") << "Opening hymn" << "hymn.wav" << qsizetype(4000) << "Opening hymn";
        QTest::newRow("untitled takes the file name") << "" << "Sermon intro.mp3" << qsizetype(1000) << "Sermon intro";
        QTest::newRow("large") << "Large" << "large.flac" << qsizetype(24 * 1024 * 1024) << "Large";
    }

    void libraryUploadRoundTrip()
    {
        QFETCH(QString, title);
        QFETCH(QString, fileName);
        QFETCH(qsizetype, size);
        QFETCH(QString, expectedTitle);
        const QByteArray data = repeatedPattern(size);
        QList<QPair<QByteArray, QByteArray>> fields;
        // An untitled upload leaves the field out instead of sending it empty. The service then
        // takes the title from the file name without its extension: "Sermon intro.mp3" gives
        // "Sermon intro".
        if (!title.isEmpty())
            fields.append({"title", title.toUtf8()});
        // The content type is generic and the bytes are not real audio, yet the upload must
        // succeed, so acceptance rests on neither of them.
        const Answer a = upload(stream("/library"), fields, {"audio", fileName, "application/octet-stream", data});
        QCOMPARE(a.status, 201);
        const Json asset = a.json["asset"];
        QCOMPARE(text(asset["title"]), expectedTitle);
        QCOMPARE(text(asset["original_filename"]), fileName);
        QCOMPARE(asset["size_bytes"].get<qsizetype>(), size);
        QVERIFY(text(asset["url"]).startsWith(m_service->origin() + "/media/"));
        QVERIFY(fetch(text(asset["url"])) == data);

        const Json assets = call("GET", stream("/library")).json["assets"];
        // New library assets are added at the end of the list. The gallery does the opposite and
        // lists the newest first.
        QCOMPARE(assets.back()["id"], asset["id"]);
    }

    // A file sent under another field name counts as a missing "audio" field. An empty file has
    // its own message, although the field and the extension are both fine.
    void libraryUploadValidation_data()
    {
        QTest::addColumn<QByteArray>("field");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("error");
        QTest::newRow("no audio field") << QByteArray("file") << "a.wav" << QByteArray("x")
                                        << "The audio field is required.";
        QTest::newRow("not audio") << QByteArray("audio") << "notes.txt" << QByteArray("x")
                                   << "The audio field must be a file of type: mp3, wav, m4a, aac, ogg, oga, flac, opus, weba, webm.";
        QTest::newRow("empty file") << QByteArray("audio") << "a.wav" << QByteArray() << "The audio failed to upload.";
    }

    void libraryUploadValidation()
    {
        QFETCH(QByteArray, field);
        QFETCH(QString, fileName);
        QFETCH(QByteArray, data);
        QFETCH(QString, error);
        const Answer a = upload(stream("/library"), {}, {field, fileName, "application/octet-stream", data});
        QCOMPARE(a.status, 422);
        QCOMPARE(keysOf(a.json["errors"]), QStringList{"audio"});
        QCOMPARE(text(a.json["errors"]["audio"][0]), error);
    }

    // Bodies as any client may write them, not only as QHttpMultiPart does.
    void rawMultipartBodies_data()
    {
        QTest::addColumn<QByteArray>("preamble");
        QTest::addColumn<QByteArray>("end");
        QTest::addColumn<int>("status");
        QTest::newRow("no preamble") << QByteArray() << QByteArray("--kv--\r\n") << 201;
        QTest::newRow("empty preamble") << QByteArray("\r\n") << QByteArray("--kv--\r\n") << 201;
        QTest::newRow("text preamble") << QByteArray("ignored\r\n") << QByteArray("--kv--\r\n") << 201;
        QTest::newRow("no closing delimiter") << QByteArray() << QByteArray() << 422;
    }

    void rawMultipartBodies()
    {
        QFETCH(QByteArray, preamble);
        QFETCH(QByteArray, end);
        QNetworkRequest r = request(stream("/library"), m_token);
        r.setRawHeader("Content-Type", "multipart/form-data; boundary=kv");
        // Written out by hand to control each byte. The line break after RIFF belongs to the
        // delimiter that follows and not to the file, so the content is four bytes long. With an
        // empty preamble the body begins directly with "--kv", and no line break comes before the
        // first delimiter.
        const QByteArray body = preamble
            + "--kv\r\nContent-Disposition: form-data; name=\"audio\"; filename=\"a.wav\"\r\n"
              "Content-Type: audio/wav\r\n\r\nRIFF\r\n"
            + end;
        // QTEST compares with the "status" column of the current row, so that column needs no
        // QFETCH.
        QTEST(wait(m_network.post(r, body)).status, "status");
    }

    // Both kinds go to the same route but differ in the field they are sent under and in the key
    // that holds the answer: a photo comes back as "image", a reel as "item".
    void galleryUploads_data()
    {
        QTest::addColumn<QByteArray>("field");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("answerKey");
        QTest::addColumn<QString>("type");
        QTest::newRow("photo") << QByteArray("image") << "photo.png" << "image" << "image";
        QTest::newRow("reel") << QByteArray("video") << "reel.mp4" << "item" << "video";
    }

    // Follows an item from upload to removal: stored under the open event, downloadable byte for
    // byte, first in the list for that event, then deleted.
    void galleryUploads()
    {
        QFETCH(QByteArray, field);
        QFETCH(QString, fileName);
        QFETCH(QString, answerKey);
        QFETCH(QString, type);
        const int eventId = goLive();
        const QByteArray data = repeatedPattern(300 * 1024);
        const Answer a = upload(stream("/gallery"), {{"event_id", QByteArray::number(eventId)}},
                                {field, fileName, "application/octet-stream", data});
        QCOMPARE(a.status, 201);
        const Json item = a.json[answerKey.toStdString()];
        QCOMPARE(text(item["type"]), type);
        // The id went out as form text but must come back as a JSON number, since the comparison
        // is with a number.
        QCOMPARE(item["event_id"], Json(eventId));
        QVERIFY(fetch(text(item["url"])) == data);

        const Json images = call("GET", stream(QStringLiteral("/gallery?event_id=%1").arg(eventId))).json["images"];
        QCOMPARE(images.front()["id"], item["id"]);

        const QString itemPath = QStringLiteral("/gallery/%1").arg(item["id"].get<int>());
        QCOMPARE(call("DELETE", stream(itemPath)).status, 200);
        // Deleting is not repeatable: the second attempt finds nothing and gives 404. The media
        // address must stop working too, so the file goes away together with its entry.
        QCOMPARE(call("DELETE", stream(itemPath)).status, 404);
        QCOMPARE(wait(m_network.get(QNetworkRequest{QUrl(text(item["url"]))})).status, 404);
    }

    // An upload naming an event that does not exist is refused as a whole, with the error under
    // "event_id", even though the file itself is acceptable.
    void galleryUploadRejectsForeignEvent()
    {
        const Answer a = upload(stream("/gallery"), {{"event_id", "999999"}}, {"image", "p.png", "image/png", "png"});
        QCOMPARE(a.status, 422);
        QCOMPARE(keysOf(a.json["errors"]), QStringList{"event_id"});
    }

    // Setting the background answers 200 and not 201 as the gallery upload does, and returns the
    // address directly instead of an item.
    void backgroundUploadRoundTrip()
    {
        const QByteArray data = makePng();
        const Answer a = upload(stream("/gallery/background"), {}, {"image", "bg.png", "image/png", data});
        QCOMPARE(a.status, 200);
        QVERIFY(fetch(text(a.json["background_url"])) == data);
    }

    // Clients play and show the seeded files, so they must be real media whose content agrees with
    // the metadata in the listing.
    void seededMediaIsPlayable()
    {
        const Json assets = call("GET", stream("/library")).json["assets"];
        QVERIFY(assets.size() >= 1);
        const QByteArray wav = fetch(text(assets[0]["url"]));
        QVERIFY(wav.startsWith("RIFF"));
        QCOMPARE(wav.mid(8, 8), QByteArray("WAVEfmt "));
        // These offsets are those of the plain 44-byte WAV header: channels at 22, sample rate at
        // 24, bits per sample at 34 and data size at 40. WAV numbers are little-endian, so they
        // are converted explicitly and not read in the machine's own order.
        QCOMPARE(qFromLittleEndian<quint16>(wav.constData() + 22), quint16(2));
        QCOMPARE(qFromLittleEndian<quint32>(wav.constData() + 24), quint32(48000));
        QCOMPARE(qFromLittleEndian<quint16>(wav.constData() + 34), quint16(16));
        // One frame takes 4 bytes, 2 channels of 2 bytes, so a second takes 192000 bytes; a data
        // size of 384000 would mean 2 seconds. The result must agree with the duration the listing
        // claims.
        const double seconds = double(qFromLittleEndian<quint32>(wav.constData() + 40)) / (48000 * 4);
        QCOMPARE(seconds, assets[0]["duration_seconds"].get<double>());

        bool sawPhoto = false, sawReel = false;
        const Json images = call("GET", stream("/gallery")).json["images"];
        for (const Json &item : images) {
            const QByteArray bytes = fetch(text(item["url"]));
            if (text(item["type"]) == "video") {
                sawReel = true;
                // AVI is a RIFF container like WAV, so the first four bytes do not tell them
                // apart; the form type at offset 8 does.
                QVERIFY(bytes.startsWith("RIFF") && bytes.mid(8, 4) == "AVI ");
                QVERIFY(!QImage::fromData(fetch(text(item["poster_url"]))).isNull());
            } else {
                sawPhoto = true;
                QVERIFY(!QImage::fromData(bytes).isNull());
            }
        }
        // Without this the loop would pass on an empty gallery, or on one that holds a single kind
        // of item.
        QVERIFY(sawPhoto && sawReel);
    }

    // Both ends of an HTTP range are included, so "bytes=10-19" means ten bytes, the same as
    // mid(10, 10). The status must be 206, because a player that gets 200 would take the bytes as
    // the start of the file.
    void mediaHonoursByteRanges()
    {
        const QString url = text(call("GET", stream("/library")).json["assets"][0]["url"]);
        const QByteArray whole = fetch(url);
        QNetworkRequest r{QUrl(url)};
        r.setRawHeader("Range", "bytes=10-19");
        const Answer a = wait(m_network.get(r));
        QCOMPARE(a.status, 206);
        QCOMPARE(a.body, whole.mid(10, 10));
    }

    // "textPart" is a piece of the verse text for the 200 rows and a piece of the error message
    // for the 422 rows. "ref" is the normalised form: book names are written in full and a whole
    // chapter becomes its verse range, so "psalm 23" gives "Psalms 23:1-6".
    void scriptureStore_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("ref");
        QTest::addColumn<QString>("textPart");
        QTest::newRow("range") << "John 3:16-17" << 200 << "John 3:16-17" << "through him might be saved.";
        QTest::newRow("abbreviation") << "jn 3:16" << 200 << "John 3:16" << "For God so loved the world";
        QTest::newRow("numbered book") << "1 cor 13:4-7" << 200 << "1 Corinthians 13:4-7" << "Charity suffereth long";
        QTest::newRow("singular psalm") << "Psalm 23:1" << 200 << "Psalms 23:1" << "The LORD is my shepherd; I shall not want.";
        QTest::newRow("whole chapter") << "psalm 23" << 200 << "Psalms 23:1-6" << "house of the LORD for ever.";
        // With a single chapter, bare numbers after the book are read as verses, so "Jude 24-25"
        // becomes 1:24-25. An explicit chapter is still checked, which is why "Jude 2:1" further
        // down is refused.
        QTest::newRow("one-chapter book") << "Jude 24-25" << 200 << "Jude 1:24-25" << "only wise God";
        QTest::newRow("en dash") << "Romans 8:38\u201339" << 200 << "Romans 8:38-39" << "separate us from the love of God";
        // A valid reference whose text the service does not hold is still accepted, and the text
        // shown then contains the reference itself.
        QTest::newRow("not stored") << "Obadiah 1:3" << 200 << "Obadiah 1:3" << "Obadiah 1:3";
        QTest::newRow("no verse") << "hello there" << 422 << "" << "Enter a reference like John 3:16.";
        QTest::newRow("verse out of range") << "John 3:99" << 422 << "" << "John 3 has 36 verses.";
        QTest::newRow("chapter out of range") << "Jude 2:1" << 422 << "" << "Jude has 1 chapter.";
        QTest::newRow("unknown book") << "Hezekiah 1:1" << 422 << "" << "No book of the Bible matches";
        QTest::newRow("backwards range") << "John 3:17-16" << 422 << "" << "must end after";
        QTest::newRow("blank") << "  " << 422 << "" << "The ref field is required.";
    }

    void scriptureStore()
    {
        QFETCH(QString, input);
        QFETCH(int, status);
        QFETCH(QString, ref);
        QFETCH(QString, textPart);
        const Answer a = call("POST", stream("/scripture"), Json{{"ref", input.toStdString()}});
        QCOMPARE(a.status, status);
        if (status != 200) {
            QCOMPARE(keysOf(a.json["errors"]), QStringList{"ref"});
            QVERIFY2(text(a.json["errors"]["ref"][0]).contains(textPart), a.body.constData());
            // A refused reference must leave the board as it was, which is empty after the reset
            // in init().
            QVERIFY(call("GET", stream("/scripture")).json["scripture"].is_null());
            return;
        }
        QCOMPARE(text(a.json["scripture"]["ref"]), ref);
        QVERIFY2(text(a.json["scripture"]["text"]).contains(textPart), a.body.constData());

        const Answer shown = call("GET", stream("/scripture"));
        QCOMPARE(shown.json["scripture"]["ref"], a.json["scripture"]["ref"]);
        QCOMPARE(text(shown.json["live_board"]), QStringLiteral("scripture"));
        QCOMPARE(call("DELETE", stream("/scripture")).status, 200);
        const Answer cleared = call("GET", stream("/scripture"));
        QVERIFY(cleared.json["scripture"].is_null());
        // With nothing on the board the "live_board" key is left out altogether, while "scripture"
        // stays present as null.
        QVERIFY(!cleared.json.contains("live_board"));
    }

    // An empty prefix or preview word checks nothing, because every string starts with and
    // contains the empty string. "love" expects just "lov", so that other forms such as "loving"
    // pass too.
    void scriptureSuggest_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("refPrefix");
        QTest::addColumn<QString>("previewWord");
        QTest::addColumn<bool>("empty");
        QTest::newRow("book prefix") << "joh" << "John " << "" << false;
        QTest::newRow("book and chapter") << "1 cor 13" << "1 Corinthians 13:" << "" << false;
        QTest::newRow("full reference") << "John 3:16" << "John 3:16" << "" << false;
        QTest::newRow("word of the text") << "love" << "" << "lov" << false;
        QTest::newRow("two words") << "light world" << "" << "light" << false;
        QTest::newRow("nothing matches") << "zzzz" << "" << "" << true;
        QTest::newRow("blank") << "  " << "" << "" << true;
    }

    void scriptureSuggest()
    {
        QFETCH(QString, query);
        QFETCH(QString, refPrefix);
        QFETCH(QString, previewWord);
        QFETCH(bool, empty);
        // The query has to be encoded by hand since it is joined into the address: "1 cor 13" is
        // sent as 1%20cor%2013.
        const QString url = stream("/scripture/suggest?q=") + QString::fromLatin1(QUrl::toPercentEncoding(query));
        const Answer a = call("GET", url);
        QCOMPARE(a.status, 200);
        const Json list = a.json["suggestions"];
        QCOMPARE(list.empty(), empty);
        // The list is capped at eight, which matters for a query like "joh" or "love" that can
        // match many verses.
        QVERIFY(list.size() <= 8);
        for (const Json &s : list) {
            QCOMPARE(keysOf(s), (QStringList{"ref", "preview"}));
            QVERIFY2(text(s["ref"]).startsWith(refPrefix), s.dump().c_str());
            QVERIFY2(text(s["preview"]).contains(previewWord, Qt::CaseInsensitive), s.dump().c_str());
            QVERIFY(!text(s["preview"]).isEmpty());
        }
    }

    // One long scenario, because the steps build on each other: the cue index left by one step is
    // what the next starts from. It follows the cue through stepping, sharing the board with
    // scripture, editing the song, clearing and deletion.
    void songCueAndLiveBoard()
    {
        const Json body = {{"title", "Three slides"}, {"body", "One\n\nTwo\n\nThree"}, {"slides", {"One", "Two", "Three"}}};
        const Answer stored = call("POST", stream("/songs"), body);
        QCOMPARE(stored.status, 201);
        QCOMPARE(stored.json["song"]["slide_count"], Json(3));
        const int id = stored.json["song"]["id"].get<int>();
        const QString songPath = QStringLiteral("/songs/%1").arg(id);

        const Answer cued = call("POST", stream(songPath + "/cue"), Json{{"slide_index", 1}});
        QCOMPARE(cued.status, 200);
        // Slide indexes count from zero, so index 1 of One, Two, Three is "Two".
        QCOMPARE(text(cued.json["song"]["text"]), QStringLiteral("Two"));
        QCOMPARE(cued.json["song"]["slide_count"], Json(3));
        Answer index = call("GET", stream("/songs"));
        QCOMPARE(index.json["cue"]["id"], Json(id));
        QCOMPARE(text(index.json["live_board"]), QStringLiteral("song"));

        QCOMPARE(call("POST", stream("/songs/cue/next"), Json::object()).json["song"]["slide_index"], Json(2));
        // With three slides the last index is 2. A further "next" stays there and still succeeds;
        // it does not wrap round or fail.
        QCOMPARE(call("POST", stream("/songs/cue/next"), Json::object()).json["song"]["slide_index"], Json(2));
        QCOMPARE(call("POST", stream("/songs/cue/previous"), Json::object()).json["song"]["slide_index"], Json(1));

        // Scripture takes the board; the song cue stays known but the board says scripture.
        QCOMPARE(call("POST", stream("/scripture"), Json{{"ref", "John 1:1"}}).status, 200);
        QCOMPARE(text(call("GET", stream("/songs")).json["live_board"]), QStringLiteral("scripture"));
        // Stepping the song cue takes the board back from scripture. It also moves the index from
        // 1 to 2, which the shortened song below depends on.
        QCOMPARE(call("POST", stream("/songs/cue/next"), Json::object()).status, 200);
        QCOMPARE(text(call("GET", stream("/scripture")).json["live_board"]), QStringLiteral("song"));

        // A shorter song keeps the cue on a slide that exists.
        const Json shorter = {{"title", "Two slides"}, {"body", "One\n\nTwo"}};
        // No "slides" are sent, so the service splits the body at blank lines and gets "One" and
        // "Two". The cue stood at index 2, which no longer exists, so it is pulled back to the
        // last slide, index 1.
        const Answer updated = call("PUT", stream(songPath), shorter);
        QCOMPARE(updated.status, 200);
        QCOMPARE(updated.json["song"]["slides"], (Json{"One", "Two"}));
        QCOMPARE(call("GET", stream("/songs")).json["cue"]["slide_index"], Json(1));

        QCOMPARE(call("DELETE", stream("/songs/cue")).status, 200);
        index = call("GET", stream("/songs"));
        QVERIFY(index.json["cue"].is_null());
        QVERIFY(!index.json.contains("live_board"));
        // Stepping needs a cue to start from; after clearing there is none, so the answer is 422
        // and the service does not pick a song itself.
        QCOMPARE(call("POST", stream("/songs/cue/previous"), Json::object()).status, 422);

        // Cues the song again so that deleting it happens while it is on the board. The cue must
        // go with it, or it would point at a song that is gone.
        QCOMPARE(call("POST", stream(songPath + "/cue"), Json{{"slide_index", 0}}).status, 200);
        QCOMPARE(call("DELETE", stream(songPath)).status, 200);
        QVERIFY(call("GET", stream("/songs")).json["cue"].is_null());
    }

    // A body made only of spaces and line breaks counts as empty. Wrong types are reported under
    // the field that has them and are not converted: the number 5 is not accepted as a title.
    void songValidation_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("fields");
        QTest::newRow("nothing") << QByteArray("{}") << QStringList{"title", "body"};
        QTest::newRow("blank body") << QByteArray(R"({"title":"T","body":"\n\n  \n","slides":[]})") << QStringList{"body"};
        QTest::newRow("slides not a list") << QByteArray(R"({"title":"T","body":"B","slides":"B"})") << QStringList{"slides"};
        QTest::newRow("title not text") << QByteArray(R"({"title":5,"body":"B"})") << QStringList{"title"};
    }

    void songValidation()
    {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, fields);
        const Answer a = call("POST", stream("/songs"), Json::parse(body.toStdString()));
        QCOMPARE(a.status, 422);
        QCOMPARE(text(a.json["message"]), QStringLiteral("The given data was invalid."));
        QCOMPARE(keysOf(a.json["errors"]), fields);
    }

    // All four rows must end in the same "slide_index" error. Unlike stepping, which stops at the
    // last slide, a direct cue outside the song is refused and not pulled into range.
    void songCueValidation_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("missing") << QByteArray("{}");
        QTest::newRow("past the end") << QByteArray(R"({"slide_index":99})");
        QTest::newRow("negative") << QByteArray(R"({"slide_index":-1})");
        QTest::newRow("not a number") << QByteArray(R"({"slide_index":"first"})");
    }

    void songCueValidation()
    {
        QFETCH(QByteArray, body);
        // Uses a seeded song, so the seed must hold at least one, and it must have fewer than 100
        // slides for index 99 to be past the end.
        const int id = call("GET", stream("/songs")).json["songs"][0]["id"].get<int>();
        const Answer a = call("POST", stream(QStringLiteral("/songs/%1/cue").arg(id)), Json::parse(body.toStdString()));
        QCOMPARE(a.status, 422);
        QCOMPARE(keysOf(a.json["errors"]), QStringList{"slide_index"});
    }

    // Changes a song list, an event, a fault and the session, then checks that reset() undoes all
    // of them. Every other test relies on this through init().
    void resetRestoresTheSeed()
    {
        // Counted before anything is added, so the test does not depend on how many songs the seed
        // has.
        const std::size_t seededSongs = call("GET", stream("/songs")).json["songs"].size();
        QCOMPARE(call("POST", stream("/songs"), Json{{"title", "Extra"}, {"body", "Extra"}}).status, 201);
        QVERIFY(goLive() > 0);
        DevService::Fault fault = faultOn(QStringLiteral("GET"), QStringLiteral("/api/v1/me"));
        fault.status = 500;
        m_service->setFault(fault);

        m_service->reset();
        // Has to come before the next call, which would itself be logged.
        QVERIFY(m_service->requests().empty());
        QCOMPARE(call("GET", api("/me")).status, 401);   // the session did not survive
        m_token = m_service->loginDemo();
        QCOMPARE(call("GET", api("/me")).status, 200);   // nor did the fault
        QCOMPARE(call("GET", stream("/songs")).json["songs"].size(), seededSongs);
        QVERIFY(call("GET", api("/creator/home")).json["open_event"].is_null());
    }

    // Starts a second service from a seed file. The file gives one stream where the built-in seed
    // has two, so a count of 1 shows that the list is replaced and not merged.
    void seedFileOverridesAccountAndStreams()
    {
        QTemporaryFile seed;
        QVERIFY(seed.open());
        seed.write(R"({
            "account": {"name": "Pastor Test", "email": "pastor@example.org", "password": "another secret"},
            "organization": {"creator_type": "podcast", "slug": "test-org"},
            "streams": [{"uuid": "11111111-2222-3333-4444-555555555555", "title": "Only stream",
                         "open_event": {"id": 7, "status": "paused"}, "songs": []}]
        })");
        // Closing writes the buffered text to disk before the service reads it. QTemporaryFile
        // removes the file only when the object is destroyed, so it is still there.
        seed.close();

        DevService service({false, seed.fileName()});
        QVERIFY(service.isRunning());
        // Signs in with the account from the seed, so loginDemo() must follow the overridden
        // e-mail and password.
        const QString token = service.loginDemo();
        QVERIFY(!token.isEmpty());
        QNetworkRequest r = request(service.apiRoot() + "/creator/home", token);
        const Answer home = wait(m_network.get(r));
        QCOMPARE(home.status, 200);
        QCOMPARE(text(home.json["organization"]["creator_type"]), QStringLiteral("podcast"));
        QCOMPARE(home.json["streams"].size(), std::size_t(1));
        QCOMPARE(text(home.json["stream"]["uuid"]), QStringLiteral("11111111-2222-3333-4444-555555555555"));
        QCOMPARE(home.json["open_event"]["id"], Json(7));
        QCOMPARE(text(home.json["open_event"]["status"]), QStringLiteral("paused"));
        const Answer songs = wait(m_network.get(request(service.apiRoot() + "/streams/11111111-2222-3333-4444-555555555555/songs", token)));
        QVERIFY(songs.json["songs"].empty());
    }

    // With a state folder the sessions, events, uploads and seeded media must outlive the service
    // object. The main m_service takes no part here; the addresses come from the two local
    // services.
    void stateDirKeepsStateAcrossRestarts()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        DevService::Options options;
        options.stateDir = folder.path();
        const QString sunday = QStringLiteral("/streams/") + kSundayUuid;
        const QByteArray picture = makePng();
        // Declared outside the inner block because the id must survive the first service, to be
        // compared with what the second one reports.
        int eventId = -1;
        {
            DevService first(options);
            QVERIFY(first.isRunning());
            // call() and upload() send m_token, so the token from this service is stored there.
            // The next init() replaces it.
            m_token = first.loginDemo();
            QVERIFY(!m_token.isEmpty());
            const Answer live = call("POST", first.apiRoot() + sunday + "/go-live", Json::object());
            QCOMPARE(live.status, 200);
            eventId = live.json["event"]["id"].get<int>();
            const Answer uploaded = upload(first.apiRoot() + sunday + "/gallery", {{"caption", "Kept"}},
                                           {"image", "kept.png", "image/png", picture});
            QCOMPARE(uploaded.status, 201);
        }

        // The same folder, a new process: the token issued before still signs in.
        DevService second(options);
        QVERIFY(second.isRunning());
        QCOMPARE(call("GET", second.apiRoot() + "/me").status, 200);
        const Answer home = call("GET", second.apiRoot() + "/creator/home");
        QCOMPARE(home.json["open_event"]["id"], Json(eventId));
        QCOMPARE(text(home.json["stream"]["status"]), QStringLiteral("live"));
        const Json images = call("GET", second.apiRoot() + sunday + "/gallery").json["images"];
        QVERIFY(!images.empty());
        QCOMPARE(text(images[0]["caption"]), QStringLiteral("Kept"));
        // The address must be built from the origin of the service now running; one saved as full
        // text by the first service could point at a port that is no longer served.
        QVERIFY(text(images[0]["url"]).startsWith(second.origin() + "/media/"));
        QVERIFY(fetch(text(images[0]["url"])) == picture);
        QVERIFY(fetch(text(call("GET", second.apiRoot() + sunday + "/library").json["assets"][0]["url"])).startsWith("RIFF"));
    }

    // Starts a service with its TLS option on. The 401 is a good result here: an HTTP answer can
    // arrive only after the handshake has succeeded.
    void tlsListenerAnswers()
    {
        DevService service({true, {}});
        QVERIFY(service.isRunning());
        QVERIFY(service.origin().startsWith(QStringLiteral("https://127.0.0.1:")));
        QVERIFY(QFile::exists(service.caCertificatePath()));

        QNetworkRequest trusted{QUrl(service.apiRoot() + "/me")};
        // The request needs this configuration to accept the service's own certificate, which the
        // system does not know.
        trusted.setSslConfiguration(service.sslConfiguration());
        const Answer a = wait(m_network.get(trusted));
        QCOMPARE(a.status, 401);
        QCOMPARE(a.json, (Json{{"message", "Unauthenticated."}}));
        QVERIFY(!service.loginDemo().isEmpty());

        // Without the certificate the handshake must fail: the listener really is TLS.
        // A fresh manager, so the trusted connection is not reused.
        QNetworkAccessManager fresh;
        const Answer untrusted = wait(fresh.get(QNetworkRequest{QUrl(service.apiRoot() + "/me")}));
        QCOMPARE(untrusted.error, QNetworkReply::SslHandshakeFailedError);
    }

private:
    // Placed outside the slots section, because Qt Test would run a private slot as a test. Gives
    // a small but real PNG that can be uploaded and compared byte for byte.
    static QByteArray makePng()
    {
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        // The format must be named: a buffer has no file name from which QImage could work it out.
        image.save(&buffer, "PNG");
        return bytes;
    }
};

KORVEL_TEST_CORE_MAIN(TestDevService)
#include "tst_devservice.moc"
