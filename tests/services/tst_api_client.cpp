// The service client against the running local service: what goes over the wire and
// how every kind of failure reaches the operator.
#include "dev_service.h"
#include "services/api_client.h"
#include "test_environment.h"

#include <QCoroTask>
#include <QImage>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

using namespace korvel;
using namespace std::chrono_literals;
using test::DevService;

using Operation = std::function<QCoro::Task<>(ApiClient &, const QString &stream)>;
// QTest keeps its table columns as meta-type values, so a std::function needs this declaration
// before addColumn and QFETCH can carry it.
Q_DECLARE_METATYPE(Operation)

namespace {

// A value that is not a JSON string, null included, becomes an empty QString instead of making
// get() throw, so a test fails on a readable comparison.
QString str(const Json &value)
{
    return value.is_string() ? toQString(value.get<std::string>()) : QString();
}

// Waits for a task and reduces its outcome to one string to compare: "succeeded", the bare message
// of an ApiException, or the text of another std::exception behind "other: ". The prefix lets a
// test tell the client's own error type from the rest. The task's result is thrown away, so a test
// that cares about it has to check it inside the operation.
template <typename T>
QString failureOf(QCoro::Task<T> task, std::optional<int> *status = nullptr)
{
    try {
        test::wait(std::move(task));
    } catch (const ApiException &e) {
        // This is the one place that writes status. After a success or an exception of another
        // kind the caller still sees its own starting value.
        if (status)
            *status = e.statusCode;
        return e.message;
    } catch (const std::exception &e) {
        return QStringLiteral("other: ") + QString::fromUtf8(e.what());
    }
    return QStringLiteral("succeeded");
}

} // namespace

// One service is shared by the whole class, while each test makes its own client. initTestCase
// starts the service and learns the stream's uuid, init resets the service between tests, and the
// tests then either read back the recorded request or set a fault and look at what the client
// makes of the answer.
class TestApiClient : public QObject
{
    Q_OBJECT

    std::unique_ptr<DevService> m_service;
    // Read once in initTestCase and then used in request paths, so the tests rely on the uuid
    // staying the same across reset().
    QString m_stream;

    // The token is put in directly, without ApiClient::login, so a broken login does not take the
    // other operations down with it. Tests that go on to inspect requests clear the recorded list
    // after calling this.
    std::unique_ptr<ApiClient> signedInClient()
    {
        auto client = std::make_unique<ApiClient>(m_service->origin());
        client->token = m_service->loginDemo();
        return client;
    }

private slots:
    // Checks what the later tests build on: a stream, permission to broadcast and at least two
    // streams. Qt skips the remaining test functions when this one fails, so a service that did
    // not start shows up as one failure instead of dozens.
    void initTestCase()
    {
        m_service = std::make_unique<DevService>();
        QVERIFY(m_service->isRunning());
        auto client = signedInClient();
        const CreatorHome home = test::wait(client->creatorHome());
        QVERIFY(home.stream);
        m_stream = home.stream->uuid;
        QVERIFY(home.canBroadcast);
        QVERIFY(home.streams.size() >= 2);
    }

    // Qt calls this before each test function and, in data-driven ones, before each row. That is
    // why tests can go live or set a fault without undoing it themselves.
    void init()
    {
        m_service->reset();
    }

    void loginTrimsEmailOnlyAndNeverSendsAuthorization()
    {
        ApiClient client(m_service->origin());
        // The old token serves two checks: it must not be sent along with the login, and the new
        // one must replace it.
        client.token = QStringLiteral("stale-token");
        // The address is padded with spaces and a tab; the body check below expects it bare.
        const LoginResult result = test::wait(
            client.login(QStringLiteral("  ") + DevService::demoEmail() + QStringLiteral("\t"), DevService::demoPassword()));
        QVERIFY(!result.token.isEmpty());
        QCOMPARE(client.token, result.token);
        QVERIFY(!result.user.name.isEmpty());

        const Json request = m_service->lastRequest();
        QCOMPARE(str(request["method"]), QStringLiteral("POST"));
        QCOMPARE(str(request["path"]), QStringLiteral("/api/v1/auth/login"));
        // Header names are looked up in lower case throughout. A different spelling here could
        // make this negative check pass for the wrong reason.
        QVERIFY(!request["headers"].contains("authorization"));
        QCOMPARE(str(request["headers"]["content-type"]), QStringLiteral("application/json"));
        QCOMPARE(str(request["headers"]["accept"]), QStringLiteral("application/json"));
        const Json body = Json::parse(request["body"].get<std::string>());
        QStringList keys;
        for (const auto &item : body.items())
            keys << toQString(item.key());
        // The comparison covers order as well as names, so Json has to keep the order of
        // insertion; sorted keys would put device_name first. An additional field would fail here
        // too.
        QCOMPARE(keys, (QStringList{"email", "password", "device_name"}));
        QCOMPARE(str(body["email"]), DevService::demoEmail());
        QCOMPARE(str(body["device_name"]), QStringLiteral("korvel-studio-desktop"));
    }

    void loginFailures_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty fields show the first validation text") << "" << "" << "The email field is required.";
        QTest::newRow("wrong password shows the service's message")
            << DevService::demoEmail() << "nope" << "These credentials do not match our records.";
    }
    void loginFailures()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        ApiClient client(m_service->origin());
        // Set beforehand so that the last check can tell a login that leaves the token alone from
        // one that clears it.
        client.token = QStringLiteral("kept");
        QTEST(failureOf(client.login(email, password)), "expected");
        QCOMPARE(client.token, QStringLiteral("kept"));
    }

    void incompleteLoginAnswer()
    {
        // Status 200 with an empty token still counts as a failed login. Fault is filled by
        // position: method, path, delay in milliseconds, status, body, then optionally the content
        // type and whether the connection is dropped.
        m_service->setFault({"POST", "/api/v1/auth/login", 0, 200,
                             R"({"token": "", "user": {"name": "x"}})"});
        ApiClient client(m_service->origin());
        QCOMPARE(failureOf(client.login(DevService::demoEmail(), DevService::demoPassword())),
                 QStringLiteral("Login response was incomplete."));
        QVERIFY(!client.token);
    }

    // Without a token logout sends nothing at all. With one it sends a request, but the token is
    // gone afterwards even though the service answers 500, and no exception reaches the caller:
    // wait() would pass it on and fail the test.
    void logoutAlwaysClearsToken()
    {
        ApiClient client(m_service->origin());
        test::wait(client.logout());
        QVERIFY(m_service->requests().empty());

        client.token = m_service->loginDemo();
        // Drops whatever signing in has recorded, so the count below covers logout alone.
        m_service->clearRequests();
        m_service->setFault({"POST", "/api/v1/auth/logout", 0, 500, "boom", "text/plain"});
        test::wait(client.logout());
        QVERIFY(!client.token);
        // Exactly one request also means that logout does not try again after the 500.
        QCOMPARE(m_service->requests().size(), size_t(1));
        QVERIFY(str(m_service->lastRequest()["headers"]["authorization"]).startsWith(QStringLiteral("Bearer ")));
        QCOMPARE(str(m_service->lastRequest()["headers"]["content-length"]), QStringLiteral("0"));
    }

    // Method, path, query, headers and body of every operation, as the service received them.
    void requestShapes_data()
    {
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");     // "{s}" stands for the stream
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("body");     // "" means no body and no Content-Type

        QTest::newRow("me") << Operation([](ApiClient &c, const QString &) -> QCoro::Task<> { co_await c.me(); })
                            << "GET" << "/api/v1/me" << "" << "";
        QTest::newRow("creatorHome") << Operation([](ApiClient &c, const QString &) -> QCoro::Task<> { co_await c.creatorHome(); })
                                     << "GET" << "/api/v1/creator/home" << "" << "";
        // An empty object is a real body and brings a Content-Type with it. Pause and end, also
        // POST, send none, so "{}" and "" are not interchangeable in this table.
        QTest::newRow("goLive without event")
            << Operation([](ApiClient &c, const QString &s) -> QCoro::Task<> { co_await c.goLive(s); })
            << "POST" << "/api/v1/streams/{s}/go-live" << "" << "{}";
        QTest::newRow("publish") << Operation([](ApiClient &c, const QString &s) -> QCoro::Task<> { co_await c.publish(s); })
                                 << "GET" << "/api/v1/streams/{s}/publish" << "" << "";
        QTest::newRow("pause") << Operation([](ApiClient &c, const QString &s) -> QCoro::Task<> { co_await c.pauseStream(s); })
                               << "POST" << "/api/v1/streams/{s}/pause" << "" << "";
        QTest::newRow("end") << Operation([](ApiClient &c, const QString &s) -> QCoro::Task<> { co_await c.endStream(s); })
                             << "POST" << "/api/v1/streams/{s}/end" << "" << "";
        QTest::newRow("library") << Operation([](ApiClient &c, const QString &s) -> QCoro::Task<> { co_await c.library(s); })
                                 << "GET" << "/api/v1/streams/{s}/library" << "" << "";
        QTest::newRow("gallery") << Operation([](ApiClient &c, const QString &s) -> QCoro::Task<> { co_await c.gallery(s); })
                                 << "GET" << "/api/v1/streams/{s}/gallery" << "" << "";
        // The event need not exist, because the test looks at the request and accepts a refusal as
        // the answer.
        QTest::newRow("gallery for event")
            << Operation([](ApiClient &c, const QString &s) -> QCoro::Task<> { co_await c.gallery(s, 42); })
            << "GET" << "/api/v1/streams/{s}/gallery" << "event_id=42" << "";
        QTest::newRow("scriptureShow") << Operation([](ApiClient &c, const QString &s) -> QCoro::Task<> { co_await c.scriptureShow(s); })
                                       << "GET" << "/api/v1/streams/{s}/scripture" << "" << "";
        QTest::newRow("scriptureStore")
            << Operation([](ApiClient &c, const QString &s) -> QCoro::Task<> { co_await c.scriptureStore(s, "John 3:16"); })
            << "POST" << "/api/v1/streams/{s}/scripture" << "" << R"({"ref":"John 3:16"})";
        QTest::newRow("scriptureClear") << Operation([](ApiClient &c, const QString &s) -> QCoro::Task<> { co_await c.scriptureClear(s); })
                                        << "DELETE" << "/api/v1/streams/{s}/scripture" << "" << "";
        // A raw "&" would begin a new parameter and a raw "+" is commonly read as a space, so both
        // have to be escaped along with the space itself.
        QTest::newRow("scriptureSuggest encodes the query")
            << Operation([](ApiClient &c, const QString &s) -> QCoro::Task<> { co_await c.scriptureSuggest(s, "1 joh&n+3"); })
            << "GET" << "/api/v1/streams/{s}/scripture/suggest" << "q=1%20joh%26n%2B3" << "";
        QTest::newRow("songsIndex") << Operation([](ApiClient &c, const QString &s) -> QCoro::Task<> { co_await c.songsIndex(s); })
                                    << "GET" << "/api/v1/streams/{s}/songs" << "" << "";
        // The arguments are the text and then the title. The text goes out whole and also cut at
        // the blank line, so "A\n\nB" gives the slides A and B. In the raw literal \n stays two
        // characters, which the JSON parser decodes.
        QTest::newRow("songStore")
            << Operation([](ApiClient &c, const QString &s) -> QCoro::Task<> { co_await c.songStore(s, "A\n\nB", "Hymn"); })
            << "POST" << "/api/v1/streams/{s}/songs" << "" << R"({"title":"Hymn","body":"A\n\nB","slides":["A","B"]})";
        QTest::newRow("songClear") << Operation([](ApiClient &c, const QString &s) -> QCoro::Task<> { co_await c.songClear(s); })
                                   << "DELETE" << "/api/v1/streams/{s}/songs/cue" << "" << "";
        QTest::newRow("songNext") << Operation([](ApiClient &c, const QString &s) -> QCoro::Task<> { co_await c.songNext(s); })
                                  << "POST" << "/api/v1/streams/{s}/songs/cue/next" << "" << "{}";
        QTest::newRow("songPrevious") << Operation([](ApiClient &c, const QString &s) -> QCoro::Task<> { co_await c.songPrevious(s); })
                                      << "POST" << "/api/v1/streams/{s}/songs/cue/previous" << "" << "{}";
    }
    void requestShapes()
    {
        QFETCH(Operation, operation);
        QFETCH(QString, path);
        QFETCH(QString, body);
        auto client = signedInClient();
        m_service->clearRequests();
        try {
            // Only an ApiException is swallowed; an exception of another kind is not hidden by the
            // catch.
            test::wait(operation(*client, m_stream));
        } catch (const ApiException &) {
            // Only the request matters here; some answers are refusals in the seeded state.
        }

        const Json request = m_service->lastRequest();
        // QTEST compares with the named column of the current row, which is why method and query
        // are not fetched above.
        QTEST(str(request["method"]), "method");
        QCOMPARE(str(request["path"]), QString(path).replace(QStringLiteral("{s}"), m_stream));
        QTEST(str(request["query"]), "query");
        const Json &headers = request["headers"];
        QCOMPARE(str(headers["accept"]), QStringLiteral("application/json"));
        QCOMPARE(str(headers["authorization"]), QStringLiteral("Bearer ") + *client->token);
        // The platform name is fixed text, so this check holds only for a client that reports
        // Linux.
        QCOMPARE(str(headers["user-agent"]), QStringLiteral("KorvelStudio/%1 (Linux)").arg(KORVEL_VERSION));
        if (body.isEmpty()) {
            QVERIFY2(!headers.contains("content-type"), headers.dump().c_str());
            QCOMPARE(str(request["body"]), QString());
            // Front ends that insist on a length for a POST get "0".
            if (str(request["method"]) == QLatin1String("POST"))
                QCOMPARE(str(headers["content-length"]), QStringLiteral("0"));
        } else {
            QCOMPARE(str(headers["content-type"]), QStringLiteral("application/json"));
            // Both sides are parsed first, so spacing in the sent text does not matter.
            QCOMPARE(Json::parse(request["body"].get<std::string>()), Json::parse(body.toStdString()));
        }
    }

    // Goes live twice. The first call names no event and must come back with one; after a pause
    // the second call passes that event's id and must return to the same event instead of opening
    // another.
    void goLiveWithOpenEventAndWhipAddress()
    {
        auto client = signedInClient();
        const PublishInfo first = test::wait(client->goLive(m_stream));
        QVERIFY(first.event);
        QVERIFY(first.whipUrl.startsWith(m_service->origin()));
        QVERIFY(first.stream && first.stream->isLive());

        test::wait(client->pauseStream(m_stream));
        m_service->clearRequests();
        const PublishInfo resumed = test::wait(client->goLive(m_stream, first.event->id));
        const Json body = Json::parse(m_service->lastRequest()["body"].get<std::string>());
        // One field in all: event_id is added to what is otherwise the empty object seen in
        // requestShapes.
        QCOMPARE(body.size(), size_t(1));
        QCOMPARE(body["event_id"], Json(first.event->id));
        QCOMPARE(resumed.event->id, first.event->id);
    }

    // Each row replaces one answer of the service and states what the caller gets to hear. The
    // path column holds only the part after the stream's address, except for "/me", which belongs
    // to no stream.
    void answersMissingWhatTheOperationNeeds_data()
    {
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("expected");
        QTest::newRow("goLive without publish gives no WHIP address")
            << Operation([](ApiClient &c, const QString &s) -> QCoro::Task<> {
                   // The operation checks its own result, since failureOf discards it. A wrong
                   // value is turned into an exception whose text cannot equal "succeeded".
                   const PublishInfo info = co_await c.goLive(s);
                   if (!info.whipUrl.isEmpty() || !info.event)
                       throw ApiException(QStringLiteral("unexpected"));
               })
            << "POST" << "/go-live" << QByteArray(R"({"event": {"id": 3}, "stream": {"uuid": "x"}})") << "succeeded";
        // The answer is well-formed JSON with status 200, yet without the stream it counts as a
        // failure, with a message that names the operation.
        QTest::newRow("pause without stream")
            << Operation([](ApiClient &c, const QString &s) -> QCoro::Task<> { co_await c.pauseStream(s); })
            << "POST" << "/pause" << QByteArray(R"({"event": {"id": 3}})") << "Could not pause";
        QTest::newRow("end without stream")
            << Operation([](ApiClient &c, const QString &s) -> QCoro::Task<> { co_await c.endStream(s); })
            << "POST" << "/end" << QByteArray("{}") << "Could not end stream";
        QTest::newRow("me without user")
            << Operation([](ApiClient &c, const QString &) -> QCoro::Task<> { co_await c.me(); })
            << "GET" << "/me" << QByteArray("{}") << "Session expired";
        QTest::newRow("scripture store without scripture")
            << Operation([](ApiClient &c, const QString &s) -> QCoro::Task<> { co_await c.scriptureStore(s, "John 3:16"); })
            << "POST" << "/scripture" << QByteArray("{}") << "Could not show scripture";
        // One bad element fails the whole library, and not as an ApiException, hence the "other: "
        // in front.
        QTest::newRow("library with a text asset")
            << Operation([](ApiClient &c, const QString &s) -> QCoro::Task<> { co_await c.library(s); })
            << "GET" << "/library" << QByteArray(R"({"assets": ["x"]})")
            << "other: Unexpected service data: every element of \"assets\" must be an object.";
        // Unlike the library, the gallery drops bad elements: 1 and "x" go, the object with id 2
        // stays, so the size is 1.
        QTest::newRow("gallery skips what is not an object")
            << Operation([](ApiClient &c, const QString &s) -> QCoro::Task<> {
                   if ((co_await c.gallery(s)).size() != 1)
                       throw ApiException(QStringLiteral("unexpected"));
               })
            << "GET" << "/gallery" << QByteArray(R"({"images": [1, {"id": 2}, "x"]})") << "succeeded";
        // With cue null, the slide index 2 has to come from song. The number in live_board must
        // not count as a live board, and must not make the call fail either.
        QTest::newRow("songs read the cue from song when cue is null")
            << Operation([](ApiClient &c, const QString &s) -> QCoro::Task<> {
                   const SongsIndex index = co_await c.songsIndex(s);
                   if (!index.cue || index.cue->slideIndex != 2 || index.liveBoard)
                       throw ApiException(QStringLiteral("unexpected"));
               })
            << "GET" << "/songs" << QByteArray(R"({"songs": [], "cue": null, "song": {"slide_index": 2}, "live_board": 1})")
            << "succeeded";
        // The operator sees the operation's own text and none of the page's markup, while the
        // status code stays available to the caller.
        QTest::newRow("html error page")
            << Operation([](ApiClient &c, const QString &s) -> QCoro::Task<> { co_await c.scriptureShow(s); })
            << "GET" << "/scripture" << QByteArray("!500<html><body>Server Error</body></html>")
            << "Could not load scripture";
    }
    void answersMissingWhatTheOperationNeeds()
    {
        QFETCH(Operation, operation);
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, answer);
        // A leading "!" marks an error row: the next three characters are the status and the rest
        // is the body. "!500<html>..." is served as status 500 with a text/html body starting at
        // "<html>"; the other rows go out as JSON with status 200.
        const bool serverError = answer.startsWith('!');
        const QString fullPath = path == QLatin1String("/me") ? QStringLiteral("/api/v1/me")
                                                               : QStringLiteral("/api/v1/streams/") + m_stream + path;
        m_service->setFault({method, fullPath, 0, serverError ? answer.mid(1, 3).toInt() : 200,
                             serverError ? answer.mid(4) : answer, serverError ? "text/html" : "application/json"});
        auto client = signedInClient();
        std::optional<int> status;
        QTEST(failureOf(operation(*client, m_stream), &status), "expected");
        if (serverError)
            QCOMPARE(status, 500);
    }

    void uploadsStreamFilesAndSendOnlyGivenFields()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("hymn intro.wav"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(200 * 1024, 'x'));
        // Closing flushes QFile's buffer. The client opens the file by its path and could
        // otherwise read less than was written.
        file.close();

        auto client = signedInClient();
        m_service->clearRequests();
        // An empty title must leave the title part out altogether, not send an empty one.
        const LibraryAsset untitled = test::wait(client->uploadLibraryAsset(path, m_stream, QString()));
        QVERIFY(untitled.id > 0);
        const Json request = m_service->lastRequest();
        // The boundary itself is generated, so only the text in front of it can be compared.
        QVERIFY(str(request["headers"]["content-type"]).startsWith(QStringLiteral("multipart/form-data; boundary=")));
        QCOMPARE(str(request["headers"]["authorization"]), QStringLiteral("Bearer ") + *client->token);
        QVERIFY(!str(request["body"]).contains(QStringLiteral("name=\"title\"")));
        QVERIFY(str(request["body"]).contains(QStringLiteral("name=\"audio\"; filename=\"hymn intro.wav\"")));

        const LibraryAsset titled = test::wait(client->uploadLibraryAsset(path, m_stream, QStringLiteral("Intro")));
        QCOMPARE(titled.title, QStringLiteral("Intro"));
        QVERIFY(str(m_service->lastRequest()["body"]).contains(QStringLiteral("name=\"title\"")));

        const QString photoPath = dir.filePath(QStringLiteral("photo.png"));
        QImage(8, 8, QImage::Format_RGB32).save(photoPath);
        // Going live provides a real event to file the photo under. The id is copied out before
        // the temporary PublishInfo is destroyed.
        const qint64 eventId = test::wait(client->goLive(m_stream)).event->id;
        const GalleryItem photo = test::wait(client->uploadGalleryImage(eventId, photoPath, m_stream));
        QVERIFY(photo.id > 0);
        // In multipart data a blank line separates a part's headers from its value. The closing
        // line break matters too: without it, an expected id of 4 would also match 42.
        QVERIFY(str(m_service->lastRequest()["body"])
                    .contains(QStringLiteral("name=\"event_id\"\r\n\r\n%1\r\n").arg(eventId)));
        QVERIFY(str(m_service->lastRequest()["body"]).contains(QStringLiteral("name=\"image\"")));
    }

    // The failure is local and no answer of the service, so it arrives as "other: ". Only the
    // beginning is compared, which leaves open what follows the path.
    void uploadOfMissingFileFailsReadably()
    {
        auto client = signedInClient();
        const QString failure = failureOf(client->uploadGalleryReel(std::nullopt, QStringLiteral("/nonexistent/reel.mp4"), m_stream));
        QVERIFY2(failure.startsWith(QStringLiteral("other: Could not read /nonexistent/reel.mp4")), qPrintable(failure));
    }

    void stalledUploadTimesOutReadably()
    {
        QTemporaryDir dir;
        const QString photoPath = dir.filePath(QStringLiteral("photo.png"));
        QImage(8, 8, QImage::Format_RGB32).save(photoPath);
        // The whole file goes out, then the answer is held: nothing moves for longer than the limit.
        DevService::Fault held;
        held.method = QStringLiteral("POST");
        held.path = QStringLiteral("/api/v1/streams/%1/gallery").arg(m_stream);
        // Has to stay well above the 1500 ms limit below, so that the limit ends the wait and not
        // the answer.
        held.delayMs = 4000;
        m_service->setFault(held);
        auto client = signedInClient();
        client->requestTimeout = 1500ms;
        // The message gives whole seconds cut down, not rounded: 1500 ms is reported as 1.
        QCOMPARE(failureOf(client->uploadGalleryImage(std::nullopt, photoPath, m_stream)),
                 QStringLiteral("other: Upload timed out: nothing was sent or received for 1 seconds."));
    }

    // The service does not know the token and answers 401. The hook has to finish its work before
    // the exception arrives, so that a caller handling the error already finds the hook's effects
    // in place.
    void unauthorizedRunsTheHookBeforeTheCallerHears()
    {
        ApiClient client(m_service->origin());
        client.token = QStringLiteral("unknown-token");
        bool hookRan = false;
        client.onUnauthorized = [&]() -> QCoro::Task<> {
            hookRan = true;
            // Makes the lambda a coroutine although it awaits nothing. Such a coroutine reaches
            // its captures through the closure object, so the stored hook has to live until the
            // coroutine has finished.
            co_return;
        };
        std::optional<int> status;
        bool hookRanFirst = false;
        try {
            test::wait(client.creatorHome());
        } catch (const ApiException &e) {
            // Sampled inside the handler, because a check after the try block would also pass if
            // the hook ran later than the exception.
            hookRanFirst = hookRan;
            status = e.statusCode;
        }
        QVERIFY(hookRanFirst);
        QCOMPARE(status, 401);
    }

    // Neither row gets an answer in time, so there is no status code to report. The held answer
    // takes 4000 ms against a limit of 1500 ms.
    void transportFailures_data()
    {
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<bool>("drop");
        QTest::addColumn<QString>("expected");
        QTest::newRow("answer held past the limit") << 4000 << false
                                                    << "Request timed out. Check your connection and try again.";
        QTest::newRow("connection dropped") << 0 << true << "Network unavailable. Check your connection and try again.";
    }
    void transportFailures()
    {
        QFETCH(int, delayMs);
        QFETCH(bool, drop);
        m_service->setFault({"GET", "/api/v1/creator/home", delayMs, 0, {}, "application/json", drop});
        auto client = signedInClient();
        client->requestTimeout = 1500ms;
        // Starts at 0 and not empty, so the final check proves that an ApiException was caught and
        // that it carried no status.
        std::optional<int> status = 0;
        QTEST(failureOf(client->creatorHome(), &status), "expected");
        QVERIFY(!status);
    }

    // Listening on a port chosen by the system and closing it again yields a port number where
    // nothing answers, so the connection is refused.
    void refusedPort()
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        ApiClient client(QStringLiteral("http://127.0.0.1:%1").arg(port));
        QCOMPARE(failureOf(client.me()), QStringLiteral("Network unavailable. Check your connection and try again."));
    }

    // Starts a second service that speaks HTTPS with a certificate the client does not accept. The
    // operator must be told of a security problem, not of a missing network as in refusedPort.
    void untrustedCertificate()
    {
        DevService tls(DevService::Options{true, {}});
        QVERIFY(tls.isRunning());
        QVERIFY(tls.origin().startsWith(QStringLiteral("https://")));
        ApiClient client(tls.origin());
        QCOMPARE(failureOf(client.login(DevService::demoEmail(), DevService::demoPassword())),
                 QStringLiteral("Secure connection failed. Check your network or VPN."));
        // The connection fails before any request goes out, so the email and password never
        // reached the service.
        QVERIFY(tls.requests().empty());
    }

    // A client that goes away mid-request lets its operations end instead of hanging.
    void clientDestroyedMidRequest()
    {
        // The 3000 ms delay keeps the request open when the client disappears after 100 ms.
        m_service->setFault({"GET", "/api/v1/creator/home", 3000, 0, {}});
        auto client = signedInClient();
        // QCoro tasks start at once, so the request is under way before anyone waits on it. The
        // task is an object of its own and can outlive the client.
        auto task = client->creatorHome();
        // Fires only once an event loop runs, which is during the wait in failureOf. The capture
        // by reference makes reset() destroy the very client whose request is pending.
        QTimer::singleShot(100, [&client] { client.reset(); });
        // The cancellation is not an ApiException, so a caller that catches only that type will
        // not catch this.
        QCOMPARE(failureOf(std::move(task)), QStringLiteral("other: The request was cancelled."));
    }
};

KORVEL_TEST_CORE_MAIN(TestApiClient)
#include "tst_api_client.moc"
