// Start-up of the console as its entry point performs it, on a first run (no stored
// session): prints the ms from process start to the first finished paint of the window
// (the start-up spinner) and of the sign-in screen.
// Usage: bench_startup_studio [--origin URL]   (default: a closed loopback port)
#include "paint_probe.h"

#include "korvel_studio_app.h"
#include "screens/login_screen.h"
#include "services/auth_state.h"
#include "core/service_config.h"
#include "theme/studio_theme.h"

#include <QLocale>

int main(int argc, char **argv)
{
    korvel::bench::isolateEnvironment();
    QString origin = QStringLiteral("http://127.0.0.1:1");
    for (int i = 1; i + 1 < argc; ++i) {
        if (QByteArray(argv[i]) == "--origin")
            origin = QString::fromLocal8Bit(argv[i + 1]);
    }

    QApplication::setApplicationName(QStringLiteral("Korvel Studio"));
    QApplication::setOrganizationName(QStringLiteral("Korvel"));
    QApplication::setApplicationDisplayName(QStringLiteral("Korvel Studio"));
    korvel::bench::PaintProbe app(argc, argv);
    app.mark("qapplication");
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    korvel::ServiceConfig::applyCommandLine(app.arguments());
    korvel::StudioTheme::dark().apply(app);
    app.mark("theme");

    korvel::KorvelStudioApp window(origin);
    window.resize(1280, 820);
    app.mark("window_built");
    // The session check (stored token in the keychain) decides when the sign-in screen comes.
    QObject::connect(&window.auth(), &korvel::AuthState::changed, &app, [&] {
        static bool once = false;
        if (window.auth().ready() && !std::exchange(once, true))
            app.mark("session_checked");
    });
    app.notes = [&window] {
        return std::string("keychain=") + (window.auth().secureStore().available() ? "available" : "unavailable");
    };
    app.isTarget = [](QObject *o) { return qobject_cast<korvel::LoginScreen *>(o) != nullptr; };
    app.watchdog(30000);
    window.show();
    return app.exec();
}
