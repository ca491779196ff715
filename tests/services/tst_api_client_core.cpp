// The client's decoding and error rules, without a network.
#include "services/api_client.h"
#include "test_environment.h"

#include <QCoroTask>
#include <QCoroTimer>
#include <QtTest>

using namespace korvel;

namespace {

// One run of _json flattened to plain values, so that success and failure can be compared through
// the same three columns. A returned object leaves error empty and status at -1. A failure leaves
// json empty.
struct Outcome {
    QString json;          // the object returned, dumped
    QString error;         // or the failure's text
    int status = -1;       // and its status (-1: none)
};

// Hands _json a response built by hand and blocks until its coroutine ends, so decoding runs
// without a request being sent. Only the two exception types below become an Outcome; anything
// else escapes into the calling test.
Outcome runJson(ApiClient &client, int status, const QByteArray &contentType, const QByteArray &body,
                const QString &fallback)
{
    Outcome outcome;
    try {
        const Json object = test::wait(client._json(HttpResponse{status, contentType, body}, fallback));
        outcome.json = toQString(object.dump());
    } catch (const ApiException &e) {
        outcome.error = e.message;
        // The status is optional on the exception, and -1 stands for a failure that carries none.
        outcome.status = e.statusCode.value_or(-1);
    } catch (const DecodeError &e) {
        // The prefix tells a decoding failure apart from an ApiException with the same text. Its
        // status stays -1.
        outcome.error = QStringLiteral("decode: ") + e.message();
    }
    return outcome;
}

} // namespace

class TestApiClientCore : public QObject
{
    Q_OBJECT

private slots:
    void headers()
    {
        ApiClient client(QStringLiteral("http://127.0.0.1:1"));
        // Flattens the headers in container order, so the comparisons below check their order as
        // well as their content.
        const auto names = [](const Headers &headers) {
            QStringList out;
            for (const auto &[name, value] : headers)
                out << QString::fromUtf8(name + ": " + value);
            return out;
        };
        QCOMPARE(names(client._headers()), QStringList{"Accept: application/json"});
        QCOMPARE(names(client._headers(true)), QStringList{"Accept: application/json"});
        // A token that is set but holds an empty string differs from no token at all. Neither may
        // produce an Authorization header.
        client.token = QString();
        QCOMPARE(names(client._headers(true, "application/json")),
                 (QStringList{"Accept: application/json", "Content-Type: application/json"}));
        client.token = QStringLiteral("abc");
        QCOMPARE(names(client._headers(true)), (QStringList{"Accept: application/json", "Authorization: Bearer abc"}));
        // The token is still set here; passing false alone keeps it out of the request.
        QCOMPARE(names(client._headers(false)), QStringList{"Accept: application/json"});
    }

    void extractMessage_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("expected");
        QTest::newRow("service message") << R"({"message": "Stream is archived"})" << "Stream is archived";
        // The generic message gives way to the first text of the first field. "title" comes before
        // "a" in the body but after it alphabetically, so a container that sorts its keys would
        // yield "b" instead of "Too long".
        QTest::newRow("generic message, first error")
            << R"({"message": "The given data was invalid.", "errors": {"title": ["Too long", "x"], "a": ["b"]}})"
            << "Too long";
        QTest::newRow("error not a list") << R"({"errors": {"ref": "Unknown book"}})" << "Unknown book";
        QTest::newRow("error a number") << R"({"errors": {"ref": 5}})" << "5";
        // Only a text counts as a message; the number 5 is passed over and the errors are
        // consulted.
        QTest::newRow("message a number is ignored") << R"({"message": 5, "errors": {"a": ["b"]}})" << "b";
        QTest::newRow("empty message") << R"({"message": ""})" << "fallback";
        QTest::newRow("empty errors") << R"({"message": "The given data was invalid.", "errors": {}})" << "fallback";
        // The search stops at the first field: "a" has no entry, so the result is the fallback and
        // not "c" from the next field.
        QTest::newRow("first error empty list") << R"({"errors": {"a": [], "b": ["c"]}})" << "fallback";
        QTest::newRow("first error null") << R"({"errors": {"a": null}})" << "fallback";
        QTest::newRow("errors a list") << R"({"errors": ["x"]})" << "fallback";
    }
    void extractMessage()
    {
        QFETCH(QString, body);
        QTEST(ApiClient::_extractMessage(Json::parse(body.toStdString()), QStringLiteral("fallback")), "expected");
        // An absent object, as when a body could not be decoded, leads straight to the fallback.
        QCOMPARE(ApiClient::_extractMessage(std::nullopt, QStringLiteral("fb")), QStringLiteral("fb"));
    }

    // Rows for json(), which passes "fallback" as the fallback text. Rows expecting success have
    // an empty error and -1; rows expecting failure have an empty json.
    void json_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("errorStatus");
        const QByteArray js = "application/json";
        // Keys must come back in the order they arrived, b before a. The body is wrapped in
        // QByteArray because Qt Test turns a bare literal into a QString, which would not match
        // the column's type.
        QTest::newRow("200 object") << 200 << js << QByteArray(R"({"b":1,"a":2})") << R"({"b":1,"a":2})" << "" << -1;
        QTest::newRow("200 empty") << 200 << js << QByteArray() << "{}" << "" << -1;
        QTest::newRow("204") << 204 << QByteArray() << QByteArray() << "{}" << "" << -1;
        // Under a success status, a body that is valid JSON but no object yields an empty object,
        // as do missing and malformed bodies. Callers get no error from it.
        QTest::newRow("200 list") << 200 << js << QByteArray("[]") << "{}" << "" << -1;
        QTest::newRow("200 not json") << 200 << js << QByteArray("<html>") << "{}" << "" << -1;
        QTest::newRow("200 truncated json") << 200 << js << QByteArray(R"({"a": [1, 2)") << "{}" << "" << -1;
        // Deeper than any record: refused before anything copies it, not a crash.
        const QByteArray deep = "{\"a\":" + QByteArray(100000, '[') + QByteArray(100000, ']') + "}";
        QTest::newRow("200 nested 100000 deep") << 200 << js << deep << "{}" << "" << -1;
        // The depth limit holds for failure answers too: the body is dropped, and the status with
        // the fallback text still reaches the caller.
        QTest::newRow("422 nested 100000 deep") << 422 << js << deep << "" << "fallback" << 422;
        // The outer object plus 511 arrays make 512 levels, which must still be accepted and
        // dumped back unchanged.
        const QByteArray atLimit = "{\"a\":" + QByteArray(511, '[') + QByteArray(511, ']') + "}";
        QTest::newRow("200 nested to the limit") << 200 << js << atLimit << QString::fromLatin1(atLimit) << "" << -1;
        // A thousand brackets would exceed the limit if they were counted. The escaped quote
        // before the brace checks that the depth scan does not take it for the end of the text.
        QTest::newRow("brackets inside texts do not count")
            << 200 << js << QByteArray("{\"t\":\"" + QByteArray(1000, '[') + "\\\"{\"}")
            << QString::fromLatin1("{\"t\":\"" + QByteArray(1000, '[') + "\\\"{\"}") << "" << -1;
        // The charset in the content type decides the decoding: the single byte e9 is é in Latin-1
        // and must come out as the UTF-8 pair c3 a9.
        QTest::newRow("latin-1 body") << 200 << QByteArray("application/json; charset=ISO-8859-1")
                                      << QByteArray("{\"t\":\"caf\xe9\"}") << "{\"t\":\"caf\xc3\xa9\"}" << "" << -1;
        // The byte ff never occurs in UTF-8. Unlike malformed JSON, which gives an empty object,
        // undecodable text is a failure even with status 200.
        QTest::newRow("invalid utf-8") << 200 << js << QByteArray("{\"t\":\"\xff\"}") << ""
                                       << "decode: The service's answer could not be read as text." << -1;
        QTest::newRow("422 generic, no errors")
            << 422 << js << QByteArray(R"({"message": "The given data was invalid.", "errors": {}})") << ""
            << "fallback" << 422;
        QTest::newRow("500 html") << 500 << QByteArray("text/html") << QByteArray("<h1>Oops</h1>") << ""
                                  << "fallback" << 500;
        QTest::newRow("404 message") << 404 << js << QByteArray(R"({"message": "No such stream"})") << ""
                                     << "No such stream" << 404;
        // A redirect that gets as far as _json counts as a failure, not as an empty success.
        QTest::newRow("302 reaching the client") << 302 << js << QByteArray() << "" << "fallback" << 302;
        QTest::newRow("401 message") << 401 << js << QByteArray(R"({"message": "Token revoked"})") << ""
                                     << "Token revoked" << 401;
        // Without a message from the service, a 401 has its own text, which takes precedence over
        // the caller's fallback.
        QTest::newRow("401 bare") << 401 << js << QByteArray() << "" << "Session expired. Sign in again." << 401;
    }
    void json()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        ApiClient client(QStringLiteral("http://127.0.0.1:1"));
        const Outcome outcome = runJson(client, status, contentType, body, QStringLiteral("fallback"));
        QTEST(outcome.json, "json");
        QTEST(outcome.error, "error");
        QTEST(outcome.status, "errorStatus");
    }

    // The session is cleared before the caller hears of the 401.
    void unauthorizedRunsHookFirst()
    {
        ApiClient client(QStringLiteral("http://127.0.0.1:1"));
        int hookRuns = 0;
        client.onUnauthorized = [&hookRuns]() -> QCoro::Task<> {
            // The pause makes the hook truly suspend. Were it started but not awaited, hookRuns
            // would still be 0 when the exception reaches runJson.
            co_await QCoro::sleepFor(std::chrono::milliseconds(20));
            ++hookRuns;
        };
        const Outcome outcome = runJson(client, 401, "application/json", {}, QStringLiteral("fallback"));
        QCOMPARE(hookRuns, 1);
        QCOMPARE(outcome.status, 401);
        // A 403 fails as well but must not run the hook, so the count stays at 1.
        runJson(client, 403, "application/json", {}, QStringLiteral("fallback"));
        QCOMPARE(hookRuns, 1);
    }

    void asJsonMapKeepsOnlyObjects()
    {
        QVERIFY(asJsonMap(Json::parse(R"({"z":1,"a":2})")));
        // "z" stays first although "a" sorts before it, so the conversion keeps the document's
        // order.
        QCOMPARE(asJsonMap(Json::parse(R"({"z":1,"a":2})"))->begin().key(), std::string("z"));
        for (const char *other : {"[]", "\"x\"", "1", "true", "null"})
            QVERIFY2(!asJsonMap(Json::parse(other)), other);
    }

    void songPayload_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QStringList>("slides");
        // A line holding only a space or a tab separates stanzas just as an empty one does, so the
        // two such lines between C and D make one break.
        QTest::newRow("three stanzas") << "A\nB\n\nC\n \n\t\nD" << QStringList{"A\nB", "C", "D"};
        // The carriage return does not stop a line from being blank, yet inside a stanza it is
        // kept as typed.
        QTest::newRow("windows line ends") << "A\r\nB\r\n\r\nC" << QStringList{"A\r\nB", "C"};
        QTest::newRow("only blank lines") << "\n\n  \n\n" << QStringList{};
        QTest::newRow("surrounding space") << "  A  \n\n\n\n  B " << QStringList{"A", "B"};
        QTest::newRow("empty") << "" << QStringList{};
    }
    void songPayload()
    {
        QFETCH(QString, body);
        QFETCH(QStringList, slides);
        const Json payload = songWritePayload(body, QStringLiteral("Hymn"));
        QStringList keys;
        for (const auto &item : payload.items())
            keys << toQString(item.key());
        QCOMPARE(keys, (QStringList{"title", "body", "slides"}));
        // The body goes out exactly as typed; trimming and splitting affect only the slides.
        QCOMPARE(toQString(payload["body"].get<std::string>()), body);
        QStringList got;
        for (const Json &slide : payload["slides"])
            got << toQString(slide.get<std::string>());
        QCOMPARE(got, slides);
    }
};

KORVEL_TEST_CORE_MAIN(TestApiClientCore)
#include "tst_api_client_core.moc"
