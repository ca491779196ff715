// The engine's capture and device side on real GStreamer: first with no sound server at
// all (as on a machine without audio), then with a private PulseAudio server.
#include "audio_files.h"
#include "engine/program_mix.h"
#include "engine/studio_mixer.h"
#include "mixer_recorder.h"
#include "pulse_server.h"
#include "test_environment.h"

#include <gst/gst.h>

#include <QTemporaryDir>
#include <cmath>
#include <QtTest>

using namespace korvel;
using test::PulseServer;
using Recorder = test::MixerRecorder;

namespace {

// A reported peak (dBFS, minus infinity in silence) as an amplitude.
double amplitude(double db)
{
    return std::pow(10.0, db / 20);
}

QStringList ids(const std::vector<reports::Device> &list)
{
    QStringList out;
    for (const reports::Device &entry : list)
        out << entry.deviceId + QLatin1Char('=') + entry.label;
    return out;
}

// A pipeline that stops when the case ends, passed or not: a tone left playing into the
// null sink would be heard by the next case.
struct Playing {
    GstElement *pipeline;
    explicit Playing(const char *description)
        : pipeline(gst_parse_launch(description, nullptr))
    {
        if (pipeline)
            gst_element_set_state(pipeline, GST_STATE_PLAYING);
    }
    ~Playing()
    {
        if (pipeline) {
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(pipeline);
        }
    }
    Playing(const Playing &) = delete;
    Playing &operator=(const Playing &) = delete;
};

} // namespace

class TestCaptureDevices : public QObject
{
    Q_OBJECT

    std::unique_ptr<PulseServer> m_pulse;

private slots:
    void initTestCase()
    {
        qunsetenv("KORVEL_AUDIO_SOURCE");
    }

    void withoutSoundServer()
    {
        Recorder recorder;
        StudioMixer engine(recorder.report());
        QCOMPARE(test::wait(engine.refreshMicPermission()), QStringLiteral("notDetermined"));
        QCOMPARE(engine._audioConstraints(QStringLiteral("default")), studioCleanAudioConstraints());
        QCOMPARE(engine._audioConstraints(QString()), studioCleanAudioConstraints());
        QCOMPARE(engine._audioConstraints(QStringLiteral("usb-1"))["deviceId"], Json("usb-1"));

        test::wait(engine.start());
        QVERIFY(std::holds_alternative<reports::Ready>(recorder.messages.at(0)));
        const reports::Devices devices = recorder.of<reports::Devices>().last();
        QCOMPARE(ids(devices.inputs).mid(0, 2), (QStringList{"default=System default microphone", "none=None"}));
        QVERIFY(!devices.selected);
        QCOMPARE(ids(recorder.of<reports::Outputs>().last().outputs).first(), QStringLiteral("default=System default"));

        // No server, no capture: the operator is told, and the permission reads denied.
        QVERIFY(!test::wait(engine.requestMicAccess()));
        QCOMPARE(engine.micPermission(), QStringLiteral("denied"));
        QVERIFY(!engine.hasMicStream());

        recorder.messages.clear();
        test::wait(engine.setOutputDevice(QStringLiteral("speakers-2")));
        QCOMPARE(recorder.messages.size(), 1);
        QCOMPARE(ids(recorder.of<reports::Outputs>().at(0).outputs), QStringList{"default=System default"});
        QCOMPARE(recorder.of<reports::Outputs>().at(0).selected, QStringLiteral("speakers-2"));

        recorder.messages.clear();
        test::wait(engine.setInputDevice(QStringLiteral("none")));
        QVERIFY(recorder.messages.isEmpty());
        QCOMPARE(engine.inputDeviceId(), QStringLiteral("none"));
    }

    // The console may close while a capture is still settling: nothing may touch the
    // engine afterwards, and the arming reports why it stopped.
    void engineGoneWhileArming()
    {
        qputenv("KORVEL_AUDIO_SOURCE", "test");
        auto engine = std::make_unique<StudioMixer>([](const EngineReport &) {});
        test::wait(engine->start());
        QString outcome;
        bool done = false;
        const auto arm = [](StudioMixer *target, QString &result, bool &finished) -> QCoro::Task<> {
            try {
                co_await target->armMic();
                result = QStringLiteral("armed");
            } catch (const std::exception &e) {
                result = QString::fromUtf8(e.what());
            }
            finished = true;
        };
        QCoro::Task<> arming = arm(engine.get(), outcome, done);
        QVERIFY2(!done, "the capture settled at once; nothing to interrupt");
        engine.reset();
        QTRY_VERIFY(done);
        QCOMPARE(outcome, QStringLiteral("The audio engine stopped."));
        qunsetenv("KORVEL_AUDIO_SOURCE");
    }

    void startPulse()
    {
        m_pulse = std::make_unique<PulseServer>();
        QVERIFY2(m_pulse->isRunning(), "pulseaudio did not start");
    }

    void listsAndCapturesThroughPulse()
    {
        Recorder recorder;
        StudioMixer engine(recorder.report());
        test::wait(engine.start());
        const QStringList inputs = ids(recorder.of<reports::Devices>().last().inputs);
        QVERIFY2(inputs.contains(PulseServer::micName() + QLatin1Char('=') + PulseServer::micLabel()),
                 qPrintable(inputs.join(", ")));
        const QStringList outputs = ids(recorder.of<reports::Outputs>().last().outputs);
        QVERIFY2(std::any_of(outputs.begin(), outputs.end(),
                             [](const QString &o) { return o.startsWith(PulseServer::sinkName() + QLatin1Char('=')); }),
                 qPrintable(outputs.join(", ")));
        // The desktop asks no permission: with a microphone present, access is granted.
        QCOMPARE(test::wait(engine.refreshMicPermission()), QStringLiteral("authorized"));
        QCOMPARE(test::wait(engine.refreshMicPermission()), QStringLiteral("authorized")); // and when asked again
        QCOMPARE(engine.micPermission(), QStringLiteral("authorized"));

        // A tone played into the null sink reaches the remapped "microphone".
        const Playing tone("audiotestsrc is-live=true volume=0.8 ! audioconvert ! pulsesink device=korvel_null");
        QVERIFY(tone.pipeline);

        recorder.messages.clear();
        test::wait(engine.setInputDevice(PulseServer::micName()));
        QVERIFY(engine.hasMicStream());
        QCOMPARE(engine.micPermission(), QStringLiteral("authorized"));
        QCOMPARE(recorder.of<reports::Devices>().last().selected, std::optional(PulseServer::micName()));
        const auto loudest = [&recorder] {
            double peak = 0;
            for (const reports::Levels &levels : recorder.of<reports::Levels>())
                peak = std::max(peak, amplitude(levels.mic));
            return peak;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(loudest() > 0.3,
                                  qPrintable(QStringLiteral("%1 level reports, loudest %2")
                                                 .arg(recorder.of<reports::Levels>().size()).arg(loudest())),
                                  15000);

        // Arming with no id captures the system default and keeps the chosen id as selected.
        recorder.messages.clear();
        test::wait(engine.armMic());
        QCOMPARE(recorder.of<reports::Devices>().last().selected, std::optional(PulseServer::micName()));

        // A device the platform does not offer fails and changes nothing.
        bool failed = false;
        try {
            test::wait(engine.armMic(QStringLiteral("no-such-mic")));
        } catch (const std::exception &) {
            failed = true;
        }
        QVERIFY(failed);
        QCOMPARE(engine.inputDeviceId(), PulseServer::micName());
        QVERIFY(engine.hasMicStream());

        test::wait(engine.setInputDevice(QStringLiteral("none")));
        QVERIFY(!engine.hasMicStream());
        test::wait(engine.dispose());
    }

    // Cue plays a strip on the chosen output, and only while it is cued. The remapped
    // "microphone" hears the null sink, so it tells what the monitor plays.
    void cuePlaysOnTheChosenOutput()
    {
        QTemporaryDir folder;
        const QString tone = test::makeToneWav(folder.path(), QStringLiteral("tone.wav"), 100, 1000, 0.5);
        QVERIFY(!tone.isEmpty());
        Recorder recorder;
        StudioMixer engine(recorder.report());
        test::wait(engine.start());
        test::wait(engine.setInputDevice(PulseServer::micName()));
        test::wait(engine.setOutputDevice(PulseServer::sinkName()));
        test::wait(engine.queueTrack(std::nullopt, QStringLiteral("t"), QStringLiteral("Tone"), tone));
        test::wait(engine.play(QStringLiteral("t")));
        const auto micHears = [&recorder](int lastReports) {
            const QList<reports::Levels> levels = recorder.of<reports::Levels>();
            double peak = 0;
            for (qsizetype i = std::max<qsizetype>(0, levels.size() - lastReports); i < levels.size(); ++i)
                peak = std::max(peak, amplitude(levels[i].mic));
            return peak;
        };

        // Playing is on air only: the output stays silent.
        QTest::qWait(600);
        QVERIFY2(micHears(8) < 0.01, qPrintable(QString::number(micHears(8))));
        QVERIFY(!engine.mix().monitorPlaying());

        engine.setCues(true);
        QVERIFY(engine.mix().monitorPlaying());
        QTRY_VERIFY2_WITH_TIMEOUT(micHears(2) > 0.3, qPrintable(QString::number(micHears(2))), 10000);

        engine.setCues(false);
        QVERIFY(!engine.mix().monitorPlaying());
        QTRY_VERIFY2_WITH_TIMEOUT(micHears(4) < 0.01, qPrintable(QString::number(micHears(4))), 10000);
        test::wait(engine.dispose());
    }

    void cleanupTestCase()
    {
        m_pulse.reset();
    }
};

KORVEL_TEST_CORE_MAIN(TestCaptureDevices)
#include "tst_capture_devices.moc"
