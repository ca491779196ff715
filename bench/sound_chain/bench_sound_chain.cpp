// The cost of the microphone's voice chain and of the program's last stages, stage by stage,
// as a share of one core in real time, on speech-like audio with noise (10 ms blocks, as the
// engine runs them); and the delay each adds. The live CPU with everything on against
// everything off is bench_program_mix with and without --plain.
//   build/release/bench/sound_chain/bench_sound_chain [--seconds N]
#include "audio_files.h"

#include "engine/master_chain.h"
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
    for (const VoiceRow &row : {VoiceRow{"low cut", {true, HumMains::off, false, false}},
                                VoiceRow{"hum removal (both families)", {false, HumMains::both, false, false}},
                                VoiceRow{"noise suppression", {false, HumMains::off, true, false}},
                                VoiceRow{"leveler", {false, HumMains::off, false, true}},
                                VoiceRow{"whole voice chain", {true, HumMains::both, true, true}}}) {
        const double share = coreShare(seconds, [&](std::vector<float> &samples) {
            VoiceChain chain(kRate, 2);
            chain.set(row.settings);
            blocks(chain, samples);
        }, speech.samples);
        std::printf("voice  %-28s %5.2f %% of one core\n", row.name, share);
    }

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
        std::printf("master %-28s %5.2f %% of one core\n", row.name, share);
    }

    // Delays: the filters are minimum-phase (no delay to speak of); the noise suppressor's
    // is found where its output best matches its input; the limiter looks ahead.
    {
        std::vector<float> suppressed = speech.samples;
        VoiceChain chain(kRate, 2);
        chain.set({false, HumMains::off, true, false});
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
        std::printf("delay  noise suppression              %5.2f ms\n", 1000.0 * double(best) / kRate);
    }
    MasterChain master(kRate, 2);
    std::printf("delay  limiter look-ahead             %5.2f ms\n", 1000.0 * double(master.latency()) / kRate);
    return 0;
}
