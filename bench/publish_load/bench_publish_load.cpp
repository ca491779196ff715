// CPU time and memory of the console process while it publishes a test tone to the
// local service's WHIP ingest. Run it in a loopback-only network namespace:
//   unshare -n -- tests/support/in-netns build/.../bench_publish_load [--seconds 30]
//       [--idle-seconds 10]
// The idle phase (microphone armed, not live) comes first for comparison.
#include "await.h"
#include "bench_support.h"
#include "dev_service.h"

#include "broadcast/mixer_bridge.h"
#include "platform/preferences.h"

#include <QCoreApplication>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>

using namespace korvel;

namespace {

// The last path segment of the WHIP URL built in main.
const QString kDemoStream = QStringLiteral("8b6f2c4e-1d3a-4f5b-9c7e-2a1b3c4d5e6f");

// Adds the user and system time that getrusage reports for the whole process, its threads
// included, since it started. The total only grows, so callers subtract two readings. The two
// microsecond parts may add up to more than a second, which the division handles: 1 s + 2 s and
// 700000 + 600000 µs give 4.3 s.
double ownCpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// One reading. wallS counts from the start of the sampling run, while the CPU fields are running
// totals, so only differences between samples mean anything. rssKb is the value at that moment;
// hwmKb is the kernel's high-water mark for the process and may date from before the run.
struct Sample {
    double wallS;
    double cpuS;
    double serviceCpuS;
    long rssKb;
    long hwmKb;
};

// Samples once a second for `seconds`, with the event loop running as in the console.
std::vector<Sample> sample(int seconds, qint64 servicePid, bool print)
{
    std::vector<Sample> samples;
    const double start = bench::nowMs();
    const auto take = [&] {
        samples.push_back({(bench::nowMs() - start) / 1e3, ownCpuSeconds(), bench::processCpuSeconds(servicePid),
                           bench::procStatusKb("VmRSS"), bench::procStatusKb("VmHWM")});
        if (print && samples.size() > 1) {
            // Divides by the time that really passed between the two samples, so a late timer tick
            // does not inflate the percentage.
            const Sample &a = samples[samples.size() - 2];
            const Sample &b = samples.back();
            std::printf("  t=%4.1f s  cpu %5.1f %%  rss %7.1f MB\n", b.wallS,
                        100.0 * (b.cpuS - a.cpuS) / (b.wallS - a.wallS), double(b.rssKb) / 1024.0);
        }
    };
    // The baseline at t=0, taken before the timer starts: a run of N seconds yields N + 1 samples.
    take();
    QEventLoop loop;
    QTimer timer;
    // Qt's default coarse timer may drift by 5 %, which would spread the samples unevenly.
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        take();
        // With seconds = 30 this quits at the 31st sample, after 30 intervals. Even with 0 the
        // first tick still adds a sample, so the result holds at least two and cpuPercent has an
        // interval to divide by.
        if (int(samples.size()) > seconds)
            loop.quit();
    });
    timer.start(1000);
    loop.exec();
    return samples;
}

// Mean over the run from the first and last samples only; the member pointer chooses this process
// or the service. CPU going from 1.2 s to 2.7 s over 30 s gives 5 %.
double cpuPercent(const std::vector<Sample> &s, double Sample::*cpu)
{
    return 100.0 * (s.back().*cpu - s.front().*cpu) / (s.back().wallS - s.front().wallS);
}

// Sees only the once-a-second readings, so a shorter spike can be missed; main prints VmHWM beside
// it for that reason.
long peakRss(const std::vector<Sample> &s)
{
    long peak = 0;
    for (const Sample &x : s)
        peak = std::max(peak, x.rssKb);
    return peak;
}

} // namespace

int main(int argc, char **argv)
{
    bench::isolateEnvironment();
    qputenv("KORVEL_AUDIO_SOURCE", "test");
    qputenv("KORVEL_STUN_URL", "none");
    QCoreApplication app(argc, argv);

    int seconds = 30;
    int idleSeconds = 10;
    const QStringList args = app.arguments();
    // The bound leaves room for a value after each option, so an option given last is ignored and
    // its default stays.
    for (qsizetype i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--seconds"))
            seconds = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--idle-seconds"))
            idleSeconds = args[i + 1].toInt();
    }
    bench::warnUnlessLoopbackOnly();

    test::DevService service;
    if (!service.isRunning()) {
        std::fprintf(stderr, "the local service did not start\n");
        return 2;
    }
    const QString whipUrl = service.origin() + QStringLiteral("/whip/") + kDemoStream;
    const long startRss = bench::procStatusKb("VmRSS");

    Preferences preferences;
    MixerBridge bridge(preferences);
    int changes = 0;
    QObject::connect(&bridge, &MixerBridge::changed, &bridge, [&] { ++changes; });
    QObject::connect(&bridge, &MixerBridge::levelsChanged, &bridge, [&] { ++changes; });
    test::wait(bridge.startEngine());
    test::wait(bridge.armMic());
    const long armedRss = bench::procStatusKb("VmRSS");

    std::printf("memory: %.1f MB before the engine, %.1f MB with the engine started and the mic armed\n",
                double(startRss) / 1024.0, double(armedRss) / 1024.0);
    // --idle-seconds 0 skips the comparison phase.
    if (idleSeconds > 0) {
        const auto idle = sample(idleSeconds, service.pid(), false);
        std::printf("armed, not live, %d s: cpu %.1f %% of one core, rss %.1f MB, bridge changes/s %.1f\n",
                    idleSeconds, cpuPercent(idle, &Sample::cpuS), double(idle.back().rssKb) / 1024.0,
                    double(changes) / idle.back().wallS);
    }

    test::wait(bridge.goLive(whipUrl));
    // The end of the wait does not by itself mean a connection, so the state is checked before
    // anything is measured.
    if (bridge.publishState != MixerPublishState::connected) {
        std::fprintf(stderr, "go live did not connect\n");
        return 1;
    }
    const long liveRss = bench::procStatusKb("VmRSS");
    // Restarts the count so that the live rate leaves out the idle phase and the connecting.
    changes = 0;
    std::printf("publishing for %d s (rss %.1f MB just after connecting):\n", seconds, double(liveRss) / 1024.0);
    const auto live = sample(seconds, service.pid(), true);
    const auto sessions = service.whipSessions();
    // Without a session an empty object stands in, so the value() lookups below fall back to their
    // defaults.
    const auto session = sessions.empty() ? nlohmann::ordered_json::object() : sessions.back();

    // Growth after the first seconds, when buffers and pools have settled.
    const Sample &settled = live[std::min<size_t>(5, live.size() - 1)];
    std::printf("\nwhile publishing (%.1f s):\n", live.back().wallS);
    std::printf("  cpu, this process        %6.1f %% of one core (mean)\n", cpuPercent(live, &Sample::cpuS));
    std::printf("  cpu, local service       %6.1f %% of one core (mean; ingest decode, for reference)\n",
                cpuPercent(live, &Sample::serviceCpuS));
    std::printf("  rss peak (sampled)       %6.1f MB; VmHWM %.1f MB\n", double(peakRss(live)) / 1024.0,
                double(live.back().hwmKb) / 1024.0);
    // The settled sample is index 5, about t=5 s at one sample a second. A run shorter than that
    // uses its last sample, and the second growth figure is then zero.
    std::printf("  rss growth over the run  %+6.1f MB (%.1f → %.1f MB); from t=5 s: %+.1f MB\n",
                double(live.back().rssKb - live.front().rssKb) / 1024.0, double(live.front().rssKb) / 1024.0,
                double(live.back().rssKb) / 1024.0, double(live.back().rssKb - settled.rssKb) / 1024.0);
    std::printf("  bridge changes/s         %6.1f\n", double(changes) / live.back().wallS);
    std::printf("ingest: decoded_seconds %.2f, packets %lld, decoded %d ch @ %d Hz, state %s\n",
                session.value("decoded_seconds", 0.0), session.value("packets", 0LL),
                session.value("decoded_channels", 0), session.value("decoded_rate", 0),
                session.value("state", std::string("none")).c_str());
    // For a 30 s run the warning appears below 24 decoded seconds. It does not change the exit
    // status.
    if (session.value("decoded_seconds", 0.0) < 0.8 * live.back().wallS)
        std::printf("WARNING: the ingest decoded far less than was published; the figures above are not "
                    "those of a flowing stream (bridge changes/s near 0 means the capture stopped)\n");
    std::fflush(stdout);

    test::wait(bridge.stopPublish());
    bridge.dispose();
    return 0;
}
