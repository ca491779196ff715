// What a church service brings through the microphone, heard at the local service's
// ingest: music played on real instrument samples and a sermon over a hall's noise, with a
// new operator's voice filters against the filters off. Runs in a network namespace of its
// own, over loopback.
#include "audio_files.h"
#include "church_sounds.h"
#include "dev_service.h"
#include "on_air.h"
#include "plain_sound.h"
#include "signed_in.h"
#include "test_environment.h"

#include "broadcast/mixer_bridge.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

using namespace korvel;
using test::DevService;
using test::Recording;

namespace {

using Material = std::vector<float> (*)();

// Where a recording's sound begins: its first 10 ms over `db` dBFS, after `from`.
qsizetype onset(const std::vector<float> &channel, qsizetype from, double db)
{
    const qsizetype block = 480;
    for (qsizetype at = from; at + block <= qsizetype(channel.size()); at += block / 4) {
        double sum = 0;
        for (qsizetype i = at; i < at + block; ++i)
            sum += double(channel[size_t(i)]) * channel[size_t(i)];
        if (10 * std::log10(sum / block + 1e-30) > db)
            return at;
    }
    return -1;
}

double windowDb(const std::vector<float> &channel, qsizetype from, qsizetype to)
{
    double sum = 0;
    from = std::max<qsizetype>(0, from);
    to = std::min(to, qsizetype(channel.size()));
    for (qsizetype i = from; i < to; ++i)
        sum += double(channel[size_t(i)]) * channel[size_t(i)];
    return 10 * std::log10(sum / double(std::max<qsizetype>(1, to - from)) + 1e-30);
}

} // namespace

Q_DECLARE_METATYPE(Material)

class TestChurchSound : public QObject
{
    Q_OBJECT

    std::unique_ptr<DevService> m_service;
    QString m_whipUrl;
    QTemporaryDir m_files;

    Recording broadcast(MixerBridge &bridge, double seconds)
    {
        return test::broadcastToIngest(*m_service, bridge, m_whipUrl, seconds);
    }

private slots:
    void initTestCase()
    {
        m_service = DevService::forPublishing(false);
        QVERIFY(m_service->isRunning());
        m_whipUrl = m_service->whipUrl(test::demoStreamUuid(*m_service));
    }

    void init() { m_service->reset(); }

    // What a service brings, played as the microphone with a new operator's settings and
    // heard at the ingest. Music passes as it would with every voice stage off, once the
    // mic has heard it is music; speech over a hall's steady noise is still cleaned.
    void churchSoundOnAir_data()
    {
        QTest::addColumn<Material>("material");
        QTest::addColumn<bool>("music");
        QTest::newRow("organ chord") << Material(&test::organChord) << true;
        QTest::newRow("choir") << Material(&test::choirChords) << true;
        QTest::newRow("piano phrase") << Material(&test::pianoPhrase) << true;
        QTest::newRow("congregational hymn") << Material(&test::congregationalHymn) << true;
        QTest::newRow("soloist singing") << Material(&test::soloistSinging) << true;
        QTest::newRow("speech over a fan")
            << Material([] { return test::sermonSpeech(); }) << false;
        QTest::newRow("speech over pink noise") << Material([] { return test::sermonSpeech(QStringLiteral("en-gb-x-rp")); })
                                                << false;
    }
    void churchSoundOnAir()
    {
        QFETCH(Material, material);
        QFETCH(bool, music);
        std::vector<float> sound = material();
        QVERIFY2(!sound.empty(), "the material could not be made");
        // Nine seconds of it, the last 50 ms faded out.
        const size_t kept = std::min(sound.size(), size_t(2 * 9 * 48000));
        sound.resize(kept);
        for (size_t i = 0; i < 2400 && i < kept / 2; ++i)
            for (size_t c = 0; c < 2; ++c)
                sound[kept - 2 * (i + 1) + c] *= float(i) / 2400;
        test::scaleTo(sound, music ? -18 : -20);
        // Three seconds of the hall first, the suppressor learning it; the hall goes on under.
        const qsizetype rate = 48000;
        const qsizetype lead = 3 * rate;
        const qsizetype length = qsizetype(sound.size() / 2);
        const auto frames = size_t(lead + length + rate);
        const bool pink = QTest::currentDataTag() == QLatin1String("speech over pink noise");
        const double hallDb = music ? -65 : -42;
        std::vector<float> played = pink ? test::pinkNoise(frames, hallDb) : test::fanNoise(frames, hallDb);
        for (size_t i = 0; i < sound.size(); ++i)
            played[size_t(2 * lead) + i] += sound[i];
        std::vector<float> playedLeft(frames);
        for (size_t i = 0; i < frames; ++i)
            playedLeft[i] = played[2 * i];
        const QString file = m_files.filePath(QString::fromLatin1(QTest::currentDataTag()) + QStringLiteral(".wav"));
        QVERIFY(test::writeWav(file, played));
        qputenv("KORVEL_AUDIO_SOURCE", ("file:" + file).toLocal8Bit());

        // When the mic strip lit MUSIC, from the moment the file began to play.
        double musicFrom = -1;
        const auto heard = [&](bool chain) {
            Preferences preferences;
            test::plainSound(preferences);
            preferences.setText(MixerBridge::limiterKey, QStringLiteral("on")); // as a new operator has it
            preferences.setText(MixerBridge::holdKey, QStringLiteral("auto"));
            // Music's reference has every voice stage off; speech's keeps all but the
            // suppressor, whose work is measured.
            if (chain || !music) {
                for (const QString &key : {MixerBridge::lowCutKey, MixerBridge::levelKey})
                    preferences.setText(key, QStringLiteral("on"));
                preferences.setText(MixerBridge::humKey, QStringLiteral("both"));
            }
            if (chain)
                preferences.setText(MixerBridge::noiseKey, QStringLiteral("on"));
            MixerBridge bridge(preferences);
            test::wait(bridge.startEngine());
            QElapsedTimer clock;
            clock.start();
            test::wait(bridge.armMic());
            const QMetaObject::Connection watch = connect(&bridge, &MixerBridge::levelsChanged, this, [&] {
                if (chain && bridge.micMusic && musicFrom < 0)
                    musicFrom = double(clock.elapsed()) / 1000;
            });
            Recording recording = broadcast(bridge, double(frames) / double(rate) - 1.0);
            disconnect(watch);
            bridge.dispose();
            return recording;
        };
        const Recording dry = heard(false);
        const Recording chain = heard(true);
        Preferences preferences;
        test::plainSound(preferences);
        QVERIFY2(dry.error.isEmpty(), qPrintable(dry.error));
        QVERIFY2(chain.error.isEmpty(), qPrintable(chain.error));

        // Each recording begins where its publication did: line both up with the file on the
        // sound's first moment over the hall.
        const double threshold = music ? -45 : -32;
        const qsizetype begins = onset(playedLeft, lead - rate / 10, threshold);
        const qsizetype dryBegins = onset(dry.left, 0, threshold);
        const qsizetype chainBegins = onset(chain.left, 0, threshold);
        QVERIFY2(begins >= lead - rate / 10 && dryBegins > rate / 2 && chainBegins > rate / 2,
                 qPrintable(QStringLiteral("the sound did not reach the ingest after the hall: it begins %1 s into "
                                           "the file, %2 s and %3 s into the recordings")
                                .arg(double(begins) / double(rate))
                                .arg(double(dryBegins) / double(rate))
                                .arg(double(chainBegins) / double(rate))));
        const auto dryAt = [&](qsizetype inFile) { return dryBegins + inFile - begins; };
        const auto chainAt = [&](qsizetype inFile) { return chainBegins + inFile - begins; };
        const qsizetype window = rate / 2;
        if (music) {
            QString windows;
            double worst = 0;
            for (qsizetype from = begins; from + window <= lead + length; from += window) {
                const double reference = windowDb(dry.left, dryAt(from), dryAt(from + window));
                if (reference < -50)
                    continue; // the notes have died away
                const double moved = windowDb(chain.left, chainAt(from), chainAt(from + window)) - reference;
                windows += QStringLiteral(" %1").arg(moved, 0, 'f', 1);
                // Until the mic is told (within 1.5 s) and the filters have stepped aside,
                // the leveler takes the music for a loud voice.
                if (from - begins >= 2 * rate)
                    worst = std::max(worst, std::abs(moved));
            }
            const double told = musicFrom - double(begins) / double(rate);
            qInfo("MUSIC lit %.2f s after the music began; each 500 ms against every voice stage off (dB):%s", told,
                  qPrintable(windows));
            QVERIFY2(musicFrom >= 0 && told < 1.5, qPrintable(QStringLiteral("MUSIC lit after %1 s").arg(told)));
            QVERIFY2(worst <= 1.5, qPrintable(QStringLiteral("a window moved %1 dB").arg(worst)));
        } else {
            // The hall alone, the second before the sermon; then the voice where it speaks.
            const double noiseDrop = windowDb(dry.left, dryAt(begins - rate), dryAt(begins - rate / 5))
                                     - windowDb(chain.left, chainAt(begins - rate), chainAt(begins - rate / 5));
            // Whole 20 ms windows where the sermon speaks, so that lining up to a few
            // samples does not count.
            double in = 0, out = 0;
            const qsizetype last = std::min({lead + length, begins + qsizetype(dry.left.size()) - dryBegins,
                                             begins + qsizetype(chain.left.size()) - chainBegins});
            const qsizetype step = rate / 50;
            for (qsizetype from = std::max(begins, lead); from + step <= last; from += step) {
                if (windowDb(playedLeft, from, from + step) < -35)
                    continue;
                in += std::pow(10.0, windowDb(dry.left, dryAt(from), dryAt(from + step)) / 10);
                out += std::pow(10.0, windowDb(chain.left, chainAt(from), chainAt(from + step)) / 10);
            }
            const double voiceMoved = 10 * std::log10(out / in);
            qInfo("noise %.1f dB lower, the voice moved %.2f dB, MUSIC lit: %s", noiseDrop, voiceMoved,
                  musicFrom < 0 ? "never" : qPrintable(QString::number(musicFrom)));
            QCOMPARE(musicFrom, -1.0);
            QVERIFY2(noiseDrop >= 10, qPrintable(QStringLiteral("noise %1 dB lower").arg(noiseDrop)));
            QVERIFY2(std::abs(voiceMoved) <= 1, qPrintable(QStringLiteral("the voice moved %1 dB").arg(voiceMoved)));
        }
    }

};

KORVEL_TEST_MAIN(TestChurchSound)
#include "tst_church_sound.moc"
