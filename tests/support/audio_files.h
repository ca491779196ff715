#pragma once

#include <QString>

#include <cstdint>
#include <vector>

namespace korvel::test {

// Runs a gst-launch description until it ends; false when it fails or takes longer than
// `timeoutSeconds`.
bool runToEnd(const QString &description, int timeoutSeconds = 20);

// Writes a stereo 48 kHz WAV tone of the given length into `folder` with GStreamer
// itself; returns its path, or an empty text when it could not be written.
QString makeWav(const QString &folder, const QString &name, int tenthsOfSecond);

// The same with a chosen frequency and volume; `leftOnly` leaves the right channel silent.
QString makeToneWav(const QString &folder, const QString &name, int tenthsOfSecond, double frequency, double volume,
                    bool leftOnly = false);

// Writes interleaved stereo float audio at 48 kHz as a 16-bit WAV; false when it cannot.
bool writeWav(const QString &path, const std::vector<float> &stereo);

// Speech-like sound: syllables of a voiced tone (140 Hz and its harmonics up to 2.8 kHz)
// 180 ms long with 70 ms between them, and half a second's pause every two seconds.
// `voiced` marks the frames well inside a syllable, `pause` those well inside a pause.
struct SpeechLike {
    static constexpr int rate = 48000;
    std::vector<float> samples; // interleaved stereo
    std::vector<bool> voiced, pause;
};
SpeechLike speechLike(double seconds, double amplitude);
// Adds white noise `belowDb` under the power of the voiced frames.
void addNoise(SpeechLike &speech, double belowDb);

// `text` said by an espeak-ng voice, as the recogniser hears it: 16 kHz mono 16-bit, half
// a second of quiet either side. Empty when espeak-ng or sox fails.
std::vector<std::int16_t> spokenSamples(const QString &text, const QString &voice = QStringLiteral("en-us+m3"),
                                        int wordsPerMinute = 160);

} // namespace korvel::test
