// Speech recognition for real: pocketsphinx with the console's model, hearing the armed
// microphone through the engine, with a synthesised voice as the microphone.
#include "await.h"
#include "dev_service.h"
#include "test_environment.h"

#include "core/asset_paths.h"
#include "platform/platform_error.h"
#include "platform/preferences.h"
#include "platform/speech_recognizer.h"
#include "services/api_client.h"
#include "services/live_board_sync.h"
#include "services/mixer_bridge.h"
#include "widgets/scripture_panel.h"

#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace korvel;
using test::DevService;

namespace {

// A voice saying `words`, with `lead` seconds of silence before it and two after.
QString spokenWave(const QTemporaryDir &dir, const QString &words, int lead)
{
    const QString raw = dir.filePath(QStringLiteral("raw.wav"));
    const QString padded = dir.filePath(QStringLiteral("spoken.wav"));
    if (QProcess::execute(QStringLiteral("espeak-ng"), {QStringLiteral("-v"), QStringLiteral("en-us+f1"),
                                                         QStringLiteral("-s"), QStringLiteral("160"),
                                                         QStringLiteral("-w"), raw, words})
        != 0)
        return {};
    if (QProcess::execute(QStringLiteral("sox"), {raw, padded, QStringLiteral("pad"), QString::number(lead),
                                                  QStringLiteral("2")})
        != 0)
        return {};
    return padded;
}

} // namespace

class TestSpeechRecognizer : public QObject
{
    Q_OBJECT

private slots:
    void aMissingModelFailsToInitialise()
    {
        QTemporaryDir empty;
        SphinxSpeechRecognizer speech(empty.path());
        QVERIFY_THROWS_EXCEPTION(PlatformError, test::wait(speech.initialize()));
    }

    // A voice folder without its model files (removed by hand, a full disk) is refused,
    // and the recogniser goes on with the voice it had.
    void aVoiceThatDoesNotLoadLeavesTheVoiceBefore()
    {
        QTemporaryDir emptyVoice;
        SphinxSpeechRecognizer speech(assetPath(QStringLiteral("speech")));
        QVERIFY(test::wait(speech.initialize()));
        QVERIFY_THROWS_EXCEPTION(PlatformError, test::wait(speech.setVoice(emptyVoice.path())));
        QCOMPARE(speech.voice(), QString());
    }

    void withNoArmedMicrophoneItReportsAnAudioError()
    {
        Preferences preferences;
        MixerBridge bridge(preferences);
        test::wait(bridge.startEngine());
        SphinxSpeechRecognizer speech(assetPath(QStringLiteral("speech")));
        QVERIFY(test::wait(speech.initialize()));
        speech.setAudioSource(&bridge);
        QSignalSpy errors(&speech, &SpeechRecognizer::error);
        test::wait(speech.listen({}));
        QVERIFY(!speech.isListening());
        QCOMPARE(errors.size(), 1);
        QVERIFY(errors.first().at(0).toString().contains(QLatin1String("audio_error")));
        QVERIFY(errors.first().at(1).toBool());
    }

    // The whole way: the voice plays as the microphone, the engine's speech tap feeds the
    // recogniser, the panel hears the reference and puts it on the listen page.
    void aSpokenReferenceReachesTheListenPage_data()
    {
        QTest::addColumn<QString>("spoken");
        QTest::addColumn<QString>("reference");
        QTest::newRow("gospel") << "John chapter three verse sixteen." << "John 3:16";
        QTest::newRow("a psalm past a hundred") << "Psalm one hundred twenty one, verse one." << "Psalms 121:1";
    }
    void aSpokenReferenceReachesTheListenPage()
    {
        QFETCH(QString, spoken);
        QFETCH(QString, reference);
        QTemporaryDir dir;
        // A preacher speaks before naming a passage, and names it again: the recogniser
        // settles on a voice over its first sentences.
        const QString wave = spokenWave(
            dir, QStringLiteral("Good morning church, it is good to see you all this morning. [[_]] "
                                "Please open your bibles with me. [[_]] %1 [[_]] Again, %1").arg(spoken), 3);
        QVERIFY(!wave.isEmpty());
        qputenv("KORVEL_AUDIO_SOURCE", ("file:" + wave).toLocal8Bit());

        DevService service;
        ApiClient api(service.origin());
        api.token = service.loginDemo();
        const QString uuid = test::wait(api.creatorHome()).stream->uuid;
        Preferences preferences;
        MixerBridge bridge(preferences);
        LiveBoardSync sync;
        test::wait(bridge.startEngine());
        // The model loads before the voice starts, as when an operator listens all service.
        QVERIFY(test::wait(SpeechRecognizer::shared().initialize()));

        ScripturePanel panel(api, uuid, sync, bridge);
        panel.show();
        QTRY_COMPARE(panel.board().statusLine, QStringLiteral("No scripture on listen"));
        test::wait(bridge.armMic());
        QVERIFY(bridge.micArmed);
        panel.findChild<QPushButton *>(QStringLiteral("scripture-listen"))->click();
        QTRY_VERIFY(panel.board().listening);

        QTRY_VERIFY2_WITH_TIMEOUT(panel.board().pendingRef || panel.board().currentCue,
                                  qPrintable(QStringLiteral("heard “%1”, status “%2”").arg(panel.board().transcript, panel.board().statusLine)),
                                  15000);
        QTRY_VERIFY_WITH_TIMEOUT(panel.board().currentCue, 3000);
        QCOMPARE(panel.board().currentCue->ref, reference);
        QCOMPARE(panel.board().statusLine.left(7), QStringLiteral("Showing"));
        panel.findChild<QPushButton *>(QStringLiteral("scripture-listen"))->click();
        QTRY_COMPARE(panel.board().statusLine, QStringLiteral("Showing %1 on listen").arg(reference));
        qunsetenv("KORVEL_AUDIO_SOURCE");
    }
};

KORVEL_TEST_MAIN(TestSpeechRecognizer)
#include "tst_speech_recognizer.moc"
