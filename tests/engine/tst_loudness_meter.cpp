// The program's loudness meter read beside libebur128 on the same audio: every 100 ms for
// the momentary and short-term figures, at the end for the gated integrated one.
#include "engine/loudness_meter.h"
#include "church_sounds.h"

#include <QtTest>

#include <ebur128.h>

#include <cmath>
#include <numbers>
#include <vector>

using namespace korvel;

namespace {

// Interleaved audio for one test, built by appending: each call adds after what is already there,
// so a take is a run of passages. Lengths are given in seconds and turned into frames, one frame
// holding a sample for each channel.
struct Take {
    int rate = 48000;
    int channels = 2;
    std::vector<float> samples;
    void tone(double seconds, double hz, double peakDb)
    {
        const double amplitude = std::pow(10.0, peakDb / 20);
        // The sine's phase counts from the start of the take, not of the tone, so two tones of the
        // same pitch in a row would join without a jump.
        const auto first = samples.size() / std::size_t(channels);
        for (std::size_t i = 0; i < std::size_t(seconds * rate); ++i)
            for (int c = 0; c < channels; ++c)
                samples.push_back(float(amplitude * std::sin(2 * std::numbers::pi * hz * double(first + i) / rate)));
    }
    // The new elements of a resized vector are zero: 1.5 s of stereo at 48 kHz adds 72000 frames,
    // 144000 samples.
    void silence(double seconds) { samples.resize(samples.size() + std::size_t(seconds * rate) * std::size_t(channels)); }
    void pink(double seconds, double rmsDb)
    {
        // The generator gets a frame count and a level but no channel count, and its result goes
        // in as it comes. The takes that use it here are stereo at 48 kHz.
        const std::vector<float> noise = test::pinkNoise(std::size_t(seconds * rate), rmsDb);
        samples.insert(samples.end(), noise.begin(), noise.end());
    }
    std::size_t frames() const { return samples.size() / std::size_t(channels); }
};

// Takes the library's reading function as a pointer, so one helper serves the momentary,
// short-term and global figures. A reading that fails counts as silence.
double reference(int (*read)(ebur128_state *, double *), ebur128_state *state)
{
    double value = 0;
    return read(state, &value) == EBUR128_SUCCESS ? value : LoudnessMeter::kSilent;
}

// QVERIFY2 returns from this function only, so after a mismatch the calling test goes on to its
// next reading and still frees its libebur128 state.
void compare(double ours, double theirs, double within, const char *what, std::size_t frame)
{
    // Silence needs a branch of its own: minus infinity less minus infinity is not a number, and
    // no tolerance would accept that.
    if (std::isinf(theirs) || theirs < -200) {
        QVERIFY2(std::isinf(ours) || ours < -200,
                 qPrintable(QStringLiteral("%1 at frame %2: %3, libebur128 silent").arg(what).arg(frame).arg(ours)));
        return;
    }
    QVERIFY2(std::abs(ours - theirs) <= within,
             qPrintable(QStringLiteral("%1 at frame %2: %3 LUFS, libebur128 %4").arg(what).arg(frame).arg(ours).arg(theirs)));
}

} // namespace

class TestLoudnessMeter : public QObject
{
    Q_OBJECT
private slots:
    void readsAsLibebur128_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("channels");
        QTest::addColumn<QString>("material");

        QTest::newRow("1 kHz tone") << 48000 << 2 << "tone";
        QTest::newRow("pink noise") << 48000 << 2 << "pink";
        // Loud, silent and very quiet passages: the gates decide what the average counts.
        QTest::newRow("speech and pauses") << 48000 << 2 << "passages";
        QTest::newRow("low and high tones, mono, 44.1 kHz") << 44100 << 1 << "tones";
    }
    void readsAsLibebur128()
    {
        QFETCH(int, rate);
        QFETCH(int, channels);
        QFETCH(QString, material);
        Take take{rate, channels, {}};
        if (material == u"tone") {
            take.tone(6, 1000, -20);
        } else if (material == u"pink") {
            take.pink(8, -23);
        } else if (material == u"passages") {
            take.pink(2, -18);
            // Longer than the 400 ms momentary window but shorter than the 3 s short-term one, so
            // one empties while the other still holds noise.
            take.silence(1.5);
            // Well over the absolute gate at -70 LUFS, so only the relative gate can leave this
            // passage out.
            take.pink(2, -45);
            take.tone(1, 300, -10);
            take.silence(0.7);
            take.pink(3, -30);
        } else {
            take.tone(2, 40, -12);
            take.tone(2, 6000, -24);
            take.tone(2, 15000, -18);
        }

        LoudnessMeter meter(rate, channels);
        // The flags decide which figures the library will give. Without one of them its reading
        // would fail, and reference() would pass that on as silence.
        ebur128_state *state = ebur128_init(unsigned(channels), unsigned(rate), EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I);
        // Blocks of an odd size, so that 100 ms falls within a block.
        const std::size_t part = std::size_t(rate / 10), block = 333;
        std::size_t fed = 0;
        while (fed < take.frames()) {
            // Stops at whichever comes first: the end, 333 frames on, or the next 100 ms mark. At
            // 48 kHz fourteen full blocks reach 4662, and the fifteenth is cut to 138 frames to
            // end at 4800.
            const std::size_t next = std::min({take.frames(), fed + block, (fed / part + 1) * part});
            meter.add(take.samples.data() + fed * std::size_t(channels), next - fed);
            ebur128_add_frames_float(state, take.samples.data() + fed * std::size_t(channels), next - fed);
            fed = next;
            if (fed % part == 0) {
                compare(meter.momentary(), reference(ebur128_loudness_momentary, state), 0.01, "momentary", fed);
                compare(meter.shortTerm(), reference(ebur128_loudness_shortterm, state), 0.01, "short-term", fed);
            }
        }
        compare(meter.integrated(), reference(ebur128_loudness_global, state), 0.05, "integrated", fed);
        ebur128_destroy(&state);
    }

    // Going live restarts the average: what came before no longer counts, while NOW goes on.
    void restartCountsFromThere()
    {
        Take take;
        take.pink(4, -12);
        const std::size_t restartAt = take.frames();
        take.pink(5, -30);

        LoudnessMeter meter(take.rate, take.channels);
        meter.add(take.samples.data(), restartAt);
        const double before = meter.shortTerm();
        meter.restartIntegrated();
        QCOMPARE(meter.integrated(), LoudnessMeter::kSilent);
        QCOMPARE(meter.shortTerm(), before);
        // Frames times two gives the sample offset, as the default take is stereo.
        meter.add(take.samples.data() + restartAt * 2, take.frames() - restartAt);

        // A fresh state that hears only the second passage. If the meter still counted the -12 dB
        // one, its average would come out far above this.
        ebur128_state *state = ebur128_init(2, 48000, EBUR128_MODE_I);
        ebur128_add_frames_float(state, take.samples.data() + restartAt * 2, take.frames() - restartAt);
        compare(meter.integrated(), reference(ebur128_loudness_global, state), 0.05, "integrated after restart", take.frames());
        ebur128_destroy(&state);
    }

    void silenceReadsSilent()
    {
        Take take;
        // Long enough to fill the 3 s short-term window with zeros.
        take.silence(4);
        LoudnessMeter meter(take.rate, take.channels);
        meter.add(take.samples.data(), take.frames());
        QCOMPARE(meter.momentary(), LoudnessMeter::kSilent);
        QCOMPARE(meter.shortTerm(), LoudnessMeter::kSilent);
        QCOMPARE(meter.integrated(), LoudnessMeter::kSilent);
    }
};

QTEST_GUILESS_MAIN(TestLoudnessMeter)
#include "tst_loudness_meter.moc"
