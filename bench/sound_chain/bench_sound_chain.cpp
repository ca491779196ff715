// The cost of the microphone's voice chain and of the program's last stages, stage by stage,
// as a share of one core in real time, on speech-like audio with noise (10 ms blocks, as the
// engine runs them); how soon the mic tells music from speech, on a hymn between sermon
// sentences; and the delay each stage adds. The live CPU with everything on against
// everything off is bench_program_mix with and without --plain.
//   build/release/bench/sound_chain/bench_sound_chain [--seconds N]
#include "audio_files.h"
#include "church_sounds.h"

#include "engine/master_chain.h"
#include "engine/speech_music.h"
#include "engine/voice_chain.h"

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

using namespace korvel;

namespace {

constexpr int kRate = 48000;
constexpr std::size_t kBlock = kRate / 100;

// Share of one core the work takes to run `seconds` of audio, the median of five runs.
double coreShare(double seconds, const std::function<void(std::vector<float> &)> &run, const std::vector<float> &audio)
{
    std::vector<double> shares;
    for (int round = 0; round < 5; ++round) {
        std::vector<float> samples = audio;
        const auto start = std::chrono::steady_clock::now();
        run(samples);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        shares.push_back(100.0 * took.count() / seconds);
    }
    std::sort(shares.begin(), shares.end());
    return shares[2];
}

template <typename Chain>
void blocks(Chain &chain, std::vector<float> &samples)
{
    for (std::size_t frame = 0; frame + kBlock <= samples.size() / 2; frame += kBlock)
        chain.process(samples.data() + 2 * frame, kBlock);
}

// A sermon sentence, a hymn, the sermon again, over a quiet fan: when the chain hears music
// after the hymn's first chord, and speech again after its last.
void tellingMusicFromSpeech()
{
    struct Piece {
        const char *name;
        std::vector<float> (*make)();
    };
    std::vector<float> sermon = test::sermonSpeech();
    if (sermon.empty())
        return;
    test::scaleTo(sermon, -22);
    for (const Piece &piece : {Piece{"organ chord", &test::organChord}, Piece{"choir", &test::choirChords},
                               Piece{"piano phrase", &test::pianoPhrase}, Piece{"hymn", &test::congregationalHymn},
                               Piece{"soloist", &test::soloistSinging}}) {
        std::vector<float> music = piece.make();
        if (music.empty()) {
            std::printf("decide %-34s (fluidsynth missing)\n", piece.name);
            continue;
        }
        test::scaleTo(music, -20);
        std::vector<float> service = sermon;
        const std::size_t musicFrom = service.size() / 2;
        service.insert(service.end(), music.begin(), music.end());
        const std::size_t sermonFrom = service.size() / 2;
        service.insert(service.end(), sermon.begin(), sermon.end());
        const std::vector<float> fan = test::fanNoise(service.size() / 2, -55);
        for (std::size_t i = 0; i < service.size(); ++i)
            service[i] += fan[i];
        // Where the music's last chord is let go: 20 dB under its held level.
        std::size_t released = sermonFrom;
        const double held = test::channelDb(service, musicFrom + kRate, musicFrom + 2 * kRate);
        while (released > musicFrom + kRate && test::channelDb(service, released - kRate / 10, released) < held - 20)
            released -= kBlock;

        VoiceChain chain(kRate, 2);
        chain.set({true, HumMains::both, true, true});
        double toMusic = -1, toSpeech = -1;
        int flips = 0;
        bool was = false;
        for (std::size_t frame = 0; frame + kBlock <= service.size() / 2; frame += kBlock) {
            chain.process(service.data() + 2 * frame, kBlock);
            if (chain.music() != was) {
                was = chain.music();
                ++flips;
                if (was && toMusic < 0 && frame >= musicFrom)
                    toMusic = double(frame - musicFrom) / kRate;
                if (!was && toMusic >= 0 && toSpeech < 0)
                    toSpeech = (double(frame) - double(released)) / kRate;
            }
        }
        std::printf("decide %-34s music %.2f s after its start, speech %+.2f s after its last chord, %d switches\n",
                    piece.name, toMusic, toSpeech, flips);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    double seconds = 60;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); ++i)
        if (args[i] == QLatin1String("--seconds"))
            seconds = args[i + 1].toDouble();
    test::SpeechLike speech = test::speechLike(seconds, 0.3);
    test::addNoise(speech, 20);

    struct VoiceRow {
        const char *name;
        VoiceSettings settings;
    };
    // Held at speech, every stage works throughout; told from the sound, the detector runs too.
    constexpr VoiceHold speaking = VoiceHold::speech;
    for (const VoiceRow &row : {VoiceRow{"low cut", {true, HumMains::off, false, false}},
                                VoiceRow{"hum removal (both families)", {false, HumMains::both, false, false}},
                                VoiceRow{"noise suppression", {false, HumMains::off, true, false, speaking}},
                                VoiceRow{"leveler", {false, HumMains::off, false, true, speaking}},
                                VoiceRow{"whole voice chain, held at speech", {true, HumMains::both, true, true, speaking}},
                                VoiceRow{"whole voice chain, told by ear", {true, HumMains::both, true, true}}}) {
        const double share = coreShare(seconds, [&](std::vector<float> &samples) {
            VoiceChain chain(kRate, 2);
            chain.set(row.settings);
            blocks(chain, samples);
        }, speech.samples);
        std::printf("voice  %-34s %5.2f %% of one core\n", row.name, share);
    }
    {
        const double share = coreShare(seconds, [&](std::vector<float> &samples) {
            SpeechMusicDetector detector(kRate);
            for (std::size_t frame = 0; frame + kBlock <= samples.size() / 2; frame += kBlock)
                detector.process(samples.data() + 2 * frame, kBlock, 2);
        }, speech.samples);
        std::printf("voice  %-34s %5.2f %% of one core\n", "speech/music detector alone", share);
    }
    tellingMusicFromSpeech();

    struct MasterRow {
        const char *name;
        MasterSettings settings;
    };
    for (const MasterRow &row : {MasterRow{"loudness meter alone", {false, false, -16}},
                                 MasterRow{"meter + limiter", {true, false, -16}},
                                 MasterRow{"meter + limiter + auto level", {true, true, -16}}}) {
        const double share = coreShare(seconds, [&](std::vector<float> &samples) {
            MasterChain chain(kRate, 2);
            chain.set(row.settings);
            blocks(chain, samples);
        }, speech.samples);
        std::printf("master %-34s %5.2f %% of one core\n", row.name, share);
    }

    // Delays: the filters are minimum-phase (no delay to speak of); the noise suppressor's
    // is found where its output best matches its input; the limiter looks ahead.
    {
        std::vector<float> suppressed = speech.samples;
        VoiceChain chain(kRate, 2);
        chain.set({false, HumMains::off, true, false, VoiceHold::speech});
        blocks(chain, suppressed);
        std::size_t best = 0;
        double bestScore = -1;
        const std::size_t from = std::size_t(2 * kRate), to = std::min(speech.voiced.size(), std::size_t(6 * kRate));
        for (std::size_t lag = 0; lag <= std::size_t(kRate / 50); ++lag) {
            double score = 0;
            for (std::size_t i = from; i < to; ++i)
                score += double(speech.samples[2 * (i - lag)]) * suppressed[2 * i];
            if (score > bestScore) {
                bestScore = score;
                best = lag;
            }
        }
        MasterChain master(kRate, 2);
        const double suppressor = 1000.0 * double(best) / kRate;
        const double limiter = 1000.0 * double(master.latency()) / kRate;
        std::printf("delay  noise suppression                    %5.2f ms\n", suppressor);
        std::printf("delay  limiter look-ahead                   %5.2f ms\n", limiter);
        std::printf("delay  the whole chain, mic to program      %5.2f ms\n", suppressor + limiter);
    }
    return 0;
}
