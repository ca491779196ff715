#include "korvel_studio_app.h"
#include "core/service_config.h"
#include "theme/studio_theme.h"

#include <QApplication>
#include <QLocale>

#include <cstdio>

// The entry point the launcher calls with its command line.
extern "C" Q_DECL_EXPORT int korvel_studio_main(int argc, char **argv)
{
    // Reels play through GStreamer: the ffmpeg backend crashes without an audio device.
    qputenv("QT_MEDIA_BACKEND", "gstreamer");
    QApplication::setApplicationName(QStringLiteral("Korvel Studio"));
    QApplication::setOrganizationName(QStringLiteral("Korvel"));
    QApplication::setApplicationDisplayName(QStringLiteral("Korvel Studio"));
    QApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));

    for (const QString &refused : korvel::ServiceConfig::applyCommandLine(app.arguments()))
        std::fprintf(stderr, "%s\n", qPrintable(refused));
    korvel::StudioTheme::dark().apply(app);

    korvel::KorvelStudioApp window;
    window.resize(1280, 820);
    window.show();
    return app.exec();
}
