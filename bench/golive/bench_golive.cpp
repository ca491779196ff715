// Go live → connected, → first packet and → first audio decoded at the local service's
// WHIP ingest, and how much later than steady the first second on air arrives (the
// ingest compares each packet's arrival with its media time), with a test tone as the
// microphone. Run it in a loopback-only network namespace:
//   unshare -n -- tests/support/in-netns build/.../bench_golive [--rounds N]
//       [--cases none,silent,unroutable] [--settle-ms MS] [--warm-ingest] [--service ORIGIN]
// --settle-ms: how long after arming, and after each stop, go live is pressed (default 3000):
// the engine prepares its connection in that time, so go live costs one HTTP round trip
// and the DTLS handshake. --warm-ingest: before timing, a child copy of this program goes live once, so the
// local ingest's own one-time start (its first DTLS certificate) is not counted while
// this process still pays its own. --service: use a running service instead of starting one.
// Cases: "none" no STUN server; "silent" a local UDP port that takes STUN requests and
// never answers (ICE gathering runs into the engine's cap unless prepared); "unroutable" a non-loopback
// STUN address: in the namespace every send fails at once (no route), yet libnice keeps
// gathering, so this too shows the cap.
#include "await.h"
#include "bench_support.h"
#include "dev_service.h"

#include "broadcast/mixer_bridge.h"
#include "platform/preferences.h"

#include <QCoreApplication>
#include <QNetworkDatagram>
#include <QProcess>
#include <QUdpSocket>

#include <cmath>
#include <cstdio>
#include <exception>

using namespace korvel;

namespace {

const QString kDemoStream = QStringLiteral("8b6f2c4e-1d3a-4f5b-9c7e-2a1b3c4d5e6f");

// Milliseconds from the start of goLive to the first RTP packet the ingest counts; NaN if
// none came within 5 s.
double waitForMedia(const test::DevService &service, double startedMs)
{
    const double deadline = bench::nowMs() + 5000;
    while (bench::nowMs() < deadline) {
        const auto sessions = service.whipSessions();
        if (!sessions.empty() && sessions.back().value("packets", 0) > 0)
            return bench::nowMs() - startedMs;
        bench::pause(5);
    }
    const auto sessions = service.whipSessions();
    std::fprintf(stderr, "  no packet within 5 s; ingest session: %s\n",
                 sessions.empty() ? "none" : sessions.back().dump().c_str());
    return NAN;
}

// Once the ingest has a few seconds of media: goLive → first decoded audio (ms), and
// the first second's lag over the steady lag (worst and mean, ms). NaN when missing.
struct Onset {
    double decoded = NAN;
    double excessMax = NAN;
    double excessMean = NAN;
};

Onset waitForOnset(const test::DevService &service, double startedEpochMs)
{
    const double deadline = bench::nowMs() + 10000;
    while (bench::nowMs() < deadline) {
        const auto sessions = service.whipSessions();
        if (!sessions.empty() && sessions.back()["onset"].is_object()) {
            const auto &session = sessions.back();
            Onset onset;
            if (session["first_decoded_at_ms"].is_number())
                onset.decoded = session["first_decoded_at_ms"].get<double>() - startedEpochMs;
            onset.excessMax = session["onset"]["excess_max_ms"].get<double>();
            onset.excessMean = session["onset"]["excess_mean_ms"].get<double>();
            return onset;
        }
        bench::pause(100);
    }
    std::fprintf(stderr, "  no onset figures within 10 s\n");
    return {};
}

struct CaseResult {
    std::vector<double> connected;  // goLive → connected
    std::vector<double> media;      // goLive → first packet at the ingest
    std::vector<double> decoded;    // goLive → first audio decoded at the ingest
    std::vector<double> excessMax;  // first second on air: worst lag over steady
    std::vector<double> excessMean; // first second on air: mean lag over steady
    int failures = 0;
};

CaseResult runCase(test::DevService &service, const QString &whipUrl, int rounds, int settleMs)
{
    CaseResult result;
    service.reset();
    Preferences preferences;
    auto bridge = std::make_unique<MixerBridge>(preferences);
    // Both run on the main thread: whatever they block is time the console cannot draw.
    const double engineStart = bench::nowMs();
    test::wait(bridge->startEngine());
    const double armStart = bench::nowMs();
    test::wait(bridge->armMic());
    std::fprintf(stderr, "  startEngine %.1f ms, armMic %.1f ms\n", armStart - engineStart, bench::nowMs() - armStart);
    // An operator does not press go live in the same instant the console starts.
    bench::pause(settleMs);
    for (int round = 0; round < rounds; ++round) {
        const double start = bench::nowMs();
        const double startEpoch = bench::nowMs(CLOCK_REALTIME);
        try {
            test::wait(bridge->goLive(whipUrl));
        } catch (const std::exception &e) {
            std::fprintf(stderr, "  round %d failed: %s\n", round + 1, e.what());
            ++result.failures;
            test::wait(bridge->stopPublish());
            continue;
        }
        const double connected = bench::nowMs() - start;
        if (bridge->publishState != MixerPublishState::connected)
            ++result.failures;
        result.connected.push_back(connected);
        result.media.push_back(waitForMedia(service, start));
        if (std::isnan(result.media.back())) {
            // Is the microphone path itself still running? It reports levels while it is.
            int reports = 0;
            const auto counter = QObject::connect(bridge.get(), &MixerBridge::levelsChanged, [&] { ++reports; });
            bench::pause(1000);
            QObject::disconnect(counter);
            std::fprintf(stderr,
                         "  engine reports in the next second: %d (levels arrive ~20/s while capture runs); "
                         "error line: %s\n",
                         reports, qPrintable(bridge->errorMessage.value_or(QStringLiteral("(none)"))));
        }
        const Onset onset = std::isnan(result.media.back()) ? Onset{} : waitForOnset(service, startEpoch);
        result.decoded.push_back(onset.decoded);
        result.excessMax.push_back(onset.excessMax);
        result.excessMean.push_back(onset.excessMean);
        std::fprintf(stderr,
                     "  round %2d: connected %.1f ms, first packet %.1f ms, first decoded %.1f ms, "
                     "first second over steady: max %.1f ms, mean %.1f ms\n",
                     round + 1, connected, result.media.back(), onset.decoded, onset.excessMax, onset.excessMean);
        test::wait(bridge->stopPublish());
        // The next go-live, like the first, comes a while after the last one stopped.
        bench::pause(settleMs);
    }
    bridge->dispose();
    bridge.reset();
    bench::pause(500); // the retired engine finishes stopping
    return result;
}

void print(const char *label, const std::vector<double> &values)
{
    std::vector<double> valid;
    for (double v : values) {
        if (!std::isnan(v))
            valid.push_back(v);
    }
    if (valid.empty()) {
        std::printf("  %-34s no successful round\n", label);
        return;
    }
    const auto all = bench::summarize(valid);
    std::vector<double> later;
    for (size_t i = 1; i < values.size(); ++i) {
        if (!std::isnan(values[i]))
            later.push_back(values[i]);
    }
    const auto rest = bench::summarize(later);
    std::printf("  %-34s first %7.1f | all: min %7.1f median %7.1f max %7.1f | rounds 2..%zu median %7.1f", label,
                values.front(), all.min, all.median, all.max, values.size(), rest.median);
    if (valid.size() != values.size())
        std::printf(" | %zu round(s) without it", values.size() - valid.size());
    std::printf("\n");
}

} // namespace

int main(int argc, char **argv)
{
    bench::isolateEnvironment();
    qputenv("KORVEL_AUDIO_SOURCE", "test");
    QCoreApplication app(argc, argv);

    int rounds = 10;
    // Operators arm the microphone well before going live; 3 s is a short wait.
    int settleMs = 3000;
    QString serviceOrigin;
    const bool warmIngest = app.arguments().contains(QStringLiteral("--warm-ingest"));
    QStringList cases = {QStringLiteral("none"), QStringLiteral("silent")};
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--rounds"))
            rounds = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--cases"))
            cases = args[i + 1].split(u',', Qt::SkipEmptyParts);
        else if (args[i] == QLatin1String("--settle-ms"))
            settleMs = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--service"))
            serviceOrigin = args[i + 1];
    }
    bench::warnUnlessLoopbackOnly();

    const auto owned = serviceOrigin.isEmpty() ? std::make_unique<test::DevService>()
                                               : test::DevService::attach(serviceOrigin);
    test::DevService &service = *owned;
    if (!service.isRunning()) {
        std::fprintf(stderr, "the local service did not start\n");
        return 2;
    }
    const QString whipUrl = service.origin() + QStringLiteral("/whip/") + kDemoStream;
    if (warmIngest) {
        QProcess warm;
        warm.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        warm.start(QCoreApplication::applicationFilePath(),
                   {QStringLiteral("--service"), service.origin(), QStringLiteral("--rounds"), QStringLiteral("1"),
                    QStringLiteral("--cases"), QStringLiteral("none"), QStringLiteral("--settle-ms"),
                    QStringLiteral("0")});
        if (!warm.waitForFinished(60000) || warm.exitCode() != 0)
            std::fprintf(stderr, "warning: warming the ingest failed\n");
    }

    // A STUN server that takes every request and never answers.
    QUdpSocket silentStun;
    if (!silentStun.bind(QHostAddress::LocalHost, 0)) {
        std::fprintf(stderr, "could not bind the silent STUN port\n");
        return 2;
    }
    int stunRequests = 0;
    QObject::connect(&silentStun, &QUdpSocket::readyRead, &silentStun, [&] {
        while (silentStun.hasPendingDatagrams()) {
            silentStun.receiveDatagram();
            ++stunRequests;
        }
    });

    std::printf("go live → connected (ms), %d rounds per case, %d ms after arming%s; service %s\n", rounds,
                settleMs, warmIngest ? ", ingest warmed" : "", qPrintable(service.origin()));
    for (const QString &name : cases) {
        QString stun;
        const char *label = "";
        if (name == QLatin1String("none")) {
            stun = QStringLiteral("none");
            label = "no STUN server";
        } else if (name == QLatin1String("silent")) {
            stun = QStringLiteral("stun:127.0.0.1:%1").arg(silentStun.localPort());
            label = "silent STUN server (local UDP)";
        } else if (name == QLatin1String("unroutable")) {
            stun = QStringLiteral("stun:10.255.255.1:3478");
            label = "unroutable STUN (sends fail: no route)";
        } else {
            std::fprintf(stderr, "unknown case %s\n", qPrintable(name));
            return 2;
        }
        qputenv("KORVEL_STUN_URL", stun.toUtf8());
        std::fprintf(stderr, "case %s (%s)\n", qPrintable(name), qPrintable(stun));
        stunRequests = 0;
        const CaseResult result = runCase(service, whipUrl, rounds, settleMs);
        std::printf("%s%s\n", label,
                    name == QLatin1String("silent") ? qPrintable(QStringLiteral(" — %1 STUN requests received")
                                                                   .arg(stunRequests))
                                                    : "");
        print("goLive → connected", result.connected);
        print("goLive → first packet at ingest", result.media);
        print("goLive → first audio decoded", result.decoded);
        print("first second: worst lag over steady", result.excessMax);
        print("first second: mean lag over steady", result.excessMean);
        if (result.failures)
            std::printf("  failures: %d\n", result.failures);
        std::fflush(stdout);
    }
    return 0;
}
