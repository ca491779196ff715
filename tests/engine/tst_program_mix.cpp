// What listeners hear is the desk: a 440 Hz tone as the microphone and a 1 kHz track (left
// channel only) go live to the local service's ingest, and its recording is measured.
// Runs in a network namespace of its own, over loopback.
#include "audio_files.h"
#include "await.h"
#include "broadcast/mixer_bridge.h"
#include "dev_service.h"
#include "engine/program_mix.h"
#include "engine/studio_mixer.h"
#include "engine/track_player.h"
#include "on_air.h"
#include "recording_analysis.h"
#include "signed_in.h"
#include "test_environment.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <ebur128.h>

#include <gst/app/gstappsink.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <sched.h>
#include <pthread.h>

using namespace korvel;
using test::DevService;
using test::Recording;

namespace {

// The test microphone: a 440 Hz sine at 0.3 on both channels.
constexpr double kMicHz = 440;
// About -10.5 dB. Levels count a sine of amplitude 1 as 0 dB, so a strip gain in the expected
// tables is simply added to this figure.
const double kMicDb = 20 * std::log10(0.3);
// The track: 1 kHz at 0.25, left only.
constexpr double kTrackHz = 1000;
// About -12 dB, for the left channel. The right channel carries nothing until mono folds the two
// together.
const double kTrackDb = 20 * std::log10(0.25);
// Infinity serves as a marker as much as a level: the check tests it with std::isinf and then
// applies the -60 dB bound instead of a tolerance around the figure.
constexpr double kSilent = -INFINITY; // anything below -60 dBFS
const double kMinus6 = 20 * std::log10(0.5);
// What a busy computer may hold up any of the program's threads for.
constexpr int kStallMs = 250;

// Gains are linear factors, not dB. The defaults are a desk at unity, so a row names only what it
// changes, and designated initializers have to follow the order of these fields.
struct Desk {
    double mic = 1, playlist = 1, master = 1;
    bool micMuted = false, playlistMuted = false, micCued = false, playlistCued = false, mono = false;
};

// Expected levels in dB at the ingest, one for each source and side. Rows fill it by position, so
// the order of the fields matters.
struct Heard {
    double micLeft, micRight, trackLeft, trackRight;
};

// Holds up, once, the thread that next passes audio through `pad`: a busy computer
// descheduling it.
void stallOnce(GstPad *pad, std::chrono::milliseconds stall)
{
    // Lives on the heap because the probe can fire after stallOnce has returned. GStreamer calls
    // the destroy function below when the probe goes, and that frees it.
    struct Stall {
        std::chrono::milliseconds length;
    };
    // A buffer probe runs on the thread that is pushing the buffer, so sleeping inside it holds up
    // exactly that thread and leaves the caller free.
    gst_pad_add_probe(
        pad, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad *, GstPadProbeInfo *, gpointer data) {
            QThread::msleep(static_cast<Stall *>(data)->length.count());
            // Removing the probe from within its own callback is what limits the stall to a single
            // buffer.
            return GST_PAD_PROBE_REMOVE;
        },
        new Stall{stall}, [](gpointer data) { delete static_cast<Stall *>(data); });
}

// Finds the first element in `bin`, nested bins included, that was created by the named factory.
// It serves for elements whose own names the test doesn't know. The caller owns the reference
// returned, and gets null when there is no match.
GstElement *elementMadeBy(GstElement *bin, const char *factory)
{
    GstIterator *it = gst_bin_iterate_recurse(GST_BIN(bin));
    GValue item = G_VALUE_INIT;
    GstElement *found = nullptr;
    while (!found && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto *element = GST_ELEMENT(g_value_get_object(&item));
        // An element that was not created through a factory has none, hence the null test before
        // its name is compared.
        GstElementFactory *made = gst_element_get_factory(element);
        if (made && g_str_equal(GST_OBJECT_NAME(made), factory))
            found = GST_ELEMENT(gst_object_ref(element));
        // The value holds its own reference to the item and drops it here, so a match needs the
        // extra reference taken above to outlive the loop.
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return found;
}

// Takes over the caller's reference to `element` and releases it, so a lookup that returns a new
// reference can be passed in directly. A null element gives a null pad. The pad returned has to be
// unreffed by the caller, and a borrowed element must not be passed here.
GstPad *padOf(GstElement *element, const char *name)
{
    if (!element)
        return nullptr;
    GstPad *pad = gst_element_get_static_pad(element, name);
    gst_object_unref(element);
    return pad;
}

// The policy of the thread that next passes audio through `pad`.
int schedulerOf(GstPad *pad)
{
    // Shared with the probe, so that a buffer arriving after the wait below has timed out still
    // writes to live memory. It starts at -1 because SCHED_OTHER is 0 on Linux and could not be
    // told from "not measured yet".
    auto policy = std::make_shared<std::atomic_int>(-1);
    gst_pad_add_probe(
        pad, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad *, GstPadProbeInfo *, gpointer data) {
            // An argument of 0 asks about the calling thread, which here is the streaming thread.
            // The reset-on-fork flag can be set in the same integer, and is masked out so that the
            // result compares equal to a plain SCHED_RR or SCHED_OTHER.
            static_cast<std::shared_ptr<std::atomic_int> *>(data)->get()->store(sched_getscheduler(0) & ~SCHED_RESET_ON_FORK);
            return GST_PAD_PROBE_REMOVE;
        },
        new std::shared_ptr<std::atomic_int>(policy),
        [](gpointer data) { delete static_cast<std::shared_ptr<std::atomic_int> *>(data); });
    if (!QTest::qWaitFor([&] { return policy->load() >= 0; }, 5000))
        return -1; // no audio came through
    return policy->load();
}

// The level in dB of what `recording` holds above `hz` (a fourth-order high-pass), between
// two moments.
double bandAboveDb(const std::vector<float> &samples, double hz, size_t from, size_t to)
{
    // Two second-order sections run in series, each with its own state in `z`. Filtering starts at
    // sample 0 although summing starts at `from`, so the filter has settled by the time it counts.
    // `from` must lie below `to`, and `to` within the samples, because the divisor is to - from.
    const std::array<Biquad, 2> sections = Biquad::steepHighPass(hz, 48000);
    std::array<double, 2> z[2] = {};
    double sum = 0;
    for (size_t i = 0; i < std::min(to, samples.size()); ++i) {
        const double y = sections[1].filter(sections[0].filter(samples[i], z[0]), z[1]);
        if (i >= from)
            sum += y * y;
    }
    // This is a mean-square level, so a full-scale sine would read about -3 dB rather than 0. Use
    // it for differences between recordings, not beside toneLevelDb figures. The tiny term turns
    // pure silence into -300 dB instead of minus infinity.
    return 10 * std::log10(sum / double(to - from) + 1e-30);
}

// Both figures start at minus infinity, which fails any check for a peak above zero or a loudness
// near the target.
struct R128 {
    double truePeakDb = -INFINITY;
    double integrated = -INFINITY;
};

// libebur128 on a decoded recording, from `from` on.
R128 measureR128(const Recording &recording, size_t from = 0)
{
    // The two mode flags decide what can be asked for later: true peak and integrated loudness are
    // available only if requested here.
    ebur128_state *state = ebur128_init(2, 48000, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    std::vector<float> frames;
    for (size_t i = from; i < std::min(recording.left.size(), recording.right.size()); ++i) {
        frames.push_back(recording.left[i]);
        frames.push_back(recording.right[i]);
    }
    // The library counts frames, not samples: the vector interleaves left and right, so its size
    // is halved.
    ebur128_add_frames_float(state, frames.data(), frames.size() / 2);
    double left = 0, right = 0;
    R128 measured;
    // libebur128 gives true peaks as linear amplitudes for each channel. The louder side is kept
    // and turned into dB below: 1.0 reads as 0 dBTP, 0.5 as about -6.
    ebur128_true_peak(state, 0, &left);
    ebur128_true_peak(state, 1, &right);
    measured.truePeakDb = 20 * std::log10(std::max(left, right) + 1e-30);
    ebur128_loudness_global(state, &measured.integrated);
    ebur128_destroy(&state);
    return measured;
}

// A headphone output for tests: keeps what the monitor plays (48 kHz stereo float), and
// fails like an unplugged device once told to.
struct Headphones {
    struct Heard {
        std::mutex lock;
        std::vector<float> left, right;
        std::atomic_bool unplugged{false};
    };
    std::shared_ptr<Heard> heard = std::make_shared<Heard>();

    ProgramMix::SinkFactory factory() const
    {
        return [heard = heard]() -> GstElement * {
            GstElement *sink = gst_element_factory_make("appsink", nullptr);
            GstCaps *caps = gst_caps_from_string(ProgramMix::programCaps);
            // Paced by the clock, as a device is.
            g_object_set(sink, "caps", caps, "sync", TRUE, nullptr);
            gst_caps_unref(caps);
            GstAppSinkCallbacks callbacks{};
            callbacks.new_sample = [](GstAppSink *appsink, gpointer data) -> GstFlowReturn {
                auto &heard = **static_cast<std::shared_ptr<Heard> *>(data);
                GstSample *sample = gst_app_sink_pull_sample(appsink);
                if (!sample)
                    return GST_FLOW_EOS;
                if (heard.unplugged) {
                    gst_sample_unref(sample);
                    GError *error = g_error_new_literal(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_WRITE, "Device gone");
                    gst_element_post_message(GST_ELEMENT(appsink),
                                             gst_message_new_error(GST_OBJECT(appsink), error, "unplugged"));
                    g_error_free(error);
                    return GST_FLOW_ERROR;
                }
                GstMapInfo map;
                GstBuffer *buffer = gst_sample_get_buffer(sample);
                if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
                    const auto *samples = reinterpret_cast<const float *>(map.data);
                    std::lock_guard lock(heard.lock);
                    for (size_t i = 0; i + 1 < map.size / sizeof(float); i += 2) {
                        heard.left.push_back(samples[i]);
                        heard.right.push_back(samples[i + 1]);
                    }
                    gst_buffer_unmap(buffer, &map);
                }
                gst_sample_unref(sample);
                return GST_FLOW_OK;
            };
            gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, new std::shared_ptr<Heard>(heard),
                                       [](gpointer data) { delete static_cast<std::shared_ptr<Heard> *>(data); });
            return sink;
        };
    }
    std::vector<float> left() const
    {
        std::lock_guard lock(heard->lock);
        return heard->left;
    }
};

qint64 monotonicMs()
{
    return g_get_monotonic_time() / 1000;
}

// The longest wait for a packet at the ingest in whole seconds of `session` before
// `atMs` (from its second second on: the first holds the link's start), and from the
// second holding `atMs` on.
std::pair<double, double> arrivalGapsAround(const Json &session, qint64 atMs)
{
    const auto gaps = session.value("arrival_gap_ms_by_second", std::vector<double>{});
    const qint64 first = session.value("first_packet_at_ms", qint64(0));
    const auto split = size_t(std::max<qint64>(0, atMs - first) / 1000);
    double before = 0, after = 0;
    for (size_t i = 1; i < gaps.size(); ++i) {
        double &side = i < split ? before : after;
        side = std::max(side, gaps[i]);
    }
    return {before, after};
}

// The deepest 10 ms block of the 440 Hz tone below its median, from `from` on, in dB.
double deepestDip(const std::vector<float> &channel, qsizetype from)
{
    for (double depth = 60; depth >= 1; depth -= 1) {
        if (!test::toneGaps(channel, kMicHz, from, 10, depth).isEmpty())
            return depth;
    }
    return 0;
}

} // namespace


// Qt Test stores column values as QVariant, so both structs have to be known as metatypes before
// addColumn and QFETCH can use them.
Q_DECLARE_METATYPE(Desk)
Q_DECLARE_METATYPE(Heard)

enum class CueAction { MicOn, MicOff, PlaylistOn, PlaylistOff, SwitchHeadphones, UnplugHeadphones };
Q_DECLARE_METATYPE(CueAction)

class TestProgramMix : public QObject
{
    Q_OBJECT

    std::unique_ptr<DevService> m_service;
    QString m_whipUrl;
    QTemporaryDir m_files;
    QString m_track;     // 8 s of the 1 kHz tone
    QString m_short;     // 1 s, ends while live
    QString m_truncated; // its header promises more than the file holds

    Json lastSession() const { return test::lastWhipSession(*m_service); }

    Recording broadcast(MixerBridge &bridge, double seconds, const std::function<void()> &live = {})
    {
        return test::broadcastToIngest(*m_service, bridge, m_whipUrl, seconds, live);
    }

private slots:
    void initTestCase()
    {
        m_service = DevService::forPublishing();
        QVERIFY(m_service->isRunning());
        m_whipUrl = m_service->whipUrl(test::demoStreamUuid(*m_service));

        m_track = test::makeToneWav(m_files.path(), QStringLiteral("track.wav"), 80, kTrackHz, 0.25, true);
        // Another pitch: two tracks of one pitch could cancel each other out.
        m_short = test::makeToneWav(m_files.path(), QStringLiteral("short.wav"), 10, 1500, 0.25, true);
        const QString whole = test::makeToneWav(m_files.path(), QStringLiteral("whole.wav"), 20, kTrackHz, 0.25, true);
        QVERIFY(!m_track.isEmpty() && !m_short.isEmpty() && !whole.isEmpty());
        m_truncated = m_files.filePath(QStringLiteral("truncated.wav"));
        QFile source(whole);
        QFile cut(m_truncated);
        QVERIFY(source.open(QIODevice::ReadOnly) && cut.open(QIODevice::WriteOnly));
        cut.write(source.read(source.size() / 4));
    }

    void init()
    {
        // Qt Test calls init before each data row as well as before each plain test, so rows of
        // one test don't share the service's state.
        m_service->reset();
    }

    void theDeskActsOnAir_data()
    {
        QTest::addColumn<Desk>("desk");
        QTest::addColumn<Heard>("heard");
        // What an untouched desk should give: both sources at their own level, the track on the
        // left only. Cueing is expected to give the same, since it must not change what goes on
        // air.
        const Heard both{kMicDb, kMicDb, kTrackDb, kSilent};
        QTest::newRow("mic and track") << Desk{} << both;
        QTest::newRow("mic muted") << Desk{.micMuted = true} << Heard{kSilent, kSilent, kTrackDb, kSilent};
        // Gains multiply as amplitudes and add in dB: 0.3 x 0.5 = 0.15, about -16.5 dB. The
        // track's figures stay put, which shows that the fader touches its own strip alone.
        QTest::newRow("mic at -6 dB") << Desk{.mic = 0.5} << Heard{kMicDb + kMinus6, kMicDb + kMinus6, kTrackDb, kSilent};
        QTest::newRow("playlist at -20 dB") << Desk{.playlist = 0.1} << Heard{kMicDb, kMicDb, kTrackDb - 20, kSilent};
        QTest::newRow("playlist muted") << Desk{.playlistMuted = true} << Heard{kMicDb, kMicDb, kSilent, kSilent};
        QTest::newRow("master at -6 dB")
            << Desk{.master = 0.5} << Heard{kMicDb + kMinus6, kMicDb + kMinus6, kTrackDb + kMinus6, kSilent};
        // The mic is the same on both sides already; the left-only track is split evenly.
        QTest::newRow("mono") << Desk{.mono = true} << Heard{kMicDb, kMicDb, kTrackDb + kMinus6, kTrackDb + kMinus6};
        // Both strips are cued at once, so a cue that leaked into the program or took its strip
        // off the air would show up in one of the four levels.
        QTest::newRow("both strips cued") << Desk{.micCued = true, .playlistCued = true} << both;
    }

    // Sets the desk before going live, then reads each source by its own pitch in the mixed
    // recording. That is how one broadcast can give separate levels for microphone and track.
    void theDeskActsOnAir()
    {
        QFETCH(Desk, desk);
        QFETCH(Heard, heard);
        Preferences preferences;
        MixerBridge bridge(preferences);
        test::wait(bridge.startEngine());
        test::wait(bridge.armMic());
        QVERIFY(test::wait(bridge.queueRaw(std::nullopt, QStringLiteral("t"), m_track, QStringLiteral("Tone"), QString())));
        // The setters take master, playlist, microphone, and the next two take playlist, then
        // microphone. The fields of Desk are in another order, so swapped arguments would compile
        // unnoticed.
        bridge.setGains(desk.master, desk.playlist, desk.mic);
        bridge.setMutes(desk.playlistMuted, desk.micMuted);
        bridge.setCues(desk.playlistCued, desk.micCued);
        bridge.setMono(desk.mono);
        test::wait(bridge.play(QStringLiteral("t")));

        // 2.5 s received leaves room for the measured stretch from 1.0 s to 2.2 s.
        const Recording recording = broadcast(bridge, 2.5);
        QVERIFY2(recording.error.isEmpty(), qPrintable(recording.error));
        // Past the encoder's start; the track runs throughout.
        const qsizetype from = recording.at(1.0), to = recording.at(2.2);
        // A failed QVERIFY2 returns from the lambda only, so the remaining levels are still
        // checked and reported for the row.
        const auto check = [&](const char *what, const std::vector<float> &channel, double hz, double expected) {
            const double level = test::toneLevelDb(channel, hz, from, to);
            // Allows 1 dB either way: the playlist at -20 dB expects about -32 dB and passes from
            // -33 to -31.
            const bool ok = std::isinf(expected) ? level < -60 : std::abs(level - expected) <= 1.0;
            QVERIFY2(ok, qPrintable(QStringLiteral("%1: %2 dB, expected %3 dB").arg(what).arg(level).arg(expected)));
        };
        check("mic, left", recording.left, kMicHz, heard.micLeft);
        check("mic, right", recording.right, kMicHz, heard.micRight);
        check("track, left", recording.left, kTrackHz, heard.trackLeft);
        check("track, right", recording.right, kTrackHz, heard.trackRight);
        // Equal tones in opposite phase would pass the level checks, yet differ by up to twice
        // their amplitude. Comparing sample by sample catches that. The bound of 0.01 leaves room
        // for what lossy coding changes between the sides.
        if (desk.mono) {
            // Mono is one signal on both sides, not merely equal levels.
            double largest = 0;
            for (qsizetype i = from; i < to; ++i)
                largest = std::max(largest, double(std::abs(recording.left[size_t(i)] - recording.right[size_t(i)])));
            QVERIFY2(largest < 0.01, qPrintable(QString::number(largest)));
        }
        bridge.dispose();
    }

    // The meters' tap holds what the strips measure, before and after the mic's fader and
    // mute and on the program, and falls silent once the engine stops.
    void theMeterTapHoldsWhatTheStripsMeasure_data()
    {
        QTest::addColumn<double>("micGain");
        QTest::addColumn<bool>("micMuted");
        QTest::newRow("mic at unity") << 1.0 << false;
        QTest::newRow("mic at -6 dB") << 0.5 << false;
        QTest::newRow("mic muted") << 1.0 << true;
    }

    void theMeterTapHoldsWhatTheStripsMeasure()
    {
        QFETCH(double, micGain);
        QFETCH(bool, micMuted);
        Preferences preferences;
        MixerBridge bridge(preferences);
        test::wait(bridge.startEngine());
        test::wait(bridge.armMic());
        bridge.setGains(std::nullopt, std::nullopt, micGain);
        bridge.setMutes(std::nullopt, micMuted);
        const MeterTap &tap = bridge.meters();
        const double onAir = micMuted ? kSilent : kMicDb + 20 * std::log10(micGain);
        const auto near = [](double db, double expected) {
            return std::isinf(expected) ? db < kMeterFloorDb : std::abs(db - expected) <= 1.0;
        };
        const auto misread = [&] {
            const std::pair<const char *, double> read[] = {{"before the fader", tap.micPre}, {"mic", tap.mic},
                                                            {"master", tap.master}, {"playlist", tap.playlist}};
            const double expected[] = {kMicDb, onAir, onAir, kSilent};
            QString wrong;
            for (size_t i = 0; i < std::size(read); ++i) {
                if (!near(read[i].second, expected[i]))
                    wrong += QStringLiteral("%1 %2 dBFS, expected %3; ").arg(read[i].first).arg(read[i].second).arg(expected[i]);
            }
            return wrong;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(misread().isEmpty(), qPrintable(misread()), 5000);
        if (!micMuted)
            QTRY_VERIFY_WITH_TIMEOUT(std::isfinite(tap.shortTerm.load()), 5000);

        bridge.dispose();
        QTRY_VERIFY_WITH_TIMEOUT(std::isinf(tap.micPre.load()) && std::isinf(tap.master.load())
                                     && std::isinf(tap.shortTerm.load()),
                                 5000);
    }

    // The microphone's filters, heard at the ingest: a voice-band tone over hum and rumble
    // is broadcast once with every filter off and once with the row's filters on.
    void theVoiceFiltersActOnAir_data()
    {
        QTest::addColumn<bool>("lowCut");
        // Carried as an int and cast back in the test, so the enum needs no metatype of its own.
        QTest::addColumn<int>("hum"); // HumMains
        QTest::addColumn<QList<double>>("removed"); // each at least 25 dB lower
        // Covers the 50 Hz fundamental and its third harmonic, so a filter that removed only the
        // fundamental would fail.
        QTest::newRow("hum removal") << false << int(HumMains::both) << QList<double>{50, 150};
        QTest::newRow("low cut") << true << int(HumMains::off) << QList<double>{30};
    }
    // Compares two broadcasts of the same file instead of absolute levels, so whatever the rest of
    // the path does to both cancels out. The 1 kHz tone is the control: a filter that merely
    // turned everything down would fail on it.
    void theVoiceFiltersActOnAir()
    {
        QFETCH(bool, lowCut);
        QFETCH(int, hum);
        QFETCH(QList<double>, removed);
        // 1 kHz at 0.25 over 30 Hz rumble and 50 + 150 Hz hum, each at 0.1.
        const QString voice = m_files.filePath(QStringLiteral("voice-over-hum.wav"));
        // Each tone is a source branch of its own, linked to the mixer named m. 100 buffers of
        // 4800 samples at 48 kHz make 10 s, and the amplitudes add up to at most 0.25 + 3 x 0.1 =
        // 0.55, so the sum does not clip.
        QString sources;
        for (const auto &[hz, volume] : {std::pair{kTrackHz, 0.25}, {30.0, 0.1}, {50.0, 0.1}, {150.0, 0.1}})
            sources += QStringLiteral(" audiotestsrc num-buffers=100 samplesperbuffer=4800 freq=%1 volume=%2 ! "
                                      "audio/x-raw,format=F32LE,rate=48000,channels=2 ! m.")
                           .arg(hz)
                           .arg(volume);
        // wavenc completes the sizes in its header at the end of the stream, so the pipeline has
        // to run to its end before the file is used as a source.
        QVERIFY(test::runToEnd(QStringLiteral("audiomixer name=m ! audioconvert ! "
                                              "audio/x-raw,format=S16LE,rate=48000,channels=2 ! wavenc ! "
                                              "filesink location=\"%1\"")
                                   .arg(voice)
                               + sources));
        qputenv("KORVEL_AUDIO_SOURCE", ("file:" + voice).toLocal8Bit());
        // Each run has its own preferences and bridge, and applies the voice settings before the
        // engine starts, so the filters are in place from the first sample.
        const auto heard = [&](VoiceSettings settings) {
            Preferences preferences;
            MixerBridge bridge(preferences);
            bridge.setVoice(settings);
            test::wait(bridge.startEngine());
            test::wait(bridge.armMic());
            Recording recording = broadcast(bridge, 2.5);
            bridge.dispose();
            return recording;
        };
        const Recording dry = heard({false, HumMains::off, false, false});
        const Recording filtered = heard({lowCut, HumMains(hum), false, false});
        // The source and the preferences are put back before the first check: a failing QVERIFY2
        // returns from the test at once, and later tests would otherwise go on with this file as
        // their microphone.
        qputenv("KORVEL_AUDIO_SOURCE", "test");
        Preferences preferences;
        test::plainSound(preferences);
        QVERIFY2(dry.error.isEmpty(), qPrintable(dry.error));
        QVERIFY2(filtered.error.isEmpty(), qPrintable(filtered.error));

        const auto level = [](const Recording &r, double hz) { return test::toneLevelDb(r.left, hz, r.at(1.0), r.at(2.2)); };
        for (double hz : removed) {
            // Positive means quieter. A tone at 0.1 reads about -20 dB when dry, so it has to come
            // out at -45 dB or lower.
            const double drop = level(dry, hz) - level(filtered, hz);
            QVERIFY2(drop >= 25, qPrintable(QStringLiteral("%1 Hz: %2 dB lower").arg(hz).arg(drop)));
        }
        const double voiceMoved = level(filtered, kTrackHz) - level(dry, kTrackHz);
        QVERIFY2(std::abs(voiceMoved) < 0.5, qPrintable(QStringLiteral("the voice moved %1 dB").arg(voiceMoved)));
    }

    // Noise 20 dB under a voice, heard at the ingest: above the voice's range the noise is at
    // least 10 dB lower with noise suppression on, and the voice keeps its level.
    void noiseSuppressionActsOnAir()
    {
        test::SpeechLike noisy = test::speechLike(14, 0.3);
        test::addNoise(noisy, 20);
        const QString voice = m_files.filePath(QStringLiteral("noisy-voice.wav"));
        QVERIFY(test::writeWav(voice, noisy.samples));
        qputenv("KORVEL_AUDIO_SOURCE", ("file:" + voice).toLocal8Bit());
        const auto heard = [&](bool suppressed) {
            Preferences preferences;
            MixerBridge bridge(preferences);
            // Held at speech: the synthetic voice holds its pitch like a note.
            bridge.setVoice({false, HumMains::off, suppressed, false, VoiceHold::speech});
            test::wait(bridge.startEngine());
            test::wait(bridge.armMic());
            Recording recording = broadcast(bridge, 5.5);
            bridge.dispose();
            return recording;
        };
        const Recording dry = heard(false);
        const Recording clean = heard(true);
        qputenv("KORVEL_AUDIO_SOURCE", "test");
        Preferences preferences;
        test::plainSound(preferences);
        QVERIFY2(dry.error.isEmpty(), qPrintable(dry.error));
        QVERIFY2(clean.error.isEmpty(), qPrintable(clean.error));

        // The suppressor has learnt the noise by then; two whole phrases of speech and pause,
        // wherever they begin.
        const auto noise = [](const Recording &r) { return bandAboveDb(r.left, 5000, r.at(1.0), r.at(5.0)); };
        const auto level = [](const Recording &r) { return test::toneLevelDb(r.left, 280, r.at(1.0), r.at(5.0)); };
        const double noiseDrop = noise(dry) - noise(clean);
        const double voiceMoved = level(clean) - level(dry);
        qInfo("noise %.1f dB lower, the voice moved %.2f dB", noiseDrop, voiceMoved);
        QVERIFY2(noiseDrop >= 10, qPrintable(QStringLiteral("noise %1 dB lower").arg(noiseDrop)));
        QVERIFY2(std::abs(voiceMoved) < 1, qPrintable(QStringLiteral("the voice moved %1 dB").arg(voiceMoved)));
    }

    // A full-scale track with the master at +6 dB drives the program to +6 dBFS (over the
    // microphone's test tone): with the limiter on nothing at the ingest passes -1 dBTP;
    // without it the peaks go over.
    void theLimiterHoldsTheIngestUnderItsCeiling_data()
    {
        QTest::addColumn<bool>("limiter");
        QTest::newRow("limiter on") << true;
        QTest::newRow("limiter off") << false;
    }
    void theLimiterHoldsTheIngestUnderItsCeiling()
    {
        QFETCH(bool, limiter);
        const QString loud = test::makeToneWav(m_files.path(), QStringLiteral("full-scale.wav"), 200, kTrackHz, 0.99);
        QVERIFY(!loud.isEmpty());
        Preferences preferences;
        // How many splices a take has: packets lost before the ingest's decoder, and audio
        // the program itself dropped (a machine too busy to keep time).
        int splices = 0;
        const auto take = [&] {
            MixerBridge bridge(preferences);
            bridge.setMaster({limiter, false, -16});
            test::wait(bridge.startEngine());
            test::wait(bridge.armMic());
            test::wait(bridge.queueRaw(std::nullopt, QStringLiteral("loud"), loud, QStringLiteral("Loud"), QString()));
            test::wait(bridge.play(QStringLiteral("loud")));
            bridge.setGains(std::pow(10.0, 6.0 / 20), std::nullopt, std::nullopt);
            const int droppedBefore = bridge.dropouts;
            Recording recording = broadcast(bridge, 3);
            splices = int(test::lastWhipSession(*m_service).value("lost_packets", quint64(0)))
                + (bridge.dropouts - droppedBefore);
            bridge.dispose();
            return recording;
        };
        // A splice rings past the ceiling without the limiter's doing (a listener's decoder
        // conceals a lost packet; the operator is told of a dropout): such a take is made again.
        Recording recording;
        for (int attempt = 0; attempt < 3; ++attempt) {
            recording = take();
            if (!recording.error.isEmpty() || splices == 0)
                break;
            qInfo("%d splices in the take: another one", splices);
        }
        test::plainSound(preferences);
        QVERIFY2(recording.error.isEmpty(), qPrintable(recording.error));
        QCOMPARE(splices, 0);
        // Past the encoder's first frames, which begin mid-tone.
        const double peak = measureR128(recording, size_t(recording.at(0.5))).truePeakDb;
        qInfo("true peak at the ingest: %.2f dBTP", peak);
        if (limiter && peak > PeakLimiter::kCeilingDb) {
            // Where it went over, for whoever reads the failure.
            const size_t frames = std::min(recording.left.size(), recording.right.size());
            for (size_t from = size_t(recording.at(0.5)); from + 960 <= frames; from += 960) {
                Recording block;
                block.left.assign(recording.left.begin() + long(from), recording.left.begin() + long(from + 960));
                block.right.assign(recording.right.begin() + long(from), recording.right.begin() + long(from + 960));
                if (const double p = measureR128(block).truePeakDb; p > PeakLimiter::kCeilingDb)
                    qInfo("over at %.2f s: %.2f dBTP", double(from) / Recording::kRate, p);
            }
        }
        if (limiter)
            QVERIFY2(peak <= PeakLimiter::kCeilingDb, qPrintable(QStringLiteral("%1 dBTP").arg(peak)));
        else
            QVERIFY2(peak > 0, qPrintable(QStringLiteral("%1 dBTP").arg(peak)));
    }

    // A spoken voice that swings 10 dB either way, played as the microphone for a minute with
    // the automatic level on: the program ends within 1 LU of the target, and the figure the
    // master strip shows is libebur128's on what the ingest received.
    void autoLevelBringsAVoiceToTheTarget()
    {
        const QString said = m_files.filePath(QStringLiteral("said.wav"));
        QCOMPARE(QProcess::execute(QStringLiteral("espeak-ng"),
                                   {QStringLiteral("-v"), QStringLiteral("en-us"), QStringLiteral("-w"), said,
                                    QStringLiteral("Let us turn to the book of Psalms, chapter twenty three. The Lord is "
                                                   "my shepherd, I shall not want. He makes me lie down in green "
                                                   "pastures, he leads me beside still waters, he restores my soul.")}),
                 0);
        QStringList parts;
        for (int i = 0; i < 6; ++i) {
            const QString part = m_files.filePath(QStringLiteral("part%1.wav").arg(i));
            const QString gain = i % 2 ? QStringLiteral("-20dB") : QStringLiteral("0dB");
            QCOMPARE(QProcess::execute(QStringLiteral("sox"), {said, QStringLiteral("-r"), QStringLiteral("48000"),
                                                              QStringLiteral("-c"), QStringLiteral("2"),
                                                              QStringLiteral("-b"), QStringLiteral("16"), part,
                                                              QStringLiteral("vol"), gain}),
                     0);
            parts << part;
        }
        const QString swinging = m_files.filePath(QStringLiteral("swinging.wav"));
        QCOMPARE(QProcess::execute(QStringLiteral("sox"), parts + QStringList{swinging}), 0);

        qputenv("KORVEL_AUDIO_SOURCE", ("file:" + swinging).toLocal8Bit());
        std::optional<double> shown;
        Preferences preferences;
        MixerBridge bridge(preferences);
        bridge.setMaster({true, true, -16});
        test::wait(bridge.startEngine());
        test::wait(bridge.armMic());
        const Recording recording = broadcast(bridge, 60, [&] {
            bridge.restartLoudness();
            connect(&bridge, &MixerBridge::levelsChanged, this, [&] { shown = bridge.integratedLoudness; });
        });
        bridge.dispose();
        qputenv("KORVEL_AUDIO_SOURCE", "test");
        test::plainSound(preferences);
        QVERIFY2(recording.error.isEmpty(), qPrintable(recording.error));

        const double atIngest = measureR128(recording).integrated;
        qInfo("integrated at the ingest %.2f LUFS, on the strip %.2f LUFS", atIngest, shown.value_or(-INFINITY));
        QVERIFY2(std::abs(atIngest - -16) <= 1, qPrintable(QStringLiteral("%1 LUFS at the ingest").arg(atIngest)));
        QVERIFY(shown.has_value());
        QVERIFY2(std::abs(*shown - atIngest) <= 0.5,
                 qPrintable(QStringLiteral("the strip showed %1 LUFS, the ingest has %2").arg(*shown).arg(atIngest)));
    }

    // Tracks start, end, pause, restart, fail midway and go while they play: the microphone
    // on air never drops out.
    void thePlaylistNeverInterruptsTheMicrophone()
    {
        Preferences preferences;
        MixerBridge bridge(preferences);
        test::wait(bridge.startEngine());
        test::wait(bridge.armMic());
        for (const auto &[id, path] : {std::pair{"long", m_track}, {"short", m_short}, {"cut", m_truncated}})
            QVERIFY(test::wait(bridge.queueRaw(std::nullopt, QLatin1String(id), path, QLatin1String(id), QString())));
        test::wait(bridge.play(QStringLiteral("long")));

        // Each delay counts from the end of the previous action, not from the start of the
        // broadcast. Waiting with qWait keeps the event loop running, so the bridge goes on
        // working in between.
        const auto step = [&](int ms, const std::function<QCoro::Task<>()> &action) {
            QTest::qWait(ms);
            test::wait(action());
        };
        // The delays add up: short starts at about 0.6 s, long pauses at 1.0 and resumes at 1.4,
        // cut starts at 1.7, long is removed at 2.0 and the rest cleared at 2.3. The cut file
        // holds about half a second, so it breaks off near 2.2, before the clearing. The rest of
        // the 5 s is microphone alone.
        const Recording recording = broadcast(bridge, 5.0, [&] {
            step(600, [&] { return bridge.play(QStringLiteral("short")); }); // ends after 1 s
            step(400, [&] { return bridge.pause(QStringLiteral("long")); });
            step(400, [&] { return bridge.play(QStringLiteral("long")); });
            step(300, [&] { return bridge.play(QStringLiteral("cut")); });
            step(300, [&] { return bridge.remove(QStringLiteral("long")); });
            step(300, [&] { return bridge.clearTracks(); });
        });
        QVERIFY2(recording.error.isEmpty(), qPrintable(recording.error));
        // Makes sure there is enough audio before the end is trimmed below. A short recording
        // would otherwise leave little to search and could pass for having no gaps.
        QVERIFY(recording.left.size() > size_t(recording.at(4.5)));
        for (const auto *channel : {&recording.left, &recording.right}) {
            // Leaves out the last 0.2 s, where the broadcast is being stopped and the tone may end
            // early.
            std::vector<float> body(channel->begin(), channel->end() - recording.at(0.2));
            // Searches at the microphone's pitch, which no track shares: they are at 1000 and 1500
            // Hz. Their starts and stops are therefore not taken for gaps.
            const QList<int> gaps = test::toneGaps(body, kMicHz, recording.at(0.5), 10, 3.0);
            QVERIFY2(gaps.isEmpty(), qPrintable(QStringLiteral("gaps at ms: %1").arg(QString::number(gaps.value(0)))));
        }
        // The tracks did reach the air meanwhile: the long one alone before the short one starts.
        QVERIFY(test::toneLevelDb(recording.left, kTrackHz, recording.at(0.1), recording.at(0.5)) > kTrackDb - 1);
        bridge.dispose();
    }

    // A busy computer holds up one thread of the live program for 250 ms: the microphone
    // reaches listeners whole, and nothing counts as lost.
    void aStalledThreadLosesNothing_data()
    {
        // The names are compared as strings in `stall` below. A name that matches no branch there
        // holds up the main thread, so a new row needs its own branch.
        QTest::addColumn<QString>("thread");
        for (const char *thread : {"track decoding", "track feed", "playlist mixer", "program mixer and meter",
                                   "publish encoder", "speech tap", "recorder tap", "main thread"})
            QTest::newRow(thread) << QString::fromLatin1(thread);
    }

    // Starts a track, the speech audio and a recording besides the broadcast, so that each branch
    // a row wants to hold up exists and has audio passing through it.
    void aStalledThreadLosesNothing()
    {
        QFETCH(QString, thread);
        Preferences preferences;
        MixerBridge bridge(preferences);
        test::wait(bridge.startEngine());
        test::wait(bridge.armMic());
        QVERIFY(test::wait(bridge.queueRaw(std::nullopt, QStringLiteral("t"), m_track, QStringLiteral("Tone"), QString())));
        test::wait(bridge.play(QStringLiteral("t")));
        // Set by the main thread and read by the speech callback on its own thread. The callback
        // shares ownership, and exchange(false) both tests and clears the flag, so one request
        // gives one stall.
        auto speechStall = std::make_shared<std::atomic_bool>(false);
        QVERIFY(bridge.startSpeechAudio([speechStall](const std::int16_t *, std::size_t) {
            if (speechStall->exchange(false))
                QThread::msleep(kStallMs);
        }));
        bridge.startRecording(m_files.filePath(QStringLiteral("program.ogg")));
        QVERIFY(bridge.recording);

        GstElement *program = bridge.engine()->mix().pipeline();
        // Picks a pad whose buffers are pushed by the thread in question. The track's decoder is
        // found in the player's own pipeline, the others in the program's. Speech is held up
        // inside its callback, and the main thread by a timer that fires once broadcast goes back
        // to waiting in the event loop.
        const auto stall = [&] {
            GstPad *pad = nullptr;
            if (thread == QLatin1String("track decoding"))
                pad = padOf(gst_bin_get_by_name(GST_BIN(bridge.engine()->playerOf(QStringLiteral("t"))->pipeline()),
                                                "volume"),
                            "src");
            else if (thread == QLatin1String("track feed"))
                pad = padOf(elementMadeBy(program, "appsrc"), "src");
            else if (thread == QLatin1String("playlist mixer"))
                pad = padOf(gst_bin_get_by_name(GST_BIN(program), "playlist-level"), "src");
            else if (thread == QLatin1String("program mixer and meter"))
                pad = padOf(gst_bin_get_by_name(GST_BIN(program), "master-level"), "src");
            else if (thread == QLatin1String("publish encoder"))
                pad = padOf(elementMadeBy(program, "opusenc"), "sink");
            else if (thread == QLatin1String("recorder tap"))
                pad = padOf(gst_bin_get_by_name(GST_BIN(program), "record-tap"), "sink");
            else if (thread == QLatin1String("speech tap"))
                speechStall->store(true);
            else
                QTimer::singleShot(0, [] { QThread::msleep(kStallMs); });
            // The pad stays null for the speech tap and the main thread, which are held up by the
            // other means above.
            if (pad) {
                stallOnce(pad, std::chrono::milliseconds(kStallMs));
                gst_object_unref(pad);
            }
        };

        const Recording recording = broadcast(bridge, 3.5, [&] {
            // Stalled once the program is well under way at the ingest.
            QVERIFY(QTest::qWaitFor([&] { return lastSession().value("decoded_seconds", 0.0) >= 1.0; }, 10000));
            stall();
        });
        QVERIFY2(recording.error.isEmpty(), qPrintable(recording.error));
        // The stall comes after about 1 s of received audio, well past the 0.5 s where the search
        // starts, and 3.5 s in all leaves time for its effects to reach the recording.
        for (const auto *channel : {&recording.left, &recording.right}) {
            const QList<int> gaps = test::toneGaps(*channel, kMicHz, recording.at(0.5), 10, 3.0);
            QVERIFY2(gaps.isEmpty(), qPrintable(QStringLiteral("gaps at ms: %1").arg(QString::number(gaps.value(0)))));
        }
        // Checks the program's own count as well as the sound: a stall that was absorbed must not
        // be reported to the operator as a loss.
        QVERIFY2(bridge.dropouts == 0, qPrintable(QStringLiteral("%1 ms reported lost").arg(bridge.droppedMs)));
        QVERIFY(!bridge.takeDropoutNotice());
        bridge.stopSpeechAudio();
        test::wait(bridge.stopRecording());
        bridge.dispose();
    }

    // The capture itself held up for a second: its audio is gone, and the operator is told.
    void aStalledCaptureIsReported()
    {
        Preferences preferences;
        MixerBridge bridge(preferences);
        test::wait(bridge.startEngine());
        test::wait(bridge.armMic());
        const Recording recording = broadcast(bridge, 2.5, [&] {
            QVERIFY(QTest::qWaitFor([&] { return lastSession().value("decoded_seconds", 0.0) >= 0.5; }, 10000));
            // The tee is borrowed from the mix, so its pad is fetched directly: padOf would
            // release a reference this test does not own. Holding up the tee's input stops the
            // capture before it branches, so none of the branches gets audio meanwhile.
            GstPad *micIn = gst_element_get_static_pad(bridge.engine()->mix().micTee(), "sink");
            stallOnce(micIn, std::chrono::seconds(1));
            // Releases only this reference. The pad belongs to the tee and keeps the probe until
            // it fires.
            gst_object_unref(micIn);
        });
        QVERIFY2(recording.error.isEmpty(), qPrintable(recording.error));
        // The loss may be counted a little after the broadcast has ended, so this polls for up to
        // 3 s with the event loop running.
        QTRY_VERIFY_WITH_TIMEOUT(bridge.dropouts > 0, 3000);
        // A second held up, less what the program mixer could wait for.
        QVERIFY2(bridge.droppedMs >= 100 && bridge.droppedMs <= 1000, qPrintable(QString::number(bridge.droppedMs)));
        const auto notice = bridge.takeDropoutNotice();
        QVERIFY(notice);
        // Anchored at both ends so that the whole sentence is checked, while the number of
        // milliseconds may vary from run to run.
        QVERIFY2(QRegularExpression(QStringLiteral("^Audio dropped for \\d+ ms — this computer is overloaded\\.$"))
                     .match(*notice)
                     .hasMatch(),
                 qPrintable(*notice));
        QVERIFY(!bridge.takeDropoutNotice()); // once
        bridge.dispose();
    }

    // The program's threads go ahead of the computer's other work where the system allows
    // it; speech recognition is no part of the program and keeps its place.
    void theProgramRunsAtRaisedPriority()
    {
        // Tries real-time scheduling on the test's own thread first. Where the system refuses it,
        // the engine could not have it either, and the test is skipped instead of failing.
        sched_param probe{};
        probe.sched_priority = 1;
        if (pthread_setschedparam(pthread_self(), SCHED_RR, &probe) != 0)
            QSKIP("This system allows no real-time scheduling.");
        sched_param normal{};
        // Back to normal before the engine starts: new threads take over their creator's policy by
        // default, so the speech thread could otherwise turn out real-time merely by inheritance.
        pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal);
        Preferences preferences;
        MixerBridge bridge(preferences);
        test::wait(bridge.startEngine());
        test::wait(bridge.armMic());
        // The callback does nothing, but speech audio has to be running for buffers to reach the
        // speech tap measured below.
        QVERIFY(bridge.startSpeechAudio([](const std::int16_t *, std::size_t) {}));
        GstElement *program = bridge.engine()->mix().pipeline();
        // These three points cover the microphone, playlist and program paths. No track is queued,
        // so the playlist meter has to pass audio even with an empty playlist.
        for (const char *meter : {"mic-level", "playlist-level", "master-level"}) {
            GstPad *pad = padOf(gst_bin_get_by_name(GST_BIN(program), meter), "src");
            // schedulerOf gives -1 when no audio arrives within 5 s, which equals neither policy,
            // so a silent path fails here too.
            QCOMPARE(schedulerOf(pad), SCHED_RR);
            gst_object_unref(pad);
        }
        GstPad *speech = padOf(gst_bin_get_by_name(GST_BIN(program), "speech-tap"), "sink");
        QCOMPARE(schedulerOf(speech), SCHED_OTHER);
        gst_object_unref(speech);
        bridge.stopSpeechAudio();
        bridge.dispose();
    }

    // Whatever the headphones do, listeners hear the same: the microphone's tone runs on
    // at its level and the packets keep their pace at the ingest.
    void cueNeverTouchesTheAir_data()
    {
        QTest::addColumn<CueAction>("action");
        QTest::addColumn<bool>("micCuedBefore");
        QTest::addColumn<bool>("playlistCuedBefore");
        QTest::newRow("cue mic on") << CueAction::MicOn << false << false;
        QTest::newRow("cue mic off") << CueAction::MicOff << true << false;
        QTest::newRow("cue playlist on") << CueAction::PlaylistOn << false << false;
        QTest::newRow("cue playlist off") << CueAction::PlaylistOff << false << true;
        QTest::newRow("switch headphones") << CueAction::SwitchHeadphones << true << true;
        QTest::newRow("headphones unplugged") << CueAction::UnplugHeadphones << true << true;
    }

    void cueNeverTouchesTheAir()
    {
        QFETCH(CueAction, action);
        QFETCH(bool, micCuedBefore);
        QFETCH(bool, playlistCuedBefore);
        Preferences preferences;
        MixerBridge bridge(preferences);
        test::wait(bridge.startEngine());
        test::wait(bridge.armMic());
        Headphones first, second;
        ProgramMix &mix = bridge.engine()->mix();
        mix.setMonitorSink(first.factory());
        QVERIFY(test::wait(bridge.queueRaw(std::nullopt, QStringLiteral("t"), m_track, QStringLiteral("Tone"), QString())));
        test::wait(bridge.play(QStringLiteral("t")));
        bridge.setCues(playlistCuedBefore, micCuedBefore);

        qint64 actedAt = 0;
        const Recording recording = broadcast(bridge, 4.2, [&] {
            QVERIFY(QTest::qWaitFor([&] { return lastSession().value("decoded_seconds", 0.0) >= 2.2; }, 10000));
            actedAt = monotonicMs();
            switch (action) {
            case CueAction::MicOn: bridge.setCues(std::nullopt, true); break;
            case CueAction::MicOff: bridge.setCues(std::nullopt, false); break;
            case CueAction::PlaylistOn: bridge.setCues(true); break;
            case CueAction::PlaylistOff: bridge.setCues(false); break;
            case CueAction::SwitchHeadphones: mix.setMonitorSink(second.factory()); break;
            case CueAction::UnplugHeadphones: first.heard->unplugged = true; break;
            }
            // A later move on the desk, of the playlist only.
            QTest::qWait(700);
            bridge.setGains(std::nullopt, 0.5);
        });
        QVERIFY2(recording.error.isEmpty(), qPrintable(recording.error));
        const auto [before, after] = arrivalGapsAround(lastSession(), actedAt);
        const double dip = std::max(deepestDip(recording.left, recording.at(0.5)), deepestDip(recording.right, recording.at(0.5)));
        qInfo("longest arrival gap %.0f ms before, %.0f ms after; deepest 10 ms dip %.0f dB", before, after, dip);
        QVERIFY2(dip <= 3, qPrintable(QStringLiteral("the tone dipped %1 dB").arg(dip)));
        QVERIFY2(after <= before + 60, qPrintable(QStringLiteral("%1 ms between packets, %2 ms before").arg(after).arg(before)));
        if (action == CueAction::UnplugHeadphones) {
            QVERIFY(!mix.monitorPlaying());
            QVERIFY(bridge.errorMessage && bridge.errorMessage->startsWith(QStringLiteral("The headphones output stopped: ")));
        } else {
            QCOMPARE(mix.monitorPlaying(), action != CueAction::MicOff && action != CueAction::PlaylistOff);
        }
        bridge.dispose();
    }

    // The headphones hear a strip before its fader and mute: a muted, cued microphone plays
    // there and nowhere on air.
    void aMutedCuedMicPlaysOnlyInTheHeadphones()
    {
        Preferences preferences;
        MixerBridge bridge(preferences);
        test::wait(bridge.startEngine());
        test::wait(bridge.armMic());
        Headphones headphones;
        bridge.engine()->mix().setMonitorSink(headphones.factory());
        bridge.setMutes(std::nullopt, true);
        bridge.setCues(std::nullopt, true);
        const Recording recording = broadcast(bridge, 2.0);
        QVERIFY2(recording.error.isEmpty(), qPrintable(recording.error));
        const double onAir = test::toneLevelDb(recording.left, kMicHz, recording.at(0.5), recording.at(1.8));
        QVERIFY2(onAir < -60, qPrintable(QStringLiteral("%1 dB on air").arg(onAir)));
        const std::vector<float> heard = headphones.left();
        QVERIFY(heard.size() > size_t(Recording::kRate));
        const double inHeadphones = test::toneLevelDb(heard, kMicHz, Recording::kRate / 2, qsizetype(heard.size()));
        QVERIFY2(std::abs(inHeadphones - kMicDb) <= 1, qPrintable(QStringLiteral("%1 dB in the headphones").arg(inHeadphones)));
        bridge.dispose();
    }

    void cleanupTestCase()
    {
        // This resets the unique_ptr and so destroys the service; init calls the service's own
        // reset() through the pointer. It happens here so that the service is gone before the test
        // object itself.
        m_service.reset();
    }
};

KORVEL_TEST_CORE_MAIN(TestProgramMix)
#include "tst_program_mix.moc"
