// The playlist players on real GStreamer: local files made by the test play into a
// private PulseAudio null sink; remote tracks come from the local service's library.
#include "audio_files.h"
#include "broadcast/mixer_bridge.h"
#include "broadcast/mixer_errors.h"
#include "dev_service.h"
#include "engine/studio_mixer.h"
#include "engine/track_player.h"
#include "mixer_recorder.h"
#include "pulse_server.h"
#include "services/api_client.h"
#include "services/async.h"
#include "test_environment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

using namespace korvel;
using test::DevService;
using test::makeWav;
using Recorder = test::MixerRecorder;
using test::PulseServer;

namespace {

// Waits for the task and gives the text the operator would read if it fails. A task that does not
// fail gives "succeeded", so a test expecting an error shows plainly what happened instead.
QString failureOf(QCoro::Task<> task)
{
    try {
        test::wait(std::move(task));
    } catch (...) {
        return mixerOperatorError(std::current_exception());
    }
    return QStringLiteral("succeeded");
}

// Fits a task with a result to failureOf(), which takes one without. The value is dropped, while
// an exception passes through the co_await. The task is a by-value parameter, so it lives in this
// coroutine's own frame until it is done.
template <typename T>
QCoro::Task<> dropResult(QCoro::Task<T> task)
{
    co_await std::move(task);
}

QStringList trackIds(const std::vector<reports::Track> &tracks)
{
    QStringList ids;
    for (const reports::Track &t : tracks)
        ids << t.id;
    return ids;
}

// Counts the GET requests for one path in the service's log. The tests use it to tell a download
// from a hit in the cache, which leaves no request behind.
int mediaRequests(const DevService &service, const QString &path)
{
    int count = 0;
    for (const Json &r : service.requests())
        if (r["method"] == "GET" && QString::fromStdString(r["path"].get<std::string>()) == path)
            ++count;
    return count;
}

} // namespace

// The sound server, the service and the list of library tracks are set up once and shared by the
// tests, while init() puts the service and the track cache back before each one. Each test makes
// its own mixer or bridge, so no playlist carries over.
class TestPlaylistPlayers : public QObject
{
    Q_OBJECT

    std::unique_ptr<PulseServer> m_pulse;
    std::unique_ptr<DevService> m_service;
    QTemporaryDir m_files;
    QString m_short; // 1.0 s
    QString m_long;  // 3.0 s
    // Fetched once and used by position: the tests take entries 0, 1 and 2, which is why
    // initTestCase() insists on at least three.
    QList<LibraryAsset> m_library;

    LibraryAsset asset(int index) const { return m_library.at(index); }
    // The path alone, without scheme, host or query, as the service's request log and its faults
    // are matched by path.
    static QString pathOf(const QString &url) { return QUrl(url).path(); }

private slots:
    void initTestCase()
    {
        // A value inherited from the shell would otherwise be there for the mixers made in this
        // process.
        qunsetenv("KORVEL_AUDIO_SOURCE");
        m_pulse = std::make_unique<PulseServer>();
        QVERIFY2(m_pulse->isRunning(), "pulseaudio did not start");
        m_service = std::make_unique<DevService>();
        QVERIFY(m_service->isRunning());
        // The length is in tenths of a second: 10 makes 1.0 s, 30 makes 3.0 s.
        m_short = makeWav(m_files.path(), QStringLiteral("short.wav"), 10);
        m_long = makeWav(m_files.path(), QStringLiteral("long.wav"), 30);
        QVERIFY(!m_short.isEmpty() && !m_long.isEmpty());

        ApiClient client(m_service->origin());
        client.token = m_service->loginDemo();
        // The library is listed by stream, so the creator's home is asked for the stream's id
        // first. Both calls come after the token is set.
        const QString stream = test::wait(client.creatorHome()).stream->uuid;
        m_library = test::wait(client.library(stream));
        QVERIFY(m_library.size() >= 3);
    }

    void init()
    {
        // initTestCase() has already called the service, and the first test expects an empty
        // request log, so the log has to be cleared here.
        m_service->reset();
        // A track left by an earlier test would be served from the cache, and the tests that count
        // downloads would come out one short.
        QDir(TrackCache::folder()).removeRecursively();
    }

    void localTrackLoadsPlaysCompletesAndRestarts()
    {
        // Declared before the engine and so destroyed after it, as the engine reports into it for
        // as long as it lives.
        Recorder recorder;
        StudioMixer engine(recorder.report());
        // The result is the file that is really played. A local source comes back as it was given:
        // nothing is copied to the cache and the service is not asked.
        const QString used = test::wait(engine.queueTrack(std::nullopt, QStringLiteral("local-1"), QStringLiteral("Call to worship"), m_short));
        QCOMPARE(used, m_short);
        QVERIFY(m_service->requests().empty());

        // First shown while loading, then ready with the file's length in seconds.
        const QList<reports::Tracks> shown = recorder.of<reports::Tracks>();
        QCOMPARE(shown.size(), 2);
        QVERIFY(!shown[0].tracks[0].ready);
        const reports::Track ready = shown[1].tracks[0];
        QCOMPARE(ready.id, QStringLiteral("local-1"));
        QCOMPARE(ready.title, QStringLiteral("Call to worship"));
        QVERIFY(!ready.assetId);
        QVERIFY(ready.ready);
        QVERIFY(!ready.playing);
        QCOMPARE(ready.durationSeconds, 1.0);

        recorder.messages.clear();
        QElapsedTimer clock;
        clock.start();
        test::wait(engine.play(QStringLiteral("local-1")));
        QCOMPARE(recorder.lastTracks()[0].playing, true);
        QVERIFY(recorder.of<reports::Status>().isEmpty()); // not live: nothing to tell the operator

        // The sink plays in real time, so completion cannot come before the track's end.
        QTRY_COMPARE_WITH_TIMEOUT(recorder.lastTracks()[0].playing, false, 5000);
        // The clock starts before play(), so a track of 1.0 s should take about 1000 ms. The bound
        // leaves 200 ms of slack, yet still catches a player that runs through the file faster
        // than real time.
        QVERIFY2(clock.elapsed() >= 800, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(recorder.lastTracks()[0].ready, true);

        // A finished track plays again from its beginning.
        test::wait(engine.play(QStringLiteral("local-1")));
        QCOMPARE(recorder.lastTracks()[0].playing, true);
        QTRY_COMPARE_WITH_TIMEOUT(recorder.lastTracks()[0].playing, false, 5000);
    }

    // An MP3 track, as most of a church's library is: its length, its playing at its own
    // pace and its end, as a WAV's.
    void mp3TrackPlaysToItsEnd()
    {
        const QString path = m_files.filePath(QStringLiteral("tone.mp3"));
        // 100 buffers of 480 samples are 48000, one second at 48 kHz. The xingmux element adds the
        // header from which a player can tell an MP3's length without reading it through.
        QVERIFY(test::runToEnd(QStringLiteral("audiotestsrc num-buffers=100 samplesperbuffer=480 freq=440 ! "
                                              "audio/x-raw,rate=48000,channels=2 ! audioconvert ! lamemp3enc ! xingmux ! "
                                              "filesink location=\"%1\"")
                                   .arg(path)));
        Recorder recorder;
        StudioMixer engine(recorder.report());
        test::wait(engine.queueTrack(std::nullopt, QStringLiteral("mp3"), QStringLiteral("Anthem"), path));
        const reports::Track ready = recorder.lastTracks()[0];
        QVERIFY(ready.ready);
        // MP3 is stored in whole frames of 1152 samples, 24 ms at 48 kHz, and the encoder pads the
        // ends, so the length is near one second but not exactly it.
        QVERIFY2(std::abs(ready.durationSeconds - 1.0) < 0.1, qPrintable(QString::number(ready.durationSeconds)));

        QElapsedTimer clock;
        clock.start();
        test::wait(engine.play(QStringLiteral("mp3")));
        QCOMPARE(recorder.lastTracks()[0].playing, true);
        QTRY_COMPARE_WITH_TIMEOUT(recorder.lastTracks()[0].playing, false, 5000);
        QVERIFY2(clock.elapsed() >= 800, qPrintable(QString::number(clock.elapsed())));
    }

    void pauseHoldsAndPlayRestartsFromTheBeginning()
    {
        Recorder recorder;
        StudioMixer engine(recorder.report());
        test::wait(engine.queueTrack(std::nullopt, QStringLiteral("long"), QStringLiteral("Anthem"), m_long));
        // The mixer keeps the player, and this pointer only borrows it. It is not used after the
        // track is removed below.
        TrackPlayer *player = engine.playerOf(QStringLiteral("long"));
        QVERIFY(player);
        test::wait(engine.play(QStringLiteral("long")));
        // Waits until the track is a full second in, so that a held position (1000 ms or more) and
        // a fresh start (under 500 ms) cannot be taken for each other.
        QTRY_VERIFY_WITH_TIMEOUT(player->positionMs().value_or(0) >= 1000, 5000);

        test::wait(engine.pause(QStringLiteral("long")));
        QCOMPARE(recorder.lastTracks()[0].playing, false);
        const qint64 held = player->positionMs().value_or(0);
        QVERIFY(held >= 1000);
        QTest::qWait(300);
        // A player still running would have moved on by about 300 ms in that wait, three times
        // what is allowed here.
        QVERIFY(std::abs(player->positionMs().value_or(0) - held) < 100);

        test::wait(engine.play(QStringLiteral("long")));
        // Play after a pause starts over and does not resume: the position was at least 1000 ms
        // when held.
        QVERIFY2(player->positionMs().value_or(-1) < 500, qPrintable(QString::number(player->positionMs().value_or(-1))));
        QCOMPARE(recorder.lastTracks()[0].playing, true);

        // Pausing or removing what is not held is no failure.
        test::wait(engine.pause(QStringLiteral("missing")));
        recorder.messages.clear();
        test::wait(engine.remove(QStringLiteral("missing")));
        // Removing an unknown id still sends the track list, once, though nothing in it has
        // changed.
        QCOMPARE(recorder.of<reports::Tracks>().size(), 1);
        test::wait(engine.remove(QStringLiteral("long")));
        QVERIFY(recorder.lastTracks().empty());
        QVERIFY(!engine.playerOf(QStringLiteral("long")));
    }

    void requeueKeepsThePlaceAndReplacesThePlayer()
    {
        Recorder recorder;
        StudioMixer engine(recorder.report());
        test::wait(engine.queueTrack(std::nullopt, QStringLiteral("a"), QStringLiteral("A"), m_short));
        test::wait(engine.queueTrack(std::nullopt, QStringLiteral("b"), QStringLiteral("B"), m_long));
        // Kept only to compare addresses. After the requeue the old player may be gone, so this
        // pointer must not be followed.
        TrackPlayer *first = engine.playerOf(QStringLiteral("a"));
        // The same id with a new title, asset id and file. The entry stays ahead of "b", and its
        // length goes from 1.0 to 3.0 s, which shows that the new file was really loaded.
        test::wait(engine.queueTrack(7, QStringLiteral("a"), QStringLiteral("A again"), m_long));
        QCOMPARE(trackIds(recorder.lastTracks()), (QStringList{"a", "b"}));
        QCOMPARE(recorder.lastTracks()[0].title, QStringLiteral("A again"));
        QCOMPARE(recorder.lastTracks()[0].assetId, std::optional<qint64>(7));
        QCOMPARE(recorder.lastTracks()[0].durationSeconds, 3.0);
        QVERIFY(engine.playerOf(QStringLiteral("a")) != first);

        recorder.messages.clear();
        test::wait(engine.clearTracks());
        // One report for the whole clearing, not one for each of the two tracks.
        QCOMPARE(recorder.of<reports::Tracks>().size(), 1);
        QVERIFY(recorder.lastTracks().empty());
    }

    void unplayableFileIsDropped()
    {
        Recorder recorder;
        StudioMixer engine(recorder.report());
        // A file that exists but holds no audio fails when it is loaded, while the absent one
        // below cannot even be opened. Both must end with the same opening words and an empty
        // playlist.
        const QString notAudio = m_files.filePath(QStringLiteral("notes.txt"));
        QFile file(notAudio);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("Order of service: welcome, hymn, reading.\n");
        file.close();
        const QString text = failureOf(dropResult(engine.queueTrack(std::nullopt, QStringLiteral("x"), QStringLiteral("X"), notAudio)));
        QVERIFY2(text.startsWith(QStringLiteral("Could not queue that track.")), qPrintable(text));
        QVERIFY(recorder.lastTracks().empty());
        // The first 28 characters are the fixed sentence with its closing space. The reason that
        // follows is not compared.
        QCOMPARE(failureOf(dropResult(engine.queueTrack(std::nullopt, QStringLiteral("y"), QStringLiteral("Y"),
                                                        m_files.filePath(QStringLiteral("absent.wav"))))).left(28),
                 QStringLiteral("Could not queue that track. "));
        QVERIFY(recorder.lastTracks().empty());
    }

    void remoteTrackIsDownloadedOnceAndReused()
    {
        const LibraryAsset prelude = asset(0);
        const QString media = pathOf(prelude.url);
        QString cached;
        {
            // The inner block is the first run. The bridge and its engine are gone at its end, so
            // only the cache folder is left to the mixer made after it.
            Preferences preferences;
            MixerBridge bridge(preferences);
            test::wait(bridge.startEngine());
            cached = test::wait(bridge.queueTrack(prelude)).value_or(QString());
            // The bridge builds the track id from the asset's number, and the cache file is named
            // after that id, so the same asset leads to the same file in a later run.
            QCOMPARE(cached, TrackCache::pathFor(QStringLiteral("asset-%1").arg(prelude.id), prelude.url));
            QVERIFY(cached.startsWith(TrackCache::folder() + QLatin1Char('/')));
            QVERIFY(cached.endsWith(QStringLiteral(".wav")));
            QCOMPARE(bridge.tracks.size(), 1);
            QVERIFY(bridge.tracks[0].ready);
            QCOMPARE(bridge.tracks[0].title, prelude.title);
            QCOMPARE(mediaRequests(*m_service, media), 1);

            // Queued a second time under the same id: the request count stays at one, as the
            // cached file is used.
            test::wait(bridge.queueTrack(prelude));
            QCOMPARE(mediaRequests(*m_service, media), 1);
            test::wait(bridge.play(QStringLiteral("asset-%1").arg(prelude.id)));
            QVERIFY(bridge.tracks[0].playing);
            test::wait(bridge.pause(QStringLiteral("asset-%1").arg(prelude.id)));
            QVERIFY(!bridge.tracks[0].playing);
            test::wait(bridge.queueTrack(asset(1)));
            test::wait(bridge.remove(QStringLiteral("asset-%1").arg(prelude.id)));
            QCOMPARE(bridge.tracks.size(), 1);
            QCOMPARE(bridge.tracks[0].id, QStringLiteral("asset-%1").arg(asset(1).id));
            test::wait(bridge.clearTracks());
            QVERIFY(bridge.tracks.isEmpty());
            bridge.dispose();
        }
        // A later run finds it in the cache too.
        Recorder recorder;
        StudioMixer engine(recorder.report());
        // Goes to the engine directly, with the id written as the bridge writes it. With another
        // id the cache name would differ and the track would be downloaded again.
        QCOMPARE(test::wait(engine.queueTrack(prelude.id, QStringLiteral("asset-%1").arg(prelude.id), prelude.title, prelude.url)), cached);
        QCOMPARE(mediaRequests(*m_service, media), 1);
        QCOMPARE(recorder.lastTracks()[0].durationSeconds, 4.0);
        QCOMPARE(recorder.lastTracks()[0].assetId, std::optional<qint64>(prelude.id));
    }

    void failedDownloads_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("cut");
        QTest::addColumn<QString>("expected"); // empty: any queue failure
        QTest::newRow("not found") << 404 << false
                                   << "Could not queue that track. Could not download that track (HTTP 404).";
        QTest::newRow("server error") << 503 << false
                                      << "Could not queue that track. Could not download that track (HTTP 503).";
        QTest::newRow("cut off midway") << 0 << true << QString(); // Qt may or may not notice the cut itself
    }

    void failedDownloads()
    {
        QFETCH(int, status);
        QFETCH(bool, cut);
        QFETCH(QString, expected);
        const LibraryAsset offertory = asset(1);
        const QString id = QStringLiteral("asset-%1").arg(offertory.id);
        const QString media = pathOf(offertory.url);
        DevService::Fault fault;
        // Method and path together narrow the fault to this one track's download, so the bridge's
        // other requests are answered as usual.
        fault.method = QStringLiteral("GET");
        fault.path = media;
        fault.status = status;
        fault.body = "{\"message\":\"Media not found.\"}";
        fault.cutBody = cut;
        m_service->setFault(fault);

        Preferences preferences;
        MixerBridge bridge(preferences);
        test::wait(bridge.startEngine());
        const QString text = failureOf(dropResult(bridge.queueTrack(offertory)));
        // An empty expectation asks only for the common opening, since the reason given for a cut
        // transfer can vary. The HTTP rows compare the whole text, status code included.
        if (expected.isEmpty())
            QVERIFY2(text.startsWith(QStringLiteral("Could not queue that track. ")), qPrintable(text));
        else
            QCOMPARE(text, expected);
        QVERIFY(bridge.tracks.isEmpty());
        // Nothing half-written may pass for a cached track, here or in a later run.
        const QDir cache(TrackCache::folder());
        // Hidden files are listed as well, so a temporary file left under a dotted name would be
        // found. A folder that was never made also gives an empty list, and passes.
        QCOMPARE(cache.entryList(QDir::Files | QDir::Hidden), QStringList());

        // Queued again, it is fetched again (Qt may itself have retried a cut transfer).
        m_service->clearFaults();
        // Counted after the failure and not assumed to be one, so the check below holds however
        // many attempts the failed download took.
        const int tried = mediaRequests(*m_service, media);
        test::wait(bridge.queueTrack(offertory));
        QCOMPARE(mediaRequests(*m_service, media), tried + 1);
        QVERIFY(bridge.tracks[0].ready);
        const Json library = m_service->state()["streams"][0]["library"];
        // The file on disk must be as long as the service says the asset is, so a shortened body
        // would not pass. Entry 1 of the service's library is the track that asset(1) stands for.
        QCOMPARE(QFileInfo(TrackCache::pathFor(id, offertory.url)).size(), library[1]["size_bytes"].get<qint64>());
        bridge.dispose();
    }

    void playWhileDownloadingIsRefused()
    {
        const LibraryAsset postlude = asset(2);
        const QString id = QStringLiteral("asset-%1").arg(postlude.id);
        DevService::Fault slow;
        slow.method = QStringLiteral("GET");
        slow.path = pathOf(postlude.url);
        // Holds the answer back for 1.5 s, which leaves time to see the track listed but not ready
        // and to try to play it.
        slow.delayMs = 1500;
        m_service->setFault(slow);
        Preferences preferences;
        MixerBridge bridge(preferences);
        test::wait(bridge.startEngine());
        bool queued = false;
        // The lambda captures nothing on purpose: its closure is gone at the end of this
        // statement, while the coroutine runs on. Parameters live in the coroutine's frame
        // instead. The bridge and the flag are passed by reference, so the test must not end
        // before the flag is set.
        spawn([](MixerBridge &bridge, LibraryAsset track, bool &done) -> QCoro::Task<> {
            co_await bridge.queueTrack(track);
            done = true;
        }(bridge, postlude, queued));
        // Runs the event loop until the track is first shown, which happens while its download is
        // still waiting.
        QTRY_COMPARE(bridge.tracks.size(), 1);
        QVERIFY(!bridge.tracks[0].ready);
        // A track that is listed but not ready is refused with the same words as one that was
        // never queued.
        QCOMPARE(failureOf(bridge.play(id)), QStringLiteral("That track is not in the playlist. Press Queue, then Play."));
        QCOMPARE(failureOf(bridge.play(QStringLiteral("asset-999"))),
                 QStringLiteral("That track is not in the playlist. Press Queue, then Play."));
        // Has to come before dispose() and the end of the test, as the spawned coroutine still
        // uses the bridge and the flag.
        QTRY_VERIFY_WITH_TIMEOUT(queued, 10000);
        QVERIFY(bridge.tracks[0].ready);
        bridge.dispose();
    }

    // The playlist strip's gain on air: its fader unless muted. Cue only lets the operator
    // listen, and the master is a stage of its own; the players themselves stay at unity.
    void playlistStripOnAir_data()
    {
        QTest::addColumn<bool>("muted");
        QTest::addColumn<bool>("cued");
        QTest::addColumn<double>("playlist");
        QTest::addColumn<double>("master");
        QTest::addColumn<double>("expected");
        QTest::newRow("defaults: unity") << false << false << 1.0 << 1.0 << 1.0;
        QTest::newRow("cue changes nothing on air") << false << true << 1.0 << 1.0 << 1.0;
        // The two values differ, so a master mixed in by mistake would show: 0.5 times 0.8 would
        // give 0.4.
        QTest::newRow("the fader, not the master") << false << false << 0.5 << 0.8 << 0.5;
        QTest::newRow("boost kept") << false << false << 2.0 << 1.0 << 2.0;
        // A negative gain would not be quiet but would turn the waveform over at half level, so it
        // has to stop at zero.
        QTest::newRow("below zero is silence") << false << true << -0.5 << 1.0 << 0.0;
        QTest::newRow("mute wins over cue") << true << true << 1.0 << 1.0 << 0.0;
        QTest::newRow("mute wins over gain") << true << false << 2.0 << 2.0 << 0.0;
        // NaN is neither below nor above any bound, so a plain clamp can let it through. It needs
        // a check of its own.
        QTest::newRow("no number is silence") << false << false << std::nan("") << 1.0 << 0.0;
    }

    void playlistStripOnAir()
    {
        QFETCH(bool, muted);
        QFETCH(bool, cued);
        QFETCH(double, playlist);
        QFETCH(double, master);
        QFETCH(double, expected);
        Preferences preferences;
        MixerBridge bridge(preferences);
        test::wait(bridge.startEngine());
        // The path comes before the title here, the other way round from the engine's
        // queueTrack(). Both are strings, so the compiler would not notice a swap.
        test::wait(bridge.queueRaw(std::nullopt, QStringLiteral("a"), m_short, QStringLiteral("A"), QString()));
        bridge.setMutes(muted);
        bridge.setCues(cued);
        // Master first, then playlist, the reverse of the order of the test's columns. Both are
        // plain numbers, so a swap would compile.
        bridge.setGains(master, playlist);
        StudioMixer &engine = *bridge.engine();
        QCOMPARE(engine._applyPlaylistVolume(), expected);
        // A call without values keeps what was set.
        bridge.setGains();
        bridge.setCues();
        bridge.setMutes();
        QCOMPARE(engine._applyPlaylistVolume(), expected);
        // The fader's gain must not reach the player as well, or it would count twice: 0.5 on both
        // would leave 0.25.
        QCOMPARE(engine.playerOf(QStringLiteral("a"))->volume(), 1.0);
        bridge.dispose();
    }

    void cacheNamesStayInTheCacheFolder_data()
    {
        QTest::addColumn<QString>("trackId");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("name");
        QTest::newRow("asset") << "asset-12" << "https://cdn.example/a/b.wav" << "kv-track-asset-12.wav";
        // The query goes before the extension is looked for. Otherwise the last dot would be the
        // one in "a.b/c", and a slash would end up in the file name.
        QTest::newRow("query cut") << "asset-3" << "https://cdn.example/x.mp3?sig=a.b/c" << "kv-track-asset-3.mp3";
        QTest::newRow("no dot") << "t" << "https://cdn/media" << "kv-track-t.mp3";
        QTest::newRow("slash in id") << "a/b" << "https://h/x.ogg" << "kv-track-a_b.ogg";
        // Slashes become underscores and the dots stay. With no separator left, ".." is only part
        // of a name and climbs nowhere.
        QTest::newRow("climbing id") << "../../x" << "https://h/x.wav" << "kv-track-.._.._x.wav";
        QTest::newRow("backslash id") << "..\\..\\x" << "https://h/x.wav" << "kv-track-.._.._x.wav";
        // What follows the last dot is "/evil", which is no usable extension, so the name falls
        // back to mp3.
        QTest::newRow("path in extension") << "t" << "https://h/x./../../evil" << "kv-track-t.mp3";
        // Twelve letters are too many for an extension, so this falls back to mp3 too.
        QTest::newRow("long extension") << "t" << "https://h/x.abcdefghijkl" << "kv-track-t.mp3";
    }

    void cacheNamesStayInTheCacheFolder()
    {
        QFETCH(QString, trackId);
        QFETCH(QString, source);
        QFETCH(QString, name);
        const QFileInfo path(TrackCache::pathFor(trackId, source));
        QCOMPARE(path.fileName(), name);
        // The name alone does not prove the place, as a path through other folders could end in
        // the same name. Cleaning resolves any ".." before the folders are compared.
        QCOMPARE(QDir::cleanPath(path.absolutePath()), QDir::cleanPath(TrackCache::folder()));
    }

    // Takes a climbing id through a real download, where the test above only asks for the name.
    void storedIdCannotWriteOutsideTheCache()
    {
        const LibraryAsset prelude = asset(0);
        Recorder recorder;
        StudioMixer engine(recorder.report());
        // Two folders above the cache, where the id's own dots point if they are followed from the
        // cache folder.
        const QString escaped = QFileInfo(TrackCache::folder() + QStringLiteral("/../../escaped.wav")).absoluteFilePath();
        const QString used = test::wait(engine.queueTrack(prelude.id, QStringLiteral("../../escaped"), prelude.title, prelude.url));
        // The file that was written must lie directly in the cache folder, not merely be missing
        // from the one place tried above.
        QCOMPARE(QFileInfo(used).absolutePath(), QFileInfo(TrackCache::folder()).absoluteFilePath());
        QVERIFY(!QFile::exists(escaped));
        QVERIFY(recorder.lastTracks()[0].ready);
    }
};

KORVEL_TEST_MAIN(TestPlaylistPlayers)
#include "tst_playlist_players.moc"
