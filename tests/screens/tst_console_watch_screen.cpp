// What the operator sees when listeners hear nothing, or a voice goes unheard: the console
// on air over loopback, the ON AIR badge, the notice and the mic's M pad.
#include "audio_files.h"
#include "church_sounds.h"
#include "console/console_controller.h"
#include "dev_service.h"
#include "screens/console_screen.h"
#include "signed_in.h"
#include "test_environment.h"
#include "widgets/desk_controls.h"

#include <QLabel>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace korvel;
using test::kStandby;
using namespace std::chrono_literals;
using test::DevService;

class TestConsoleWatchScreen : public QObject
{
    Q_OBJECT
    std::unique_ptr<DevService> m_service;
    std::unique_ptr<AuthState> m_auth;
    QTemporaryDir m_files;

    std::unique_ptr<ConsoleScreen> onAir()
    {
        auto screen = std::make_unique<ConsoleScreen>(*m_auth, test::answeringYes());
        screen->resize(1280, 720);
        screen->show();
        ConsoleController &c = screen->controller();
        c.mixer.goLiveLimit = 6s;
        [&] {
            QTRY_COMPARE_WITH_TIMEOUT(c.statusText, kStandby, 15000);
            test::wait(c._goLive());
            QVERIFY(c.onAir());
        }();
        return screen;
    }

    template <typename T = QWidget>
    static T *find(QWidget *root, const char *name)
    {
        return root->findChild<T *>(QLatin1String(name));
    }
    static bool amber(QWidget *screen) { return find(screen, "studio-badge")->property("reconnecting").toBool(); }
    static QString shownNotice(QWidget *screen)
    {
        auto *notice = find<QLabel>(screen, "console-notice");
        return notice->isVisible() ? notice->text() : QString();
    }

private slots:
    void initTestCase()
    {
        m_service = DevService::forPublishing(false);
        QVERIFY(m_service->isRunning());
    }

    void init()
    {
        qputenv("KORVEL_AUDIO_SOURCE", "test");
        m_service->reset();
        m_auth = test::signedInOperator(*m_service);
    }

    void cleanup() { m_auth.reset(); }

    // The master fader left down: 15 s later (on the watch's own clock) the badge turns
    // amber, its tooltip says why, the notice says what to check; the fader raised, all go.
    void silenceTurnsTheBadgeAmber()
    {
        auto screen = onAir();
        ConsoleController &c = screen->controller();
        QWidget *s = screen.get();
        QTRY_VERIFY_WITH_TIMEOUT(find(s, "studio-badge")->toolTip().startsWith(QStringLiteral("Link good: 0 % lost")),
                                 5000);
        QVERIFY(!amber(s));

        auto ahead = std::make_shared<std::chrono::milliseconds>(0);
        c.watch.clock = [ahead] { return ListenerWatch::Clock::now() + *ahead; };
        c.setMasterGain(0);
        QTRY_VERIFY_WITH_TIMEOUT(c.mixer.masterLevel == 0, 3000);
        QTest::qWait(500);
        *ahead = 13s;
        QTest::qWait(500);
        QVERIFY(!amber(s));
        QVERIFY(shownNotice(s) != ListenerWatch::silenceNotice);
        *ahead = 16s;
        QTRY_VERIFY_WITH_TIMEOUT(amber(s), 2000);
        QCOMPARE(shownNotice(s), ListenerWatch::silenceNotice);
        QVERIFY(find(s, "studio-badge")->toolTip().contains(ListenerWatch::silenceNotice));

        c.setMasterGain(1);
        QTRY_VERIFY_WITH_TIMEOUT(!amber(s), 3000);
        QCOMPARE(shownNotice(s), QString());
        test::wait(c._end());
    }

    // espeak-ng speaks into the muted mic: its M pad flashes and the notice names the key;
    // M opens the mic and both stop.
    void speakingIntoTheMutedMic()
    {
        const std::vector<float> sermon = test::sermonSpeech();
        if (sermon.empty())
            QSKIP("espeak-ng or sox is missing");
        // The mic hears it from start-up on: long enough to be still speaking on air.
        std::vector<float> speech;
        for (int i = 0; i < 4; ++i)
            speech.insert(speech.end(), sermon.begin(), sermon.end());
        test::scaleTo(speech, -22);
        const QString wav = m_files.filePath(QStringLiteral("sermon.wav"));
        QVERIFY(test::writeWav(wav, speech));
        qputenv("KORVEL_AUDIO_SOURCE", "file:" + wav.toLocal8Bit());
        auto screen = onAir();
        ConsoleController &c = screen->controller();
        QWidget *s = screen.get();
        auto *mute = find<Pad>(s, "pad-mic-mute");
        QVERIFY(mute);
        c.toggleMicMute();
        QVERIFY(c.mixer.desk().micMuted);

        QTRY_VERIFY_WITH_TIMEOUT(mute->isBlinking(), 8000);
        QCOMPARE(shownNotice(s), ListenerWatch::mutedSpeechNotice);
        QVERIFY(amber(s));
        s->activateWindow();
        QTest::keyClick(s, Qt::Key_M);
        QTRY_VERIFY_WITH_TIMEOUT(!c.mixer.desk().micMuted, 1000);
        QTRY_VERIFY_WITH_TIMEOUT(!mute->isBlinking(), 1000);
        QCOMPARE(shownNotice(s), QString());
        test::wait(c._end());
    }

    // REC tells how long the disk holds out, and the longer text stays inside the master strip.
    void recordingShowsItsRoom()
    {
        auto screen = std::make_unique<ConsoleScreen>(*m_auth, test::answeringYes());
        screen->resize(1280, 720);
        screen->show();
        ConsoleController &c = screen->controller();
        QTRY_COMPARE_WITH_TIMEOUT(c.statusText, kStandby, 15000);
        auto *rec = find<Pad>(screen.get(), "pad-master-record");
        QVERIFY(rec);
        test::wait(c._toggleRecording());
        QTRY_VERIFY_WITH_TIMEOUT(rec->text().contains(QStringLiteral(" left")), 3000);
        QVERIFY2(rec->text().contains(QRegularExpression(QStringLiteral("^● REC 00:0\\d · \\d+\\+? (h|min) left$"))),
                 qPrintable(rec->text()));
        QCoreApplication::processEvents();
        QWidget *strip = rec->parentWidget();
        QVERIFY2(strip->rect().contains(rec->geometry()), qPrintable(rec->text()));
        if (!qEnvironmentVariableIsEmpty("KORVEL_GRAB"))
            screen->grab().save(qEnvironmentVariable("KORVEL_GRAB"));
        test::wait(c._toggleRecording());
        QCOMPARE(rec->text(), QStringLiteral("REC"));
    }
};

KORVEL_TEST_MAIN(TestConsoleWatchScreen)
#include "tst_console_watch_screen.moc"
