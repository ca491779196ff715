// The microphone's filters on synthetic tones: what each stage takes out, what it leaves,
// and that a stage switched off leaves the audio untouched.
#include "engine/voice_chain.h"
#include "audio_files.h"
#include "church_sounds.h"
#include "test_environment.h"

#include <QtTest>

#include <cmath>
#include <numbers>
#include <vector>

using namespace korvel;

namespace {

constexpr int kRate = 48000;

// Two seconds of a stereo sine.
std::vector<float> tone(double hz, double amplitude = 0.25)
{
    std::vector<float> samples(size_t(2 * kRate) * 2);
    for (size_t i = 0; i < samples.size() / 2; ++i) {
        const auto v = float(amplitude * std::sin(2 * std::numbers::pi * hz * double(i) / kRate));
        samples[2 * i] = samples[2 * i + 1] = v;
    }
    return samples;
}

// The level in dB of the last second of one channel (the filters have settled by then).
double tailDb(const std::vector<float> &samples, int channel)
{
    double sum = 0;
    const size_t frames = samples.size() / 2;
    for (size_t i = frames / 2; i < frames; ++i)
        sum += double(samples[2 * i + size_t(channel)]) * samples[2 * i + size_t(channel)];
    return 10 * std::log10(sum / double(frames - frames / 2) + 1e-30);
}

// Runs the chain over `samples` in blocks of 10 ms, as the program does.
void filter(VoiceChain &chain, std::vector<float> &samples)
{
    const size_t block = kRate / 100;
    for (size_t frame = 0; frame < samples.size() / 2; frame += block)
        chain.process(samples.data() + 2 * frame, std::min(block, samples.size() / 2 - frame));
}

// The level in dB of the frames `which` marks, after the first `skip` seconds.
double levelDb(const std::vector<float> &samples, const std::vector<bool> &which, double skip)
{
    double sum = 0;
    size_t count = 0;
    for (size_t i = size_t(skip * kRate); i < which.size(); ++i)
        if (which[i]) {
            sum += double(samples[2 * i]) * samples[2 * i];
            ++count;
        }
    return 10 * std::log10(sum / double(count) + 1e-30);
}

} // namespace

Q_DECLARE_METATYPE(HumMains)

namespace {

// A new operator's chain: every stage on, hum of both mains families, told from the sound.
const VoiceSettings kNewOperator{true, HumMains::both, true, true};

// The chain's output and when it decided each block was music.
struct Heard {
    std::vector<float> samples;
    std::vector<bool> music; // per 10 ms block
};

Heard through(VoiceSettings settings, std::vector<float> samples)
{
    VoiceChain chain(kRate, 2);
    chain.set(settings);
    Heard heard;
    const size_t block = kRate / 100;
    for (size_t frame = 0; frame < samples.size() / 2; frame += block) {
        chain.process(samples.data() + 2 * frame, std::min(block, samples.size() / 2 - frame));
        heard.music.push_back(chain.music());
    }
    heard.samples = std::move(samples);
    return heard;
}

using Material = std::vector<float> (*)();

} // namespace

Q_DECLARE_METATYPE(Material)
Q_DECLARE_METATYPE(VoiceHold)

class TestVoiceChain : public QObject
{
    Q_OBJECT

private slots:
    void stagesTakeOutWhatTheyShould_data()
    {
        QTest::addColumn<bool>("lowCut");
        QTest::addColumn<HumMains>("hum");
        QTest::addColumn<double>("hz");
        QTest::addColumn<double>("lowestDrop"); // at least this many dB taken out (a hair less for a voice)
        QTest::addColumn<double>("highestDrop"); // at most this many
        // Rumble goes; the voice's range stays.
        QTest::newRow("low cut, 30 Hz rumble") << true << HumMains::off << 30.0 << 30.0 << 60.0;
        QTest::newRow("low cut, 40 Hz") << true << HumMains::off << 40.0 << 20.0 << 40.0;
        QTest::newRow("low cut, 200 Hz voice") << true << HumMains::off << 200.0 << -0.05 << 0.2;
        QTest::newRow("low cut, 1 kHz voice") << true << HumMains::off << 1000.0 << -0.05 << 0.05;
        // Each line of each mains family goes; the voice between them stays.
        for (const HumMains mains : {HumMains::fifty, HumMains::both})
            for (const double hz : VoiceChain::kFifty)
                QTest::addRow("hum %g Hz, %s", hz, mains == HumMains::both ? "both" : "50")
                    << false << mains << hz << 25.0 << 1000.0;
        for (const HumMains mains : {HumMains::sixty, HumMains::both})
            for (const double hz : VoiceChain::kSixty)
                QTest::addRow("hum %g Hz, %s", hz, mains == HumMains::both ? "both" : "60")
                    << false << mains << hz << 25.0 << 1000.0;
        QTest::newRow("50 Hz family leaves 60 Hz") << false << HumMains::fifty << 60.0 << -0.05 << 3.5;
        QTest::newRow("hum, 440 Hz voice") << false << HumMains::both << 440.0 << -0.05 << 0.1;
        QTest::newRow("hum, 1 kHz voice") << false << HumMains::both << 1000.0 << -0.05 << 0.05;
        QTest::newRow("all on, 1 kHz voice") << true << HumMains::both << 1000.0 << -0.05 << 0.05;
    }
    void stagesTakeOutWhatTheyShould()
    {
        QFETCH(bool, lowCut);
        QFETCH(HumMains, hum);
        QFETCH(double, hz);
        QFETCH(double, lowestDrop);
        QFETCH(double, highestDrop);
        VoiceChain chain(kRate, 2);
        chain.set({lowCut, hum, false, false});
        std::vector<float> samples = tone(hz);
        const double before = tailDb(samples, 0);
        filter(chain, samples);
        for (int channel : {0, 1}) {
            const double drop = before - tailDb(samples, channel);
            QVERIFY2(drop >= lowestDrop && drop <= highestDrop,
                     qPrintable(QStringLiteral("channel %1: %2 dB taken out").arg(channel).arg(drop)));
        }
    }

    // Off is off: not a filter with a flat response, the very same samples.
    void offLeavesTheAudioUntouched()
    {
        VoiceChain chain(kRate, 2);
        chain.set({false, HumMains::off, false, false});
        std::vector<float> samples = tone(50, 0.9);
        const std::vector<float> before = samples;
        QVERIFY(chain.idle());
        filter(chain, samples);
        QVERIFY(samples == before);
    }

    // Captures deliver 16-bit audio: filtered the same, and untouched when off.
    void sixteenBitAudioToo()
    {
        std::vector<std::int16_t> samples(size_t(2 * kRate) * 2);
        for (size_t i = 0; i < samples.size() / 2; ++i)
            samples[2 * i] = samples[2 * i + 1]
                = std::int16_t(std::lround(8000 * std::sin(2 * std::numbers::pi * 50 * double(i) / kRate)));
        const std::vector<std::int16_t> before = samples;
        VoiceChain off(kRate, 2);
        off.set({false, HumMains::off, false, false});
        off.process(samples.data(), samples.size() / 2);
        QVERIFY(samples == before);

        VoiceChain on(kRate, 2);
        on.set({false, HumMains::fifty, false, false});
        const size_t block = kRate / 100;
        for (size_t frame = 0; frame < samples.size() / 2; frame += block)
            on.process(samples.data() + 2 * frame, block);
        double hum = 0;
        for (size_t i = samples.size() / 2; i < samples.size(); ++i)
            hum = std::max(hum, double(std::abs(samples[i])));
        QVERIFY2(hum < 8000 * std::pow(10.0, -25.0 / 20), qPrintable(QString::number(hum)));
    }

    // Switched on air, the stages fade in and out again: the audio never steps further
    // than the tone itself moves from one sample to the next, and once out the chain is idle.
    void switchingFadesAndComesToRest()
    {
        VoiceChain chain(kRate, 2);
        chain.set({false, HumMains::off, false, false});
        std::vector<float> samples = tone(1000);
        const size_t quarter = samples.size() / 2 / 4; // frames
        chain.process(samples.data(), quarter);
        chain.set({true, HumMains::both, false, false});
        chain.process(samples.data() + 2 * quarter, quarter);
        chain.set({false, HumMains::off, false, false});
        chain.process(samples.data() + 4 * quarter, 2 * quarter);
        QVERIFY(chain.idle());
        const double slope = 0.25 * 2 * std::numbers::pi * 1000 / kRate;
        double largest = 0;
        for (size_t i = 2; i < samples.size(); ++i)
            largest = std::max(largest, double(std::abs(samples[i] - samples[i - 2])));
        QVERIFY2(largest < slope * 1.1, qPrintable(QStringLiteral("%1 against %2").arg(largest).arg(slope)));
    }

    // Digital silence (a muted input) lets every stage rest, and sound wakes them: switched
    // as they were last asked to be, even when that changed during the silence.
    void digitalSilenceLetsTheChainRest_data()
    {
        QTest::addColumn<bool>("lowCutAfter");
        QTest::newRow("low cut on throughout") << true;
        QTest::newRow("low cut switched off in the silence") << false;
    }
    void digitalSilenceLetsTheChainRest()
    {
        QFETCH(bool, lowCutAfter);
        VoiceChain chain(kRate, 2);
        chain.set(kNewOperator);
        std::vector<float> rumble = tone(30);
        filter(chain, rumble);

        std::vector<float> silence(size_t(3 * kRate) * 2, 0.0f);
        filter(chain, silence);
        // The tails die away within the first second.
        const auto rested = silence.begin() + std::ptrdiff_t(2 * kRate * VoiceChain::kRestAfterSeconds);
        QVERIFY(std::all_of(rested, silence.end(), [](float v) { return v == 0.0f; }));
        chain.set(lowCutAfter ? kNewOperator : VoiceSettings{});
        std::vector<float> more(size_t(kRate) * 2, 0.0f);
        filter(chain, more);

        std::vector<float> after = tone(30);
        const std::vector<float> before = after;
        filter(chain, after);
        if (lowCutAfter) {
            const double drop = tailDb(before, 0) - tailDb(after, 0);
            QVERIFY2(drop >= 30, qPrintable(QStringLiteral("%1 dB taken out").arg(drop)));
        } else {
            QVERIFY(after == before);
        }
    }

    // Music through the microphone, as a new operator has the chain: it is told from speech,
    // noise suppression and the leveler step aside, and what passes is the music as it
    // would be with every stage off.
    void musicPassesThroughTheVoiceChain_data()
    {
        QTest::addColumn<Material>("material");
        QTest::newRow("organ chord") << Material(&test::organChord);
        QTest::newRow("choir") << Material(&test::choirChords);
        QTest::newRow("piano phrase") << Material(&test::pianoPhrase);
        QTest::newRow("congregational hymn") << Material(&test::congregationalHymn);
        QTest::newRow("soloist singing") << Material(&test::soloistSinging);
    }
    void musicPassesThroughTheVoiceChain()
    {
        QFETCH(Material, material);
        std::vector<float> music = material();
        QVERIFY2(!music.empty(), "fluidsynth did not play the notes");
        test::scaleTo(music, -18);
        // The hall before it: its quiet fan, which the suppressor has learnt by then.
        std::vector<float> played = test::fanNoise(size_t(4 * kRate), -65);
        const size_t lead = played.size() / 2;
        const std::vector<float> room = test::fanNoise(music.size() / 2, -65, 7);
        for (size_t i = 0; i < music.size(); ++i)
            music[i] += room[i];
        played.insert(played.end(), music.begin(), music.end());
        const Heard dry = through({}, played);
        const Heard heard = through(kNewOperator, played);

        const auto first = std::find(heard.music.begin() + long(lead * 100 / kRate), heard.music.end(), true);
        const double decided = double(first - heard.music.begin()) / 100 - double(lead) / kRate;
        // Until it is told, the leveler works on the music as on a loud voice.
        constexpr double kTold = 1.5;
        constexpr double kAside = kTold + VoiceChain::kAsideSeconds;
        QString windows;
        double worst = 0;
        const size_t window = kRate / 2;
        const size_t late = kRate / 100; // the suppressor's block
        for (size_t from = lead; from + window + late <= played.size() / 2; from += window) {
            const double dryDb = test::channelDb(dry.samples, from, from + window);
            if (dryDb < -50)
                continue; // the notes have died away
            const double moved = test::channelDb(heard.samples, from + late, from + late + window) - dryDb;
            windows += QStringLiteral(" %1").arg(moved, 0, 'f', 1);
            if (double(from - lead) / kRate >= kAside)
                worst = std::max(worst, std::abs(moved));
        }
        qInfo("heard as music %.2f s after it began; each 500 ms against every stage off (dB):%s", decided,
              qPrintable(windows));
        QCOMPARE_LT(decided, kTold);
        QVERIFY2(worst <= 1.5, qPrintable(QStringLiteral("a window moved %1 dB").arg(worst)));
    }

    // Speech over a hall's steady noise, as a new operator has the chain: it stays speech, the
    // noise between the words comes down by at least 10 dB, the voice keeps its level.
    void speechInNoiseIsCleaned_data()
    {
        QTest::addColumn<bool>("pink");
        QTest::addColumn<QString>("voice");
        QTest::newRow("over a fan") << false << QStringLiteral("en-us");
        QTest::newRow("over pink noise") << true << QStringLiteral("en-gb-x-rp");
        QTest::newRow("a higher voice over a fan") << false << QStringLiteral("en-us+f2");
    }
    void speechInNoiseIsCleaned()
    {
        QFETCH(bool, pink);
        QFETCH(QString, voice);
        std::vector<float> speech = test::sermonSpeech(voice);
        QVERIFY2(!speech.empty(), "espeak-ng did not speak");
        test::scaleTo(speech, -20);
        // Three seconds of the noise alone, then the sermon over it.
        const size_t lead = size_t(3 * kRate);
        speech.insert(speech.begin(), 2 * lead, 0.0f);
        const size_t frames = speech.size() / 2;
        const std::vector<float> noise = pink ? test::pinkNoise(frames, -42) : test::fanNoise(frames, -42);
        std::vector<float> noisy = speech;
        for (size_t i = 0; i < noisy.size(); ++i)
            noisy[i] += noise[i];
        VoiceSettings unsuppressed = kNewOperator;
        unsuppressed.noise = false;
        const Heard dry = through(unsuppressed, noisy);
        const Heard heard = through(kNewOperator, noisy);
        const size_t late = kRate / 100;
        const double noiseDrop = test::channelDb(dry.samples, 2 * kRate, lead) - test::channelDb(heard.samples, 2 * kRate + late, lead + late);
        // The voice: the speech alone through the same gains. Where it speaks, what came out
        // against what went in.
        double in = 0, out = 0;
        for (size_t i = lead; i + late < frames; ++i) {
            if (std::abs(speech[2 * i]) < 0.01)
                continue;
            in += double(dry.samples[2 * i]) * dry.samples[2 * i];
            out += double(heard.samples[2 * (i + late)]) * heard.samples[2 * (i + late)];
        }
        const double voiceMoved = 10 * std::log10(out / in);
        const auto music = std::count(heard.music.begin(), heard.music.end(), true);
        qInfo("noise %.1f dB lower, the voice moved %.2f dB, %.2f s heard as music", noiseDrop, voiceMoved,
              double(music) / 100);
        QCOMPARE(music, 0);
        QVERIFY2(noiseDrop >= 10, qPrintable(QStringLiteral("noise %1 dB lower").arg(noiseDrop)));
        QVERIFY2(std::abs(voiceMoved) <= 1, qPrintable(QStringLiteral("the voice moved %1 dB").arg(voiceMoved)));
    }

    // The preacher after the hymn: the filters come back for the voice, and an operator's hold
    // wins over what the chain hears.
    void theChainFollowsTheService_data()
    {
        QTest::addColumn<VoiceHold>("hold");
        QTest::addColumn<bool>("musicInHymn");
        QTest::addColumn<bool>("musicInSermon");
        QTest::newRow("told from the sound") << VoiceHold::automatic << true << false;
        QTest::newRow("held at speech") << VoiceHold::speech << false << false;
        QTest::newRow("held at music") << VoiceHold::music << true << true;
    }
    void theChainFollowsTheService()
    {
        QFETCH(VoiceHold, hold);
        QFETCH(bool, musicInHymn);
        QFETCH(bool, musicInSermon);
        std::vector<float> service = test::congregationalHymn();
        std::vector<float> sermon = test::sermonSpeech();
        QVERIFY(!service.empty() && !sermon.empty());
        test::scaleTo(service, -20);
        test::scaleTo(sermon, -22);
        // Where the last chord is let go: its sound falls 20 dB within a tenth of a second.
        size_t hymnEnds = service.size() / 2;
        const double held = test::channelDb(service, 2 * kRate, 3 * kRate);
        while (hymnEnds > size_t(kRate) && test::channelDb(service, hymnEnds - kRate / 10, hymnEnds) < held - 20)
            hymnEnds -= kRate / 100;
        service.insert(service.end(), sermon.begin(), sermon.end());
        const std::vector<float> fan = test::fanNoise(service.size() / 2, -50);
        for (size_t i = 0; i < service.size(); ++i)
            service[i] += fan[i];
        VoiceSettings settings = kNewOperator;
        settings.hold = hold;
        const Heard heard = through(settings, service);

        const size_t hymnBlock = hymnEnds * 100 / kRate;
        // Past the time to tell, what each part is heard as throughout.
        const auto heardAs = [&](size_t from, size_t to) {
            const auto music = std::count(heard.music.begin() + long(from), heard.music.begin() + long(to), true);
            return music == long(to - from) ? 1 : music == 0 ? 0 : -1;
        };
        QCOMPARE(heardAs(200, hymnBlock), int(musicInHymn));
        const size_t sermonBlock = service.size() / 2 * 100 / kRate - sermon.size() / 2 * 100 / kRate;
        QCOMPARE(heardAs(sermonBlock + 200, heard.music.size()), int(musicInSermon));
        if (hold == VoiceHold::automatic) {
            const auto back = std::find(heard.music.begin() + long(hymnBlock), heard.music.end(), false);
            qInfo("speech heard again %.2f s after the last chord, %.2f s after the sermon began",
                  double(back - heard.music.begin() - long(hymnBlock)) / 100,
                  double(back - heard.music.begin() - long(sermonBlock)) / 100);
        }
    }

    // Noise 20 dB under the voice: the pauses get quieter by at least 10 dB once the
    // suppressor has learnt the noise, the voice keeps its level.
    void noiseSuppressionLeavesTheVoice()
    {
        test::SpeechLike noisy = test::speechLike(8, 0.3);
        test::addNoise(noisy, 20);
        test::SpeechLike suppressed = noisy;
        VoiceChain chain(kRate, 2);
        chain.set({false, HumMains::off, true, false});
        filter(chain, suppressed.samples);
        const double noiseDrop = levelDb(noisy.samples, noisy.pause, 2) - levelDb(suppressed.samples, noisy.pause, 2);
        const double voiceMove = levelDb(suppressed.samples, noisy.voiced, 2) - levelDb(noisy.samples, noisy.voiced, 2);
        QVERIFY2(noiseDrop >= 10, qPrintable(QStringLiteral("noise %1 dB lower").arg(noiseDrop)));
        QVERIFY2(std::abs(voiceMove) < 1, qPrintable(QStringLiteral("voice moved %1 dB").arg(voiceMove)));
    }

    // The leveler's curve: quiet speech a little up, loud speech well down, so a swing of
    // 30 dB comes out as one of about half as much.
    void levelerEvensOutTheVoice_data()
    {
        QTest::addColumn<double>("inDb");
        QTest::addColumn<double>("lowestGain");
        QTest::addColumn<double>("highestGain");
        QTest::newRow("whisper") << -45.0 << 2.9 << 3.1;
        QTest::newRow("quiet") << -34.0 << 2.5 << 3.1;
        QTest::newRow("at the threshold") << -26.0 << 0.5 << 2.5;
        QTest::newRow("loud") << -15.0 << -5.0 << -3.5;
        QTest::newRow("shouting") << -6.0 << -11.0 << -9.5;
    }
    void levelerEvensOutTheVoice()
    {
        QFETCH(double, inDb);
        QFETCH(double, lowestGain);
        QFETCH(double, highestGain);
        const double gain = Leveler::gainDb(inDb);
        QVERIFY2(gain >= lowestGain && gain <= highestGain, qPrintable(QString::number(gain)));

        // On audio: a steady tone at that mean-square level comes out with that gain. Held
        // as speech: told from the sound, a steady tone is music, which the leveler leaves.
        VoiceChain chain(kRate, 2);
        chain.set({false, HumMains::off, false, true, VoiceHold::speech});
        std::vector<float> samples = tone(1000, std::sqrt(2.0) * std::pow(10.0, inDb / 20));
        const double before = tailDb(samples, 0);
        filter(chain, samples);
        QCOMPARE_LT(std::abs(tailDb(samples, 0) - before - gain), 0.3);
    }

    // Standing aside for music, the leveler leaves the audio as it is yet keeps following
    // its level: coming back, it applies the gain it would have had all along.
    void levelerStandingAsideKeepsFollowing_data()
    {
        QTest::addColumn<double>("inDb");
        QTest::newRow("in the knee") << -26.0;
        QTest::newRow("loud") << -10.0;
    }
    void levelerStandingAsideKeepsFollowing()
    {
        QFETCH(double, inDb);
        const std::vector<float> input = tone(300, std::sqrt(2.0) * std::pow(10.0, inDb / 20));
        const size_t frames = input.size() / 2;
        const size_t back = frames / 2; // where the aside one comes back
        std::vector<float> aside = input, working = input;
        std::vector<float> asideMix(frames, 1.0f), workingMix(frames, 1.0f);
        std::fill(asideMix.begin(), asideMix.begin() + qsizetype(back), 0.0f);
        Leveler asideLeveler(kRate, 2), workingLeveler(kRate, 2);
        const size_t block = kRate / 100;
        for (size_t frame = 0; frame < frames; frame += block) {
            asideLeveler.process(aside.data() + 2 * frame, block, asideMix.data() + frame);
            workingLeveler.process(working.data() + 2 * frame, block, workingMix.data() + frame);
        }
        QVERIFY(std::equal(aside.begin(), aside.begin() + qsizetype(2 * back), input.begin()));
        QVERIFY(std::equal(aside.begin() + qsizetype(2 * back), aside.end(), working.begin() + qsizetype(2 * back)));
        QVERIFY(!std::equal(working.begin(), working.end(), input.begin()));
    }
};

KORVEL_TEST_MAIN(TestVoiceChain)
#include "tst_voice_chain.moc"
