#pragma once

// The console's recogniser as it hears with a whisper model, at the bench's own pace:
// pocketsphinx's partials as they come, and whisper's reading of each utterance (and of
// each piece of a long one, cut at a breath) when a reader working beside the audio would
// have finished it. Mirrors SphinxSpeechRecognizer's rules for what reaches the board.

#include "media/speech_decoder.h"
#include "media/speech_reader.h"
#include "media/utterance_audio.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct Heard
{
    std::size_t pos;     // samples fed when it reached the board
    bool final;
    std::string words;
    std::uint64_t origin; // where the utterance (or the piece read) began
};

class ReadingListener
{
public:
    ReadingListener(korvel::SpeechDecoder &decoder, korvel::SpeechReader &reader)
        : m_decoder(decoder), m_reader(reader) {}

    void feed(const std::int16_t *samples, std::size_t count);
    // What reached the board, in the order it did.
    std::vector<Heard> finish();

    std::vector<double> readMs; // each reading's time
    double readAudioSeconds = 0;

private:
    struct Raw
    {
        std::size_t pos;
        enum Kind { Partial, EndOfSpeech, Reading, LastReading, EmptyFinal } kind;
        std::string words;
        std::uint64_t origin;
    };
    void read(const korvel::UtteranceAudio::Stretch &s, std::uint64_t utteranceBegin);

    korvel::SpeechDecoder &m_decoder;
    korvel::SpeechReader &m_reader;
    korvel::UtteranceAudio m_audio;
    std::vector<Raw> m_raw;
    std::size_t m_readerFree = 0;
};
