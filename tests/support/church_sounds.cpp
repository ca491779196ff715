/*
 * Produces test audio as interleaved stereo floats at 48 kHz, and measures and sets its level.
 * Music starts as lists of notes, becomes a MIDI file in memory and is rendered to raw samples by
 * fluidsynth; speech takes a similar path through espeak-ng and sox. Noise is computed here from a
 * seed, so it needs no outside program. When a program or the soundfont is not available the
 * result is an empty vector, which callers have to check for. Intermediate files live in temporary
 * folders that vanish on return.
 */
#include "church_sounds.h"

#include <QDataStream>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

namespace korvel::test {

namespace {

// Passed to fluidsynth and sox and used in the filter and window sizes below, so the samples from
// each source fit together.
constexpr int kRate = 48000;
const QString kSoundfont = QStringLiteral("/usr/share/sounds/sf2/TimGM6mb.sf2");

// Writes a MIDI variable-length number: seven bits a byte, highest group first, with the top bit
// set on each byte but the last. 200 splits into 1 and 0x48 and is written as 81 48. The groups
// come out lowest first, hence the buffer and the backward loop. Zero still yields one byte, and
// five bytes are enough for 32 bits.
void variableLength(QByteArray &out, quint32 value)
{
    quint8 bytes[5];
    int count = 0;
    do {
        bytes[count++] = quint8(value & 0x7F);
        value >>= 7;
    } while (value);
    while (count--)
        out.append(char(bytes[count] | (count ? 0x80 : 0)));
}

// A one-track standard MIDI file: 1000 ticks a second.
QByteArray midiFile(Instrument instrument, const std::vector<Note> &notes)
{
    // Holds an absolute time; the file format wants the distance from the previous event, which is
    // worked out after sorting.
    struct Event {
        quint32 tick;
        bool on;
        int pitch, velocity;
    };
    std::vector<Event> events;
    for (const Note &n : notes) {
        events.push_back({quint32(std::lround(n.start * 1000)), true, n.pitch, n.velocity});
        events.push_back({quint32(std::lround((n.start + n.length) * 1000)), false, n.pitch, 0});
    }
    // At the same tick, note-offs go before note-ons. When a pitch is repeated without a gap, the
    // end of the first note would otherwise silence the second one just struck.
    std::stable_sort(events.begin(), events.end(), [](const Event &a, const Event &b) {
        return a.tick != b.tick ? a.tick < b.tick : (!a.on && b.on);
    });
    QByteArray track;
    // 500 000 µs a quarter at 500 ticks a quarter: a tick is a millisecond.
    track.append(QByteArray::fromHex("00FF510307A120"));
    // Program change on channel 0 at time 0, ahead of the first note so that it already sounds
    // with the chosen instrument.
    track.append(char(0)).append(char(0xC0)).append(char(int(instrument)));
    quint32 at = 0;
    for (const Event &e : events) {
        // Unsigned subtraction, valid because the events are sorted. Notes of one chord follow
        // each other with a distance of 0.
        variableLength(track, e.tick - at);
        at = e.tick;
        track.append(char(e.on ? 0x90 : 0x80)).append(char(e.pitch)).append(char(e.velocity));
    }
    track.append(QByteArray::fromHex("00FF2F00"));
    QByteArray file;
    QDataStream out(&file, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::BigEndian);
    // The header comes last because it needs the finished track's size. Raw writes are used since
    // streaming a QByteArray would put Qt's own length in front. The numbers say: 6 header bytes,
    // format 0, one track, 500 ticks a quarter.
    out.writeRawData("MThd", 4);
    out << quint32(6) << quint16(0) << quint16(1) << quint16(500);
    out.writeRawData("MTrk", 4);
    out << quint32(track.size());
    out.writeRawData(track.constData(), int(track.size()));
    return file;
}

std::vector<float> readFloats(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = f.readAll();
    // Expects floats in the machine's own byte order. The division drops an incomplete sample at
    // the end, and the copy below uses the rounded size.
    std::vector<float> samples(std::size_t(bytes.size()) / sizeof(float));
    std::memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(float));
    return samples;
}

// Each chord ends on the tick where the next begins. Pitches shared by neighbours, such as 60 in
// the choir's first two chords, are struck again thanks to the order of events in midiFile().
std::vector<Note> chords(const std::vector<std::vector<int>> &progression, double each, int velocity = 85)
{
    std::vector<Note> notes;
    for (std::size_t i = 0; i < progression.size(); ++i)
        for (int pitch : progression[i])
            notes.push_back({double(i) * each, each, pitch, velocity});
    return notes;
}

// Shapes white noise in the frequency domain's stead with a first-order filter cascade.
std::vector<float> shapedNoise(std::size_t frames, double rmsDb, unsigned seed, bool pink)
{
    // A fixed seed makes the noise repeatable from run to run.
    std::mt19937 random(seed);
    std::normal_distribution<double> white;
    std::vector<double> mono(frames);
    // Pink: Paul Kellet's economy filter. Fan: a one-pole low-pass at 300 Hz over a little
    // white noise, so it hisses faintly too.
    double b0 = 0, b1 = 0, b2 = 0, low = 0;
    // About 0.961 at 48 kHz: each step keeps that share of the old value and takes the rest from
    // the new noise.
    const double pole = std::exp(-2 * M_PI * 300.0 / kRate);
    for (double &v : mono) {
        const double w = white(random);
        if (pink) {
            b0 = 0.99765 * b0 + w * 0.0990460;
            b1 = 0.96300 * b1 + w * 0.2965164;
            b2 = 0.57000 * b2 + w * 1.0526913;
            v = b0 + b1 + b2 + w * 0.1848;
        } else {
            low = pole * low + (1 - pole) * w;
            v = 8 * low + 0.05 * w;
        }
    }
    double power = 0;
    for (double v : mono)
        power += v * v;
    // Scales by the measured RMS, so the filters' own gain does not matter: -40 dB gives an RMS of
    // 0.01 whichever branch ran. The tiny addend avoids dividing by zero.
    const double gain = std::pow(10.0, rmsDb / 20) / std::sqrt(power / double(frames) + 1e-30);
    std::vector<float> stereo(2 * frames);
    for (std::size_t i = 0; i < frames; ++i)
        stereo[2 * i] = stereo[2 * i + 1] = float(mono[i] * gain);
    return stereo;
}

} // namespace

std::vector<float> played(Instrument instrument, const std::vector<Note> &notes)
{
    if (!QFile::exists(kSoundfont))
        return {};
    QTemporaryDir dir;
    const QString midi = dir.filePath(QStringLiteral("notes.mid"));
    const QString raw = dir.filePath(QStringLiteral("played.raw"));
    QFile file(midi);
    if (!file.open(QIODevice::WriteOnly) || file.write(midiFile(instrument, notes)) < 0)
        return {};
    // Closing flushes the notes to disk before fluidsynth opens the file.
    file.close();
    QProcess synth;
    // Reverb and chorus are switched off, so the output holds only the instrument's own sound. Raw
    // float output matches what readFloats() expects.
    synth.start(QStringLiteral("fluidsynth"),
                {QStringLiteral("-ni"), QStringLiteral("-q"), QStringLiteral("-R"), QStringLiteral("0"),
                 QStringLiteral("-C"), QStringLiteral("0"), QStringLiteral("-g"), QStringLiteral("0.6"),
                 QStringLiteral("-r"), QString::number(kRate), QStringLiteral("-T"), QStringLiteral("raw"),
                 QStringLiteral("-O"), QStringLiteral("float"), QStringLiteral("-F"), raw, kSoundfont, midi});
    // Also false when fluidsynth cannot be started, or when it needs more than a minute.
    if (!synth.waitForFinished(60000) || synth.exitCode() != 0)
        return {};
    return readFloats(raw);
}

std::vector<float> organChord()
{
    return played(Instrument::churchOrgan, chords({{48, 55, 60, 64, 67}}, 9.0));
}

std::vector<float> choirChords()
{
    return played(Instrument::choirAahs, chords({{48, 55, 60, 64}, {53, 57, 60, 65}, {55, 59, 62, 67}, {48, 55, 60, 64}}, 2.2));
}

std::vector<float> pianoPhrase()
{
    std::vector<Note> notes;
    const int melody[] = {60, 62, 64, 65, 67, 65, 64, 62, 60, 64, 67, 72, 71, 67, 65, 62, 60, 64, 62, 60};
    for (std::size_t i = 0; i < std::size(melody); ++i)
        notes.push_back({double(i) * 0.45, 0.55, melody[i], 80});
    // Each bass chord lasts 1.8 s, the time of four melody notes at 0.45 s, so five chords carry
    // the twenty notes. The melody notes last 0.55 s and overlap by a tenth of a second.
    const int bass[][3] = {{48, 52, 55}, {53, 57, 60}, {55, 59, 62}, {48, 52, 55}, {48, 52, 55}};
    for (std::size_t i = 0; i < std::size(bass); ++i)
        for (int pitch : bass[i])
            notes.push_back({double(i) * 1.8, 1.8, pitch, 60});
    return played(Instrument::piano, notes);
}

std::vector<float> congregationalHymn()
{
    // One row a voice, highest first, and one column a beat. Sixteen beats of 0.6 s make 9.6 s.
    const int parts[4][16] = {{67, 67, 69, 71, 72, 71, 69, 67, 69, 71, 72, 74, 72, 71, 69, 67},
                              {64, 64, 65, 67, 67, 67, 65, 64, 65, 67, 67, 69, 67, 67, 65, 64},
                              {60, 60, 60, 62, 64, 62, 60, 60, 60, 62, 64, 65, 64, 62, 60, 60},
                              {48, 48, 53, 55, 52, 55, 53, 48, 53, 55, 52, 50, 52, 55, 53, 48}};
    std::vector<Note> notes;
    for (int beat = 0; beat < 16; ++beat)
        for (const auto &part : parts)
            notes.push_back({beat * 0.6, 0.6, part[beat], 85});
    return played(Instrument::choirAahs, notes);
}

std::vector<float> soloistSinging()
{
    std::vector<Note> notes;
    const int line[] = {64, 67, 69, 67, 64, 62, 60, 62, 64, 64, 62, 60};
    for (std::size_t i = 0; i < std::size(line); ++i)
        notes.push_back({double(i) * 0.75, 0.8, line[i], 95});
    return played(Instrument::voiceOohs, notes);
}

std::vector<float> sermonSpeech(const QString &voice)
{
    QTemporaryDir dir;
    const QString wave = dir.filePath(QStringLiteral("said.wav"));
    const QString raw = dir.filePath(QStringLiteral("said.raw"));
    const QString text = QStringLiteral(
        "And the word was made flesh, and dwelt among us. Let us turn now to the gospel of John. "
        "For God so loved the world, that he gave his only begotten son, that whosoever believeth in him "
        "should not perish, but have everlasting life.");
    // sox runs only after espeak-ng has succeeded. It converts the speech to this file's rate, to
    // two channels and to 32-bit floats, so readFloats() can load it like rendered music.
    if (QProcess::execute(QStringLiteral("espeak-ng"), {QStringLiteral("-v"), voice, QStringLiteral("-s"),
                                                         QStringLiteral("160"), QStringLiteral("-w"), wave, text})
            != 0
        || QProcess::execute(QStringLiteral("sox"),
                             {wave, QStringLiteral("-r"), QString::number(kRate), QStringLiteral("-c"), QStringLiteral("2"),
                              QStringLiteral("-b"), QStringLiteral("32"), QStringLiteral("-e"),
                              QStringLiteral("floating-point"), QStringLiteral("-t"), QStringLiteral("raw"), raw})
            != 0)
        return {};
    return readFloats(raw);
}

std::vector<float> fanNoise(std::size_t frames, double rmsDb, unsigned seed)
{
    return shapedNoise(frames, rmsDb, seed, false);
}

std::vector<float> pinkNoise(std::size_t frames, double rmsDb, unsigned seed)
{
    return shapedNoise(frames, rmsDb, seed, true);
}

// Mean power of one channel over the frames from `from` up to but not including `to`, in dB
// relative to 1.0. The end is cut to the length of the sound. Silence, or a range past the end,
// gives -300 instead of minus infinity.
double channelDb(const std::vector<float> &stereo, std::size_t from, std::size_t to, int channel)
{
    to = std::min(to, stereo.size() / 2);
    double sum = 0;
    for (std::size_t i = from; i < to; ++i)
        sum += double(stereo[2 * i + std::size_t(channel)]) * stereo[2 * i + std::size_t(channel)];
    return 10 * std::log10(sum / double(std::max<std::size_t>(1, to - from)) + 1e-30);
}

// Sets the level by the loudest half second, so pauses and quiet passages do not count. Windows of
// 24000 frames advance by half their length, and the sound must fill at least one. With the
// loudest at -26 and a target of -20, the gain is 10^(6/20), about 2.
void scaleTo(std::vector<float> &stereo, double db)
{
    const std::size_t window = kRate / 2;
    double loudest = -INFINITY;
    for (std::size_t from = 0; from + window <= stereo.size() / 2; from += window / 2)
        loudest = std::max(loudest, channelDb(stereo, from, from + window));
    const auto gain = float(std::pow(10.0, (db - loudest) / 20));
    for (float &v : stereo)
        v *= gain;
}

} // namespace korvel::test
