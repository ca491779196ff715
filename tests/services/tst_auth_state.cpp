// The session holder against the local service and a real Secret Service.
#include "dev_service.h"
#include "services/auth_state.h"
#include "test_environment.h"

#include <QCoroTask>
#include <QSignalSpy>
#include <QtTest>

using namespace korvel;
using test::DevService;

// Lets a Fault travel through a QVariant, which the data column and QFETCH in sessionRestore rely
// on. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(DevService::Fault)

namespace {

// Reads the keychain itself rather than the session's copy in memory. A missing entry becomes an
// empty string, so tests compare with QString() to say that nothing is stored.
QString storedToken(AuthState &auth)
{
    return test::wait(auth.secureStore().read(AuthState::tokenKey)).value_or(QString());
}

} // namespace

// Each test plays one or more program starts: it builds an AuthState, usually after preparing the
// stored token or the service's answers, then runs bootstrap. The service, the keychain and the
// preferences outlive those objects and are shared by all tests, so init() must bring them back to
// a known state.
class TestAuthState : public QObject
{
    Q_OBJECT

    std::unique_ptr<DevService> m_service;

    // Works through a short-lived AuthState that is never bootstrapped, so no session check is
    // started. The token is removed from both places because bootstrap also picks up one left in
    // the preferences.
    void clearStores()
    {
        AuthState auth(m_service->origin());
        test::wait(auth.secureStore().remove(AuthState::tokenKey));
        auth.preferences().remove(AuthState::tokenKey);
        auth.preferences().remove(AuthState::streamUuidKey);
    }

private slots:
    void initTestCase()
    {
        m_service = std::make_unique<DevService>();
        QVERIFY(m_service->isRunning());
        AuthState probe(m_service->origin());
        // A trial write shows up front whether the keychain works; otherwise the tests that store
        // tokens would fail with less telling messages.
        QVERIFY2(test::wait(probe.secureStore().write(QStringLiteral("probe"), QStringLiteral("x"))),
                 "these tests need a Secret Service: run them under tests/support/with-keyring");
    }

    // Qt Test runs this before every test function and every data row. Clearing beforehand means
    // that a test which stopped halfway leaves nothing to the next one.
    void init()
    {
        m_service->reset();
        clearStores();
    }

    void firstRunMakesNoRequest()
    {
        AuthState auth(m_service->origin());
        QSignalSpy changed(&auth, &AuthState::changed);
        test::wait(auth.bootstrap());
        QVERIFY(auth.ready());
        QVERIFY(!auth.user());
        QVERIFY(!auth.error());
        QCOMPARE(changed.count(), 1);
        // With no stored token there is nothing to check, so bootstrap must finish without
        // contacting the service.
        QVERIFY(m_service->requests().empty());
    }

    void keychainRoundTrip()
    {
        {
            AuthState auth(m_service->origin());
            test::wait(auth.bootstrap());
            test::wait(auth.login(DevService::demoEmail(), DevService::demoPassword()));
            QVERIFY(auth.user());
            // Login must put the same token in the keychain as the client sends, and none in the
            // preferences.
            QCOMPARE(storedToken(auth), *auth.client().token);
            QVERIFY(!auth.preferences().contains(AuthState::tokenKey));
        }
        // The first AuthState is gone by now, so the user can only come back through the token in
        // the keychain.
        AuthState restarted(m_service->origin());
        test::wait(restarted.bootstrap());
        QVERIFY(restarted.user());
        QCOMPARE(m_service->lastRequest()["path"], Json("/api/v1/me"));

        QSignalSpy changed(&restarted, &AuthState::changed);
        test::wait(restarted.logout());
        QCOMPARE(changed.count(), 1);
        QVERIFY(!restarted.user());
        QVERIFY(!restarted.client().token);
        QCOMPARE(storedToken(restarted), QString());
    }

    void rejectedStoredTokenIsRemoved()
    {
        AuthState auth(m_service->origin());
        // The service never issued this token, so the check made by bootstrap is refused with a
        // 401.
        QVERIFY(test::wait(auth.secureStore().write(AuthState::tokenKey, QStringLiteral("revoked"))));
        test::wait(auth.bootstrap());
        QVERIFY(auth.ready());
        QVERIFY(!auth.user());
        QCOMPARE(auth.error(), QStringLiteral("Session expired. Sign in again."));
        QCOMPARE(storedToken(auth), QString());
        QVERIFY(!auth.client().token);
    }

    // What the answer to the stored session's check means for that session.
    void sessionRestore_data()
    {
        QTest::addColumn<DevService::Fault>("fault");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("tokenKept");
        // A default Fault has an empty path, which sessionRestore takes to mean that no fault is
        // to be set.
        const DevService::Fault none;
        QTest::newRow("valid") << none << true << QString() << true;
        DevService::Fault refused{"GET", "/api/v1/me", 0, 401, R"({"message":"Token revoked"})"};
        QTest::newRow("refused (401)") << refused << false << "Session expired. Sign in again." << false;
        // A 403 ends the session like a 401 and removes the token, but the user sees the service's
        // own text.
        DevService::Fault forbidden{"GET", "/api/v1/me", 0, 403, R"({"message":"This account is suspended."})"};
        QTest::newRow("forbidden (403)") << forbidden << false << "This account is suspended." << false;
        DevService::Fault dropped{"GET", "/api/v1/me", 0, 0, {}};
        dropped.drop = true;
        QTest::newRow("connection dropped")
            << dropped << false << "Network unavailable. Check your connection and try again." << true;
        // The answer is held for 3000 ms while sessionRestore sets a request time-out of 1 s, so
        // the client gives up first. That says nothing about the token, which is kept.
        DevService::Fault held{"GET", "/api/v1/me", 3000, 0, {}};
        QTest::newRow("time-out") << held << false << "Request timed out. Check your connection and try again." << true;
        // A server error does not judge the token either, so it stays stored for a later check.
        DevService::Fault failing{"GET", "/api/v1/me", 0, 503, R"({"message":"Down for maintenance."})"};
        QTest::newRow("server error") << failing << false << "Down for maintenance." << true;
    }
    // Restores a stored session under one row's fault and checks what remains of it. Rows that
    // keep the token without signing in then go on to the recovery part.
    void sessionRestore()
    {
        QFETCH(DevService::Fault, fault);
        QFETCH(bool, signedIn);
        QFETCH(bool, tokenKept);
        const QString token = m_service->loginDemo();
        if (!fault.path.isEmpty())
            m_service->setFault(fault);
        AuthState auth(m_service->origin());
        auth.client().requestTimeout = std::chrono::seconds(1);
        // Both times are set before bootstrap, which makes the first check and leads to the
        // repeated ones. The short values keep the rows for time-out and recovery quick.
        auth.sessionRetryInterval = std::chrono::milliseconds(300);
        QVERIFY(test::wait(auth.secureStore().write(AuthState::tokenKey, token)));
        test::wait(auth.bootstrap());
        QVERIFY(auth.ready());
        QCOMPARE(bool(auth.user()), signedIn);
        QTEST(auth.error().value_or(QString()), "error");
        QCOMPARE(storedToken(auth), tokenKept ? token : QString());
        // Recovery applies only where the check failed but the token was kept; the other rows are
        // settled here.
        if (signedIn || !tokenKept)
            return;

        // The service is back: the next check opens the console by itself.
        QSignalSpy changed(&auth, &AuthState::changed);
        m_service->clearFaults();
        // Runs the event loop until a repeated check succeeds, normally after about 300 ms; the 5
        // s are only an upper bound.
        QTRY_VERIFY_WITH_TIMEOUT(auth.user(), 5000);
        QVERIFY(!auth.error());
        // The user appearing and the error vanishing must be announced as one change, not two.
        QCOMPARE(changed.count(), 1);
    }

    // While the service stays out of reach the checks go on quietly; signing in by hand
    // takes over and no later check undoes it.
    void signingInWhileTheSessionIsRechecked()
    {
        const QString token = m_service->loginDemo();
        DevService::Fault dropped{"GET", "/api/v1/me", 0, 0, {}};
        dropped.drop = true;
        m_service->setFault(dropped);
        AuthState auth(m_service->origin());
        auth.sessionRetryInterval = std::chrono::milliseconds(100);
        QVERIFY(test::wait(auth.secureStore().write(AuthState::tokenKey, token)));
        test::wait(auth.bootstrap());
        // Created after bootstrap, so the first announcement of the failure is not counted.
        QSignalSpy changed(&auth, &AuthState::changed);
        QTest::qWait(500);
        QCOMPARE(changed.count(), 0); // the same failure is not announced again
        const auto checks = [&] {
            int count = 0;
            for (const Json &request : m_service->requests())
                count += request["path"] == "/api/v1/me";
            return count;
        };
        // At 100 ms intervals, 500 ms leave room for about five checks besides the one from
        // bootstrap. Asking for three allows for a slow machine while still proving that the
        // checks repeat.
        QVERIFY(checks() >= 3);

        // The old token is refused from now on; a check under way must not sign out the new session.
        m_service->setFault({"GET", "/api/v1/me", 300, 401, R"({"message":"Token revoked"})"});
        test::wait(auth.login(DevService::demoEmail(), DevService::demoPassword()));
        QVERIFY(auth.user());
        const QString fresh = *auth.client().token;
        // Longer than the delay and the interval together (300 + 100 ms), so a late refusal or a
        // further check would have done its damage by now.
        QTest::qWait(800);
        QVERIFY(auth.user());
        QCOMPARE(storedToken(auth), fresh);
        QVERIFY(!auth.error());
    }

    void legacyPreferencesTokenMovesIntoKeychain()
    {
        const QString token = m_service->loginDemo();
        AuthState auth(m_service->origin());
        // init() has emptied the keychain, so the preferences are the only source of this token.
        auth.preferences().setText(AuthState::tokenKey, token);
        test::wait(auth.bootstrap());
        QVERIFY(auth.user());
        QCOMPARE(storedToken(auth), token);
        QVERIFY(!auth.preferences().contains(AuthState::tokenKey));
        // Looks at the raw bytes on disk: the token must be gone from the file itself, not merely
        // from the object's view of it.
        QFile file(auth.preferences().fileName());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(!file.readAll().contains(token.toUtf8()));
    }

    void unauthorizedHookAnnouncesOnce()
    {
        AuthState auth(m_service->origin());
        test::wait(auth.bootstrap());
        test::wait(auth.login(DevService::demoEmail(), DevService::demoPassword()));
        QSignalSpy changed(&auth, &AuthState::changed);
        test::wait(auth._handleUnauthorized());
        // The second call finds the session already cleared and must not announce it again.
        test::wait(auth._handleUnauthorized());
        QCOMPARE(changed.count(), 1);
        QVERIFY(!auth.user());
        QCOMPARE(auth.error(), QStringLiteral("Session expired. Sign in again."));
        QCOMPARE(storedToken(auth), QString());
    }

    // Two calls hit 401 together: the session is cleared once, both callers see the text.
    void concurrentUnauthorizedAnswers()
    {
        AuthState auth(m_service->origin());
        test::wait(auth.bootstrap());
        test::wait(auth.login(DevService::demoEmail(), DevService::demoPassword()));
        // Swaps the valid token for one the service does not know, so both calls below are refused
        // while a user is still signed in.
        auth.client().token = QStringLiteral("revoked");
        QSignalSpy changed(&auth, &AuthState::changed);
        // QCoro tasks start running when called, so both requests are under way before either is
        // awaited.
        auto first = auth.client().creatorHome();
        auto second = auth.client().me();
        int failures = 0;
        // Generic because the two tasks may carry different result types, and called with
        // std::move because a task cannot be copied. Only an exception with status 401 counts as a
        // failure here.
        const auto expect401 = [&failures](auto task) {
            try {
                test::wait(std::move(task));
            } catch (const ApiException &e) {
                if (e.statusCode == 401)
                    ++failures;
            }
        };
        expect401(std::move(first));
        expect401(std::move(second));
        QCOMPARE(failures, 2);
        QCOMPARE(changed.count(), 1);
        QVERIFY(!auth.user());
    }

    void failedLoginKeepsTheServiceText()
    {
        AuthState auth(m_service->origin());
        test::wait(auth.bootstrap());
        QSignalSpy changed(&auth, &AuthState::changed);
        // The exception must reach the caller even though the session also records its text as
        // error().
        QVERIFY_THROWS_EXCEPTION(ApiException, test::wait(auth.login(DevService::demoEmail(), QStringLiteral("wrong"))));
        QCOMPARE(auth.error(), QStringLiteral("These credentials do not match our records."));
        QCOMPARE(changed.count(), 2); // error cleared, then set
        QCOMPARE(storedToken(auth), QString());
    }

    void rememberedStream()
    {
        {
            // This object goes away at the end of the block, so the second one has to find the
            // stream in the preferences.
            AuthState auth(m_service->origin());
            auth.rememberStreamUuid(QStringLiteral("stream-2"));
        }
        AuthState restarted(m_service->origin());
        test::wait(restarted.bootstrap());
        QCOMPARE(restarted.rememberedStreamUuid(), QStringLiteral("stream-2"));
        // An empty identifier removes the key instead of storing an empty value.
        restarted.rememberStreamUuid(QString());
        QVERIFY(!restarted.preferences().contains(AuthState::streamUuidKey));
    }
};

KORVEL_TEST_CORE_MAIN(TestAuthState)
#include "tst_auth_state.moc"
