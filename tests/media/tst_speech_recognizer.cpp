// Speech recognition for real: pocketsphinx with the console's model, and whisper with its
// smallest model, hearing the armed microphone through the engine, with a synthesised
// voice as the microphone.
#include "await.h"
#include "dev_service.h"
#include "test_environment.h"

#include "broadcast/mixer_bridge.h"
#include "core/asset_paths.h"
#include "media/speech_model.h"
#include "media/speech_recognizer.h"
#include "platform/platform_error.h"
#include "platform/preferences.h"
#include "services/api_client.h"
#include "services/live_board_sync.h"
#include "widgets/scripture_panel.h"

#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace korvel;
using test::DevService;

namespace {

// A voice saying `words`, with `lead` seconds of silence before it and two after.
QString spokenWave(const QTemporaryDir &dir, const QString &words, int lead, const QString &voice)
{
    const QString raw = dir.filePath(QStringLiteral("raw.wav"));
    const QString padded = dir.filePath(QStringLiteral("spoken.wav"));
    if (QProcess::execute(QStringLiteral("espeak-ng"), {QStringLiteral("-v"), voice,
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

// A service in a room: the local service, the engine with `words` spoken as its
// microphone, and a scripture panel listening through a recogniser of its own, with the
// smallest whisper model or none.
struct Room
{
    QTemporaryDir dir;
    DevService service;
    ApiClient api{service.origin()};
    Preferences preferences;
    MixerBridge bridge{preferences};
    LiveBoardSync sync;
    std::unique_ptr<SphinxSpeechRecognizer> speech;
    std::unique_ptr<ScripturePanel> panel;
    std::unique_ptr<QSignalSpy> results;
    QString problem = QStringLiteral("the panel did not start listening");

    Room(bool whisper, const QString &words)
    {
        if (whisper && SpeechModel::status(QStringLiteral(KORVEL_TEST_SPEECH_MODEL)) != SpeechModel::Status::Ready) {
            problem = QStringLiteral("no whisper model at " KORVEL_TEST_SPEECH_MODEL ": run scripts/fetch-speech-model tiny");
            return;
        }
        if (whisper)
            SpeechModel::useFile(preferences, QStringLiteral(KORVEL_TEST_SPEECH_MODEL));
        else
            SpeechModel::forgetFile(preferences);
        // pocketsphinx is tuned on espeak-ng's voices; of those, whisper's smallest model
        // reads this one best, as the bigger ones read people.
        const QString wave = spokenWave(dir, words, 3, whisper ? QStringLiteral("en-us+m3") : QStringLiteral("en-us+f1"));
        if (wave.isEmpty())
            return;
        qputenv("KORVEL_AUDIO_SOURCE", ("file:" + wave).toLocal8Bit());
        api.token = service.loginDemo();
        const QString uuid = test::wait(api.creatorHome()).stream->uuid;
        test::wait(bridge.startEngine());
        speech = std::make_unique<SphinxSpeechRecognizer>(assetPath(QStringLiteral("speech")));
        // The models load before the voice starts, as when an operator listens all service.
        if (!test::wait(speech->initialize()))
            return;
        if (whisper != !speech->readerModel().isEmpty())
            return;
        results = std::make_unique<QSignalSpy>(speech.get(), &SpeechRecognizer::result);
        panel = std::make_unique<ScripturePanel>(api, uuid, sync, bridge, speech.get());
        panel->show();
    }
    ~Room() { qunsetenv("KORVEL_AUDIO_SOURCE"); }

    // Whether the panel came up and started listening to the armed microphone.
    bool listening()
    {
        if (!panel)
            return false;
        if (!QTest::qWaitFor([&] { return panel->board().statusLine == QStringLiteral("No scripture on listen"); }))
            return false;
        test::wait(bridge.armMic());
        if (!bridge.micArmed)
            return false;
        panel->findChild<QPushButton *>(QStringLiteral("scripture-listen"))->click();
        return QTest::qWaitFor([&] { return panel->board().listening; });
    }

    // The finals, and the partials since the last, for a failure's message.
    QString heard() const
    {
        QStringList out;
        QString partial;
        for (const QList<QVariant> &r : *results) {
            if (r.at(1).toBool())
                out << QStringLiteral("partial: ") + std::exchange(partial, {}) << QStringLiteral("final: ") + r.at(0).toString();
            else
                partial = r.at(0).toString();
        }
        return (out << QStringLiteral("partial: ") + partial).join(u'\n');
    }

    // Whether a final result was written as whisper writes, in sentences.
    bool wroteFinal() const
    {
        for (const QList<QVariant> &r : *results)
            if (r.at(1).toBool() && r.at(0).toString() != r.at(0).toString().toLower())
                return true;
        return false;
    }
};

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
    // recogniser, the panel hears the reference and puts it on the listen page. With the
    // whisper model each final is whisper's reading; without one pocketsphinx hears alone.
    void aSpokenReferenceReachesTheListenPage_data()
    {
        QTest::addColumn<bool>("whisper");
        QTest::addColumn<QString>("spoken");
        QTest::addColumn<QString>("reference");
        QTest::newRow("pocketsphinx alone: gospel") << false << "John chapter three verse sixteen." << "John 3:16";
        QTest::newRow("pocketsphinx alone: a psalm past a hundred")
            << false << "Psalm one hundred twenty one, verse one." << "Psalms 121:1";
        QTest::newRow("whisper: gospel") << true << "John chapter three verse sixteen." << "John 3:16";
        QTest::newRow("whisper: a psalm past a hundred")
            << true << "Psalm one hundred nineteen, verse one hundred five." << "Psalms 119:105";
        QTest::newRow("whisper: inside a sermon sentence")
            << true
            << "And as Paul writes in Romans chapter twelve, verse two, do not be conformed to this world, "
               "but be transformed by the renewing of your mind."
            << "Romans 12:2";
    }
    void aSpokenReferenceReachesTheListenPage()
    {
        QFETCH(bool, whisper);
        QFETCH(QString, spoken);
        QFETCH(QString, reference);
        // A preacher speaks before naming a passage, and names it again: the recogniser
        // settles on a voice over its first sentences.
        Room room(whisper, QStringLiteral("Good morning church, it is good to see you all this morning. [[_]] "
                                          "Please open your bibles with me. [[_]] %1 [[_]] Again, %1").arg(spoken));
        QVERIFY2(room.listening(), qPrintable(room.problem));
        ScriptureBoard &board = room.panel->board();
        QTRY_VERIFY2_WITH_TIMEOUT(board.pendingRef || board.currentCue,
                                  qPrintable(QStringLiteral("heard “%1”, status “%2”").arg(board.transcript, board.statusLine)),
                                  20000);
        // whisper reads below normal priority: on a busy machine its final takes a while.
        QTRY_VERIFY_WITH_TIMEOUT(board.currentCue, whisper ? 15000 : 3000);
        QVERIFY2(board.currentCue->ref == reference, qPrintable(board.currentCue->ref + u'\n' + room.heard()));
        // Words heard after it may have proposed and withdrawn another since.
        QVERIFY2(board.statusLine.startsWith(QLatin1String("Showing")) || board.statusLine.startsWith(QLatin1String("Listening")),
                 qPrintable(board.statusLine));
        // whisper writes sentences; pocketsphinx's words are all lower case.
        QCOMPARE(room.wroteFinal(), whisper);
        room.panel->findChild<QPushButton *>(QStringLiteral("scripture-listen"))->click();
        QTRY_COMPARE(board.statusLine, QStringLiteral("Showing %1 on listen").arg(reference));
    }

    // A model that arrives while the room listens (downloaded, chosen) reads from the
    // next utterance on, without a restart; once it is gone pocketsphinx hears alone again.
    void aModelThatArrivesWhileListeningIsTakenUp()
    {
        const QString model = QStringLiteral(KORVEL_TEST_SPEECH_MODEL);
        if (SpeechModel::status(model) != SpeechModel::Status::Ready)
            QSKIP("no whisper model at " KORVEL_TEST_SPEECH_MODEL ": run scripts/fetch-speech-model tiny");
        Room room(false, QStringLiteral("Please open your bibles with me. [[_]] John chapter three verse sixteen."));
        QVERIFY2(room.listening(), qPrintable(room.problem));
        QVERIFY(!room.speech->readsFinals());
        SpeechModel::useFile(room.preferences, model);
        test::wait(room.speech->reloadModel());
        QTRY_COMPARE_WITH_TIMEOUT(room.speech->readerModel(), model, 10000);
        QVERIFY(room.speech->readsFinals());
        QTRY_VERIFY2_WITH_TIMEOUT(room.wroteFinal(), qPrintable(room.heard()), 40000);

        SpeechModel::forgetFile(room.preferences);
        test::wait(room.speech->reloadModel());
        QTRY_COMPARE_WITH_TIMEOUT(room.speech->readerModel(), QString(), 10000);
    }

    // A sermon that names no passage puts none up, though whisper reads all of it.
    void aSermonSentenceShowsNothing()
    {
        Room room(true, QStringLiteral("The good shepherd leaves the ninety nine sheep on the hills and goes "
                                       "looking for the one that wandered away, [[_]] and when he finds it he "
                                       "carries it home on his shoulders, rejoicing."));
        QVERIFY2(room.listening(), qPrintable(room.problem));
        QTRY_VERIFY_WITH_TIMEOUT(room.wroteFinal(), 40000);
        QTest::qWait(2500); // longer than a proposal waits to be shown
        QVERIFY2(!room.panel->board().pendingRef && !room.panel->board().currentCue,
                 qPrintable(room.panel->board().transcript));
    }
};

KORVEL_TEST_MAIN(TestSpeechRecognizer)
#include "tst_speech_recognizer.moc"
