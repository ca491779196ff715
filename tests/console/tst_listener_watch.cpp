// The console watches what listeners hear: the real engine makes the levels (a test tone,
// espeak-ng speech, a hall's noise, church music), the watch judges them; on air, the link
// loses packets that nftables drops inside the test's own network namespace, and the
// recording fills a small tmpfs in the test's own mount namespace.
#include "audio_files.h"
#include "church_sounds.h"
#include "console/console_controller.h"
#include "console/console_watch.h"
#include "dev_service.h"
#include "signed_in.h"
#include "test_environment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using namespace korvel;
using test::kStandby;
using namespace std::chrono_literals;
using test::DevService;
using WatchClock = ListenerWatch::Clock;

namespace {


// What the watch is given at each moment, as the console gives it: on every change of the
// mixer and on a steady tick.
struct Timed {
    WatchClock::duration at;
    WatchSample sample;
};

// Samples `mixer` on air as the console does for `length` of real time.
QList<Timed> record(const MixerBridge &mixer, std::chrono::milliseconds length)
{
    QList<Timed> taken;
    QElapsedTimer since;
    since.start();
    const auto take = [&] { taken.append({std::chrono::milliseconds(since.elapsed()), watchSample(mixer, true)}); };
    QTimer tick;
    tick.setInterval(250);
    QObject::connect(&tick, &QTimer::timeout, take);
    const auto readings = QObject::connect(&mixer, &MixerBridge::levelsChanged, take);
    const auto changes = QObject::connect(&mixer, &MixerBridge::changed, take);
    tick.start();
    QTest::qWait(int(length.count()));
    QObject::disconnect(readings);
    QObject::disconnect(changes);
    return taken;
}

// The watch run over `samples`, laid from `start`; the moment of the first sample at which
// `seen` held, if any.
std::optional<WatchClock::time_point> replay(ListenerWatch &watch, const QList<Timed> &samples, WatchClock::time_point start,
                                        const std::function<bool()> &seen)
{
    std::optional<WatchClock::time_point> first;
    for (const Timed &t : samples) {
        watch.update(t.sample, start + t.at);
        if (!first && seen())
            first = start + t.at;
    }
    return first;
}

bool nft(const QStringList &args)
{
    return QProcess::execute(QStringLiteral("nft"), args) == 0;
}

} // namespace

class TestListenerWatch : public QObject
{
    Q_OBJECT
    std::unique_ptr<DevService> m_service;
    std::unique_ptr<AuthState> m_auth;
    QTemporaryDir m_files;

    std::unique_ptr<ConsoleController> consoleInStandby()
    {
        auto console = std::make_unique<ConsoleController>(*m_auth, test::answeringYes());
        console->mixer.goLiveLimit = 6s;
        console->start();
        [&] {
            QTRY_COMPARE_WITH_TIMEOUT(console->statusText, kStandby, 15000);
        }();
        return console;
    }

    QString wavOf(const QString &name, std::vector<float> sound)
    {
        const QString path = m_files.filePath(name + QStringLiteral(".wav"));
        return test::writeWav(path, sound) ? path : QString();
    }

private slots:
    void initTestCase()
    {
        m_service = DevService::forPublishing();
        QVERIFY(m_service->isRunning());
    }

    void init()
    {
        qputenv("KORVEL_AUDIO_SOURCE", "test");
        m_service->reset();
        m_auth = test::signedInOperator(*m_service);
        QVERIFY(m_auth->user());
    }

    void cleanup()
    {
        m_auth.reset();
    }

    // The program falls silent in three ways; the warning comes 15 s ± 1 s after, not
    // before, and goes when sound returns. The engine makes the levels in real time;
    // the watch's clock runs on from there.
    void silenceAtTheProgram_data()
    {
        QTest::addColumn<QString>("cause");
        QTest::newRow("master fader down") << "fader";
        QTest::newRow("mic muted") << "mute";
        QTest::newRow("track ends, mic muted") << "track";
    }
    void silenceAtTheProgram()
    {
        QFETCH(QString, cause);
        Preferences preferences;
        MixerBridge mixer(preferences);
        test::wait(mixer.startEngine());
        test::wait(mixer.armMic());
        const bool track = cause == QLatin1String("track");
        if (track) {
            const QString tone = test::makeToneWav(m_files.path(), QStringLiteral("four-seconds"), 40, 1000, 0.25);
            QVERIFY(test::wait(mixer.queueRaw(std::nullopt, QStringLiteral("t"), tone, QStringLiteral("Tone"), {})));
            mixer.setMutes(std::nullopt, true);
            test::wait(mixer.play(QStringLiteral("t")));
            QVERIFY(QTest::qWaitFor([&] { return meterDb(mixer.masterLevel) > -30; }, 3000));
        }
        const QList<Timed> sound = record(mixer, 1500ms);

        QElapsedTimer since;
        since.start();
        if (cause == QLatin1String("fader")) {
            mixer.setGains(0.0);
        } else if (cause == QLatin1String("mute")) {
            mixer.setMutes(std::nullopt, true);
        } else {
            QVERIFY(QTest::qWaitFor([&] { return !mixer.tracks.value(0).playing; }, 5000));
            since.start();
        }
        // When the cause struck: from there the program must be heard as silent.
        const auto struck = std::chrono::milliseconds(since.elapsed());
        const QList<Timed> fading = record(mixer, 2000ms);
        QVERIFY(!fading.isEmpty());

        ListenerWatch watch;
        const WatchClock::time_point start{};
        QVERIFY(!replay(watch, sound, start, [&] { return watch.silent(); }));
        const WatchClock::time_point quietFrom = start + sound.last().at + 250ms;
        const WatchClock::time_point causeAt = quietFrom + struck;
        auto warned = replay(watch, fading, quietFrom, [&] { return watch.silent(); });
        // The watch's tick goes on over the same silent report: the mixer says nothing new.
        for (auto at = quietFrom + fading.last().at; !warned && at < causeAt + 20s; at += 250ms) {
            watch.update(fading.last().sample, at);
            if (watch.silent())
                warned = at;
        }
        QVERIFY2(warned, "the silence was never reported");
        const double after = std::chrono::duration<double>(*warned - causeAt).count();
        QVERIFY2(after >= 14 && after <= 16, qPrintable(QStringLiteral("warned %1 s after").arg(after)));
        QCOMPARE(watch.standingNotice(), ListenerWatch::silenceNotice);
        QVERIFY(watch.onAirWarning());

        // The tone comes back.
        const auto back = replay(watch, sound, *warned + 1s, [&] { return !watch.silent(); });
        QVERIFY(back);
        QVERIFY(back <= *warned + 1s + sound.first().at + 500ms);
        QCOMPARE(watch.standingNotice(), std::nullopt);
    }

    // Off air nothing is watched, however long the program is silent.
    void offAirSilenceIsNoWarning()
    {
        ListenerWatch watch;
        WatchSample quiet;
        for (auto at = WatchClock::time_point{}; at < WatchClock::time_point{} + 60s; at += 250ms)
            watch.update(quiet, at);
        QVERIFY(!watch.onAirWarning());
        QCOMPARE(watch.standingNotice(), std::nullopt);
    }

    // A voice at the muted mic is told within 4 s; a quiet or noisy hall, a hymn, a
    // track heard in the room never.
    void voiceAtTheMutedMic_data()
    {
        QTest::addColumn<QString>("sound");
        QTest::addColumn<bool>("trackPlays");
        QTest::addColumn<bool>("byFader"); // the mic's fader at −∞ instead of its mute
        QTest::addColumn<bool>("warned");
        QTest::newRow("espeak-ng sermon") << "speech" << false << false << true;
        QTest::newRow("espeak-ng sermon, fader down") << "speech" << false << true << true;
        QTest::newRow("quiet hall") << "quiet" << false << false << false;
        QTest::newRow("air conditioning") << "fan" << false << false << false;
        QTest::newRow("congregation singing") << "hymn" << false << false << false;
        QTest::newRow("a track plays") << "piano" << true << false << false;
    }
    void voiceAtTheMutedMic()
    {
        QFETCH(QString, sound);
        QFETCH(bool, trackPlays);
        QFETCH(bool, byFader);
        QFETCH(bool, warned);
        constexpr std::size_t kRate = 48000;
        std::vector<float> heard;
        if (sound == QLatin1String("speech")) {
            heard = test::sermonSpeech();
            test::scaleTo(heard, -22);
        } else if (sound == QLatin1String("quiet")) {
            heard = test::fanNoise(10 * kRate, -62);
        } else if (sound == QLatin1String("fan")) {
            heard = test::fanNoise(10 * kRate, -38);
        } else {
            heard = sound == QLatin1String("hymn") ? test::congregationalHymn() : test::pianoPhrase();
            test::scaleTo(heard, -22);
        }
        if (heard.empty())
            QSKIP("espeak-ng, sox or fluidsynth is missing");
        const QString wav = wavOf(sound, heard);
        QVERIFY(!wav.isEmpty());

        Preferences preferences;
        MixerBridge mixer(preferences);
        test::wait(mixer.startEngine());
        if (byFader)
            mixer.setGains(std::nullopt, std::nullopt, 0.0);
        else
            mixer.setMutes(std::nullopt, true);
        if (trackPlays) {
            const QString tone = test::makeToneWav(m_files.path(), QStringLiteral("long"), 100, 440, 0.2);
            QVERIFY(test::wait(mixer.queueRaw(std::nullopt, QStringLiteral("t"), tone, QStringLiteral("Hymn"), {})));
            test::wait(mixer.play(QStringLiteral("t")));
        }
        qputenv("KORVEL_AUDIO_SOURCE", "file:" + wav.toLocal8Bit());
        test::wait(mixer.armMic());

        ListenerWatch watch;
        QElapsedTimer since;
        since.start();
        std::optional<qint64> voiceFrom, warnedAt;
        const auto look = [&] {
            const WatchSample s = watchSample(mixer, true);
            if (!voiceFrom && s.micPreDb > -45)
                voiceFrom = since.elapsed();
            watch.update(s, WatchClock::now());
            if (!warnedAt && watch.mutedSpeech())
                warnedAt = since.elapsed();
        };
        QTimer tick;
        tick.setInterval(250);
        QObject::connect(&tick, &QTimer::timeout, look);
        QObject::connect(&mixer, &MixerBridge::levelsChanged, &tick, look);
        QObject::connect(&mixer, &MixerBridge::changed, &tick, look);
        tick.start();
        const bool told = QTest::qWaitFor([&] { return warnedAt.has_value(); }, warned ? 9000 : 7000);
        if (!warned) {
            QVERIFY2(!told, qPrintable(QStringLiteral("warned after %1 ms").arg(warnedAt.value_or(0))));
            return;
        }
        QVERIFY2(warnedAt, "the voice at the muted mic was never told");
        QVERIFY(voiceFrom);
        QVERIFY2(*warnedAt - *voiceFrom <= 4000,
                 qPrintable(QStringLiteral("told %1 ms after the voice began").arg(*warnedAt - *voiceFrom)));
        QCOMPARE(watch.standingNotice(), ListenerWatch::mutedSpeechNotice);
        // Opening the mic answers it.
        mixer.setMutes(std::nullopt, false);
        mixer.setGains(std::nullopt, std::nullopt, 1.0);
        watch.update(watchSample(mixer, true), WatchClock::now());
        QCOMPARE(watch.standingNotice(), std::nullopt);
        QVERIFY(!watch.mutedSpeech());
    }

    // nftables drops a share of our audio packets on their way to the ingest.
    void packetLoss_data()
    {
        QTest::addColumn<int>("lossPercent");
        QTest::addColumn<bool>("warned");
        QTest::newRow("5 % lost") << 5 << true;
        QTest::newRow("none lost") << 0 << false;
    }
    void packetLoss()
    {
        QFETCH(int, lossPercent);
        QFETCH(bool, warned);
        auto console = consoleInStandby();
        test::wait(console->_goLive());
        QVERIFY(console->onAir());
        const QString table = QStringLiteral("korvel_loss");
        QVERIFY(nft({"add", "table", "inet", table}));
        const auto dropTable = qScopeGuard([&] { nft({"delete", "table", "inet", table}); });
        QVERIFY(nft({"add", "chain", "inet", table, "out", "{ type filter hook output priority 0 ; }"}));
        // Audio only: Opus at 510 kb/s fills every packet well past 400 bytes; reports and
        // consent checks stay small.
        if (lossPercent > 0)
            QVERIFY(nft({"add", "rule", "inet", table, "out", "udp", "length", ">", "400", "numgen", "random", "mod",
                         "100", "<", QString::number(lossPercent), "drop"}));

        const bool told = QTest::qWaitFor([&] { return console->watch.state().losing(); }, 15000);
        const QString tip = console->watch.badgeTip();
        QCOMPARE(told, warned);
        if (warned) {
            QCOMPARE(console->notice(), ListenerWatch::lossNotice);
            QVERIFY2(tip.contains(QRegularExpression(QStringLiteral("^Link losing audio: [3-9] % lost, \\d+ ms"))),
                     qPrintable(tip));
        } else {
            QVERIFY2(tip.contains(QRegularExpression(QStringLiteral("^Link good: 0 % lost, \\d+ ms$"))), qPrintable(tip));
            QCOMPARE(console->notice(), std::nullopt);
        }
        QVERIFY(!console->reconnecting()); // reconnection is for a lost link, not a lossy one
        test::wait(console->_end());
        QTRY_VERIFY_WITH_TIMEOUT(!console->watch.state().losing(), 2000);
    }

    // REC says how long the recording's disk holds out, and warns off air too once it is
    // under half an hour; stopping the recording takes the warning away.
    void recordingRoom_data()
    {
        QTest::addColumn<QString>("size");
        QTest::addColumn<int>("fewestMinutes");
        QTest::addColumn<int>("mostMinutes");
        QTest::addColumn<bool>("warned");
        // The recorder writes 192 kb/s: 24 kB a second.
        QTest::newRow("64 MiB") << "64m" << 44 << 47 << false;
        QTest::newRow("4 MiB") << "4m" << 1 << 3 << true;
    }
    void recordingRoom()
    {
        QFETCH(QString, size);
        QFETCH(int, fewestMinutes);
        QFETCH(int, mostMinutes);
        QFETCH(bool, warned);
        const QString folder =
            QDir(QStandardPaths::writableLocation(QStandardPaths::MusicLocation)).filePath(QStringLiteral("Korvel Studio"));
        QVERIFY(QDir().mkpath(folder));
        if (QProcess::execute(QStringLiteral("mount"), {"-t", "tmpfs", "-o", "size=" + size, "tmpfs", folder}) != 0)
            QSKIP("no tmpfs can be mounted here (the test needs a mount namespace of its own)");
        const auto unmount = qScopeGuard([&] { QProcess::execute(QStringLiteral("umount"), {folder}); });

        auto console = consoleInStandby();
        test::wait(console->_toggleRecording());
        QVERIFY(console->mixer.recording);
        QTRY_VERIFY_WITH_TIMEOUT(!console->watch.recordingRoom().isEmpty(), 3000);
        const QString room = console->watch.recordingRoom();
        const auto minutes = QRegularExpression(QStringLiteral("^(\\d+) min left$")).match(room);
        QVERIFY2(minutes.hasMatch(), qPrintable(room));
        QVERIFY2(minutes.captured(1).toInt() >= fewestMinutes && minutes.captured(1).toInt() <= mostMinutes,
                 qPrintable(room));
        QCOMPARE(console->watch.state().recordingLow(), warned);
        QCOMPARE(console->notice() == ListenerWatch::recordingRoomNotice, warned);
        QVERIFY(!console->watch.state().onAirWarning());

        test::wait(console->_toggleRecording());
        QTRY_VERIFY_WITH_TIMEOUT(console->watch.recordingRoom().isEmpty(), 2000);
        QVERIFY(!console->watch.state().recordingLow());
        QVERIFY(console->notice() != ListenerWatch::recordingRoomNotice);
    }
};

KORVEL_TEST_MAIN(TestListenerWatch)
#include "tst_listener_watch.moc"
