// Start-up of the console as the operator starts it, on a first run (no stored session):
// the launcher's own sequence (installation check, start-up log, the application library
// loaded and its view built in the main window), with an application object that notes
// paints. Prints the ms from process start to the first finished paint of the window
// (the start-up spinner) and of the sign-in screen.
// Usage: bench_startup_studio [--origin URL]   (default: a closed loopback port)
#include "paint_probe.h"

#include "posix_platform.h"

int main(int argc, char **argv)
{
    korvel::bench::isolateEnvironment();
    std::string origin = "http://127.0.0.1:1";
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string_view(argv[i]) == "--origin")
            origin = argv[i + 1];
    }

    // Qt reads the program name alone: the launcher's arguments are the console's.
    int qtArgc = 1;
    korvel::launcher::PosixPlatform platform(qtArgc, argv);
    platform.makeApplication = [](int &qtArgc, char **qtArgv) {
        auto app = std::make_unique<korvel::bench::PaintProbe>(qtArgc, qtArgv);
        app->mark("qapplication");
        app->watchFirst("window_shown", QEvent::Show, [](QObject *o) {
            return o->isWidgetType() && static_cast<QWidget *>(o)->isWindow();
        });
        app->watchFirst("signin_shown", QEvent::Show, [](QObject *o) { return o->inherits("korvel::LoginScreen"); });
        app->isTarget = [](QObject *o) { return o->inherits("korvel::LoginScreen"); };
        app->watchdog(30000);
        return std::unique_ptr<QApplication>(std::move(app));
    };
    korvel::launcher::Launcher launcher(platform);
    return launcher.run({"--service-origin", origin});
}
