#pragma once

#include <QList>
#include <QString>

#include <vector>

namespace korvel::test {

// A recording decoded to 48 kHz stereo samples.
struct Recording {
    std::vector<float> left;
    std::vector<float> right;
    QString error; // empty when decoded
    static constexpr int kRate = 48000;
    qsizetype at(double seconds) const { return qsizetype(seconds * kRate); }
};

// Decodes an Ogg/Opus file (what the local ingest keeps) with GStreamer.
Recording decodeOggOpus(const QString &path);

// The level in dBFS of a sine at `frequency` within [from, to) of one channel: its
// amplitude, measured at exactly that frequency through a Hann window.
double toneLevelDb(const std::vector<float> &channel, double frequency, qsizetype from, qsizetype to);

// Start times (ms) of the `blockMs` blocks from `from` on where the tone stands more than
// `dropDb` below its median level: gaps in a tone that should run throughout.
QList<int> toneGaps(const std::vector<float> &channel, double frequency, qsizetype from, int blockMs, double dropDb);

} // namespace korvel::test
