#include "korvel_studio_app.h"
#include "core/service_config.h"
#include "theme/studio_theme.h"

#include <QApplication>
#include <QLocale>
#include <QTimer>

#include <csignal>
#include <cstdio>

// The entry point the launcher's main window calls: the console's view, built from the
// command line (UTF-8, without the program name). The launcher owns the application
// object and the window; the view belongs to the window from here on.
extern "C" Q_DECL_EXPORT QWidget *korvel_studio_create_view(int argc, const char *const *argv)
{
    if (!qApp)
        return nullptr;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));

    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromUtf8(argv[i]);
    for (const QString &refused : korvel::ServiceConfig::applyCommandLine(arguments))
        std::fprintf(stderr, "%s\n", qPrintable(refused));

    // The view starts the stored session's check before the typeface loads; its widgets are
    // styled when they are first shown, after the theme is in place.
    auto *view = new korvel::KorvelStudioApp;
    korvel::StudioTheme::dark().apply(*qApp);
    // A hidden switch for the launcher's tests: once running, "close" closes the window as
    // the operator would, and "signal:N" crashes with signal N.
    const QString afterStart = qEnvironmentVariable("KORVEL_TEST_AFTER_START");
    if (afterStart == QLatin1String("close")) {
        QTimer::singleShot(300, view, [view] { view->window()->close(); });
    } else if (afterStart.startsWith(QLatin1String("signal:"))) {
        const int signal = afterStart.mid(7).toInt();
        QTimer::singleShot(300, view, [signal] { std::raise(signal); });
    }
    return view;
}
