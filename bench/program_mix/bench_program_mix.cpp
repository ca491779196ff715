// The program mix while live against the local service's ingest:
//  - CPU of this process (the console's engine) with the microphone and two tracks
//    playing (44.1 kHz MP3s, as libraries hold them), over --seconds;
//  - mute response: the desk's mic mute to a silent program, over 20 rounds;
//  - microphone-to-ingest latency: a click on the microphone source to its arrival out of
//    the ingest's decoder, over --clicks clicks (both sides read CLOCK_MONOTONIC).
//  - with the voice's filters, the automatic level and the limiter on (as a new operator has
//    them), or with --plain all off: what they cost and the delay they add;
//  - with --load, the same beside other programs keeping both cores busy, and before it
//    --load-seconds live with the test tone and a track: the audio the engine reported
//    lost, the microphone's dropouts in what the ingest recorded, the load average.
// Run it in a loopback-only network namespace, Release build:
//   unshare -n -- tests/support/in-netns build/release/bench/program_mix/bench_program_mix
//       [--seconds N] [--clicks N] [--tracks N] [--plain] [--load mix|build:DIR] [--load-seconds N]
#include "audio_files.h"
#include "await.h"
#include "bench_load.h"
#include "bench_support.h"
#include "dev_service.h"
#include "plain_sound.h"
#include "recording_analysis.h"

#include "broadcast/mixer_bridge.h"
#include "engine/capture_stream.h"
#include "engine/program_mix.h"
#include "engine/realtime_threads.h"
#include "engine/studio_mixer.h"
#include "platform/preferences.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>

using namespace korvel;

namespace {

const QString kDemoStream = QStringLiteral("8b6f2c4e-1d3a-4f5b-9c7e-2a1b3c4d5e6f");
constexpr GstClockTime kClickInterval = 250 * GST_MSECOND;

bool makeMp3(const QString &path, double frequency, int seconds)
{
    return test::runToEnd(QStringLiteral("audiotestsrc num-buffers=%1 samplesperbuffer=4410 freq=%2 volume=0.3 ! "
                                         "audio/x-raw,rate=44100,channels=2 ! lamemp3enc bitrate=192 ! "
                                         "filesink location=\"%3\"")
                              .arg(seconds * 10)
                              .arg(frequency)
                              .arg(path),
                          60);
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(std::ceil(p * double(values.size())) - 1))];
}

// Where each click entered the program, in CLOCK_MONOTONIC microseconds: the capture time
// of its first loud sample (after 50 ms without one) on the microphone's way into the mix.
struct ClickLog {
    std::mutex lock;
    std::vector<qint64> at;
    int quietFrames = 0;
    GstElement *pipeline = nullptr;

    static GstPadProbeReturn probe(GstPad *, GstPadProbeInfo *info, gpointer data)
    {
        auto *self = static_cast<ClickLog *>(data);
        GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        GstMapInfo map;
        if (!GST_BUFFER_PTS_IS_VALID(buffer) || !gst_buffer_map(buffer, &map, GST_MAP_READ))
            return GST_PAD_PROBE_OK;
        const auto *samples = reinterpret_cast<const qint16 *>(map.data); // the capture format: S16 stereo
        const gsize frames = map.size / 4;
        const GstClockTime base = gst_element_get_base_time(self->pipeline);
        for (gsize i = 0; i < frames; ++i) {
            const int loudness = std::abs(int(samples[2 * i]));
            const bool loud = loudness >= 32768 / 5;
            if (loud && self->quietFrames >= ProgramMix::kRate / 20) {
                const GstClockTime at = base + GST_BUFFER_PTS(buffer)
                                        + gst_util_uint64_scale(i, GST_SECOND, ProgramMix::kRate);
                std::lock_guard hold(self->lock);
                self->at.push_back(qint64(at / 1000));
            }
            self->quietFrames = loud ? 0 : self->quietFrames + 1;
        }
        gst_buffer_unmap(buffer, &map);
        return GST_PAD_PROBE_OK;
    }
};

// The program's loudness as it leaves the mix, and the moment (CLOCK_MONOTONIC ns) it
// first fell below -60 dBFS since `armed`.
struct SilenceWatch {
    std::atomic<qint64> silentAt{0};
    std::atomic_bool armed{false};

    static GstPadProbeReturn probe(GstPad *, GstPadProbeInfo *info, gpointer data)
    {
        auto *self = static_cast<SilenceWatch *>(data);
        if (!self->armed)
            return GST_PAD_PROBE_OK;
        GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        GstMapInfo map;
        if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
            return GST_PAD_PROBE_OK;
        float peak = 0;
        const auto *samples = reinterpret_cast<const float *>(map.data);
        for (gsize i = 0; i < map.size / sizeof(float); ++i)
            peak = std::max(peak, std::abs(samples[i]));
        gst_buffer_unmap(buffer, &map);
        if (peak < 0.001f && self->armed.exchange(false))
            self->silentAt = qint64(g_get_monotonic_time()) * 1000;
        return GST_PAD_PROBE_OK;
    }
};

} // namespace

int main(int argc, char **argv)
{
    bench::isolateEnvironment();
    qputenv("KORVEL_AUDIO_SOURCE", "test");
    qputenv("KORVEL_STUN_URL", "none");
    QCoreApplication app(argc, argv);
    int seconds = 20;
    int clicks = 50;
    int tracks = 2;
    QString loadKind;
    int loadSeconds = 300;
    int plays = 0;
    const QStringList args = app.arguments();
    const bool plain = args.contains(QLatin1String("--plain"));
    {
        Preferences preferences;
        test::soundStages(preferences, !plain);
        std::printf("sound: %s\n", plain ? "plain (voice filters, automatic level and limiter off)"
                                         : "voice filters, automatic level and limiter on");
    }
    for (qsizetype i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--seconds"))
            seconds = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--load"))
            loadKind = args[i + 1];
        else if (args[i] == QLatin1String("--load-seconds"))
            loadSeconds = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--plays"))
            plays = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--clicks"))
            clicks = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--tracks"))
            tracks = std::clamp(args[i + 1].toInt(), 0, 2);
    }
    bench::warnUnlessLoopbackOnly();
    gst_init(nullptr, nullptr);
    test::DevService service;
    if (!service.isRunning()) {
        std::fprintf(stderr, "the local service did not start\n");
        return 2;
    }
    const QString whipUrl = service.origin() + QStringLiteral("/whip/") + kDemoStream;
    const QString folder = qEnvironmentVariable("TMPDIR");
    const QString first = folder + QStringLiteral("/first.mp3"), second = folder + QStringLiteral("/second.mp3");
    const int trackSeconds = seconds + 20 + (loadKind.isEmpty() ? 0 : loadSeconds);
    if (!makeMp3(first, 1000, trackSeconds) || !makeMp3(second, 660, trackSeconds)) {
        std::fprintf(stderr, "could not write the MP3 tracks (lamemp3enc)\n");
        return 2;
    }

    // CPU while live with the microphone and two tracks.
    {
        Preferences preferences;
        MixerBridge bridge(preferences);
        test::wait(bridge.startEngine());
        test::wait(bridge.armMic());
        test::wait(bridge.queueRaw(std::nullopt, QStringLiteral("a"), first, QStringLiteral("A"), QString()));
        test::wait(bridge.queueRaw(std::nullopt, QStringLiteral("b"), second, QStringLiteral("B"), QString()));
        test::wait(bridge.goLive(whipUrl));
        if (tracks > 0)
            test::wait(bridge.play(QStringLiteral("a")));
        if (tracks > 1)
            test::wait(bridge.play(QStringLiteral("b")));
        bench::pause(2000);
        const double cpuBefore = bench::processCpuSeconds(QCoreApplication::applicationPid());
        const double wallBefore = bench::nowMs();
        bench::pause(seconds * 1000);
        const double cpu = bench::processCpuSeconds(QCoreApplication::applicationPid()) - cpuBefore;
        const double wall = (bench::nowMs() - wallBefore) / 1000;
        const auto playing = std::count_if(bridge.tracks.begin(), bridge.tracks.end(), [](const auto &t) { return t.playing; });
        std::printf("live, mic + %d tracks: CPU %.2f %% of one core over %.0f s (goal <= 6 %% with 2)%s\n", tracks,
                    100 * cpu / wall, wall, playing == tracks ? "" : "  [tracks stopped early]");
        std::fflush(stdout);
        test::wait(bridge.stopPublish());

        // Mute response: from the desk's call to the program falling silent, with the
        // microphone alone on air.
        test::wait(bridge.clearTracks());
        SilenceWatch watch;
        GstPad *programIn = gst_element_get_static_pad(bridge.engine()->mix().programTee(), "sink");
        gst_pad_add_probe(programIn, GST_PAD_PROBE_TYPE_BUFFER, &SilenceWatch::probe, &watch, nullptr);
        gst_object_unref(programIn);
        std::vector<double> responses;
        for (int round = 0; round < 20; ++round) {
            bridge.setMutes(std::nullopt, false);
            bench::pause(150);
            watch.silentAt = 0;
            watch.armed = true;
            const qint64 asked = qint64(g_get_monotonic_time()) * 1000;
            bridge.setMutes(std::nullopt, true);
            const double deadline = bench::nowMs() + 1000;
            while (watch.silentAt == 0 && bench::nowMs() < deadline)
                bench::pause(5);
            if (watch.silentAt != 0)
                responses.push_back(double(watch.silentAt - asked) / 1e6);
        }
        const bench::Summary m = bench::summarize(responses);
        std::printf("mic mute to a silent program over %zu rounds: median %.1f ms, max %.1f ms (goal < 50 ms)\n",
                    responses.size(), m.median, m.max);
        std::fflush(stdout);
        bridge.dispose();
    }

    // Memory with a long WAV queued and playing: a track is decoded a second ahead, never
    // held whole.
    {
        const QString wav = test::makeToneWav(folder, QStringLiteral("long.wav"), 1570, 550, 0.3);
        Preferences preferences;
        MixerBridge bridge(preferences);
        test::wait(bridge.startEngine());
        test::wait(bridge.armMic());
        bench::pause(1000);
        const long before = bench::procStatusKb("VmRSS");
        test::wait(bridge.queueRaw(std::nullopt, QStringLiteral("w"), wav, QStringLiteral("W"), QString()));
        test::wait(bridge.play(QStringLiteral("w")));
        bench::pause(5000);
        const long after = bench::procStatusKb("VmRSS");
        std::printf("a %.1f MB WAV queued and playing: RSS %.1f MB, %+.1f MB for the track\n",
                    double(QFileInfo(wav).size()) / (1024 * 1024), after / 1024.0, (after - before) / 1024.0);
        std::fflush(stdout);
        // Many plays: nothing a play makes may stay behind.
        for (int round = 0; round < plays; ++round) {
            test::wait(bridge.play(QStringLiteral("w")));
            bench::pause(50);
            test::wait(bridge.pause(QStringLiteral("w")));
            if ((round + 1) % 100 == 0) {
                std::printf("  %d plays: RSS %.1f MB, %d elements in the program\n", round + 1,
                            bench::procStatusKb("VmRSS") / 1024.0,
                            int(GST_BIN(bridge.engine()->mix().pipeline())->numchildren));
                std::fflush(stdout);
            }
        }
        bridge.dispose();
        QFile::remove(wav);
    }

    bench::Load load;
    if (!loadKind.isEmpty()) {
        if (!load.start(loadKind, folder)) {
            std::fprintf(stderr, "unknown load %s (mix, or build:DIR)\n", qPrintable(loadKind));
            return 2;
        }
        // The microphone's tone and a track, live, while other programs keep both cores busy.
        service.reset();
        Preferences preferences;
        MixerBridge bridge(preferences);
        test::wait(bridge.startEngine());
        test::wait(bridge.armMic());
        test::wait(bridge.queueRaw(std::nullopt, QStringLiteral("a"), first, QStringLiteral("A"), QString()));
        test::wait(bridge.goLive(whipUrl));
        test::wait(bridge.play(QStringLiteral("a")));
        double loadSum = 0;
        int loadSamples = 0;
        for (int s = 0; s < loadSeconds; s += 10) {
            bench::pause(10000);
            loadSum += bench::Load::loadAverage();
            ++loadSamples;
        }
        test::wait(bridge.stopPublish());
        const auto sessions = service.whipSessions();
        std::printf("under load (%s), %d s live: load average %.1f; audio the engine reported lost: %d times, %lld ms "
                    "(goal: none); priority of the audio threads: %s\n",
                    qPrintable(loadKind), loadSeconds, loadSum / std::max(1, loadSamples), bridge.dropouts,
                    bridge.droppedMs, qPrintable(realtime::grantedPriority()));
        for (const Json &session : sessions) {
            const QString file = QString::fromStdString(session.value("file", std::string()));
            const test::Recording heard = test::decodeOggOpus(file);
            if (!heard.error.isEmpty()) {
                std::printf("  session %s: %s\n", session.value("id", std::string()).c_str(), qPrintable(heard.error));
                continue;
            }
            // 10 ms blocks of the microphone's tone more than 3 dB below its median.
            const QList<int> gaps = test::toneGaps(heard.left, 440, heard.at(0.5), 10, 3.0);
            QStringList where;
            for (int ms : gaps.mid(0, 10))
                where << QString::number(ms / 1000.0, 'f', 2);
            std::printf("  at the ingest, %.1f s: %lld microphone dropouts (goal: none)%s%s\n",
                        double(heard.left.size()) / test::Recording::kRate, qlonglong(gaps.size()),
                        gaps.isEmpty() ? "" : ", from (s) ", qPrintable(where.join(QLatin1String(", "))));
        }
        std::fflush(stdout);
        bridge.dispose();
    }

    // Microphone-to-ingest latency.
    service.reset();
    qputenv("KORVEL_AUDIO_SOURCE", "silence");
    Preferences preferences;
    MixerBridge bridge(preferences);
    test::wait(bridge.startEngine());
    test::wait(bridge.armMic());
    StudioMixer &engine = *bridge.engine();
    ProgramMix &mix = engine.mix();
    // A ticking source takes over the microphone input.
    GstElement *ticks = gst::make("audiotestsrc");
    g_object_set(ticks, "is-live", TRUE, "samplesperbuffer", 480, "tick-interval", guint64(kClickInterval), "freq",
                 1000.0, "volume", 0.8, nullptr);
    gst_util_set_object_arg(G_OBJECT(ticks), "wave", "ticks");
    GstElement *bin = CaptureStream::sourceBin(ticks);
    ClickLog log;
    log.pipeline = mix.pipeline();
    GstPad *micIn = gst_element_get_static_pad(mix.micTee(), "sink");
    gst_pad_add_probe(micIn, GST_PAD_PROBE_TYPE_BUFFER, &ClickLog::probe, &log, nullptr);
    gst_object_unref(micIn);
    const QString failure = test::wait(mix.attach(bin));
    if (!failure.isEmpty()) {
        std::fprintf(stderr, "the ticking source did not start: %s\n", qPrintable(failure));
        return 2;
    }
    test::wait(bridge.goLive(whipUrl));
    const double deadline = bench::nowMs() + 30000 + double(clicks) * 300;
    std::vector<qint64> arrivals;
    while (bench::nowMs() < deadline) {
        bench::pause(200);
        const auto sessions = service.whipSessions();
        if (!sessions.empty())
            arrivals = sessions.back()["click_arrivals_us"].get<std::vector<qint64>>();
        if (int(arrivals.size()) >= clicks + 2)
            break;
    }
    test::wait(bridge.stopPublish());
    std::vector<qint64> sent;
    {
        std::lock_guard hold(log.lock);
        sent = log.at;
    }
    // Each arrival belongs to the latest click sent before it (clicks are 250 ms apart).
    // The first arrival is skipped: it may be the tail of a click sent before the link was up.
    std::vector<double> latencies;
    for (size_t i = 1; i < arrivals.size() && int(latencies.size()) < clicks; ++i) {
        const auto after = std::upper_bound(sent.begin(), sent.end(), arrivals[i]);
        if (after == sent.begin())
            continue;
        latencies.push_back(double(arrivals[i] - *(after - 1)) / 1000.0);
    }
    if (latencies.empty()) {
        std::fprintf(stderr, "no click reached the ingest (%zu sent, %zu arrived)\n", sent.size(), arrivals.size());
        return 1;
    }
    const bench::Summary s = bench::summarize(latencies);
    std::printf("mic to ingest over %zu clicks%s: median %.1f ms, p95 %.1f ms, min %.1f, max %.1f (goal < 80 ms%s)\n",
                latencies.size(), loadKind.isEmpty() ? "" : " under load", s.median, percentile(latencies, 0.95), s.min,
                s.max, loadKind.isEmpty() ? "" : QStringLiteral("; load average %1").arg(bench::Load::loadAverage(), 0, 'f', 1).toUtf8().constData());
    bridge.dispose();
    return 0;
}
