// Console start-up: from the controller's start to "Standby — mixer armed", against the
// local service with a test tone as the microphone, beside the engine's own start
// (startEngine, device lists, arming) measured alone. Each round is a new controller
// with a new engine, as after signing in.
//   bench_console_startup [--rounds N]
#include "await.h"
#include "bench_support.h"
#include "dev_service.h"

#include "console/console_controller.h"
#include "services/auth_state.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>

using namespace korvel;

namespace {

const QString kStandby = QStringLiteral("Standby — mixer armed. Queue tracks, then go live.");

double consoleStart(AuthState &auth)
{
    ConsoleController console(auth);
    QEventLoop loop;
    // The message line is the broadcast's part.
    QObject::connect(&console, &ConsoleController::broadcastChanged, &loop, [&] {
        if (console.statusText == kStandby || console.errorText)
            loop.quit();
    });
    const double start = bench::nowMs();
    console.start();
    QTimer::singleShot(15000, &loop, &QEventLoop::quit);
    loop.exec();
    const double took = bench::nowMs() - start;
    if (console.statusText != kStandby) {
        std::fprintf(stderr, "  did not reach standby: %s / %s\n", qPrintable(console.statusText),
                     qPrintable(console.errorText.value_or(QString())));
        return -1;
    }
    return took;
}

double engineStart(Preferences &preferences)
{
    MixerBridge bridge(preferences);
    const double start = bench::nowMs();
    test::wait(bridge.startEngine());
    test::wait(bridge.listDevices());
    test::wait(bridge.listOutputs());
    test::wait(bridge.refreshMicPermissionStatus());
    test::wait(bridge.armMic());
    return bench::nowMs() - start;
}

} // namespace

int main(int argc, char **argv)
{
    bench::isolateEnvironment();
    qputenv("KORVEL_AUDIO_SOURCE", "test");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int rounds = 10;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--rounds"))
            rounds = args[i + 1].toInt();
    }

    test::DevService service;
    if (!service.isRunning()) {
        std::fprintf(stderr, "the local service did not start\n");
        return 2;
    }
    AuthState auth(service.origin());
    // No keychain here: the session is not remembered, and the tour is taken as seen.
    test::wait(auth.login(test::DevService::demoEmail(), test::DevService::demoPassword()));
    auth.preferences().setText(StudioTutorialStore::completedKey, QStringLiteral("true"));

    std::vector<double> engine;
    std::vector<double> console;
    for (int round = 0; round < rounds; ++round) {
        engine.push_back(engineStart(auth.preferences()));
        bench::pause(300); // the retired engine finishes stopping
        console.push_back(consoleStart(auth));
        bench::pause(300);
        std::fprintf(stderr, "  round %2d: engine alone %.1f ms, console to standby %.1f ms\n", round + 1,
                     engine.back(), console.back());
    }
    const auto e = bench::summarize(engine);
    const auto c = bench::summarize(console);
    std::printf("console start-up, %d rounds (ms)\n", rounds);
    std::printf("  engine alone (start, devices, arm)  min %7.1f median %7.1f max %7.1f\n", e.min, e.median, e.max);
    std::printf("  console to standby                  min %7.1f median %7.1f max %7.1f\n", c.min, c.median, c.max);
    std::printf("  console beyond the engine (medians) %7.1f\n", c.median - e.median);
    return 0;
}
