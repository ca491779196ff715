#pragma once

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

namespace korvel {

// One sentence as a speaker read it.
struct VoiceTake {
    QString transcript;                // trainingTranscript() of the sentence shown
    std::vector<std::int16_t> samples; // 16 kHz mono
};

struct VoiceAdaptationResult {
    int offered = 0;
    int used = 0; // the takes whose audio matched their sentence
};

// Where the stock model, the console's dictionary and Debian's training tools are.
struct VoiceAdaptationSetup {
    QString modelDir;      // the pocketsphinx acoustic model (mdef, means, sendump …)
    QString dictionary;    // the recogniser's pronunciations
    QString sphinxtrainDir; // bw, mllr_solve, mllr_transform, map_adapt
    QString toolsDir;       // sphinx_fe, pocketsphinx_mdef_convert; empty: from PATH

    // This console's model and dictionary, and Debian's tools.
    static VoiceAdaptationSetup standard();
};

// Fewer matching takes than this and the transform would learn the room, not the voice.
constexpr int kFewestTakesForAVoice = 12;

// Learns a speaker's voice: the stock acoustic model's means and variances moved towards
// how this speaker sounds, written as "means" and "variances" into `outputDir`, which the
// decoder reads in place of the model's own. Runs the adaptation tools for some seconds:
// call it off the GUI thread. `progress` gets 0–100 from that thread; `cancelled` is read
// between steps. Throws PlatformError with an operator text when the tools are missing,
// fail, or too few takes match their sentence.
VoiceAdaptationResult adaptToVoice(const std::vector<VoiceTake> &takes, const QString &outputDir,
                                   const VoiceAdaptationSetup &setup = VoiceAdaptationSetup::standard(),
                                   const std::function<void(int)> &progress = {},
                                   const std::atomic_bool *cancelled = nullptr);

// The mixture weights Debian's model keeps only in pocketsphinx's quantised "sendump"
// form, written back as the float "mixture_weights" file the training tools read.
// False when `sendump` is not such a file.
bool writeMixtureWeights(const QString &sendump, const QString &mixtureWeights);

// Writes 16 kHz mono samples as a WAV file, the form the training tools read.
bool writeWave(const QString &path, const std::vector<std::int16_t> &samples);

} // namespace korvel
