// Where a long utterance is cut for reading, on sound made to measure: voiced syllables
// over a microphone's hiss, with pauses of known length.
#include "test_environment.h"

#include "media/utterance_audio.h"

#include <cmath>
#include <random>

using namespace korvel;

namespace {

constexpr double kRate = UtteranceAudio::kRate;

// Seconds of talk (positive) and of pause (negative), in turn.
std::vector<std::int16_t> talk(const QList<double> &pattern)
{
    std::mt19937 rng(7);
    std::normal_distribution<double> hiss(0, 30);
    std::vector<std::int16_t> out;
    for (double seconds : pattern) {
        const std::size_t n = std::size_t(std::abs(seconds) * kRate);
        for (std::size_t i = 0; i < n; ++i) {
            const double t = double(i) / kRate;
            // 140 Hz, four syllables a second that never fall silent between them
            const double voice = seconds > 0 ? 6000 * (0.6 + 0.4 * std::sin(2 * M_PI * 4 * t)) * std::sin(2 * M_PI * 140 * t) : 0;
            out.push_back(std::int16_t(std::clamp(voice + hiss(rng), -32768.0, 32767.0)));
        }
    }
    return out;
}

} // namespace

class TestUtteranceAudio : public QObject
{
    Q_OBJECT

private slots:
    void cutsALongUtteranceAtABreath_data()
    {
        QTest::addColumn<QList<double>>("pattern");
        QTest::addColumn<double>("cutFrom"); // seconds; negative: no cut
        QTest::addColumn<double>("cutTo");
        QTest::newRow("a short sentence is read whole") << QList<double>{3, -0.3, 0.5} << -1.0 << -1.0;
        QTest::newRow("a long sentence, at its breath") << QList<double>{5, -0.3, 2} << 5.0 << 5.3;
        QTest::newRow("the first breath after four seconds") << QList<double>{2, -0.3, 3, -0.3, 1} << 5.3 << 5.6;
        QTest::newRow("a gap between words is no breath") << QList<double>{5, -0.15, 2} << -1.0 << -1.0;
        QTest::newRow("no breath in half a minute: when whisper's window is full")
            << QList<double>{31} << 28.9 << 29.1;
    }
    void cutsALongUtteranceAtABreath()
    {
        QFETCH(QList<double>, pattern);
        QFETCH(double, cutFrom);
        QFETCH(double, cutTo);
        const std::vector<std::int16_t> audio = talk(pattern);
        UtteranceAudio heard;
        std::optional<UtteranceAudio::Stretch> cut;
        // As the recogniser feeds it: 20 ms at a time, asking while the utterance goes on.
        for (std::size_t i = 0; i < audio.size() && !cut; i += 320) {
            heard.append(&audio[i], std::min<std::size_t>(320, audio.size() - i));
            cut = heard.cutAtBreath(0);
        }
        if (cutFrom < 0) {
            QVERIFY2(!cut, qPrintable(QString::number(cut ? double(cut->to) / kRate : 0)));
            return;
        }
        QVERIFY(cut);
        QCOMPARE(cut->from, 0u);
        QVERIFY2(double(cut->to) / kRate >= cutFrom && double(cut->to) / kRate <= cutTo,
                 qPrintable(QString::number(double(cut->to) / kRate)));
        QCOMPARE(heard.samples(*cut).size(), std::size_t(cut->to));
    }

    // After a cut, the rest of the utterance is read from the cut on; when the cut was
    // the utterance's end, what is left is its closing silence, not worth reading.
    void theRestStartsAtTheCut()
    {
        const std::vector<std::int16_t> audio = talk({5, -0.3, 2, -0.5});
        UtteranceAudio heard;
        std::uint64_t cutAt = 0;
        for (std::size_t i = 0; i < audio.size(); i += 320) {
            heard.append(&audio[i], std::min<std::size_t>(320, audio.size() - i));
            if (const auto cut = heard.cutAtBreath(0))
                cutAt = cut->to;
        }
        QVERIFY(cutAt > 0);
        const UtteranceAudio::Stretch rest = heard.rest(0, heard.end());
        QCOMPARE(rest.from, cutAt);
        QVERIFY(rest.last);
        QVERIFY(UtteranceAudio::worthReading(rest, 0));
        QVERIFY(!UtteranceAudio::worthReading({rest.to - std::uint64_t(kRate / 2), rest.to, true}, 0));
        // An utterance read whole is worth reading however short.
        QVERIFY(UtteranceAudio::worthReading({0, std::uint64_t(kRate / 4), true}, 0));
    }

    // Only the last 30 s are kept: an older stretch gives what is left of it.
    void keepsHalfAMinute()
    {
        const std::vector<std::int16_t> audio = talk({40});
        UtteranceAudio heard;
        heard.append(audio.data(), audio.size());
        const auto kept = heard.samples({0, heard.end(), true});
        QCOMPARE(kept.size(), UtteranceAudio::kKept);
        QCOMPARE(kept.back(), audio.back());
        QCOMPARE(kept.front(), audio[audio.size() - UtteranceAudio::kKept]);
    }
};

KORVEL_TEST_CORE_MAIN(TestUtteranceAudio)
#include "tst_utterance_audio.moc"
