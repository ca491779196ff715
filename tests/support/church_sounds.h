#pragma once

#include <QString>

#include <vector>

namespace korvel::test {

// What a church microphone hears, made for tests: music played from notes written here on
// real instrument samples (fluidsynth with the General MIDI soundfont TimGM6mb), speech said
// by espeak-ng, and the steady noises of a hall. All 48 kHz interleaved stereo float.

struct Note {
    double start;  // seconds
    double length; // seconds
    int pitch;     // MIDI note number: 60 is middle C
    int velocity = 90;
};
// General MIDI programs, counted from 0.
enum class Instrument { piano = 0, churchOrgan = 19, choirAahs = 52, voiceOohs = 53 };

// Empty when fluidsynth or the soundfont is missing.
std::vector<float> played(Instrument instrument, const std::vector<Note> &notes);

// The pieces a service brings, each 8 s or more of sound: a held organ chord, a choir's
// chords, a piano phrase, a congregation singing a hymn in four parts, a soloist's line.
std::vector<float> organChord();
std::vector<float> choirChords();
std::vector<float> pianoPhrase();
std::vector<float> congregationalHymn();
std::vector<float> soloistSinging();

// A sermon's sentences said by espeak-ng, at 48 kHz; empty when espeak-ng or sox fails.
std::vector<float> sermonSpeech(const QString &voice = QStringLiteral("en-us"));

// Steady noise the length of `frames` frames at `rmsDb` dBFS: a fan or air conditioning
// (most of its energy low, falling 6 dB an octave above 300 Hz), or pink noise.
std::vector<float> fanNoise(std::size_t frames, double rmsDb, unsigned seed = 1);
std::vector<float> pinkNoise(std::size_t frames, double rmsDb, unsigned seed = 2);

// The level in dB (mean square) of one channel of interleaved stereo, over frames [from, to).
double channelDb(const std::vector<float> &stereo, std::size_t from, std::size_t to, int channel = 0);
// Scales `stereo` so its loudest 500 ms window stands at `db` dBFS (mean square).
void scaleTo(std::vector<float> &stereo, double db);

} // namespace korvel::test
