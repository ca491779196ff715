/*
 * Turns a recording into plain float samples and measures test tones in them. decodeOggOpus()
 * pulls the whole file through a GStreamer pipeline into two channel vectors; toneLevelDb()
 * measures one frequency over a range of frames; toneGaps() calls it block by block and compares
 * each block with the median. Positions are frame indexes at Recording::kRate, the rate that the
 * pipeline's caps force.
 */
#include "recording_analysis.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace korvel::test {

Recording decodeOggOpus(const QString &path)
{
    gst_init(nullptr, nullptr);
    Recording recording;
    const QString description = QStringLiteral("filesrc location=\"%1\" ! oggdemux ! opusdec ! audioconvert ! "
                                               "audioresample ! audio/x-raw,format=F32LE,layout=interleaved,"
                                               "rate=48000,channels=2 ! appsink name=out sync=false")
                                    .arg(path);
    GError *parseError = nullptr;
    GstElement *pipeline = gst_parse_launch(description.toUtf8().constData(), &parseError);
    if (!pipeline) {
        recording.error = QString::fromUtf8(parseError ? parseError->message : "no pipeline");
        g_clear_error(&parseError);
        return recording;
    }
    GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    // A null sample means the end of the stream, an error or ten seconds without data; the
    // end-of-stream check after the loop tells the first from the others.
    while (GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_SECOND)) {
        GstMapInfo map;
        GstBuffer *buffer = gst_sample_get_buffer(sample);
        if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            const auto *samples = reinterpret_cast<const float *>(map.data);
            for (gsize i = 0; i + 1 < map.size / sizeof(float); i += 2) {
                recording.left.push_back(samples[i]);
                recording.right.push_back(samples[i + 1]);
            }
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
    }
    if (!gst_app_sink_is_eos(GST_APP_SINK(sink)))
        recording.error = QStringLiteral("the recording did not decode to its end");
    gst_object_unref(sink);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return recording;
}

double toneLevelDb(const std::vector<float> &channel, double frequency, qsizetype from, qsizetype to)
{
    // A range that runs past the recording is shortened, and one with fewer than two frames left
    // has no level.
    to = std::min<qsizetype>(to, qsizetype(channel.size()));
    const qsizetype n = to - from;
    if (from < 0 || n <= 1)
        return -INFINITY;
    // Goertzel at the exact frequency (no bin to miss it by), windowed against leakage
    // from the other tones.
    const double w = 2 * std::numbers::pi * frequency / Recording::kRate;
    const double coefficient = 2 * std::cos(w);
    double s1 = 0, s2 = 0, windowSum = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const double hann = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / double(n - 1));
        windowSum += hann;
        const double s0 = hann * channel[size_t(from + i)] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double re = s1 - s2 * std::cos(w);
    const double im = s2 * std::sin(w);
    // The window scales a sine of amplitude A to A * windowSum / 2, which this undoes. Amplitude
    // 0.5 then gives about -6.02 dB.
    const double amplitude = 2 * std::sqrt(re * re + im * im) / windowSum;
    return amplitude > 0 ? 20 * std::log10(amplitude) : -INFINITY;
}

QList<int> toneGaps(const std::vector<float> &channel, double frequency, qsizetype from, int blockMs, double dropDb)
{
    // Frames in a block: 20 ms gives 960. blockMs must be positive, as the loop advances by this
    // much; a shorter rest at the end is not measured.
    const qsizetype block = Recording::kRate * blockMs / 1000;
    std::vector<double> levels;
    for (qsizetype at = from; at + block <= qsizetype(channel.size()); at += block)
        levels.push_back(toneLevelDb(channel, frequency, at, at + block));
    if (levels.empty())
        return {};
    std::vector<double> sorted = levels;
    // Places just the middle element; with an even count it is the upper of the two. It works on a
    // copy because levels must keep its time order.
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const double median = sorted[sorted.size() / 2];
    QList<int> gaps;
    for (size_t i = 0; i < levels.size(); ++i) {
        // Times count from the start of the recording, not from `from`: with from 48000 and
        // 960-frame blocks, block 3 is at 1060 ms.
        if (levels[i] < median - dropDb)
            gaps << int((from + qsizetype(i) * block) * 1000 / Recording::kRate);
    }
    return gaps;
}

} // namespace korvel::test
