#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvel {

// pocketsphinx tuned to spoken scripture references: the stock acoustic model with a
// language model of book names, numbers and the words around a reference.
// Not thread-safe: one thread at a time feeds it. It keeps running between utterances
// (pocketsphinx adapts its cepstral mean and is poor in its first seconds).
class SpeechDecoder
{
public:
    struct Hypothesis
    {
        std::string words;   // lower case, fillers removed; may be empty
        bool final = false;
        // Where the utterance lies in the audio fed so far, in samples: from a little
        // before the speech was noticed to where it was found over.
        std::uint64_t begin = 0, end = 0;
    };

    // modelDir: the pocketsphinx acoustic model folder; assetsDir: the folder holding
    // this console's speech assets; voice: a learned voice's folder (the model's means
    // and variances as learned), or empty. Throws std::runtime_error (its text mentions "model") when any of them
    // cannot be loaded.
    SpeechDecoder(const std::string &modelDir, const std::string &assetsDir, const std::string &voice = {});
    ~SpeechDecoder();
    SpeechDecoder(const SpeechDecoder &) = delete;
    SpeechDecoder &operator=(const SpeechDecoder &) = delete;

    // Feeds 16 kHz mono signed 16-bit samples. Returns what this block produced, in
    // order: a partial hypothesis whenever the words under way changed, and a final
    // one when an utterance ended (silence after speech).
    std::vector<Hypothesis> feed(const int16_t *samples, std::size_t count);
    // Ends the utterance under way now; its final hypothesis, if there was speech.
    std::optional<Hypothesis> finish();
    bool inSpeech() const;
    // Where the utterance under way began (as Hypothesis::begin); samples fed so far.
    std::uint64_t utteranceBegin() const;
    std::uint64_t fed() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace korvel
