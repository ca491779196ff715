// The console controller end to end: the local service, the real engine on a test tone,
// and the WHIP ingest over loopback in a network namespace of its own.
#include "audio_files.h"
#include "recording_analysis.h"
#include "console/console_controller.h"
#include "dev_service.h"
#include "loopback.h"
#include "signed_in.h"
#include "stepped_clock.h"
#include "engine/gst_util.h"
#include "engine/studio_mixer.h"
#include "services/auth_state.h"
#include "test_environment.h"

#include <QBuffer>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace korvel;
using test::kStandby;
using test::DevService;

namespace {

// Both streams are in the library the service is seeded with. Sunday is the one a console picks
// when no usable stream is remembered, so most expectations are about it, and Wednesday is the
// other one to switch to or to remember.
const QString kSunday = QStringLiteral("8b6f2c4e-1d3a-4f5b-9c7e-2a1b3c4d5e6f");
const QString kWednesday = QStringLiteral("3e9a7b1c-5f2d-4a8e-b6c4-7d8e9f0a1b2c");
// This is the whole line shown after a plain go-live. After a reconnect the line still begins with
// "On air" but goes on with the length of the outage, so those tests compare a prefix or build the
// text themselves.
const QString kOnAir = QStringLiteral("On air — mic + playlist mix publishing.");

} // namespace

// The tests share the service (one test replaces it), while the clock and the signed-in state are
// made anew for each. Two kinds of time pass here: the QTRY macros and qWait give real time to
// sockets, audio and the ingest, and m_clock moves the pauses and limits of the publication. An
// attempt needs both, so the helpers below move the clock and run the event loop in turn.
class TestConsoleController : public QObject
{
    Q_OBJECT

    std::unique_ptr<DevService> m_service;
    // One folder holds the files of all tests and goes with the test object, so a file written
    // under a name used before replaces the earlier one.
    QTemporaryDir m_files;
    // A console built on this state is a local of its test, so it is gone before cleanup() resets
    // the state.
    std::unique_ptr<AuthState> m_auth;
    // The publication's time limits pass when a test moves this clock.
    std::shared_ptr<test::SteppedClock> m_clock;

    // What the stand-in desktop answers and what it was asked.
    std::optional<PickedFile> m_nextPick;
    // The kinds asked for, in order. An empty list shows that an operation was refused before the
    // picker opened; the size counts the pickers that did open.
    QList<PickKind> m_picks;
    // Answers the question before a removal; m_goAhead answers the ones about stopping or leaving
    // a broadcast. Both start as yes in init(), so a test sets only the refusals it is about.
    bool m_confirm = true;
    bool m_goAhead = true;
    // Only the title of each question is kept here, so the size is the number of questions asked.
    // m_questions takes two entries for each question, its title and then its text.
    QStringList m_stopQuestions;
    QStringList m_questions;
    QStringList m_shared;
    QStringList m_captionsOffered;
    // What the caption question answers: none for the offered caption, else this (a
    // nullopt inside cancels).
    std::optional<std::optional<QString>> m_captionAnswer;

    // The callbacks read the members when a question is asked, not when the console is made, so a
    // test can change an answer between two operations of the same console. The clock is
    // different: it is handed over here once, so init() has to make the new one before any console
    // is built.
    ConsolePlatform platform()
    {
        ConsolePlatform p;
        // The pick is not used up by an upload: it stays until a test sets another one or init()
        // clears it. Unset, it answers like a picker that was cancelled.
        p.pickFile = [this](PickKind kind, QStringList) {
            m_picks << kind;
            return test::answered(m_nextPick);
        };
        p.confirmRemoval = [this](QString title, QString text) {
            m_questions << title << text;
            return test::answered(m_confirm);
        };
        // The broadcast's questions are answered on screen; here every one goes ahead
        // unless a test says otherwise.
        p.confirmStop = [this](QString title, QString, QString, QString) {
            m_stopQuestions << title;
            return test::answered(m_goAhead);
        };
        p.share = [this](QString link) {
            m_shared << link;
            return test::answered();
        };
        p.askCaption = [this](QString suggested) {
            m_captionsOffered << suggested;
            return test::answered(m_captionAnswer ? *m_captionAnswer : std::optional<QString>(suggested));
        };
        p.showGalleryLightbox = [](GalleryItem) { return test::answered(); };
        p.clock = m_clock;
        return p;
    }

    // The go-live limit is set before start(), so it holds from the first operation on. It counts
    // on the stepped clock, and onAirNeedsAudioAtTheIngest raises it where the whole go-live must
    // outlast a shorter limit inside it.
    std::unique_ptr<ConsoleController> startConsole()
    {
        auto console = std::make_unique<ConsoleController>(*m_auth, platform());
        console->mixer.goLiveLimit = std::chrono::seconds(6);
        console->start();
        return console;
    }

    // Started and settled on the expected status line, with the seeded library loaded
    // when the service is there to give it.
    std::unique_ptr<ConsoleController> consoleAt(const QString &status, bool withLibrary = true)
    {
        auto console = startConsole();
        // On failure the QTRY macros leave the enclosing function with a bare return, which a
        // function returning a pointer cannot have. The lambda takes that return instead: the
        // failure is recorded, the library check is skipped, and the caller still gets its
        // console.
        [&] {
            QTRY_COMPARE_WITH_TIMEOUT(console->statusText, status, 15000);
            if (withLibrary)
                QTRY_COMPARE_WITH_TIMEOUT(console->libraryAssets().size(), 3, 5000);
        }();
        return console;
    }

    // The file is handed over by its path, with the bytes left empty; other tests fill the bytes
    // and leave the path out, so both ways of picking are used.
    PickedFile wav(const QString &name, int tenths = 10)
    {
        const QString path = test::makeWav(m_files.path(), name, tenths);
        return PickedFile{name, {}, path};
    }

    // Without a session this gives an empty object, not null: value() with a default works on an
    // object and throws on null, and the tests poll this before the first session exists.
    Json whipSession() const
    {
        const Json sessions = m_service->whipSessions();
        return sessions.empty() ? Json::object() : sessions.back();
    }

    // The stream's latest event on the service.
    Json eventOf(const QString &stream) const
    {
        // The state is asked of the service at each call, so what is compared is what the service
        // holds at that moment and not what the console believes.
        const Json state = m_service->state();
        for (const Json &s : state["streams"]) {
            if (s["uuid"] == stream.toStdString() && !s["events"].empty())
                return s["events"].back();
        }
        // Asking a null result for a key gives null again, so a comparison on a stream without
        // events fails with a readable difference instead of throwing.
        return nullptr;
    }

    // Moves time on until the receiver has been silent longer than the loss watch allows
    // (a report that came just before the cut may still be taken after it).
    bool outlastTheLossWatch(const ConsoleController &console)
    {
        // The clock goes on by a second at a time, up to half a minute, instead of in one jump, so
        // the console can notice the silence in between. The result is false when no loss was
        // noticed in that time, and callers wrap it in QVERIFY.
        return m_clock->advanceUntil([&] { return console.reconnecting(); }, std::chrono::seconds(1),
                                     std::chrono::seconds(30));
    }

    // Skips each pause between reconnect attempts, the attempts themselves running in
    // real time, until `done`.
    bool skipPausesUntil(const ConsoleController &console, const std::function<bool()> &done)
    {
        // This deadline is in real time, unlike the pauses: if the attempts hang, the test ends
        // after 20 s however far the clock was moved.
        const QDeadlineTimer deadline(20000);
        while (!done() && !deadline.hasExpired()) {
            // nextAttempt is set during a pause and empty while an attempt runs. In a pause the
            // clock jumps by just what is left: with the next attempt 4 s ahead it moves 4 s at
            // once. During an attempt the clock stands still, so the attempt is not timed out by
            // the skipping.
            if (const auto next = console.publishing().state().nextAttempt)
                m_clock->advance(std::chrono::duration_cast<std::chrono::milliseconds>(*next - m_clock->now()));
            // This runs the event loop, and the answer to an attempt arrives there. Without it the
            // loop would spin until the deadline with nothing happening.
            QTest::qWait(20);
        }
        // On a timeout the attempt number, whether it was pausing or trying, and the status line
        // are logged, since the caller's QVERIFY would show no more than false.
        if (!done())
            qWarning("Still attempt %d (%s): %s", console.reconnectAttempt(),
                     console.publishing().state().nextAttempt ? "pausing" : "trying", qPrintable(console.statusText));
        return done();
    }

    // Runs `task` to its end, the clock moving a second every 20 ms once `ready` (the
    // real work that must come first is done).
    void runWhileTimePasses(QCoro::Task<> task, const std::function<bool()> &ready = [] { return true; })
    {
        // Running the task from a small coroutine turns its end into a flag that can be polled,
        // where test::wait would block the test and leave nobody to move the clock.
        bool done = false;
        // The lambda captures nothing on purpose. It is a temporary that is gone when this
        // statement ends, while the coroutine goes on, and captures would go with it. The task is
        // moved into a parameter, which lives in the coroutine's own frame, and the flag belongs
        // to the function around it.
        [](QCoro::Task<> t, bool &d) -> QCoro::Task<> {
            co_await std::move(t);
            d = true;
        }(std::move(task), done);
        // The clock stands still until the real work is done, so a limit cannot pass while an
        // answer is on its way. A task that ends before `ready` holds is accepted too; the step
        // below then finds it done.
        QTRY_VERIFY_WITH_TIMEOUT(done || ready(), 10000);
        // Five minutes of stepped time is far more than the limits the callers set, so a failure
        // here means that the task does not end by any of them.
        QVERIFY(m_clock->advanceUntil([&] { return done; }, std::chrono::seconds(1), std::chrono::minutes(5)));
    }

    // A QVERIFY in a helper returns from the helper only. If the link cannot be switched, the
    // failure is recorded and the calling test goes on to its next line.
    static void setLink(bool up) { QVERIFY(test::setLoopback(up)); }

    // The ingest's session of what `console` publishes now: a late answer to an earlier
    // test's held offer may have opened a newer one.
    Json liveSessionOf(const ConsoleController &console) const
    {
        // The last part of the resource address is the session's id at the ingest: an address
        // ending in "/abc" gives "abc". With no resource the id is empty and the search ends with
        // the empty object.
        const std::optional<QString> resource = console.mixer.engine()->whipResourceUrl();
        return sessionWithId(resource.value_or(QString()).section(u'/', -1).toStdString());
    }

    // Looks through all sessions, deleted ones too, so a session lost in an outage can still be
    // read after a newer one has taken its place. An id that is not found gives an empty object,
    // for the same reason as in whipSession().
    Json sessionWithId(const std::string &id) const
    {
        const Json sessions = m_service->whipSessions();
        for (const Json &session : sessions) {
            if (session["id"] == id)
                return session;
        }
        return Json::object();
    }

    // The ingest's sessions that nobody has deleted.
    int openSessions() const
    {
        // A deleted session stays in the ingest's list with its flag set, so the length of the
        // list would count the closed ones too. Each session adds the negated flag, 1 while open
        // and 0 once deleted.
        int open = 0;
        const Json sessions = m_service->whipSessions();
        for (const Json &session : sessions)
            open += !session["deleted"].get<bool>();
        return open;
    }

    // Opens the event through a client of its own, as if another device had gone live. The console
    // under test has no part in it, so when started afterwards it finds an open event that it does
    // not publish to and offers Resume.
    void goLiveOnTheService(const QString &stream)
    {
        ApiClient client(m_service->origin());
        client.token = m_service->loginDemo();
        test::wait(client.goLive(stream));
    }

private slots:
    // A failure in here makes Qt Test skip every test of the class, so a service that did not
    // start is reported once and not by each test.
    void initTestCase()
    {
        m_service = DevService::forPublishing();
        QVERIFY(m_service->isRunning());
    }

    // Qt Test runs this before each row of a data-driven test, not just once per function, so no
    // row sees the sessions, faults or requests of the row before it.
    void init()
    {
        m_service->reset();
        m_nextPick.reset();
        m_picks.clear();
        m_questions.clear();
        m_shared.clear();
        m_confirm = true;
        m_goAhead = true;
        m_stopQuestions.clear();
        // A new clock for each test, made before any console can be built, since platform() hands
        // the console the clock that exists at that time.
        m_clock = std::make_shared<test::SteppedClock>();
        m_auth = test::signedInOperator(*m_service);
        QVERIFY(m_auth->user());
    }

    // Also runs after a test that failed halfway, so what has to be undone for the next test
    // belongs here and not at the end of a test body.
    void cleanup()
    {
        setLink(true); // whatever a failed test left
        // The preferences outlive m_auth, and with them the saved playlists. A playlist left over
        // would make the next console report "Restored 1 saved track." where the standby line is
        // expected. This needs the preferences of m_auth, so it comes before the reset.
        for (const QString &stream : {kSunday, kWednesday})
            PlaylistQueueStore(m_auth->preferences()).save(stream, {});
        m_auth.reset();
    }

    // ---- start-up -------------------------------------------------------------------

    void startUp_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("stream");
        QTest::addColumn<bool>("armed");
        QTest::addColumn<bool>("resumePending");
        QTest::newRow("armed standby") << "" << kStandby << kSunday << true << false;
        // The event is open at the service but nothing is published to it, so the microphone is
        // armed as in standby while a Resume is pending.
        QTest::newRow("stream already live")
            << "live" << "Mixer armed — resume to reconnect publish for the open event." << kSunday << true << true;
        // A saved "none" does not carry over to the next start: the default microphone is armed.
        // Choosing none in a running console does disarm it, as goLiveNeedsAnArmedMicrophone
        // shows.
        QTest::newRow("saved device none arms the default") << "saved none" << kStandby << kSunday << true << false;
        QTest::newRow("remembered stream") << "remember wednesday" << kStandby << kWednesday << true << false;
        // A remembered stream that the account no longer has is passed over without an error, and
        // the console falls back to Sunday.
        QTest::newRow("remembered stream gone") << "remember gone" << kStandby << kSunday << true << false;
    }
    void startUp()
    {
        // Each setup is put in place before the console exists, since the status line, the stream
        // and the Resume offer checked below all come out of its start-up.
        QFETCH(QString, setup);
        if (setup == QLatin1String("live"))
            goLiveOnTheService(kSunday);
        else if (setup == QLatin1String("saved none"))
            m_auth->preferences().setText(MixerBridge::micDeviceKey, QStringLiteral("none"));
        else if (setup == QLatin1String("remember wednesday"))
            m_auth->rememberStreamUuid(kWednesday);
        else if (setup == QLatin1String("remember gone"))
            m_auth->rememberStreamUuid(QStringLiteral("no-longer-there"));

        QFETCH(QString, status);
        auto console = consoleAt(status);
        QVERIFY(!console->loading());
        QVERIFY2(!console->errorText, qPrintable(console->errorText.value_or(QString())));
        QTEST(console->selectedStream()->uuid, "stream");
        QTEST(console->mixer.micArmed, "armed");
        QTEST(console->resumePending(), "resumePending");
        QVERIFY(!console->tourVisible()); // completed in init()
    }

    // Start-ups that end without an armed microphone, each with its instruction on the error line.
    void startUpWithoutAMicrophone_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("error");
        // The number of library entries tells how far the start-up got: a refused microphone still
        // lets the studio load its three seeded assets, while a missing engine component ends the
        // start-up with none.
        QTest::addColumn<int>("library");
        QTest::newRow("permission denied")
            << "denied" << "Native mixer ready — microphone permission required."
            << "Microphone access is denied. Enable it in Settings → Privacy → Microphone." << 3;
        QTest::newRow("engine failure")
            << "no encoder" << "Console ready — mixer engine unavailable."
            << "The audio component \"opusenc\" is missing. Reinstall Korvel Studio." << 0;
    }
    void startUpWithoutAMicrophone()
    {
        QFETCH(QString, setup);
        // Built without startConsole(), because that starts the console at once, and the failure
        // has to be in place before start().
        auto console = std::make_unique<ConsoleController>(*m_auth, platform());
        GstRegistry *registry = nullptr;
        GstPluginFeature *encoder = nullptr;
        // The environment and the plugin registry belong to the whole process. The guard puts them
        // back when a check fails and returns early as well, so later tests find the test tone and
        // the encoder again.
        const auto restore = qScopeGuard([&] {
            qputenv("KORVEL_AUDIO_SOURCE", "test");
            qunsetenv("PULSE_SERVER");
            if (encoder) {
                // The lookup returned a reference of its own, which kept the encoder's factory
                // alive while it was out of the registry. Once the registry has it back, that
                // reference is given up.
                gst_registry_add_feature(registry, encoder);
                gst_object_unref(encoder);
            }
        });
        if (setup == QLatin1String("denied")) {
            // The sound server refused the capture before the console started.
            qputenv("KORVEL_AUDIO_SOURCE", "device");
            // Nothing listens at this path, so opening the capture device fails as with a sound
            // server that turns the program away, and the request for access below must answer
            // false.
            qputenv("PULSE_SERVER", "unix:/nonexistent/korvel-pulse");
            QVERIFY(!test::wait(console->mixer.requestMicAccess()));
        } else {
            // The registry is filled by GStreamer's initialisation; looked up before that, the
            // encoder would not be found and the test would stop at the check below.
            gst::ensureInitialized();
            registry = gst_registry_get();
            encoder = gst_registry_lookup_feature(registry, "opusenc");
            QVERIFY(encoder);
            // With its factory out of the registry, the encoder cannot be made by name, which is
            // what an installation without that plugin looks like. The error line expected for
            // this row names the same component.
            gst_registry_remove_feature(registry, encoder);
        }

        console->start();
        QFETCH(QString, status);
        QTRY_COMPARE_WITH_TIMEOUT(console->statusText, status, 15000);
        QTEST(console->errorText.value_or(QString()), "error");
        QVERIFY(!console->loading());
        QVERIFY(!console->mixer.micArmed);
        QFETCH(int, library);
        QTRY_COMPARE(console->libraryAssets().size(), library);
    }

    void firstStartOffersTheTour()
    {
        // The tour counts as completed for the signed-in operator of these tests, so the mark is
        // removed to make this a first start.
        m_auth->preferences().remove(StudioTutorialStore::completedKey);
        auto console = consoleAt(kStandby);
        QTRY_VERIFY(console->tourVisible());
        // Leaving the live workspace first makes the check below mean something: finishing the
        // tour has to bring the operator back to it, and had the console been there all along,
        // nothing would show.
        console->showWorkspace(StudioWorkspace::advance);
        test::wait(console->_finishTour());
        QVERIFY(!console->tourVisible());
        QCOMPARE(console->workspace(), StudioWorkspace::live);
        QVERIFY(test::wait(console->tutorialStore.isCompleted()));
    }

    void accountWithoutStreams()
    {
        // This test brings its own service, seeded with no streams, and its own signed-in state,
        // since the shared service has streams. The console is declared last and so destroyed
        // first, before the state and the service it talks to.
        QTemporaryDir folder;
        const QString seed = folder.filePath(QStringLiteral("seed.json"));
        QFile file(seed);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"({"streams": []})");
        file.close();
        DevService empty(DevService::Options{false, seed});
        AuthState auth(empty.origin());
        auth.preferences().remove(StudioTutorialStore::completedKey);
        test::wait(auth.login(DevService::demoEmail(), DevService::demoPassword()));
        ConsoleController console(auth, platform());
        console.start();
        QTRY_COMPARE(console.statusText, QStringLiteral("No stream configured for this account."));
        QVERIFY(!console.loading());
        QVERIFY(!console.selectedStream());
        // That something does not happen can only be checked after giving it time: a tour offered
        // late, once the start-up has settled, would show up in this wait.
        QTest::qWait(200);
        QVERIFY(!console.tourOffered());
        // The mark removed above is set again, because the preferences are not this test's alone:
        // consoles of later tests would offer the tour.
        auth.preferences().setText(StudioTutorialStore::completedKey, QStringLiteral("true"));
    }

    // The service is out of reach: the remembered stream's saved playlist plays from disk.
    void offlineStart_data()
    {
        QTest::addColumn<int>("saved");
        QTest::addColumn<QString>("status");
        QTest::newRow("nothing saved") << 0 << "Offline — saved playlist is empty on this channel.";
        QTest::newRow("one track") << 1 << "Offline — 1 saved track ready.";
        QTest::newRow("two tracks") << 2 << "Offline — 2 saved tracks ready.";
    }
    void offlineStart()
    {
        QFETCH(int, saved);
        QList<PlaylistQueueEntry> entries;
        for (int i = 0; i < saved; ++i) {
            const PickedFile file = wav(QStringLiteral("saved-%1.wav").arg(i));
            // The entries have the form the console saves itself: the track's id is "asset-" and
            // the asset's number, so the first is "asset-100" with number 100. The path leads to a
            // real file, as a track played without the service needs one on disk.
            entries.append({QStringLiteral("asset-%1").arg(100 + i), file.name, QString(), 100 + i, file.path});
        }
        PlaylistQueueStore(m_auth->preferences()).save(kWednesday, entries);
        // The playlist is saved for Wednesday and Wednesday is remembered. Were the default stream
        // taken instead, its empty playlist would give the wrong count in the status line.
        m_auth->rememberStreamUuid(kWednesday);
        // `drop` leaves the request without any HTTP answer, so the console sees a network failure
        // and not a status code from the service. Signing in was done in init() and is not touched
        // by the fault.
        DevService::Fault down{"GET", "/api/v1/creator/home", 0, 0, {}};
        down.drop = true;
        m_service->setFault(down);

        QFETCH(QString, status);
        // The library is not waited for, since it comes from the service that is out of reach
        // here.
        auto console = consoleAt(status, false);
        QCOMPARE(console->selectedStream()->title, QStringLiteral("Offline"));
        QCOMPARE(console->errorText, QStringLiteral("Network unavailable. Check your connection and try again."));
        QVERIFY(console->mixer.micArmed);
        QCOMPARE(console->mixer.tracks.size(), saved);
    }

    // With no stream remembered there is no saved playlist to fall back on, so this start ends
    // with an error and an instruction where offlineStart ends with a channel ready to play.
    void serviceDownWithoutRememberedStream()
    {
        DevService::Fault down{"GET", "/api/v1/creator/home", 0, 0, {}};
        down.drop = true;
        m_service->setFault(down);
        auto console =
            consoleAt(QStringLiteral("Could not load studio. Check your connection, then sign in again."), false);
        QVERIFY(!console->loading());
        QCOMPARE(console->errorText, QStringLiteral("Network unavailable. Check your connection and try again."));
    }

    void switchingStreams()
    {
        auto console = consoleAt(kStandby);
        test::wait(console->_queueAsset(console->libraryAssets().first()));
        QCOMPARE(console->mixer.tracks.size(), 1);

        test::wait(console->_selectStream(kWednesday));
        QCOMPARE(console->statusText, QStringLiteral("Switched to Wednesday Prayer Night."));
        QCOMPARE(m_auth->rememberedStreamUuid(), kWednesday);
        // Playlists belong to their stream: the track queued for Sunday must not follow the
        // operator to Wednesday. Coming back then shows that it was kept and not thrown away.
        QVERIFY(console->mixer.tracks.isEmpty());

        // Back again: the first stream's playlist returns.
        test::wait(console->_selectStream(kSunday));
        QCOMPARE(console->statusText, QStringLiteral("Restored 1 saved track."));
        QCOMPARE(console->mixer.tracks.size(), 1);

        // Selecting the stream already selected, or one the account does not have, must do nothing
        // at all. An unchanged status line shows it, since a real switch writes a new one.
        const QString before = console->statusText;
        test::wait(console->_selectStream(kSunday));
        test::wait(console->_selectStream(QStringLiteral("not-a-stream")));
        QCOMPARE(console->statusText, before);
    }

    // Switching away from a paused broadcast asks first; switching back offers Resume, and
    // going live resumes the same event.
    void aPausedStreamResumesAfterSwitching()
    {
        auto console = consoleAt(kStandby);
        test::wait(console->_goLive());
        QVERIFY2(console->onAir(), qPrintable(console->errorText.value_or(QString())));
        // The number is copied, since the console lets go of the event when it switches away.
        // Compared after the return and again after the resume, it shows that the same event was
        // taken up and no new one opened.
        const qint64 event = console->currentEvent()->id;
        test::wait(console->_pause());
        QVERIFY(console->resumePending());

        // A refusal must leave everything as it was: the stream, the open event and the offer to
        // resume it.
        m_goAhead = false;
        test::wait(console->_selectStream(kWednesday));
        QCOMPARE(m_stopQuestions, QStringList{QStringLiteral("Switch streams while paused?")});
        QCOMPARE(console->selectedStream()->uuid, kSunday); // stayed
        QVERIFY(console->resumePending());

        m_goAhead = true;
        test::wait(console->_selectStream(kWednesday));
        QCOMPARE(console->selectedStream()->uuid, kWednesday);
        QVERIFY(!console->resumePending() && !console->currentEvent());
        test::wait(console->_selectStream(kSunday));
        QCOMPARE(m_stopQuestions.size(), 2); // Wednesday was not paused: nothing to ask
        QVERIFY(console->resumePending());
        QCOMPARE(console->currentEvent()->id, event);

        test::wait(console->_goLive());
        QVERIFY(console->onAir());
        QCOMPARE(console->currentEvent()->id, event);
        // The service has to agree: had the go-live opened a new event, the stream's latest event
        // there would carry another number than the one noted before the pause.
        QCOMPARE(eventOf(kSunday)["id"], Json(event));
        test::wait(console->_end());
    }

    // ---- broadcast --------------------------------------------------------------------

    void fullBroadcast()
    {
        auto console = consoleAt(kStandby);
        test::wait(console->_goLive());
        QVERIFY2(console->onAir(), qPrintable(console->errorText.value_or(QString())));
        QCOMPARE(console->statusText, kOnAir);
        QVERIFY(!console->busy());
        QVERIFY(console->liveSince());
        const qint64 event = console->currentEvent()->id;
        QCOMPARE(eventOf(kSunday)["id"], Json(event));
        // Decoded audio is the proof that counts. An answered offer makes the console say it is on
        // air, but this value grows only when sound has arrived at the ingest and could be
        // decoded.
        QTRY_VERIFY_WITH_TIMEOUT(whipSession().value("decoded_seconds", 0.0) >= 1.0, 10000);
        // The on-air clock counts from going live, however long the connection took.
        QTRY_VERIFY_WITH_TIMEOUT(console->_clock() != QStringLiteral("00:00"), 3000);
        // (It moves once a second, so it may lag a busy machine's wall clock by a tick or two.)
        const qint64 onAirFor = console->liveSince()->secsTo(QDateTime::currentDateTime());
        // The displayed time may be the exact one or up to two seconds behind it. With 5 s since
        // going live, the texts for 5, 4 and 3 s all pass, and the one for 6 s, a clock running
        // ahead, does not.
        const QStringList fair{ConsoleController::clockText(onAirFor), ConsoleController::clockText(onAirFor - 1),
                               ConsoleController::clockText(onAirFor - 2)};
        QVERIFY2(fair.contains(console->_clock()),
                 qPrintable(console->_clock() + QStringLiteral(" after %1 s").arg(onAirFor)));

        test::wait(console->_pause());
        QCOMPARE(console->statusText, QStringLiteral("Paused — same event stays open. Resume when ready."));
        QVERIFY(!console->onAir());
        QVERIFY(console->resumePending());
        // A pause ends the session at the ingest but not the event: the one is deleted, the other
        // only marked as paused, which is what lets the next go-live resume it.
        QCOMPARE(whipSession()["deleted"], Json(true));
        QCOMPARE(eventOf(kSunday)["status"], Json("paused"));

        // Cleared so that the log holds just the second go-live: the first one asked the same
        // path, and it had no event to name.
        m_service->clearRequests();
        test::wait(console->_goLive());
        QVERIFY(console->onAir());
        QCOMPARE(console->currentEvent()->id, event);
        bool resumed = false;
        for (const Json &request : m_service->requests()) {
            // The path alone would not tell a resume from a new event, as both use the same route.
            // What makes it a resume is the event's number in the request's body.
            if (request["path"] == "/api/v1/streams/" + kSunday.toStdString() + "/go-live")
                resumed = Json::parse(request["body"].get<std::string>())["event_id"] == Json(event);
        }
        QVERIFY(resumed);

        test::wait(console->_end());
        QCOMPARE(console->statusText, QStringLiteral("Standby — last live ended. Next Go live starts a new event."));
        QVERIFY(!console->onAir() && !console->resumePending() && !console->currentEvent());
        QCOMPARE(console->_clock(), QStringLiteral("00:00"));
        QCOMPARE(whipSession()["deleted"], Json(true));
        QCOMPARE(eventOf(kSunday)["status"], Json("ended"));
    }

    // The go-live answer may come without a WHIP address: the publish route has one.
    void whipAddressFromPublish_data()
    {
        QTest::addColumn<bool>("publishHasOne");
        QTest::newRow("publish answers one") << true;
        QTest::newRow("neither answers one") << false;
    }
    void whipAddressFromPublish()
    {
        QFETCH(bool, publishHasOne);
        const std::string event = R"({"id": 777, "uuid": "e-777", "title": "Sunday", "status": "live"})";
        // This answer replaces the real one completely: it succeeds and carries an event but
        // leaves the address empty, so the console has to ask the publish route. The second fault
        // empties that answer too, and then there is nothing left to publish to.
        m_service->setFault({"POST", "/api/v1/streams/" + kSunday + "/go-live", 0, 200,
                             QByteArray::fromStdString(R"({"publish": {"whip_url": ""}, "event": )" + event + "}")});
        if (!publishHasOne)
            m_service->setFault({"GET", "/api/v1/streams/" + kSunday + "/publish", 0, 200,
                                 R"({"publish": {"whip_url": ""}})"});
        auto console = consoleAt(kStandby);
        test::wait(console->_goLive());
        QCOMPARE(console->onAir(), publishHasOne);
        if (publishHasOne)
            return;
        // The answer's event is taken only with an address to publish to.
        QCOMPARE(console->errorText, QStringLiteral("No WHIP URL from server."));
        QVERIFY(!console->resumePending());
        QVERIFY(!console->busy());
        QCOMPARE(console->mixer.publishState, MixerPublishState::idle);
    }

    void publishThatNeverFinishes()
    {
        auto console = consoleAt(kStandby);
        // The offer is held back at the ingest, so the go-live can end only by its limit, the six
        // seconds set in startConsole(). The clock passes them in a fraction of a second of real
        // time, long before the ingest would answer.
        m_service->setFault({"POST", DevService::whipPath(kSunday), 10000, 0, {}});
        runWhileTimePasses(console->_goLive());
        QVERIFY(!console->onAir());
        QVERIFY(!console->busy());
        // The event was opened before the publishing failed, so the console keeps it and offers
        // Resume, and the next try goes to the same event instead of a second one.
        QVERIFY(console->resumePending());
        QCOMPARE(console->errorText, QStringLiteral("Go live timed out — WHIP publish did not finish. Try again."));
        QCOMPARE(console->statusText, QStringLiteral("Publish failed — event is open. Fix the issue, then Resume."));
        QCOMPARE(console->mixer.publishState, MixerPublishState::idle); // stopped, not half-connected
    }

    void refusedPauseKeepsPublishing()
    {
        auto console = consoleAt(kStandby);
        test::wait(console->_goLive());
        QVERIFY(console->onAir());
        m_service->setFault({"POST", "/api/v1/streams/" + kSunday + "/pause", 0, 503,
                             R"({"message": "Pausing is unavailable right now."})"});
        // The service is asked before the publication is stopped. As it refuses, listeners keep
        // hearing the program, and the console stays on air with the service's own message on the
        // error line.
        test::wait(console->_pause());
        QCOMPARE(console->errorText, QStringLiteral("Pausing is unavailable right now."));
        QVERIFY(console->onAir());
        QVERIFY(!console->busy());
        QCOMPARE(console->mixer.publishState, MixerPublishState::connected);
        QCOMPARE(console->statusText, kOnAir);
    }

    void goLiveNeedsAnArmedMicrophone()
    {
        auto console = consoleAt(kStandby);
        test::wait(console->_selectMic(QStringLiteral("none")));
        QVERIFY(!console->mixer.micArmed);
        // Cleared after the start-up has made its requests. The empty log below shows that the
        // missing microphone is noticed before the service is asked for anything; otherwise an
        // event would be open with no sound to send.
        m_service->clearRequests();
        test::wait(console->_goLive());
        QCOMPARE(console->errorText, QStringLiteral("Arm a microphone in SOURCE before going live (Scarlett or Built-in)."));
        QVERIFY(m_service->requests().empty());

        // Enabling the microphone works although "none" was chosen last, and it also takes away
        // the error line the refused go-live left.
        test::wait(console->_enableMic());
        QVERIFY(console->mixer.micArmed);
        QVERIFY(!console->errorText);
        QCOMPARE(console->statusText, kStandby);
    }

    // The session ends in the middle of a go-live: the console goes with it, and the
    // operation stops without touching anything.
    void sessionExpiresMidOperation()
    {
        auto console = consoleAt(kStandby);
        // A QPointer turns null when its object is destroyed, so the test can see the console go
        // without touching it.
        QPointer<ConsoleController> watch(console.get());
        connect(m_auth.get(), &AuthState::changed, this, [&] {
            if (!m_auth->user())
                console.reset(); // as the gate discards the console screen
        });
        // The refusal comes after a delay, so the console is waiting in the middle of the go-live
        // when the 401 arrives and the state signs the user out.
        m_service->setFault({"POST", "/api/v1/streams/" + kSunday + "/go-live", 300, 401,
                             R"({"message": "Token revoked"})"});
        bool finished = false;
        // The coroutine gets what it needs as parameters, which live in its own frame. After the
        // wait it touches the flag alone and not the console, which may be gone by then.
        auto operation = [](ConsoleController *target, bool &flag) -> QCoro::Task<> {
            co_await target->_goLive();
            flag = true;
        };
        QCoro::Task<> running = operation(console.get(), finished);
        QTRY_VERIFY(!watch);
        QVERIFY(!m_auth->user());
        QCOMPARE(m_auth->error(), QStringLiteral("Session expired. Sign in again."));
        // The event loop runs on for a while after the console is destroyed, so that anything the
        // interrupted operation still has queued gets its turn here and a use of the dead console
        // would show within this test.
        QTest::qWait(200);
        QVERIFY(!finished || !watch);
    }

    void shareCopiesTheListenLink()
    {
        goLiveOnTheService(kSunday);
        auto console = consoleAt(QStringLiteral("Mixer armed — resume to reconnect publish for the open event."));
        const QString link = console->_listenUrl().value_or(QString());
        QVERIFY(!link.isEmpty());
        // Sharing does two things with one link: it goes to the platform's share callback and onto
        // the clipboard. Both are compared with the link the console shows.
        test::wait(console->_share());
        QCOMPARE(m_shared, QStringList{link});
        QCOMPARE(QGuiApplication::clipboard()->text(), link);
        QCOMPARE(console->notice(), QStringLiteral("Listen link copied"));
    }

    // ---- content ----------------------------------------------------------------------

    void uploadedAudioIsQueuedAndRemembered()
    {
        auto console = consoleAt(kStandby);
        m_nextPick = wav(QStringLiteral("Hymn.wav"));
        // Copies in the temporary folder may come from elsewhere, so the listing from before the
        // upload is compared with the one after it, and the folder is not expected to be empty.
        const auto before = QDir::temp().entryList({QStringLiteral("kv-upload-*")});
        test::wait(console->_upload());
        QVERIFY2(!console->errorText, qPrintable(console->errorText.value_or(QString())));
        QCOMPARE(console->statusText, QStringLiteral("Uploaded & queued “Hymn”."));
        QVERIFY(!console->busy());
        QCOMPARE(console->libraryAssets().size(), 4);
        const LibraryAsset asset = console->libraryAssets().last();
        QCOMPARE(asset.title, QStringLiteral("Hymn"));
        // The queued track is tied to the library by its id, "asset-" and the number the service
        // gave the upload. The saved playlist keeps that number too, so the track can be found
        // again after a restart.
        QCOMPARE(console->mixer.tracks.last().id, QStringLiteral("asset-%1").arg(asset.id));
        const auto remembered = console->queueStore.load(kSunday);
        QCOMPARE(remembered.size(), 1);
        QCOMPARE(remembered.first().assetId, asset.id);
        // The private copy went once it was sent.
        QCOMPARE(QDir::temp().entryList({QStringLiteral("kv-upload-*")}), before);
    }

    // A name longer than the service takes is shortened (without its extension) before
    // the upload, not refused after it.
    void libraryTitles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("title");
        QTest::newRow("audio extension") << "Hymn.wav" << "Hymn";
        QTest::newRow("upper case") << "Hymn.MP3" << "Hymn";
        QTest::newRow("dots inside") << "Psalm 23 v.2.flac" << "Psalm 23 v.2";
        // Only extensions of audio files are taken off. Any other is part of the name, so
        // "notes.txt" stays whole, and a name that is nothing but an extension is kept, since the
        // title would be empty without it.
        QTest::newRow("other extension stays") << "notes.txt" << "notes.txt";
        QTest::newRow("only an extension") << ".wav" << ".wav";
        // The extension goes first and the cut comes after it: 239 characters become 235 without
        // ".ogg", and then the 200 that the service takes.
        QTest::newRow("long") << QString(235, u'a') + QStringLiteral(".ogg") << QString(200, u'a');
    }
    void libraryTitles()
    {
        QFETCH(QString, name);
        QTEST(libraryTitleFor(name), "title");
    }

    void longFileNameIsShortenedBeforeTheUpload()
    {
        auto console = consoleAt(kStandby);
        // With its extension the name has 239 characters: too long for a title but still short
        // enough for the file systems in common use, which allow 255 bytes, so the file itself can
        // be made.
        const QString name = QString(235, u'a') + QStringLiteral(".wav");
        m_nextPick = wav(name);
        test::wait(console->_upload());
        QVERIFY2(!console->errorText, qPrintable(console->errorText.value_or(QString())));
        QCOMPARE(console->libraryAssets().last().title, QString(200, u'a'));
    }

    // What the service would refuse, or listeners would get broken, is said before any
    // byte is sent.
    void badUploadsAreRefusedBeforeSending_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<QString>("expected");
        QByteArray jpeg;
        {
            // A real picture is drawn and encoded straight into `jpeg`. The block closes the
            // buffer before the rows below read the bytes.
            QBuffer buffer(&jpeg);
            buffer.open(QIODevice::WriteOnly);
            QImage picture(64, 64, QImage::Format_RGB32);
            picture.fill(Qt::darkBlue);
            picture.save(&buffer, "JPEG");
        }
        const QString damaged = QStringLiteral(" is damaged or not a picture, so listeners would not see it whole. Choose another file.");
        QTest::newRow("empty audio") << "audio" << "Hymn.wav" << QByteArray() << "“Hymn.wav” is empty. Choose another file.";
        QTest::newRow("text named as audio") << "audio" << "Notes.mp3" << QByteArray("Sunday notes\n")
                                             << "“Notes.mp3” is not an audio file. Choose an MP3, WAV, M4A, AAC, OGG or FLAC file.";
        // Half of the bytes still begin like a proper JPEG, so looking at the first bytes or at
        // the name would let it through. The damage shows only when the picture is decoded to its
        // end.
        QTest::newRow("truncated JPEG") << "photo" << "Choir.jpg" << jpeg.left(jpeg.size() / 2) << "“Choir.jpg”" + damaged;
        QTest::newRow("text named as a picture") << "photo" << "Choir.png" << QByteArray("not a picture") << "“Choir.png”" + damaged;
        QTest::newRow("empty background") << "background" << "Sky.png" << QByteArray() << "“Sky.png” is empty. Choose another file.";
    }
    void badUploadsAreRefusedBeforeSending()
    {
        QFETCH(QString, kind);
        QFETCH(QString, name);
        QFETCH(QByteArray, contents);
        // With an event open, the gallery uploads pass the check that galleryNeedsAnOpenEvent is
        // about and get as far as the check of the file, which is the one meant here.
        goLiveOnTheService(kSunday);
        auto console = consoleAt(QStringLiteral("Mixer armed — resume to reconnect publish for the open event."));
        const QString path = m_files.filePath(name);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(contents);
        file.close();
        m_nextPick = PickedFile{name, {}, path};
        // Opening the event was a POST as well, so the log is cleared after the setup and before
        // the upload. Reading from the service is allowed below; only a POST would mean that
        // something was sent.
        m_service->clearRequests();
        const auto before = QDir::temp().entryList({QStringLiteral("kv-upload-*")});
        if (kind == QLatin1String("audio"))
            test::wait(console->_upload());
        else if (kind == QLatin1String("photo"))
            test::wait(console->_uploadPhoto());
        else
            test::wait(console->_uploadBackground());
        QTEST(console->errorText.value_or(QString()), "expected");
        QVERIFY(!console->busy());
        for (const Json &request : m_service->requests())
            QVERIFY2(request["method"] != "POST", request.dump().c_str());
        QCOMPARE(QDir::temp().entryList({QStringLiteral("kv-upload-*")}), before);
    }

    void cancelledPickerChangesNothing()
    {
        goLiveOnTheService(kSunday);
        auto console = consoleAt(QStringLiteral("Mixer armed — resume to reconnect publish for the open event."));
        const QString status = console->statusText;
        // Counts every change signal the console sends from here on. A cancelled picker must not
        // even cause a redraw, so the count has to stay at zero and not just the texts the same.
        int changes = 0;
        for (auto part : {&ConsoleController::broadcastChanged, &ConsoleController::libraryChanged,
                          &ConsoleController::boardChanged, &ConsoleController::frameChanged,
                          &ConsoleController::deskChanged})
            connect(console.get(), part, this, [&] { ++changes; });
        test::wait(console->_upload());
        test::wait(console->_uploadPhoto());
        test::wait(console->_uploadReel());
        test::wait(console->_uploadBackground());
        // Four pickers for four uploads: each operation really got as far as asking for a file, so
        // the unchanged state is the result of cancelling and not of an earlier refusal.
        QCOMPARE(m_picks.size(), 4);
        QCOMPARE(changes, 0);
        QCOMPARE(console->statusText, status);
        QVERIFY(!console->errorText);
    }

    void galleryNeedsAnOpenEvent_data()
    {
        QTest::addColumn<bool>("reel");
        QTest::addColumn<QString>("expected");
        QTest::newRow("photo") << false << "Go live (or keep a paused event open) before posting to the service gallery.";
        QTest::newRow("reel") << true << "Go live (or keep a paused event open) before posting a reel.";
    }
    void galleryNeedsAnOpenEvent()
    {
        QFETCH(bool, reel);
        auto console = consoleAt(kStandby);
        QVERIFY(!console->_galleryReady());
        test::wait(reel ? console->_uploadReel() : console->_uploadPhoto());
        QTEST(console->errorText.value_or(QString()), "expected");
        // The operator is told before choosing a file: had the picker opened, its kind would be in
        // the list.
        QVERIFY(m_picks.isEmpty());
    }

    void galleryPostsAndRemovals()
    {
        goLiveOnTheService(kSunday);
        auto console = consoleAt(QStringLiteral("Mixer armed — resume to reconnect publish for the open event."));
        QVERIFY(console->_galleryReady());

        // The picture is a real PNG, as the console decodes pictures before sending them and would
        // turn away made-up bytes.
        const QString image = m_files.filePath(QStringLiteral("welcome.png"));
        {
            QImage picture(8, 8, QImage::Format_RGB32);
            picture.fill(Qt::darkCyan);
            QVERIFY(picture.save(image));
        }
        m_nextPick = PickedFile{QStringLiteral("welcome.png"), {}, image};
        test::wait(console->_uploadPhoto());
        QCOMPARE(console->statusText, QStringLiteral("Photo posted to the live gallery."));
        QCOMPARE(m_picks.last(), PickKind::image);
        const auto photos = console->galleryItems();
        QVERIFY(!photos.isEmpty());

        m_nextPick = PickedFile{QStringLiteral("choir.mp4"), QByteArray("not really a video"), {}};
        test::wait(console->_uploadReel());
        QCOMPARE(m_picks.last(), PickKind::video);
        // Whatever the service made of it, the operator reads one line about it.
        QVERIFY(console->errorText || console->statusText == QStringLiteral("Reel posted to the live gallery."));
        QVERIFY(!console->busy());

        m_nextPick = PickedFile{QStringLiteral("backdrop.png"), {}, image};
        test::wait(console->_uploadBackground());
        QCOMPARE(console->statusText, QStringLiteral("Listen background updated."));

        // The item is a photo posted above, copied and relabelled as a video. Only the copy's type
        // changes, so the question and the status speak of a reel while the removal works on an
        // item that the service really has.
        GalleryItem reel = console->galleryItems().first();
        reel.type = QStringLiteral("video");
        // The same removal is tried twice. Refused, it leaves the gallery at its size; confirmed,
        // it makes it smaller by one, which shows that the answer decides and not the question
        // alone.
        m_confirm = false;
        const auto shown = console->galleryItems().size();
        test::wait(console->_deleteGalleryItem(reel));
        QCOMPARE(m_questions, (QStringList{"Remove reel?", "Remove this reel from the live gallery?"}));
        QCOMPARE(console->galleryItems().size(), shown);
        m_confirm = true;
        test::wait(console->_deleteGalleryItem(reel));
        QCOMPARE(console->statusText, QStringLiteral("Reel removed from the live gallery."));
        QCOMPARE(console->galleryItems().size(), shown - 1);
    }

    void captionOfferedForAFile_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caption");
        QTest::newRow("plain") << "Welcome.png" << "Welcome";
        // Dashes and underscores both become spaces, and only the last extension is dropped:
        // "choir_rehearsal-2.jpg" gives "choir rehearsal 2", and "Easter 2026.final.jpeg" keeps
        // its ".final".
        QTest::newRow("dashes and underscores") << "choir_rehearsal-2.jpg" << "choir rehearsal 2";
        QTest::newRow("dots inside") << "Easter 2026.final.jpeg" << "Easter 2026.final";
        QTest::newRow("no extension") << "baptism" << "baptism";
    }
    void captionOfferedForAFile()
    {
        QFETCH(QString, name);
        QTEST(captionFor(name), "caption");
    }

    // A photo is posted under the caption offered (its file's name), the one typed instead,
    // or not at all when the question is cancelled.
    void aPhotoIsPostedUnderItsCaption_data()
    {
        QTest::addColumn<std::optional<std::optional<QString>>>("answer");
        QTest::addColumn<QString>("posted"); // empty: nothing posted
        // The outer optional is empty, so the question answers with the caption it was offered,
        // made from "choir_rehearsal.png".
        QTest::newRow("as offered") << std::optional<std::optional<QString>>() << "choir rehearsal";
        QTest::newRow("typed") << std::optional<std::optional<QString>>(QStringLiteral("Sunday choir")) << "Sunday choir";
        // Here the outer optional holds a value that is itself empty, which means the question was
        // cancelled. The inner type has to be written out: a plain nullopt would empty the outer
        // one and stand for the caption offered.
        QTest::newRow("cancelled") << std::optional<std::optional<QString>>(std::optional<QString>()) << "";
    }
    void aPhotoIsPostedUnderItsCaption()
    {
        QFETCH(std::optional<std::optional<QString>>, answer);
        QFETCH(QString, posted);
        goLiveOnTheService(kSunday);
        auto console = consoleAt(QStringLiteral("Mixer armed — resume to reconnect publish for the open event."));
        const QString image = m_files.filePath(QStringLiteral("choir_rehearsal.png"));
        QImage picture(8, 8, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        QVERIFY(picture.save(image));
        const QString before = console->statusText;
        m_captionAnswer = answer;
        m_captionsOffered.clear();
        m_nextPick = PickedFile{QStringLiteral("choir_rehearsal.png"), {}, image};
        test::wait(console->_uploadPhoto());
        // init() does not reset this answer, so the test takes it back itself; later photos would
        // otherwise be posted under this row's caption.
        m_captionAnswer.reset();
        QCOMPARE(m_captionsOffered, QStringList{QStringLiteral("choir rehearsal")});
        QVERIFY(!console->busy());
        QVERIFY(!console->errorText);
        // The gallery is fetched again, so the captions looked for are the ones the service stored
        // and not what the console may have added on its own.
        test::wait(console->_refreshGallery());
        const auto captioned = [&](const QString &caption) {
            return std::any_of(console->galleryItems().begin(), console->galleryItems().end(),
                               [&](const GalleryItem &g) { return g.caption == caption; });
        };
        if (posted.isEmpty()) {
            QCOMPARE(console->statusText, before);
            // For the cancelled question it is not enough that the status stayed: the photo must
            // not have gone out under the offered caption either.
            QVERIFY(!captioned(QStringLiteral("choir rehearsal")));
            return;
        }
        QCOMPARE(console->statusText, QStringLiteral("Photo posted to the live gallery."));
        QVERIFY(captioned(posted));
    }

    void persistPickedFile_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("extension");
        QTest::newRow("usual") << "Hymn.mp3" << ".mp3";
        // The extension is whatever follows the last dot. A name without a dot is taken whole, so
        // "track" gives ".track", and when nothing follows the dot the copy gets ".bin".
        QTest::newRow("no dot: the whole name") << "track" << ".track";
        QTest::newRow("ends in a dot") << "track." << ".bin";
    }
    void persistPickedFile()
    {
        QFETCH(QString, name);
        // The picked file has bytes but no path here, so the copy can only have come from the
        // bytes. It belongs to the caller, who removes it, as this test does at the end.
        const std::optional<QString> copy = persistPickedStudioFile(PickedFile{name, QByteArray("abc"), {}});
        QVERIFY(copy);
        QVERIFY(QFileInfo(*copy).fileName().startsWith(QStringLiteral("kv-upload-")));
        QTEST(QStringLiteral(".") + QFileInfo(*copy).fileName().section(u'.', -1), "extension");
        QFile file(*copy);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("abc"));
        QFile::remove(*copy);
        // A copy that cannot be made falls back to the picked file itself.
        QCOMPARE(persistPickedStudioFile(PickedFile{name, {}, QStringLiteral("/nonexistent/x")}),
                 QStringLiteral("/nonexistent/x"));
        // With neither bytes nor a path there is nothing to copy and nothing to fall back on, so
        // the answer is empty.
        QVERIFY(!persistPickedStudioFile(PickedFile{name, {}, {}}));
    }

    // ---- staying on air ----------------------------------------------------------------

    // The link goes for 8 s while live: the console says so, publishes again to the same
    // event once the link is back, tells how long listeners heard nothing as the ingest
    // measured it, and the local recording goes on throughout.
    void lostLinkReconnectsAndTheRecordingGoesOn()
    {
        auto console = consoleAt(kStandby);
        test::wait(console->_goLive());
        QVERIFY(console->onAir());
        const qint64 event = console->currentEvent()->id;
        test::wait(console->_toggleRecording());
        QVERIFY(console->mixer.recording);
        // Measured in real time and not on the stepped clock: the recording follows the engine's
        // audio, which does not run faster when a test skips a pause.
        QElapsedTimer recorded;
        recorded.start();
        // The link is cut only after sound was decoded. The first session then has a last packet
        // on record, from which the silence is measured below.
        QTRY_VERIFY_WITH_TIMEOUT(liveSessionOf(*console).value("decoded_seconds", 0.0) >= 0.2, 10000);
        const std::string firstSession = liveSessionOf(*console)["id"];

        setLink(false);
        QVERIFY(outlastTheLossWatch(*console));
        QCOMPARE(console->mixer.publishState, MixerPublishState::reconnecting);
        QVERIFY(console->statusText.startsWith(QStringLiteral("Reconnecting… (attempt ")));
        QVERIFY(console->onAir()); // the event is not closed
        // Attempts that find no network at all: what they ask goes unanswered until their
        // limits pass.
        QVERIFY(m_clock->advanceUntil(
            [&] { return console->reconnectAttempt() >= 3 && console->publishing().state().nextAttempt; },
            std::chrono::milliseconds(500), std::chrono::minutes(2)));
        QVERIFY(console->reconnecting());
        setLink(true);

        QVERIFY(skipPausesUntil(*console, [&] { return !console->reconnecting(); }));
        QCOMPARE(console->mixer.publishState, MixerPublishState::connected);
        // Coming back means a new session at the ingest. The old one is looked up by the id noted
        // before the cut, since its last packet marks the beginning of the silence.
        QVERIFY(liveSessionOf(*console)["id"] != firstSession);
        const Json before = sessionWithId(firstSession);
        QTRY_VERIFY_WITH_TIMEOUT(!liveSessionOf(*console)["first_packet_at_ms"].is_null(), 5000);
        // The silence runs from the last packet of the old session to the first of the new one,
        // both stamped by the ingest: a last packet at 4000 and a first at 12000 make 8000 ms.
        const qint64 silence = liveSessionOf(*console)["first_packet_at_ms"].get<qint64>()
                               - before["last_packet_at_ms"].get<qint64>();
        QVERIFY(console->mixer.lastOutage);
        const qint64 reported = console->mixer.lastOutage->count();
        qInfo("Outage: %lld ms reported, %lld ms of silence at the ingest.", reported, silence);
        // The ingest reports every 1-2 s (randomised): the figure is good to about one
        // report interval.
        QVERIFY2(std::abs(reported - silence) <= 1500, qPrintable(QStringLiteral("%1 ms reported, %2 ms at the ingest").arg(reported).arg(silence)));
        // The operator reads whole seconds, rounded: an outage of 8400 ms is shown as "8s", one of
        // 8600 ms as "9s".
        QCOMPARE(console->statusText, QStringLiteral("On air — reconnected after %1s.").arg(qRound(reported / 1000.0)));
        QTRY_VERIFY_WITH_TIMEOUT(liveSessionOf(*console).value("decoded_seconds", 0.0) >= 0.2, 10000);
        QCOMPARE(eventOf(kSunday)["id"], Json(event));
        QCOMPARE(eventOf(kSunday)["status"], Json("live"));

        test::wait(console->_toggleRecording());
        const double recordedSeconds = recorded.elapsed() / 1000.0;
        QVERIFY(!console->mixer.recording);
        const QString path = console->mixer.recordingPath.value_or(QString());
        const test::Recording recording = test::decodeOggOpus(path);
        QVERIFY2(recording.error.isEmpty(), qPrintable(recording.error));
        // Samples of one channel divided by the rate give the length in seconds. It has to match
        // the time between the two presses within half a second, so a recording that stood still
        // during the outage would come out too short.
        const double seconds = double(recording.left.size()) / test::Recording::kRate;
        QVERIFY2(std::abs(seconds - recordedSeconds) < 0.5, qPrintable(QStringLiteral("%1 vs %2").arg(seconds).arg(recordedSeconds)));
        // A length that fits could still hide silence filled in, so the test tone is looked for
        // from half a second in to the end, and no gap may be found.
        QCOMPARE(test::toneGaps(recording.left, 440, recording.at(0.5), 50, 20), QList<int>());
        test::wait(console->_end());
    }

    // An ingest that turns the new offer away: the attempts go on with growing pauses
    // between them, and End stops them cleanly.
    void refusedReconnectBacksOffAndEndStopsIt()
    {
        auto console = consoleAt(kStandby);
        test::wait(console->_goLive());
        QVERIFY(console->onAir());
        QTRY_VERIFY_WITH_TIMEOUT(liveSessionOf(*console).value("decoded_seconds", 0.0) >= 0.2, 5000);
        // The fault is set while the link is still up, because it travels over the same loopback.
        // The first publication goes on undisturbed, as the fault concerns new offers only.
        m_service->setFault({"POST", DevService::whipPath(kSunday), 0, 503, R"({"message": "Ingest busy."})"});
        // The offer of the go-live itself is dropped from the log, so that offers() starts at zero
        // and counts the reconnect attempts alone.
        m_service->clearRequests();
        setLink(false);
        QVERIFY(outlastTheLossWatch(*console));
        setLink(true);

        const auto offers = [&] {
            int count = 0;
            const Json requests = m_service->requests();
            for (const Json &request : requests)
                count += request["method"] == "POST" && request["path"] == DevService::whipPath(kSunday).toStdString();
            return count;
        };
        // The pause before each attempt, and the offers the ingest saw by then.
        QList<qint64> pauses;
        // Each round starts in the pause before its attempt. In round 3 two offers have been seen
        // and the pause is 4000 ms; the clock moves by just that, and the third offer must arrive.
        // Seeing `attempt - 1` offers first shows that none was sent ahead of its time.
        for (int attempt = 1; attempt <= 4; ++attempt) {
            QTRY_VERIFY_WITH_TIMEOUT(console->reconnectAttempt() == attempt && console->publishing().state().nextAttempt, 5000);
            pauses << std::chrono::duration_cast<std::chrono::milliseconds>(*console->publishing().state().nextAttempt
                                                                            - m_clock->now()).count();
            QCOMPARE(offers(), attempt - 1);
            m_clock->advance(std::chrono::milliseconds(pauses.last()));
            QTRY_COMPARE_WITH_TIMEOUT(offers(), attempt, 5000);
        }
        QCOMPARE(pauses, (QList<qint64>{1000, 2000, 4000, 8000}));
        QTRY_COMPARE_WITH_TIMEOUT(console->statusText, QStringLiteral("Reconnecting… (attempt 5) — WHIP failed (503)"), 5000);
        // An error newer than the loss stays through the attempts that follow.
        console->errorText = QStringLiteral("The photo could not be posted.");
        // The fifth attempt is let go and fails too. When the sixth is pending, the console has
        // been through a whole further round with the newer error on its line, and must not have
        // written over it.
        QTRY_VERIFY_WITH_TIMEOUT(console->publishing().state().nextAttempt, 5000);
        m_clock->advance(std::chrono::duration_cast<std::chrono::milliseconds>(
            *console->publishing().state().nextAttempt - m_clock->now()));
        QTRY_VERIFY_WITH_TIMEOUT(console->reconnectAttempt() == 6 && console->publishing().state().nextAttempt, 5000);
        QCOMPARE(console->errorText, QStringLiteral("The photo could not be posted."));

        test::wait(console->_end());
        QVERIFY(!console->onAir() && !console->reconnecting() && !console->busy());
        QCOMPARE(console->statusText, QStringLiteral("Standby — last live ended. Next Go live starts a new event."));
        QCOMPARE(console->mixer.publishState, MixerPublishState::idle);
        QCOMPARE(eventOf(kSunday)["status"], Json("ended"));
        const int afterEnd = offers();
        // The condition is never true, so the clock runs through the whole minute. The pause that
        // was pending lasts half a minute at most, so an attempt that survived the end would have
        // made its offer by now.
        m_clock->advanceUntil([] { return false; }, std::chrono::seconds(5), std::chrono::minutes(1));
        QCOMPARE(offers(), afterEnd);
    }

    // Ingests that answer the offer but where our audio never arrives: the console never
    // says it is on air again, the attempts count up, the limit ends the broadcast, and
    // never more than one session of ours is open at the ingest.
    void onAirNeedsAudioAtTheIngest_data()
    {
        QTest::addColumn<bool>("fromTheStart");
        QTest::newRow("media never connects") << true;
        QTest::newRow("the receiver dies after a cut") << false;
    }
    void onAirNeedsAudioAtTheIngest()
    {
        QFETCH(bool, fromTheStart);
        auto console = consoleAt(kStandby);
        // Short limits keep the run small: an attempt is given up 3 s after its answer if no audio
        // is confirmed, and the reconnecting as a whole after 15 s, so several attempts fit in
        // between.
        console->publishing().reconnectLimit = std::chrono::seconds(15);
        console->mixer.engine()->linkUpLimit = std::chrono::seconds(3);
        DevService::Fault dead;
        dead.method = QStringLiteral("POST");
        dead.path = DevService::whipPath(kSunday);
        // The ingest still answers the offer, but its side of the media connection stays dead.
        // This sets an answered offer apart from audio that arrives, which is what the console
        // must not confuse.
        dead.deadPeer = true;
        if (fromTheStart) {
            m_service->setFault(dead);
            // The ingest answers at once; the audio it never hears is waited for (and the
            // wait for the whole go-live must not end first).
            console->mixer.goLiveLimit = std::chrono::minutes(1);
            // The clock is held until the ingest has opened the session. From there on the only
            // thing left to wait for is the confirmation that never comes, and the link's limit of
            // 3 s passes well before the minute given to the go-live.
            runWhileTimePasses(console->_goLive(), [&] { return openSessions() == 1; });
        } else {
            test::wait(console->_goLive());
            QTRY_VERIFY_WITH_TIMEOUT(liveSessionOf(*console).value("decoded_seconds", 0.0) >= 0.2, 5000);
            m_service->setFault(dead); // (set while the link is up: it goes over loopback)
            setLink(false);
            QVERIFY(outlastTheLossWatch(*console));
            setLink(true);
        }

        // Time passes for the confirmations that never come as for the pauses.
        int attempts = 0;
        int mostOpen = 0;
        const QDeadlineTimer deadline(30000);
        // Each round moves the clock a second and gives the attempts 25 ms of real time. In every
        // round the status must not claim to be on air, the attempt number must not fall back, and
        // the open sessions are counted.
        while (console->onAir() && !deadline.hasExpired()) {
            QVERIFY2(!console->statusText.startsWith(QStringLiteral("On air")), qPrintable(console->statusText));
            QVERIFY(console->reconnectAttempt() >= attempts);
            attempts = console->reconnectAttempt();
            mostOpen = std::max(mostOpen, openSessions());
            m_clock->advance(std::chrono::seconds(1));
            QTest::qWait(25);
        }
        QVERIFY(!console->onAir());
        // Repeated attempts are demanded only of the broadcast that was on air before the cut; the
        // other row fails in the go-live itself.
        if (!fromTheStart)
            QVERIFY2(attempts >= 2, qPrintable(QString::number(attempts)));
        QVERIFY(mostOpen <= 1);
        QCOMPARE(console->statusText, QStringLiteral("Publish failed — event is open. Fix the issue, then Resume."));
        QCOMPARE(console->errorText, QStringLiteral("Publish link did not come up — no audio is reaching the server."));
        // The console has given up by now, but the request that deletes its last session may still
        // be on its way, so the ingest is given a few seconds to reach zero.
        QTRY_COMPARE_WITH_TIMEOUT(openSessions(), 0, 5000);
    }

    // The service goes down while live and comes back: audio reaches the ingest again
    // within 3 s of its return.
    void serviceBackMeansAudioBackSoon()
    {
        auto console = consoleAt(kStandby);
        test::wait(console->_goLive());
        QTRY_VERIFY_WITH_TIMEOUT(liveSessionOf(*console).value("decoded_seconds", 0.0) >= 0.2, 5000);
        // Noted before the service is killed: the console goes on trying the address it was given,
        // so the new service has to come up on the same port to be found.
        const quint16 port = m_service->port();
        m_service->kill();
        QVERIFY(outlastTheLossWatch(*console));
        // Long enough for the pauses between attempts to grow.
        QVERIFY(skipPausesUntil(*console, [&] { return console->reconnectAttempt() >= 5; }));
        DevService::Options options;
        options.port = port;
        m_service = std::make_unique<DevService>(options);
        QVERIFY(m_service->isRunning());
        // Milliseconds of the monotonic clock. The ingest's stamp of the first packet is
        // subtracted from below, so both have to be counted from the same origin.
        const qint64 returnedAt = QDeadlineTimer::current().deadline();
        // The ingest is asked every half second whether it takes a connection again.
        Json session;
        // The comma stores the newest session first and then tests it, so the one that ended the
        // wait is still at hand afterwards. The restarted service has no sessions from before, so
        // the first packet found belongs to the new publication.
        QVERIFY(m_clock->advanceUntil(
            [&] { return session = whipSession(), !session.value("first_packet_at_ms", Json()).is_null(); },
            std::chrono::milliseconds(25), std::chrono::seconds(10)));
        const qint64 audioAfter = session["first_packet_at_ms"].get<qint64>() - returnedAt;
        qInfo("Audio at the ingest %lld ms after the service came back.", audioAfter);
        QVERIFY2(audioAfter < 3000, qPrintable(QStringLiteral("audio %1 ms after the service came back").arg(audioAfter)));
        QTRY_VERIFY_WITH_TIMEOUT(!console->reconnecting(), 5000);
        QVERIFY(console->statusText.startsWith(QStringLiteral("On air — reconnected after ")));
    }

    // End while the ingest cannot be reached: the event ends at once, and the session the
    // lost publication left at the ingest is deleted as soon as the ingest answers again.
    void endDuringAnOutageLeavesNoSession()
    {
        auto console = consoleAt(kStandby);
        test::wait(console->_goLive());
        QTRY_VERIFY_WITH_TIMEOUT(liveSessionOf(*console).value("decoded_seconds", 0.0) >= 0.2, 5000);
        // Faults are matched by path, so the host is cut off the resource's address. It is read
        // while the console is on air, when the engine still has the session.
        const QString resource = QUrl(console->mixer.engine()->whipResourceUrl().value_or(QString())).path();
        // When the link is back, the service answers again but its ingest does not (set
        // now: the faults are set over loopback).
        for (const auto &[method, path] : {std::pair{QStringLiteral("POST"), DevService::whipPath(kSunday)},
                                           std::pair{QStringLiteral("DELETE"), resource}}) {
            // Both requests the console could make of the ingest are dropped: the offer, so that
            // no attempt succeeds, and the deletion, so that the lost session cannot be cleared
            // yet. Other routes still answer, so the event can be ended.
            DevService::Fault gone;
            gone.method = method;
            gone.path = path;
            gone.drop = true;
            m_service->setFault(gone);
        }
        setLink(false);
        QVERIFY(outlastTheLossWatch(*console));
        setLink(true);
        QVERIFY(skipPausesUntil(*console, [&] {
            return console->statusText.endsWith(QStringLiteral("The WHIP server cannot be reached."));
        }));
        test::wait(console->_end());
        QVERIFY(!console->onAir() && !console->reconnecting());
        QCOMPARE(eventOf(kSunday)["status"], Json("ended"));
        // The event has ended, yet the session is still open at the ingest. This makes sure that
        // the deletion seen below happens after the ingest answers again and had not already gone
        // through.
        QCOMPARE(openSessions(), 1);
        m_service->clearFaults();
        // The deletion is tried again as time passes on the stepped clock, with no broadcast and
        // no operator involved, and has to succeed within a minute of it.
        QVERIFY(m_clock->advanceUntil([&] { return openSessions() == 0; }, std::chrono::milliseconds(500),
                                      std::chrono::minutes(1)));
    }

    // Reconnecting gives up after its limit, on the go-live failure path.
    void reconnectGivesUpAfterItsLimit()
    {
        auto console = consoleAt(kStandby);
        // With 4 s the attempts come 1 and 3 s after the loss. The third would follow after a
        // pause of 4 s, at 7 s, which is past the limit, so the console gives up when the second
        // one fails.
        console->publishing().reconnectLimit = std::chrono::seconds(4);
        test::wait(console->_goLive());
        QTRY_VERIFY_WITH_TIMEOUT(liveSessionOf(*console).value("decoded_seconds", 0.0) >= 0.2, 5000);
        m_service->setFault({"POST", DevService::whipPath(kSunday), 0, 503, {}});
        setLink(false);
        QVERIFY(outlastTheLossWatch(*console));
        setLink(true);
        QVERIFY(skipPausesUntil(*console, [&] { return !console->onAir(); }));
        QVERIFY(!console->reconnecting());
        QVERIFY(console->resumePending());
        QCOMPARE(console->statusText, QStringLiteral("Publish failed — event is open. Fix the issue, then Resume."));
        QCOMPARE(console->errorText, QStringLiteral("WHIP failed (503)"));
        QCOMPARE(console->mixer.publishState, MixerPublishState::idle);
        // Only the publication was given up. The event is still live at the service, so the
        // go-live below can take it up again once the ingest accepts offers.
        QCOMPARE(eventOf(kSunday)["status"], Json("live"));
        m_service->clearFaults();
        test::wait(console->_goLive());
        QVERIFY(console->onAir());
    }

    // The recording holds the program from the press of REC to the next, in the music
    // folder under the stream's name, on air or not.
    void recordingOnAndOff()
    {
        auto console = consoleAt(kStandby);
        test::wait(console->_goLive());
        test::wait(console->_toggleRecording());
        QVERIFY(console->mixer.recording);
        const QString path = console->mixer.recordingPath.value_or(QString());
        const QString folder =
            QStandardPaths::writableLocation(QStandardPaths::MusicLocation) + QStringLiteral("/Korvel Studio/");
        // The path is checked at both ends: the folder and the stream's title in front, the
        // extension behind. The date and time between them depend on the moment, and
        // recordingFileNames checks their form with a fixed one.
        QVERIFY2(path.startsWith(folder + QStringLiteral("Sunday Morning Worship ")) && path.endsWith(QStringLiteral(".ogg")),
                 qPrintable(path));
        // Where it goes is said at once, and its time runs where the operator looks.
        QCOMPARE(console->notice(), QStringLiteral("Recording to ") + QFileInfo(path).fileName());
        QElapsedTimer held;
        held.start();
        QTRY_COMPARE_WITH_TIMEOUT(console->_recordingClock(), QStringLiteral("00:01"), 3000);
        test::wait(console->_toggleRecording());
        const double heldSeconds = held.elapsed() / 1000.0;
        QVERIFY(!console->mixer.recording);
        QCOMPARE(console->_recordingClock(), QString());
        QCOMPARE(console->notice(), QStringLiteral("Recording saved: ") + path);

        const test::Recording recording = test::decodeOggOpus(path);
        QVERIFY2(recording.error.isEmpty(), qPrintable(recording.error));
        const double seconds = double(recording.left.size()) / test::Recording::kRate;
        // The file is compared with two lengths: closely with the seconds the mixer counted
        // itself, and more loosely with the time between the presses, which includes the starting
        // and stopping around the audio.
        QVERIFY2(std::abs(seconds - console->mixer.recordedSeconds) < 0.1,
                 qPrintable(QStringLiteral("%1 vs %2").arg(seconds).arg(console->mixer.recordedSeconds)));
        QVERIFY2(std::abs(seconds - heldSeconds) < 0.5, qPrintable(QStringLiteral("%1 vs %2").arg(seconds).arg(heldSeconds)));
        // A file of the right length could still be silent, so the test tone must be heard in it.
        QVERIFY(test::toneLevelDb(recording.left, 440, recording.at(0.3), recording.at(0.9)) > -30);
        test::wait(console->_end());
    }

    void recordingFileNames_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << QStringLiteral("Sunday Service") << QStringLiteral("Sunday Service 2026-12-20 10.30.05.ogg");
        // The title becomes a single file name: separators turn into spaces, and dots and spaces
        // at the front go. "../../etc/passwd" ends as "etc passwd", inside the music folder and
        // without a subfolder.
        QTest::newRow("separators") << QStringLiteral("../../etc/passwd") << QStringLiteral("etc passwd 2026-12-20 10.30.05.ogg");
        QTest::newRow("hidden") << QStringLiteral(".hidden") << QStringLiteral("hidden 2026-12-20 10.30.05.ogg");
        // A title with nothing in it still needs a name in front of the date, so "Broadcast" takes
        // its place.
        QTest::newRow("empty") << QString() << QStringLiteral("Broadcast 2026-12-20 10.30.05.ogg");
        QTest::newRow("control characters") << QStringLiteral("Morning\nPrayer\t") << QStringLiteral("Morning Prayer 2026-12-20 10.30.05.ogg");
    }
    void recordingFileNames()
    {
        QFETCH(QString, title);
        QFETCH(QString, name);
        const QDateTime at(QDate(2026, 12, 20), QTime(10, 30, 5));
        QCOMPARE(ConsoleController::recordingPathFor(QStringLiteral("/music/Korvel Studio"), title, at),
                 QStringLiteral("/music/Korvel Studio/") + name);
    }

    // ---- playlist ---------------------------------------------------------------------

    void queueSurvivesARestart()
    {
        {
            auto console = consoleAt(kStandby);
            // The second asset is queued before the first, so the order after the restart shows
            // the playlist's own order and not the library's: the Offertory must be the first
            // track.
            test::wait(console->_queueAsset(console->libraryAssets().at(1)));
            test::wait(console->_queueAsset(console->libraryAssets().at(0)));
            QCOMPARE(console->statusText, QStringLiteral("Queued “Prelude (A3 tone)”."));
            test::wait(console->_playQueued(console->mixer.tracks.first().id));
            QVERIFY(!console->errorText);
        }
        // The first console is gone with its block, so this one can know the tracks only from what
        // was saved.
        auto restarted = consoleAt(QStringLiteral("Restored 2 saved tracks."), false);
        QCOMPARE(restarted->mixer.tracks.size(), 2);
        QCOMPARE(restarted->mixer.tracks.first().title, QStringLiteral("Offertory (E4 tone)"));

        test::wait(restarted->_removeQueued(restarted->mixer.tracks.first().id));
        // A removal is saved at once, and not when the console closes: the store is read while the
        // console is still running.
        QCOMPARE(restarted->queueStore.load(kSunday).size(), 1);
        test::wait(restarted->_playQueued(QStringLiteral("asset-999")));
        QCOMPARE(restarted->errorText, QStringLiteral("That track is not in the playlist. Press Queue, then Play."));
    }

    // The faders come back where the operator left them on this computer, and reach the
    // engine so; what cannot be a fader's gain starts at unity or the nearer end.
    void fadersComeBackWhereTheyWere_data()
    {
        QTest::addColumn<QString>("saved");
        QTest::addColumn<double>("gain");
        QTest::newRow("half") << "0.5" << 0.5;
        QTest::newRow("silent") << "0" << 0.0;
        // The top of a fader is +6 dB, a gain of 10^(6/20), about 1.995. A saved 100 is brought
        // down to it, and a negative gain is raised to 0.
        QTest::newRow("past the top") << "100" << std::pow(10.0, 6.0 / 20);
        QTest::newRow("below nothing") << "-3" << 0.0;
        QTest::newRow("not a number") << "loud" << 1.0;
        // "nan" can be read as a number, but it compares false with both ends of the range, so
        // holding the value between them would let it through. It has to count as no number and
        // give unity.
        QTest::newRow("nan") << "nan" << 1.0;
    }
    void fadersComeBackWhereTheyWere()
    {
        QFETCH(QString, saved);
        QFETCH(double, gain);
        {
            auto console = consoleAt(kStandby, false);
            console->setMasterGain(0.25);
            console->setPlaylistGain(0.75);
        }
        // Written after the first console is gone, so that nothing it saves can replace the value
        // under test. The other two faders keep what that console saved.
        m_auth->preferences().setText(MixerBridge::micGainKey, saved);
        auto again = consoleAt(kStandby, false);
        QCOMPARE(again->mixer.desk().micGain, gain);
        QCOMPARE(again->mixer.desk().masterGain, 0.25);
        QCOMPARE(again->mixer.desk().playlistGain, 0.75);
        // The desk's values could be right while the engine still ran at its defaults, so the gain
        // is read from the engine too, which is what listeners hear.
        QCOMPARE(again->mixer.engine()->desk().micGain, gain);
        QCOMPARE(again->mixer.engine()->desk().masterGain, 0.25);
    }

    // Faders an earlier version kept under its own keys come back, and are kept under
    // the desk's keys from the next move on.
    void fadersKeptByAnEarlierVersionComeBack()
    {
        Preferences &preferences = m_auth->preferences();
        // The desk's own key is removed so that the value can only come from the earlier one.
        preferences.remove(MixerBridge::micGainKey);
        preferences.setText(QStringLiteral("desk/micGain"), QStringLiteral("0.5"));
        {
            auto console = consoleAt(kStandby, false);
            QCOMPARE(console->mixer.desk().micGain, 0.5);
            QCOMPARE(console->mixer.engine()->desk().micGain, 0.5);
            // The first move of the fader carries the setting over: the new value is written under
            // the desk's key and the old key disappears, so the two cannot disagree at a later
            // start.
            console->setMicGain(0.4);
        }
        QCOMPARE(preferences.text(MixerBridge::micGainKey), QStringLiteral("0.4"));
        QVERIFY(!preferences.text(QStringLiteral("desk/micGain")));
    }

    // The voice's filters and the program's dynamics: as a new operator has them (every
    // filter and the limiter on, the automatic level off), switched from the desk, kept for
    // the next console on this computer, and what the engine runs.
    void soundSettingsAreKept()
    {
        Preferences &preferences = m_auth->preferences();
        // The keys are removed to get a new operator's settings, since the preferences may hold
        // what the signed-in state of these tests was given.
        for (const QString &key : {MixerBridge::lowCutKey, MixerBridge::humKey, MixerBridge::noiseKey,
                                   MixerBridge::levelKey, MixerBridge::limiterKey, MixerBridge::autoLevelKey})
            preferences.remove(key);
        const VoiceSettings allOff{false, HumMains::off, false, false};
        {
            auto console = consoleAt(kStandby, false);
            QCOMPARE(console->mixer.voice(), (VoiceSettings{true, HumMains::both, true, true}));
            QCOMPARE(console->mixer.engine()->voice(), console->mixer.voice());
            QCOMPARE(console->mixer.engine()->master(), (MasterSettings{true, false, -16}));
            // Every switch is pressed once, which reverses it: the four filters and the limiter go
            // off, the automatic level goes on. The aim of -16 has no switch and stays.
            console->toggleMicLowCut();
            console->toggleMicHum();
            console->toggleMicNoise();
            console->toggleMicLeveler();
            console->toggleLimiter();
            console->toggleAutoLevel();
            QCOMPARE(console->mixer.engine()->voice(), allOff);
            QCOMPARE(console->mixer.engine()->master(), (MasterSettings{false, true, -16}));
        }
        {
            auto again = consoleAt(kStandby, false);
            QCOMPARE(again->mixer.voice(), allOff);
            QCOMPARE(again->mixer.engine()->voice(), allOff);
            QCOMPARE(again->mixer.engine()->master(), (MasterSettings{false, true, -16}));
            // Back on without a family ever chosen, HUM takes out both. The console saves this,
            // which is why the low cut is on again in the consoles that follow.
            again->toggleMicHum();
            again->toggleMicLowCut();
            QCOMPARE(again->mixer.engine()->voice(), (VoiceSettings{true, HumMains::both, false, false}));
        }
        // A mains family and a loudness aim set in the preferences; an aim that is no number,
        // or out of reason, falls back or is held in range.
        preferences.setText(MixerBridge::humKey, QStringLiteral("60"));
        // The aim is held between -30 and -10: -23 is taken as it is, -80 becomes -30 and 0
        // becomes -10, while a word falls back to -16. Each value gets a console of its own, as
        // the preferences are read when one starts.
        for (const auto &[aim, expected] : {std::pair{"-23", -23.0}, {"loud", -16.0}, {"-80", -30.0}, {"0", -10.0}}) {
            preferences.setText(MixerBridge::loudnessTargetKey, QLatin1String(aim));
            auto kept = consoleAt(kStandby, false);
            QCOMPARE(kept->mixer.engine()->voice(), (VoiceSettings{true, HumMains::sixty, false, false}));
            QCOMPARE(kept->mixer.engine()->master().target, expected);
        }
        {
            // Off and on again, HUM takes out the mains family chosen, not both.
            auto kept = consoleAt(kStandby, false);
            kept->toggleMicHum();
            QCOMPARE(kept->mixer.engine()->voice().hum, HumMains::off);
            kept->toggleMicHum();
            QCOMPARE(kept->mixer.engine()->voice().hum, HumMains::sixty);
        }
        // The preferences outlive this test, so the aim is removed and the sound settings are
        // handed to plainSound() before the next console reads them.
        preferences.remove(MixerBridge::loudnessTargetKey);
        test::plainSound(preferences);
    }
};

KORVEL_TEST_MAIN(TestConsoleController)
#include "tst_console_controller.moc"
