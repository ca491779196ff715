/*
 * Produces audio for tests in three ways: tones rendered by a GStreamer pipeline, synthetic speech
 * computed sample by sample, and words spoken by external programs. The tone makers build a
 * pipeline text and hand it to runToEnd, which blocks until it ends. Synthetic speech carries
 * per-frame marks beside its samples; addNoise uses the voiced ones to set its level, and writeWav
 * can store the samples. Failed pipelines, files and programs come back as false or an empty
 * value.
 */
#include "audio_files.h"
#include <random>
#include <numbers>
#include <cmath>
#include <algorithm>
#include <cstring>
#include <QDataStream>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gst/gst.h>

namespace korvel::test {

bool runToEnd(const QString &description, int timeoutSeconds)
{
    gst_init(nullptr, nullptr);
    GstElement *pipeline = gst_parse_launch(description.toUtf8().constData(), nullptr);
    if (!pipeline)
        return false;
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus *bus = gst_element_get_bus(pipeline);
    // Blocks until end of stream, an error or the timeout. A timeout yields null, which counts as
    // failure just as an error message does.
    GstMessage *end = gst_bus_timed_pop_filtered(bus, GstClockTime(timeoutSeconds) * GST_SECOND,
                                                 GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool done = end && GST_MESSAGE_TYPE(end) == GST_MESSAGE_EOS;
    if (end)
        gst_message_unref(end);
    gst_object_unref(bus);
    // An element has to be back in the NULL state before its last reference goes; this also stops
    // a pipeline that timed out.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return done;
}

QString makeWav(const QString &folder, const QString &name, int tenthsOfSecond)
{
    return makeToneWav(folder, name, tenthsOfSecond, 330, 0.8);
}

QString makeToneWav(const QString &folder, const QString &name, int tenthsOfSecond, double frequency, double volume,
                    bool leftOnly)
{
    const QString path = folder + QLatin1Char('/') + name;
    const QString pan = leftOnly ? QStringLiteral("audio/x-raw,channels=1 ! audiopanorama method=simple panorama=-1 ! ")
                                 : QString();
    // Each buffer holds 4800 samples, a tenth of a second at 48000 Hz, so the buffer count is the
    // length in tenths: 15 gives 1.5 seconds. The pan text, when present, forces mono first so
    // that the panorama has one signal to place fully left.
    const QString description = QStringLiteral("audiotestsrc num-buffers=%1 samplesperbuffer=4800 freq=%2 volume=%3 ! "
                                               "%4audio/x-raw,format=S16LE,rate=48000,channels=2 ! wavenc ! "
                                               "filesink location=\"%5\"")
                                    .arg(tenthsOfSecond)
                                    .arg(frequency)
                                    .arg(volume)
                                    .arg(pan, path);
    return runToEnd(description, 10) ? path : QString();
}

bool writeWav(const QString &path, const std::vector<float> &stereo)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const quint32 bytes = quint32(stereo.size() * 2);
    QByteArray header;
    QDataStream out(&header, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: the header is 44 bytes long, so 36 of them
    // count along with the samples.
    out << quint32(36 + bytes);
    out.writeRawData("WAVEfmt ", 8);
    out << quint32(16) << quint16(1) << quint16(2) << quint32(SpeechLike::rate) << quint32(SpeechLike::rate * 4)
        << quint16(4) << quint16(16);
    out.writeRawData("data", 4);
    out << bytes;
    QByteArray body(qsizetype(bytes), Qt::Uninitialized);
    auto *samples = reinterpret_cast<qint16 *>(body.data());
    for (size_t i = 0; i < stereo.size(); ++i)
        samples[i] = qint16(std::clamp(std::lround(stereo[i] * 32767.0f), -32768L, 32767L));
    return file.write(header) == header.size() && file.write(body) == body.size();
}

SpeechLike speechLike(double seconds, double amplitude)
{
    const size_t frames = size_t(seconds * SpeechLike::rate);
    SpeechLike made{std::vector<float>(frames * 2), std::vector<bool>(frames), std::vector<bool>(frames)};
    for (size_t i = 0; i < frames; ++i) {
        const double t = double(i) / SpeechLike::rate;
        const double inPhrase = std::fmod(t, 2.0);
        const double inSyllable = std::fmod(inPhrase, 0.25);
        // Six syllables start in each two-second phrase, at 0 to 1.25 s, the last ending at 1.43
        // s. At t = 2.30 the phrase time is 0.30 and the syllable time 0.05, so that frame is both
        // talking and voiced.
        const bool talking = inPhrase < 1.5 && inSyllable < 0.18;
        made.voiced[i] = talking && inSyllable > 0.03 && inSyllable < 0.15;
        made.pause[i] = inPhrase > 1.6 && inPhrase < 1.95;
        if (!talking)
            continue;
        double v = 0;
        for (int k = 1; k <= 20; ++k)
            v += std::sin(2 * std::numbers::pi * 140 * k * t) / k;
        // The half sine rises from zero and returns to it over the 0.18 s, so syllables start and
        // stop without a click.
        const auto sample = float(amplitude * 0.5 * v * std::sin(std::numbers::pi * inSyllable / 0.18));
        made.samples[2 * i] = made.samples[2 * i + 1] = sample;
    }
    return made;
}

void addNoise(SpeechLike &speech, double belowDb)
{
    double voicePower = 0;
    size_t count = 0;
    for (size_t i = 0; i < speech.voiced.size(); ++i)
        if (speech.voiced[i]) {
            voicePower += double(speech.samples[2 * i]) * speech.samples[2 * i];
            ++count;
        }
    // The fixed seed gives the same noise on every run. The deviation is the RMS of the voiced
    // frames scaled by the decibels: 20 dB below means a tenth of it.
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, float(std::sqrt(voicePower / double(count)) * std::pow(10.0, -belowDb / 20)));
    for (size_t i = 0; i < speech.voiced.size(); ++i) {
        const float sample = noise(random); // the same on both sides, as a mono microphone gives it
        speech.samples[2 * i] += sample;
        speech.samples[2 * i + 1] += sample;
    }
}

std::vector<std::int16_t> spokenSamples(const QString &text, const QString &voice, int wordsPerMinute)
{
    QTemporaryDir dir;
    const QString wave = dir.filePath(QStringLiteral("said.wav"));
    const QString raw = dir.filePath(QStringLiteral("said.raw"));
    // The second program runs only when the first succeeded, since it converts that file. Its
    // padding adds 8000 samples at 16 kHz on each side.
    if (QProcess::execute(QStringLiteral("espeak-ng"), {QStringLiteral("-v"), voice, QStringLiteral("-s"),
                                                         QString::number(wordsPerMinute), QStringLiteral("-w"), wave, text})
            != 0
        || QProcess::execute(QStringLiteral("sox"), {wave, QStringLiteral("-r"), QStringLiteral("16000"),
                                                     QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-b"),
                                                     QStringLiteral("16"), QStringLiteral("-e"), QStringLiteral("signed"),
                                                     QStringLiteral("-t"), QStringLiteral("raw"), raw,
                                                     QStringLiteral("pad"), QStringLiteral("0.5"), QStringLiteral("0.5")})
            != 0)
        return {};
    QFile f(raw);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = f.readAll();
    std::vector<std::int16_t> samples(std::size_t(bytes.size()) / 2);
    std::memcpy(samples.data(), bytes.constData(), samples.size() * 2);
    return samples;
}

} // namespace korvel::test
