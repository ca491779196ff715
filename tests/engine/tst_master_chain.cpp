// The program's last stages on synthetic audio: the limiter's ceiling on the true peak, the
// automatic level's pace and aim, and that both off leave the program untouched. True peaks
// and loudness are measured with libebur128, not with the chain's own arithmetic.
#include "engine/master_chain.h"
#include "test_environment.h"

#include <QtTest>

#include <ebur128.h>

#include <cmath>
#include <numbers>
#include <vector>

using namespace korvel;

namespace {

constexpr int kRate = 48000;

double db(double linear) { return 20 * std::log10(linear); }

// Stereo sine at `peakDb` dBFS (its true peak), starting at `phase`.
std::vector<float> sine(double seconds, double hz, double peakDb, double phase = 0)
{
    std::vector<float> samples(size_t(seconds * kRate) * 2);
    const double amplitude = std::pow(10.0, peakDb / 20);
    for (size_t i = 0; i < samples.size() / 2; ++i)
        samples[2 * i] = samples[2 * i + 1]
            = float(amplitude * std::sin(2 * std::numbers::pi * hz * double(i) / kRate + phase));
    return samples;
}

// Runs the chain in 10 ms blocks, as the program does.
void finish(MasterChain &chain, std::vector<float> &samples, size_t from = 0, size_t to = SIZE_MAX)
{
    const size_t block = kRate / 100;
    to = std::min(to, samples.size() / 2);
    for (size_t frame = from; frame < to; frame += block)
        chain.process(samples.data() + 2 * frame, std::min(block, to - frame));
}

struct Measured {
    double truePeakDb;
    double integrated;
};

Measured measure(const std::vector<float> &samples, size_t fromFrame = 0)
{
    ebur128_state *state = ebur128_init(2, kRate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    ebur128_add_frames_float(state, samples.data() + 2 * fromFrame, samples.size() / 2 - fromFrame);
    double left = 0, right = 0, integrated = 0;
    ebur128_true_peak(state, 0, &left);
    ebur128_true_peak(state, 1, &right);
    ebur128_loudness_global(state, &integrated);
    ebur128_destroy(&state);
    return {db(std::max(left, right)), integrated};
}

// What is left of the left channel once the tone at `hz` is taken out (a least-squares fit of
// its sine and cosine), against all of it: distortion and noise together, in dB.
double thdPlusNoiseDb(const std::vector<float> &samples, double hz, size_t fromFrame)
{
    double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
    const size_t frames = samples.size() / 2;
    for (size_t i = fromFrame; i < frames; ++i) {
        const double w = 2 * std::numbers::pi * hz * double(i) / kRate;
        const double y = samples[2 * i];
        ss += std::sin(w) * std::sin(w);
        cc += std::cos(w) * std::cos(w);
        sc += std::sin(w) * std::cos(w);
        ys += y * std::sin(w);
        yc += y * std::cos(w);
    }
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
    double residual = 0, total = 0;
    for (size_t i = fromFrame; i < frames; ++i) {
        const double w = 2 * std::numbers::pi * hz * double(i) / kRate;
        const double y = samples[2 * i];
        residual += std::pow(y - a * std::sin(w) - b * std::cos(w), 2);
        total += y * y;
    }
    return 10 * std::log10(residual / total);
}

} // namespace

class TestMasterChain : public QObject
{
    Q_OBJECT

private slots:
    // However hot the program, what leaves it peaks at the ceiling or under it, between the
    // samples too (a quarter of the rate at 45° has samples 3 dB under its true peak).
    void limiterHoldsTheTruePeak_data()
    {
        QTest::addColumn<double>("hz");
        QTest::addColumn<double>("phase");
        QTest::addColumn<double>("peakDb");
        QTest::newRow("1 kHz at +6 dBFS") << 1000.0 << 0.0 << 6.0;
        QTest::newRow("100 Hz at +12 dBFS") << 100.0 << 0.0 << 12.0;
        QTest::newRow("12 kHz between samples, +6") << 12000.0 << std::numbers::pi / 4 << 6.0;
        QTest::newRow("11 kHz, +3") << 11025.0 << 0.3 << 3.0;
        QTest::newRow("just over the ceiling") << 440.0 << 0.0 << -0.5;
    }
    void limiterHoldsTheTruePeak()
    {
        QFETCH(double, hz);
        QFETCH(double, phase);
        QFETCH(double, peakDb);
        MasterChain chain(kRate, 2);
        chain.set({true, false, -16});
        std::vector<float> samples = sine(2, hz, peakDb, phase);
        finish(chain, samples);
        const Measured out = measure(samples);
        QVERIFY2(out.truePeakDb <= PeakLimiter::kCeilingDb - PeakLimiter::kEncoderMarginDb + 0.05,
                 qPrintable(QString::number(out.truePeakDb)));
        // Limited, not crushed: the tone's own peak is the ceiling's, near enough.
        QVERIFY2(out.truePeakDb > PeakLimiter::kCeilingDb - 1.5, qPrintable(QString::number(out.truePeakDb)));
        QVERIFY(chain.loudness().atCeiling);
    }

    // A sudden burst, after quiet: the look-ahead has the gain down before it arrives.
    void limiterCatchesASuddenPeak()
    {
        MasterChain chain(kRate, 2);
        chain.set({true, false, -16});
        std::vector<float> samples = sine(1, 1000, -20);
        const std::vector<float> burst = sine(0.05, 1000, 9);
        std::copy(burst.begin(), burst.end(), samples.begin() + 2 * kRate / 2);
        finish(chain, samples);
        QVERIFY2(measure(samples).truePeakDb <= PeakLimiter::kCeilingDb - PeakLimiter::kEncoderMarginDb + 0.05,
                 qPrintable(QString::number(measure(samples).truePeakDb)));
    }

    // A hot tone comes out at the ceiling undistorted: the gain does not rise between a low
    // note's peaks (an organ's pedal, a bass guitar), so it does not ripple with the waveform.
    // Measured once the gain has settled.
    void limiterKeepsALimitedToneClean_data()
    {
        QTest::addColumn<double>("hz");
        QTest::addColumn<double>("peakDb");
        QTest::addColumn<double>("worstDb");
        for (double peakDb : {6.0, 12.0}) {
            for (double hz : {40.0, 50.0, 100.0})
                QTest::addRow("%g Hz at +%g dBFS", hz, peakDb) << hz << peakDb << -40.0;
            QTest::addRow("1 kHz at +%g dBFS", peakDb) << 1000.0 << peakDb << -100.0;
        }
    }
    void limiterKeepsALimitedToneClean()
    {
        QFETCH(double, hz);
        QFETCH(double, peakDb);
        QFETCH(double, worstDb);
        MasterChain chain(kRate, 2);
        chain.set({true, false, -16});
        std::vector<float> samples = sine(2, hz, peakDb);
        finish(chain, samples);
        const double thdN = thdPlusNoiseDb(samples, hz, kRate / 2);
        QVERIFY2(thdN <= worstDb, qPrintable(QStringLiteral("THD+N %1 dB").arg(thdN)));
        const double truePeakDb = measure(samples).truePeakDb;
        QVERIFY2(truePeakDb <= PeakLimiter::kCeilingDb - PeakLimiter::kEncoderMarginDb + 0.05,
                 qPrintable(QString::number(truePeakDb)));
    }

    // The hold ends: after a burst, a quiet program comes back to its own level.
    void limiterLetsGoAfterAPeak()
    {
        MasterChain chain(kRate, 2);
        chain.set({true, false, -16});
        std::vector<float> samples = sine(2, 1000, -20);
        const std::vector<float> burst = sine(0.05, 1000, 9);
        std::copy(burst.begin(), burst.end(), samples.begin() + 2 * kRate / 2);
        finish(chain, samples);
        const double lastDb = db(*std::max_element(samples.begin() + 2 * (kRate * 3 / 2), samples.end()));
        QVERIFY2(std::abs(lastDb - -20) < 0.05, qPrintable(QString::number(lastDb)));
    }

    // Under the ceiling the limiter only delays: the same audio, its look-ahead later. Close
    // under it the peaks are interpolated, far under it they need not be.
    void limiterLeavesQuietAudioAsItIs_data()
    {
        QTest::addColumn<double>("peakDb");
        QTest::newRow("close under the ceiling") << -3.0;
        QTest::newRow("far under it") << -20.0;
    }
    void limiterLeavesQuietAudioAsItIs()
    {
        QFETCH(double, peakDb);
        MasterChain chain(kRate, 2);
        chain.set({true, false, -16});
        std::vector<float> samples = sine(0.5, 1000, peakDb);
        const std::vector<float> before = samples;
        finish(chain, samples);
        const size_t delay = chain.latency();
        QCOMPARE_LE(double(delay) / kRate, 0.02);
        for (size_t i = 2 * delay; i < samples.size(); ++i)
            QCOMPARE_LT(std::abs(samples[i] - before[i - 2 * delay]), 1e-6f);
        QVERIFY(!chain.loudness().atCeiling);
    }

    void everythingOffLeavesTheProgramUntouched()
    {
        MasterChain chain(kRate, 2);
        chain.set({false, false, -16});
        std::vector<float> samples = sine(1, 1000, 6);
        const std::vector<float> before = samples;
        finish(chain, samples);
        QVERIFY(samples == before);
        QVERIFY(chain.loudness().atCeiling); // the meter still tells
    }

    // The ceiling light reads the true peak, with the limiter on or off: a tone whose samples
    // all fall short of the ceiling but whose waveform crosses it between them lights it.
    void theCeilingLightReadsTheTruePeak_data()
    {
        QTest::addColumn<bool>("limiter");
        QTest::addColumn<double>("hz");
        QTest::addColumn<double>("phase");
        QTest::addColumn<double>("peakDb");
        QTest::addColumn<bool>("lit");
        for (bool limiter : {false, true}) {
            const char *on = limiter ? "limiter on" : "limiter off";
            QTest::addRow("%s: over the ceiling between samples", on) << limiter << 12000.0 << std::numbers::pi / 4 << -1.3 << true;
            QTest::addRow("%s: hot", on) << limiter << 1000.0 << 0.0 << 3.0 << true;
            QTest::addRow("%s: under it", on) << limiter << 1000.0 << 0.0 << -3.0 << false;
        }
    }
    void theCeilingLightReadsTheTruePeak()
    {
        QFETCH(bool, limiter);
        QFETCH(double, hz);
        QFETCH(double, phase);
        QFETCH(double, peakDb);
        MasterChain chain(kRate, 2);
        chain.set({limiter, false, -16});
        std::vector<float> samples = sine(0.5, hz, peakDb, phase);
        const float loudestSample = *std::max_element(samples.begin(), samples.end());
        if (hz == 12000.0)
            QVERIFY(db(loudestSample) < PeakLimiter::kCeilingDb - PeakLimiter::kEncoderMarginDb - 2);
        finish(chain, samples);
        QTEST(chain.loudness().atCeiling, "lit");
    }

    // The automatic level brings a quiet or a loud program to the target, at a human pace.
    void autoLevelReachesTheTarget_data()
    {
        QTest::addColumn<double>("peakDb");
        QTest::newRow("quiet, -22 dBFS tone") << -22.0;
        QTest::newRow("loud, -8 dBFS tone") << -8.0;
    }
    void autoLevelReachesTheTarget()
    {
        QFETCH(double, peakDb);
        MasterChain chain(kRate, 2);
        chain.set({true, true, -16});
        std::vector<float> samples = sine(30, 1000, peakDb);
        // Step by step, never faster than the pace.
        std::vector<float> previous;
        for (int second = 0; second < 30; ++second) {
            finish(chain, samples, size_t(second) * kRate, size_t(second + 1) * kRate);
            std::vector<float> thisSecond(samples.begin() + 2 * second * kRate, samples.begin() + 2 * (second + 1) * kRate);
            const double level = db(*std::max_element(thisSecond.begin(), thisSecond.end()));
            if (second > 0) {
                const double moved = std::abs(level - db(*std::max_element(previous.begin(), previous.end())));
                QVERIFY2(moved <= AutoLevel::kMaxDbPerSecond + 0.1, qPrintable(QString::number(moved)));
            }
            previous = std::move(thisSecond);
        }
        const double last = measure(samples, size_t(25 * kRate)).integrated;
        QVERIFY2(std::abs(last - -16) <= 1, qPrintable(QString::number(last)));
        QVERIFY2(std::abs(chain.loudness().shortTerm - last) < 0.5, qPrintable(QString::number(chain.loudness().shortTerm)));
    }

    // Restarting the measurement (going live) forgets what came before.
    void integratedLoudnessCountsFromTheRestart()
    {
        MasterChain chain(kRate, 2);
        chain.set({false, false, -16});
        std::vector<float> loud = sine(5, 1000, -6);
        finish(chain, loud);
        chain.restartLoudness();
        std::vector<float> quiet = sine(5, 1000, -26);
        finish(chain, quiet);
        const double expected = measure(quiet).integrated;
        QVERIFY2(std::abs(chain.loudness().integrated - expected) < 0.1, qPrintable(QString::number(chain.loudness().integrated)));
    }
};

KORVEL_TEST_MAIN(TestMasterChain)
#include "tst_master_chain.moc"
