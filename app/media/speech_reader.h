#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace korvel {

// How whisper reads; the defaults are what bench_speech measured best for the board.
struct SpeechReaderOptions
{
    int threads = 2;
    int beamSize = 0;        // 0: greedy
    // The encoder's window in 20 ms frames, at least; grown to the audio when that is
    // longer. 1500 is whisper's whole 30 s. A window fitted tight to the utterance hears
    // markedly worse; half the whole costs half and hears nearly as well.
    int context = 768;
    // Text whisper takes as what was said before. Naming books and references here made
    // it hear those books where others were said.
    std::string prompt;
};

// whisper.cpp reading one utterance at a time with a ggml model file. Not thread-safe:
// one thread at a time reads.
class SpeechReader
{
public:
    static constexpr std::size_t kRate = 16000;
    static constexpr std::size_t kMaxSamples = 30 * kRate; // whisper's whole window

    // Throws std::runtime_error (its text mentions "model") when the file does not load.
    explicit SpeechReader(const std::string &modelFile, SpeechReaderOptions options = {});
    ~SpeechReader();
    SpeechReader(const SpeechReader &) = delete;
    SpeechReader &operator=(const SpeechReader &) = delete;

    // The words in 16 kHz mono audio, as whisper writes them ("Turn to John 3:16."); empty
    // for none. Audio past kMaxSamples is not read.
    std::string read(const std::int16_t *samples, std::size_t count);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace korvel
