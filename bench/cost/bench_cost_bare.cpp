// bench_cost's bare side: the least GStreamer pipeline doing the console's audio work,
// in a program that loads GStreamer and Qt's network only, so its memory is the
// pipeline's and not the console's libraries'. Started by bench_cost:
//   bench_cost_bare --state armed|silent|live|tracks [--whip URL] [--mp3 FILE]... [--cores 0,1]
#include "bare_publisher.h"
#include "bench_support.h"
#include "cost_child.h"

#include <QEventLoop>

using namespace korvel;

int main(int argc, char **argv)
{
    const QStringList args = bench::arguments(argc, argv);
    if (!bench::pinTo(bench::argument(args, "--cores"))) {
        std::perror("sched_setaffinity");
        return 2;
    }
    bench::isolateEnvironment();
    QCoreApplication app(argc, argv);
    gst_init(nullptr, nullptr);
    const QString state = bench::argument(args, "--state");
    BarePublisher::Options options;
    options.silent = state == QLatin1String("silent");
    if (state == QLatin1String("live") || state == QLatin1String("tracks"))
        options.whipUrl = bench::argument(args, "--whip");
    if (state == QLatin1String("tracks"))
        options.mp3Files = bench::argumentsOf(args, "--mp3");
    BarePublisher bare(options);
    QString failure;
    bool ready = false;
    QEventLoop loop;
    QObject::connect(&bare, &BarePublisher::ready, &loop, [&] {
        ready = true;
        loop.quit();
    });
    QObject::connect(&bare, &BarePublisher::failed, &loop, [&](const QString &why) {
        failure = why;
        loop.quit();
    });
    QTimer::singleShot(20000, &loop, [&] {
        failure = QStringLiteral("not ready within 20 s");
        loop.quit();
    });
    bare.start();
    if (!ready && failure.isEmpty())
        loop.exec();
    if (!ready)
        return bench::childFailed(failure);
    return bench::serveUntilStdinCloses(app, [] {});
}
