#include "audio_files.h"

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
    GstMessage *end = gst_bus_timed_pop_filtered(bus, GstClockTime(timeoutSeconds) * GST_SECOND,
                                                 GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool done = end && GST_MESSAGE_TYPE(end) == GST_MESSAGE_EOS;
    if (end)
        gst_message_unref(end);
    gst_object_unref(bus);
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
    const QString description = QStringLiteral("audiotestsrc num-buffers=%1 samplesperbuffer=4800 freq=%2 volume=%3 ! "
                                               "%4audio/x-raw,format=S16LE,rate=48000,channels=2 ! wavenc ! "
                                               "filesink location=\"%5\"")
                                    .arg(tenthsOfSecond)
                                    .arg(frequency)
                                    .arg(volume)
                                    .arg(pan, path);
    return runToEnd(description, 10) ? path : QString();
}

} // namespace korvel::test
