// Recording the program to a file with the real engine on a test tone: the file plays and
// is as long as the recording ran, and a disk that fills up stops the recording, keeps
// what was written readable and leaves the program running.
#include "broadcast/mixer_bridge.h"
#include "recording_analysis.h"
#include "test_environment.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>

using namespace korvel;

// Drives a MixerBridge through its public calls and judges the outcome from its properties and
// from the decoded Ogg Opus file. Each test builds its own Preferences and bridge, waits for the
// engine to start, and disposes of the bridge at the end. The two tests that expect audio also arm
// the microphone before recording into a temporary folder. The file size limit is the one piece of
// process-wide state changed in a test, and it is put back before the results are checked.
class TestProgramRecorder : public QObject
{
    Q_OBJECT

    static int reportsInOneSecond(MixerBridge &bridge)
    {
        int reports = 0;
        // Counts signals delivered while qWait runs the event loop. The lambda holds a reference
        // to the local counter, so the connection has to be cut before this method returns.
        const auto counter = connect(&bridge, &MixerBridge::levelsChanged, &bridge, [&] { ++reports; });
        QTest::qWait(1000);
        disconnect(counter);
        return reports;
    }

private slots:
    void initTestCase()
    {
        // Runs once before the first test, so the variable is in place before a bridge is built.
        qputenv("KORVEL_AUDIO_SOURCE", "test");
    }

    void recordsWhatTheProgramCarries()
    {
        QTemporaryDir folder;
        Preferences preferences;
        MixerBridge bridge(preferences);
        test::wait(bridge.startEngine());
        test::wait(bridge.armMic());
        const QString path = folder.filePath(QStringLiteral("service.ogg"));
        bridge.startRecording(path);
        QVERIFY(bridge.recording);
        QCOMPARE(bridge.recordingPath, path);
        QTest::qWait(2500);
        // The stop has to complete before the file is decoded and its length compared.
        test::wait(bridge.stopRecording());
        QVERIFY(!bridge.recording);

        const test::Recording recording = test::decodeOggOpus(path);
        QVERIFY2(recording.error.isEmpty(), qPrintable(recording.error));
        const double seconds = double(recording.left.size()) / test::Recording::kRate;
        QVERIFY2(std::abs(seconds - bridge.recordedSeconds) < 0.1,
                 qPrintable(QStringLiteral("%1 vs %2").arg(seconds).arg(bridge.recordedSeconds)));
        // The wait was 2.5 s, so this allows 0.3 s less and 0.5 s more.
        QVERIFY2(seconds > 2.2 && seconds < 3.0, qPrintable(QString::number(seconds)));
        QVERIFY(test::toneLevelDb(recording.left, 440, recording.at(0.2), recording.at(2.0)) > -30);
        QCOMPARE(test::toneGaps(recording.left, 440, recording.at(0.2), 50, 20), QList<int>());
        bridge.dispose();
    }

    void folderThatCannotBeWritten()
    {
        Preferences preferences;
        MixerBridge bridge(preferences);
        test::wait(bridge.startEngine());
        // The failure shows twice: as an exception to the caller and as the message checked below.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, bridge.startRecording(QStringLiteral("/nonexistent/folder/x.ogg")));
        QVERIFY(!bridge.recording);
        QVERIFY(bridge.errorMessage.value_or(QString()).startsWith(QStringLiteral("Could not create the recording")));
        bridge.dispose();
    }

    // The file size limit of the process stands in for a full disk: writes past it fail.
    void fullDiskStopsTheRecordingAndNothingElse()
    {
        QTemporaryDir folder;
        Preferences preferences;
        MixerBridge bridge(preferences);
        test::wait(bridge.startEngine());
        test::wait(bridge.armMic());
        const QString path = folder.filePath(QStringLiteral("full.ogg"));

        // By default this signal ends the process when a write crosses the limit; ignored, the
        // write fails with an error instead.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit before{};
        getrlimit(RLIMIT_FSIZE, &before);
        rlimit small = before;
        // Only the soft limit drops, to 49152 bytes. The hard limit stays, so the old value can be
        // restored without privileges.
        small.rlim_cur = 48 * 1024;
        setrlimit(RLIMIT_FSIZE, &small);
        bridge.startRecording(path);
        QTRY_VERIFY_WITH_TIMEOUT(!bridge.recording, 10000);
        setrlimit(RLIMIT_FSIZE, &before);

        const QString error = bridge.errorMessage.value_or(QString());
        QVERIFY2(error.startsWith(QStringLiteral("Recording stopped — ")), qPrintable(error));
        QVERIFY2(error.endsWith(QStringLiteral("The file keeps what was recorded until then: ") + path), qPrintable(error));
        QVERIFY(QFileInfo(path).size() <= 48 * 1024);
        // What reached the disk plays.
        const test::Recording recording = test::decodeOggOpus(path);
        QVERIFY(recording.left.size() > size_t(recording.at(0.5)));
        // The program never noticed.
        QVERIFY(reportsInOneSecond(bridge) >= 10);
        bridge.dispose();
    }
};

KORVEL_TEST_MAIN(TestProgramRecorder)
#include "tst_program_recorder.moc"
