// The sign-in screen and the gate, offscreen, against the local service.
#include "dev_service.h"
#include "korvel_studio_app.h"
#include "screens/console_screen.h"
#include "services/auth_state.h"
#include "signin/gate.h"
#include "signin/login_screen.h"
#include "test_environment.h"
#include "widgets/elided_label.h"

#include <QApplication>
#include <QCoroTask>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

using namespace korvel;
using test::DevService;

// One local service runs for the whole class, while init() builds a new app for each test and each
// data row and cleanup() destroys it. The tests drive the real widgets by object name and then
// watch which screen the gate shows.
class TestLoginScreen : public QObject
{
    Q_OBJECT

    std::unique_ptr<DevService> m_service;
    // Declared after the service so that it is destroyed first: the app talks to the service's
    // origin.
    std::unique_ptr<KorvelStudioApp> m_app;

    template <typename T>
    T *find(const char *name) const
    {
        return m_app->findChild<T *>(QLatin1String(name));
    }
    // Looked up again on each call, because the gate discards screens when it switches. The cast
    // gives null while another screen is shown, so errorLine(), button() and type() may be used
    // only while the sign-in screen is up.
    LoginScreen *loginScreen() const { return qobject_cast<LoginScreen *>(m_app->gate().current()); }
    QLabel *errorLine() const { return loginScreen()->findChild<QLabel *>(QStringLiteral("login-error")); }
    QPushButton *button() const { return loginScreen()->findChild<QPushButton *>(QStringLiteral("login-submit")); }

    // Sends key events instead of setting the text, so the form reacts as it does to an operator.
    // Clearing first lets a test fill the same field twice; an empty text just leaves the field
    // empty.
    void type(const char *field, const QString &text)
    {
        auto *edit = loginScreen()->findChild<QLineEdit *>(QLatin1String(field));
        edit->clear();
        QTest::keyClicks(edit, text);
    }

private slots:
    // When this check fails, Qt Test runs none of the tests, so they need not ask again whether
    // the service is up.
    void initTestCase()
    {
        m_service = std::make_unique<DevService>();
        QVERIFY(m_service->isRunning());
    }

    // The service is reset before the app exists, so the app's first request cannot meet a fault
    // left by the previous test. The wait is needed because the gate begins on its starting
    // screen.
    void init()
    {
        m_service->reset();
        m_app = std::make_unique<KorvelStudioApp>(m_service->origin());
        m_app->show();
        QTRY_COMPARE(m_app->gate().shown(), Gate::Shown::SignIn);
        QVERIFY(!errorLine()->isVisible());
        QCOMPARE(button()->text(), QStringLiteral("Enter Studio"));
    }

    void cleanup()
    {
        m_app.reset();
    }

    // Both rows fill in both fields; only the field that receives Return differs.
    void enterSubmitsFromEitherField_data()
    {
        QTest::addColumn<QString>("field");
        QTest::newRow("email") << "login-email";
        QTest::newRow("password") << "login-password";
    }
    void enterSubmitsFromEitherField()
    {
        QFETCH(QString, field);
        type("login-email", DevService::demoEmail());
        type("login-password", DevService::demoPassword());
        QTest::keyClick(loginScreen()->findChild<QLineEdit *>(field), Qt::Key_Return);
        QTRY_COMPARE(m_app->gate().shown(), Gate::Shown::Console);
        auto *user = m_app->gate().current()->findChild<ElidedLabel *>(QStringLiteral("console-user"));
        QTRY_COMPARE(user->text(), QStringLiteral("Demo Operator"));
    }

    void whileSigningInOnlyTheButtonIsDisabled()
    {
        // Status 0 with an empty body leaves the service's own answer in place and only delays it.
        // The 1500 ms keep the request in flight while the checks below look at the form.
        m_service->setFault({"POST", "/api/v1/auth/login", 1500, 0, {}});
        type("login-email", DevService::demoEmail());
        type("login-password", QStringLiteral("wrong"));
        QTest::mouseClick(button(), Qt::LeftButton);
        // Compared without waiting: the click itself must have switched the button, before any
        // answer arrives.
        QCOMPARE(button()->text(), QStringLiteral("Signing in…"));
        QVERIFY(!button()->isEnabled());
        QVERIFY(loginScreen()->findChild<QLineEdit *>(QStringLiteral("login-email"))->isEnabled());
        QVERIFY(loginScreen()->findChild<QLineEdit *>(QStringLiteral("login-password"))->isEnabled());
        QTRY_VERIFY(button()->isEnabled());
        QCOMPARE(button()->text(), QStringLiteral("Enter Studio"));
        QCOMPARE(errorLine()->text(), QStringLiteral("These credentials do not match our records."));
        QVERIFY(errorLine()->isVisible());
    }

    void failuresShowTheirText_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("expected");
        // The form does not check for empty fields itself; the text shown is the service's
        // validation answer.
        QTest::newRow("empty fields are sent, validation text shown") << "" << QByteArray() << "The email field is required.";
        // The request succeeds with status 200, but the name is a number, so reading the answer
        // fails. That failure has to reach the error line like a refusal does.
        QTest::newRow("not a service failure")
            << DevService::demoEmail() << QByteArray(R"({"token": "t", "user": {"name": 5}})")
            << "Unexpected service data: \"name\" must be a text.";
    }
    void failuresShowTheirText()
    {
        QFETCH(QString, email);
        QFETCH(QByteArray, answer);
        // An empty answer means no fault is set and the service replies on its own.
        if (!answer.isEmpty())
            m_service->setFault({"POST", "/api/v1/auth/login", 0, 200, answer});
        type("login-email", email);
        QTest::keyClick(loginScreen()->findChild<QLineEdit *>(QStringLiteral("login-email")), Qt::Key_Enter);
        QTRY_VERIFY(errorLine()->isVisible());
        QTEST(errorLine()->text(), "expected");
        // Counted since the reset in init(): starting without a saved token asks the service
        // nothing, and one press of Enter sends exactly one request.
        QCOMPARE(m_service->requests().size(), size_t(1));

        // Correcting the form: what was refused goes, until the next attempt says more.
        QTest::keyClicks(loginScreen()->findChild<QLineEdit *>(QStringLiteral("login-password")), QStringLiteral("x"));
        QVERIFY(!errorLine()->isVisible());
        QTest::keyClick(loginScreen()->findChild<QLineEdit *>(QStringLiteral("login-email")), Qt::Key_Enter);
        QTRY_VERIFY(errorLine()->isVisible());
    }

    void expiredSessionReturnsToSignIn()
    {
        type("login-email", DevService::demoEmail());
        type("login-password", DevService::demoPassword());
        QTest::mouseClick(button(), Qt::LeftButton);
        QTRY_COMPARE(m_app->gate().shown(), Gate::Shown::Console);
        // The pointer turns null when the console is destroyed, which is how the test sees that it
        // was not merely hidden.
        QPointer<QWidget> console = m_app->gate().current();

        m_service->setFault({"GET", "/api/v1/creator/home", 0, 401, R"({"message": "Token revoked by admin"})"});
        QVERIFY_THROWS_EXCEPTION(ApiException, test::wait(m_app->auth().client().creatorHome()));
        // No waiting here: by the time the caller receives the exception, the 401 has already
        // moved the gate. Only the old console may take a little longer to go.
        QCOMPARE(m_app->gate().shown(), Gate::Shown::SignIn);
        QTRY_VERIFY(!console); // discarded with its state
        // The fixed text is expected, not the "Token revoked by admin" that came with the 401.
        QCOMPARE(errorLine()->text(), QStringLiteral("Session expired. Sign in again."));

        // A new sign-in clears the shown error while it runs (the service takes the
        // token again, so the new console loads its studio).
        m_service->clearFaults();
        // The 800 ms delay leaves time to see the error line gone before the console replaces the
        // sign-in screen.
        m_service->setFault({"POST", "/api/v1/auth/login", 800, 0, {}});
        type("login-email", DevService::demoEmail());
        type("login-password", DevService::demoPassword());
        QTest::mouseClick(button(), Qt::LeftButton);
        QVERIFY(!errorLine()->isVisible());
        QTRY_COMPARE(m_app->gate().shown(), Gate::Shown::Console);
    }

    void signOutReturnsToSignInAndWithoutKeychainNothingIsRemembered()
    {
        type("login-email", DevService::demoEmail());
        type("login-password", DevService::demoPassword());
        QTest::mouseClick(button(), Qt::LeftButton);
        QTRY_COMPARE(m_app->gate().shown(), Gate::Shown::Console);

        // A second AuthState on the same origin plays the part of the next program start. It finds
        // no user, since the sign-in above saved no token.
        AuthState another(m_service->origin());
        test::wait(another.bootstrap());
        QVERIFY(!another.user());

        QTest::mouseClick(m_app->gate().current()->findChild<QPushButton *>(QStringLiteral("console-sign-out")),
                          Qt::LeftButton);
        QTRY_COMPARE(m_app->gate().shown(), Gate::Shown::SignIn);
        // Signing out by choice is not a failure, so no expiry text appears, and the client must
        // have dropped its token.
        QVERIFY(!errorLine()->isVisible());
        QVERIFY(!m_app->auth().client().token);
    }

    // Without a keychain the sign-in still opens the console, and the operator is told
    // once why the next start will ask again.
    void missingKeychainIsSaidOnce()
    {
        const QString notice = QStringLiteral(
            "Signed in — this computer's keychain is not available, so you will need to sign in again next time.");
        type("login-email", DevService::demoEmail());
        type("login-password", DevService::demoPassword());
        QTest::mouseClick(button(), Qt::LeftButton);
        QTRY_COMPARE(m_app->gate().shown(), Gate::Shown::Console);
        auto *shown = m_app->gate().current()->findChild<QLabel *>(QStringLiteral("console-notice"));
        QVERIFY(shown->isVisible());
        QCOMPARE(shown->text(), notice);
        // A notice can be taken only once. The console took it to show it, so nothing is left for
        // a later one.
        QVERIFY(!m_app->auth().takeNotice());
    }

    // A session check that hangs says what it waits for, then opens the console.
    void slowSessionCheckSaysWhatItWaitsFor()
    {
        // The app from init() started without a token, so it goes first and a new one is built
        // once the token is in place.
        m_app.reset();
        const QString token = m_service->loginDemo();
        // The answer takes 4500 ms: longer than the 4000 ms allowed for the waiting text to
        // appear, so the text has to show while the check still hangs.
        m_service->setFault({"GET", "/api/v1/me", 4500, 0, {}});
        {
            // Where an earlier version kept the token: readable without a keychain.
            AuthState seed(m_service->origin());
            seed.preferences().setText(AuthState::tokenKey, token);
        }
        m_app = std::make_unique<KorvelStudioApp>(m_service->origin());
        m_app->show();
        QCOMPARE(m_app->gate().shown(), Gate::Shown::Starting);
        auto *waiting = m_app->gate().current()->findChild<QLabel *>(QStringLiteral("gate-connecting"));
        // The label exists from the start but stays hidden, so a quick check would not flash it.
        QVERIFY(waiting && !waiting->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(waiting->isVisible(), 4000);
        QCOMPARE(waiting->text(), QStringLiteral("Connecting to Korvel…"));
        QTRY_COMPARE_WITH_TIMEOUT(m_app->gate().shown(), Gate::Shown::Console, 5000);
        // The preferences outlive the app, as the seeding above relies on. A token left there
        // would take the next init() past the sign-in screen it waits for.
        m_app->auth().preferences().remove(AuthState::tokenKey);
    }
};

KORVEL_TEST_MAIN(TestLoginScreen)
#include "tst_login_screen.moc"
