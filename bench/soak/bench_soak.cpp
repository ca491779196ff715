// A long broadcast as an operator runs it: the console live with a test tone as the
// microphone and the library's three tracks played in turn, faders moving every few
// seconds and a track queued and removed every few minutes, against the local service.
// Every 30 s it prints the process's memory and CPU; at the end, the memory growth after
// warm-up, the CPU over the run and the gaps in the console's own recording of the
// program and in what the ingest recorded (50 ms blocks below -45 dBFS: the microphone's
// tone never stops).
// Run it in a loopback-only network namespace:
//   unshare -n -- tests/support/in-netns build/release/bench/soak/bench_soak [--minutes 30]
//       [--churn-seconds 180] [--load mix|build:DIR]
// With --load, other programs keep both cores busy meanwhile (see bench_load.h).
// Goals: RSS growth under 5 MB, no gap.
#include "await.h"
#include "bench_load.h"
#include "bench_support.h"
#include "dev_service.h"
#include "signed_in.h"

#include "console/console_controller.h"
#include "engine/gst_util.h"
#include "services/auth_state.h"

#include <gst/app/gstappsink.h>

#include <QApplication>

#include <cmath>
#include <cstdio>

using namespace korvel;

namespace {

struct Gaps {
    double seconds = 0;
    int count = 0;
    double longestMs = 0;
    QList<double> startsS; // where the first few began, seconds into the session
    QString error;
};

// Decodes the ingest's file block by block; a whole service would not fit in memory.
Gaps findGaps(const QString &path)
{
    Gaps gaps;
    GError *error = nullptr;
    const QString description = QStringLiteral("filesrc location=\"%1\" ! oggdemux ! opusdec ! audioconvert ! "
                                               "audio/x-raw,format=F32LE,channels=1,rate=48000 ! appsink name=out sync=false")
                                    .arg(path);
    GstElement *pipeline = gst_parse_launch(description.toUtf8().constData(), &error);
    if (!pipeline) {
        gaps.error = QString::fromUtf8(error ? error->message : "no pipeline");
        g_clear_error(&error);
        return gaps;
    }
    GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    constexpr int kBlock = 2400; // 50 ms
    std::vector<float> block;
    int quietRun = 0;
    qint64 blocks = 0;
    bool first = true;
    const auto closeRun = [&] {
        if (quietRun > 0) {
            ++gaps.count;
            gaps.longestMs = std::max(gaps.longestMs, quietRun * 50.0);
            if (gaps.startsS.size() < 10)
                gaps.startsS << (blocks - quietRun) * 0.05;
        }
        quietRun = 0;
    };
    while (GstSample *sample = gst_app_sink_pull_sample(GST_APP_SINK(sink))) {
        GstBuffer *buffer = gst_sample_get_buffer(sample);
        GstMapInfo map;
        if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            const auto *samples = reinterpret_cast<const float *>(map.data);
            for (size_t i = 0; i < map.size / sizeof(float); ++i) {
                block.push_back(samples[i]);
                if (block.size() < size_t(kBlock))
                    continue;
                double energy = 0;
                for (float s : block)
                    energy += double(s) * s;
                const double db = 10 * std::log10(energy / kBlock + 1e-20);
                block.clear();
                ++blocks;
                // The decoder's first block is its pre-roll.
                if (std::exchange(first, false))
                    continue;
                if (db < -45) {
                    ++quietRun;
                    gaps.seconds += 0.05;
                } else {
                    closeRun();
                }
            }
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
    }
    closeRun();
    gst_object_unref(sink);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return gaps;
}

void printGaps(const QString &name, const QString &file, double decodedSeconds)
{
    const Gaps gaps = findGaps(file);
    if (!gaps.error.isEmpty()) {
        std::printf("  %s: could not decode: %s\n", qPrintable(name), qPrintable(gaps.error));
        return;
    }
    std::printf("  %s:%s gaps: %d (%.2f s in all, longest %.0f ms) (goal: none)\n", qPrintable(name),
                decodedSeconds > 0 ? qPrintable(QStringLiteral(" %1 s decoded,").arg(decodedSeconds, 0, 'f', 1)) : "",
                gaps.count, gaps.seconds, gaps.longestMs);
    if (!gaps.startsS.isEmpty()) {
        QStringList starts;
        for (double s : gaps.startsS)
            starts << QString::number(s, 'f', 2);
        std::printf("    starting at (s): %s%s\n", qPrintable(starts.join(QLatin1String(", "))),
                    gaps.count > gaps.startsS.size() ? ", …" : "");
    }
}

} // namespace

int main(int argc, char **argv)
{
    bench::isolateEnvironment();
    qputenv("KORVEL_AUDIO_SOURCE", "test");
    qputenv("KORVEL_STUN_URL", "none");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    double minutes = 30;
    int churnSteps = 90; // 2 s steps between removing a track and queueing one
    QString loadKind;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--load"))
            loadKind = args[i + 1];
        if (args[i] == QLatin1String("--minutes"))
            minutes = args[i + 1].toDouble();
        else if (args[i] == QLatin1String("--churn-seconds"))
            churnSteps = std::max(1, args[i + 1].toInt() / 2);
    }
    bench::warnUnlessLoopbackOnly();

    test::DevService service;
    if (!service.isRunning()) {
        std::fprintf(stderr, "the local service did not start\n");
        return 2;
    }
    auto auth = test::signedInOperator(service);
    auto console = std::make_unique<ConsoleController>(*auth);
    console->start();
    const double deadline = bench::nowMs() + 20000;
    while ((console->loading() || console->libraryAssets().size() < 3 || !console->mixer.micArmed) && bench::nowMs() < deadline)
        bench::pause(100);
    if (console->libraryAssets().size() < 3 || !console->mixer.micArmed) {
        std::fprintf(stderr, "the console did not reach standby: %s\n", qPrintable(console->statusText));
        return 2;
    }
    for (int i = 0; i < 3; ++i)
        test::wait(console->_queueAsset(console->libraryAssets().at(i)));
    test::wait(console->_goLive());
    if (!console->onAir()) {
        std::fprintf(stderr, "go live failed: %s\n", qPrintable(console->errorText.value_or(QString())));
        return 2;
    }

    test::wait(console->_toggleRecording());
    if (!console->mixer.recording) {
        std::fprintf(stderr, "recording did not start: %s\n", qPrintable(console->mixer.errorMessage.value_or(QString())));
        return 2;
    }

    bench::Load load;
    if (!loadKind.isEmpty() && !load.start(loadKind, qEnvironmentVariable("TMPDIR"))) {
        std::fprintf(stderr, "unknown load %s (mix, or build:DIR)\n", qPrintable(loadKind));
        return 2;
    }
    const double start = bench::nowMs();
    const double cpuStart = bench::processCpuSeconds(QCoreApplication::applicationPid());
    const double end = start + minutes * 60000;
    long rssAfterWarmUp = 0;
    long rssMax = 0;
    int step = 0;
    int reconnects = 0;
    std::printf("soak: %.1f min live, mic tone + three tracks in turn, faders every 2 s, a track queued and removed "
                "every %d s\n",
                minutes, churnSteps * 2);
    std::fflush(stdout);
    while (bench::nowMs() < end) {
        bench::pause(2000);
        ++step;
        // Faders sweep slowly, never to silence: a gap must be the link's, not the desk's.
        const double phase = step / 15.0;
        console->mixer.setGains(1.0, 0.5 + 0.4 * std::cos(phase), 0.6 + 0.3 * std::sin(phase));
        if (console->reconnecting())
            ++reconnects;
        if (step % 10 == 0 && !console->mixer.tracks.isEmpty()) {
            // The next track in turn; the one before stops where it was.
            const auto &tracks = console->mixer.tracks;
            const QString next = tracks.at((step / 10) % tracks.size()).id;
            test::wait(console->_playQueued(next));
        }
        if (step % churnSteps == 0) {
            std::printf("  %6.1f s  track removed and queued\n", (bench::nowMs() - start) / 1000);
            test::wait(console->_removeQueued(console->mixer.tracks.first().id));
            test::wait(console->_queueAsset(console->libraryAssets().at((step / churnSteps) % 3)));
        }
        if (step % 15 == 0) {
            const long rss = bench::procStatusKb("VmRSS");
            rssMax = std::max(rssMax, rss);
            const double elapsedS = (bench::nowMs() - start) / 1000;
            if (rssAfterWarmUp == 0 && elapsedS >= 120)
                rssAfterWarmUp = rss;
            const double cpu = bench::processCpuSeconds(QCoreApplication::applicationPid()) - cpuStart;
            std::printf("  %6.0f s  RSS %6.1f MB  CPU %5.1f %%  load %4.1f  lost %lld ms  %s\n", elapsedS, rss / 1024.0,
                        100 * cpu / elapsedS, bench::Load::loadAverage(), console->mixer.droppedMs,
                        console->onAir() ? (console->reconnecting() ? "reconnecting" : "on air") : "OFF AIR");
            std::fflush(stdout);
        }
    }
    load.stop();
    const double elapsedS = (bench::nowMs() - start) / 1000;
    const long rssEnd = bench::procStatusKb("VmRSS");
    const double cpu = bench::processCpuSeconds(QCoreApplication::applicationPid()) - cpuStart;
    const Json sessions = service.whipSessions();
    test::wait(console->_toggleRecording());
    const QString recordingPath = console->mixer.recordingPath.value_or(QString());
    test::wait(console->_end());
    console->dispose();

    std::printf("after %.0f s:\n", elapsedS);
    if (rssAfterWarmUp)
        std::printf("  RSS growth after the first 2 min: %.2f MB (goal < 5 MB); end %.1f MB, max %.1f MB\n",
                    (rssEnd - rssAfterWarmUp) / 1024.0, rssEnd / 1024.0, rssMax / 1024.0);
    std::printf("  CPU: %.1f %% of one core on average\n", 100 * cpu / elapsedS);
    std::printf("  WHIP sessions: %zu, samples seen reconnecting: %d\n", sessions.size(), reconnects);
    std::printf("  audio the engine reported lost: %d times, %lld ms (goal: none)\n", console->mixer.dropouts,
                console->mixer.droppedMs);
    // Where the program itself broke up (the recording) and where the link did (the ingest).
    printGaps("local recording", recordingPath, 0);
    for (const Json &session : sessions)
        printGaps("session " + QString::fromStdString(session["id"].get<std::string>()),
                  QString::fromStdString(session.value("file", std::string())), session.value("decoded_seconds", 0.0));
    return 0;
}
