// Teaching the recogniser a voice: the reading, sentence by sentence, then the learning
// with Debian's training tools.
#include "shown_dialog.h"
#include "audio_files.h"
#include "test_environment.h"

#include "broadcast/mixer_bridge.h"
#include "console/voice_training.h"
#include "media/learned_voices.h"
#include "platform/preferences.h"
#include "scripture/training_sentences.h"
#include "widgets/voice_training_dialog.h"

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace korvel;

namespace {

// Stands in for the microphone where the test reads many sentences: each recording
// hears the next of `said` at once, as a speaker who reads quickly would fill it.
class ReadingMicrophone : public SpeechAudioSource
{
public:
    // Recordings are used up in order, so an entry has to be added before the reading that is to
    // hear it.
    std::vector<std::vector<std::int16_t>> said;
    bool armed = true;

    // Hands over the whole recording before it returns, so the caller can stop reading straight
    // after starting. With nothing left in `said` it still returns true and the sink hears
    // nothing.
    bool startSpeechAudio(Sink sink) override
    {
        if (!armed)
            return false;
        if (m_next < said.size()) {
            const auto &s = said[m_next++];
            // The last block is shorter when the length is no multiple of 320: 4000 samples go out
            // as twelve full blocks and one of 160.
            for (std::size_t at = 0; at < s.size(); at += 320)
                sink(s.data() + at, std::min<std::size_t>(320, s.size() - at));
        }
        return true;
    }
    void stopSpeechAudio() override {}

private:
    std::size_t m_next = 0;
};

// Reads one take into whichever sentence the training shows at the moment. The samples are queued
// before the start because the microphone plays them from inside startSpeechAudio.
void readAloud(VoiceTraining &training, ReadingMicrophone &mic, const std::vector<std::int16_t> &said)
{
    mic.said.push_back(said);
    QVERIFY(training.startReading());
    training.stopReading();
}

// value() turns an index past the end into an empty sentence rather than an assertion.
std::vector<std::int16_t> sentenceSaid(int index)
{
    return test::spokenSamples(voiceTrainingSentences().value(index));
}

} // namespace

// Qt Test runs the slots in the order declared, and a slot with a _data partner once for each row.
// The cases build their own training but share the folder of learned voices, so a case that keeps
// a voice has to remove it again.
class TestVoiceTraining : public QObject
{
    Q_OBJECT

private slots:
    // The whole way in: the voice plays as the armed microphone, through the engine.
    void readsFromTheArmedMicrophone()
    {
        QTemporaryDir dir;
        const std::vector<std::int16_t> said = sentenceSaid(0);
        QVERIFY(!said.empty());
        const QString raw = dir.filePath(QStringLiteral("said.raw"));
        const QString wave = dir.filePath(QStringLiteral("said.wav"));
        {
            // The inner scope closes the file, which flushes it to disk before sox reads it.
            QFile f(raw);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(reinterpret_cast<const char *>(said.data()), qint64(said.size() * 2));
        }
        // Raw samples carry no header, so sox is told their layout: 16 kHz, signed 16-bit, mono.
        // execute() waits for sox to end and returns a negative value if it cannot be started, so
        // a missing sox fails here too.
        QCOMPARE(QProcess::execute(QStringLiteral("sox"), {QStringLiteral("-t"), QStringLiteral("raw"), QStringLiteral("-r"),
                                                           QStringLiteral("16000"), QStringLiteral("-e"), QStringLiteral("signed"),
                                                           QStringLiteral("-b"), QStringLiteral("16"), QStringLiteral("-c"),
                                                           QStringLiteral("1"), raw, wave}),
                 0);
        qputenv("KORVEL_AUDIO_SOURCE", ("file:" + wave).toLocal8Bit());
        Preferences preferences;
        MixerBridge bridge(preferences);
        test::wait(bridge.startEngine());
        VoiceTraining training(bridge);

        // The engine is running but no microphone is armed yet, so the reading is refused and the
        // status line says what to do first.
        QVERIFY(!training.startReading());
        QVERIFY(training.statusLine.startsWith(QStringLiteral("Arm a microphone first")));
        test::wait(bridge.armMic());
        QVERIFY(training.startReading());
        QVERIFY(training.recording);
        // The level rises once the voice has come through the engine, so the wait below starts
        // with sound already arriving.
        QTRY_VERIFY_WITH_TIMEOUT(training.level() > 0.05f, 5000);
        // The length of the sentence in milliseconds: 48000 samples at 16 kHz give 3000.
        // Multiplying before dividing keeps the fraction of a second.
        QTest::qWait(int(said.size() * 1000 / 16000));
        training.stopReading();
        // A kept take also moves the reading on, from sentence 0 to sentence 1.
        QVERIFY2(training.hasTake(0), qPrintable(training.statusLine));
        QCOMPARE(training.index, 1);
        QVERIFY(!training.recording);
        qunsetenv("KORVEL_AUDIO_SOURCE");
    }

    void aTakeWithoutSpeechIsNotKept_data()
    {
        QTest::addColumn<int>("samples");
        QTest::addColumn<int>("loudest");
        // Each row fails for a different reason. The click is loud but lasts 4000 / 16000 = 0.25
        // s; the quiet room lasts 3 s but peaks at 300 of 32767, under one hundredth of full
        // scale.
        QTest::newRow("a click on Record and Done") << 4000 << 8000;
        QTest::newRow("a quiet room") << 48000 << 300;
    }
    void aTakeWithoutSpeechIsNotKept()
    {
        QFETCH(int, samples);
        QFETCH(int, loudest);
        ReadingMicrophone mic;
        VoiceTraining training(mic);
        std::vector<std::int16_t> heard(std::size_t(samples), 0);
        // A sparse pulse train: every seventh sample is set, and as 7 is odd the sign alternates:
        // minus at 0, plus at 7, minus at 14.
        for (std::size_t i = 0; i < heard.size(); i += 7)
            heard[i] = std::int16_t(i % 2 ? loudest : -loudest);
        readAloud(training, mic, heard);
        QCOMPARE(training.takeCount(), 0);
        QCOMPARE(training.index, 0);
        QVERIFY(training.statusLine.startsWith(QStringLiteral("Nothing was heard")));
    }

    // On air, listeners would hear the training: reading waits for the broadcast to pause.
    void noReadingOnAir()
    {
        ReadingMicrophone mic;
        bool onAir = true;
        // The training is given a question to ask, not a fixed answer: the same object refuses
        // while `onAir` is true and reads once it has turned false.
        VoiceTraining training(mic, LearnedVoices(), [&onAir] { return onAir; });
        QVERIFY(!training.startReading());
        QVERIFY(!training.recording);
        QVERIFY(training.statusLine.startsWith(QStringLiteral("You are on air")));
        onAir = false;
        readAloud(training, mic, sentenceSaid(0));
        QCOMPARE(training.takeCount(), 1);
    }

    // Closing the dialog after sentences were read asks first: they are minutes of someone's
    // time. Keeping on reading leaves it open; stopping closes it.
    void closingAfterReadingAsks_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("closed");
        QTest::newRow("keep reading") << "confirm-cancel" << false;
        QTest::newRow("stop training") << "confirm-accept" << true;
    }
    void closingAfterReadingAsks()
    {
        QFETCH(QString, answer);
        QFETCH(bool, closed);
        ReadingMicrophone mic;
        VoiceTrainingDialog dialog(mic);
        dialog.show();
        // Without a take there would be nothing to lose by closing, so one is read first.
        readAloud(dialog.training(), mic, sentenceSaid(0));
        QCOMPARE(dialog.training().takeCount(), 1);
        QTest::keyClick(&dialog, Qt::Key_Escape); // as closing the window does
        QPointer<QDialog> question;
        // The question may come up after the key press has returned, hence the polling. The extra
        // parentheses hold an assignment whose result is what gets tested.
        QTRY_VERIFY((question = test::shownDialog(QStringLiteral("confirm-dialog"))));
        QCOMPARE(question->windowTitle(), QStringLiteral("Stop training?"));
        QTest::mouseClick(question->findChild<QPushButton *>(answer), Qt::LeftButton);
        QTRY_COMPARE(dialog.isVisible(), !closed);
        // Either answer leaves the take in place: closing hides the dialog and does not clear its
        // training.
        QCOMPARE(dialog.training().takeCount(), 1);
    }

    // After each take the next sentence not yet read comes up, wrapping past the end.
    void goesOnToTheNextUnreadSentence()
    {
        ReadingMicrophone mic;
        VoiceTraining training(mic);
        const std::vector<std::int16_t> said = sentenceSaid(0);
        // The same samples serve for all the sentences here, because a take is not compared with
        // its sentence until the learning.
        readAloud(training, mic, said);
        readAloud(training, mic, said);
        QCOMPARE(training.index, 2);
        training.showSentence(0);
        readAloud(training, mic, said); // read again: its take is replaced
        // Sentence 1 has its take already, so the reading goes from 0 straight to 2, and the count
        // stays at two.
        QCOMPARE(training.index, 2);
        QCOMPARE(training.takeCount(), 2);
        const int last = int(training.sentences().size()) - 1;
        training.showSentence(last);
        readAloud(training, mic, said);
        // Past the last sentence the search starts again at 0, finds 0 and 1 read, and stops at 2.
        QCOMPARE(training.index, 2);
        // A number past the end is brought back to the last sentence.
        training.showSentence(last + 5);
        QCOMPARE(training.index, last);
    }

    void learnsAndKeepsTheVoice()
    {
        ReadingMicrophone mic;
        VoiceTraining training(mic);
        // No sentence has been read either, so this also fixes the order of the complaints: the
        // name comes before the count.
        QVERIFY(training.learnProblem().startsWith(QStringLiteral("Give the voice a name")));
        training.setName(QStringLiteral("Pastor Anna"));
        // Takes land on sentences 0, 1, 2 and so on by themselves, so sample i must be the
        // sentence with index i for the learning to match them. The loop stops one short of the
        // minimum.
        for (int i = 0; i < kFewestTakesForAVoice - 1; ++i)
            readAloud(training, mic, sentenceSaid(i));
        // The numbers are written out, so a change of kFewestTakesForAVoice has to be made in this
        // text as well.
        QCOMPARE(training.learnProblem(),
                 QStringLiteral("Read at least 12 sentences aloud to learn a voice (11 so far)."));
        readAloud(training, mic, sentenceSaid(kFewestTakesForAVoice - 1));
        readAloud(training, mic, sentenceSaid(kFewestTakesForAVoice));
        QVERIFY(training.learnProblem().isEmpty());

        // The spy is attached before the learning starts so that it counts each emission; exactly
        // one is expected.
        QSignalSpy learned(&training, &VoiceTraining::voiceLearned);
        test::wait(training.learn());
        QCOMPARE(training.phase, VoiceTraining::Phase::Learned);
        QCOMPARE(training.progress, 100);
        QCOMPARE(learned.size(), 1);
        // A newly made LearnedVoices finds the voice, so it was stored and does not live in the
        // training alone.
        const QList<LearnedVoice> kept = LearnedVoices().all();
        QCOMPARE(kept.size(), 1);
        QCOMPARE(kept[0].name, QStringLiteral("Pastor Anna"));
        // Thirteen sentences were read, so this still holds if the learning drops one of them.
        QVERIFY(kept[0].sentences >= kFewestTakesForAVoice);
        QVERIFY(training.statusLine.startsWith(QStringLiteral("“Pastor Anna” is learned from")));
        QVERIFY(!training.startReading()); // learned: the reading is over

        // A second voice of the same name is refused before anything is read.
        VoiceTraining again(mic);
        // Written in small letters on purpose: names that differ only in case count as the same.
        again.setName(QStringLiteral("pastor anna"));
        QVERIFY(again.learnProblem().contains(QStringLiteral("already kept")));
        // The next case expects an empty list of voices, so this one is taken away again.
        QVERIFY(LearnedVoices().remove(kept[0].id));
    }

    // The speaker read other sentences than those shown: nothing is kept, the reading stays.
    void aFailedLearningKeepsTheReading()
    {
        ReadingMicrophone mic;
        VoiceTraining training(mic);
        training.setName(QStringLiteral("Guest"));
        // Takes 0 to 13 get the sound of sentences 16 to 29. The two ranges do not overlap, so no
        // take holds a sentence that was shown for any of them.
        for (int i = 0; i < kFewestTakesForAVoice + 2; ++i)
            readAloud(training, mic, sentenceSaid(i + 16));
        test::wait(training.learn());
        // Back in the reading phase with all fourteen takes, the speaker can read sentences again
        // instead of starting over.
        QCOMPARE(training.phase, VoiceTraining::Phase::Reading);
        QVERIFY2(training.statusLine.contains(QStringLiteral("matched what was heard")), qPrintable(training.statusLine));
        QCOMPARE(training.takeCount(), kFewestTakesForAVoice + 2);
        QVERIFY(LearnedVoices().all().isEmpty());
        // Looks at the disk as well as the list, so a folder left behind by the failed attempt
        // would be noticed. A default folder that does not exist passes too.
        QVERIFY(QDir(LearnedVoices::defaultFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
    }
};

KORVEL_TEST_MAIN(TestVoiceTraining)
#include "tst_voice_training.moc"
