#include "audio_files.h"

#include <gst/gst.h>

namespace korvel::test {

QString makeWav(const QString &folder, const QString &name, int tenthsOfSecond)
{
    gst_init(nullptr, nullptr);
    const QString path = folder + QLatin1Char('/') + name;
    const QString description = QStringLiteral("audiotestsrc num-buffers=%1 samplesperbuffer=4800 freq=330 "
                                                "! audio/x-raw,rate=48000,channels=2 ! wavenc ! filesink location=\"%2\"")
                                    .arg(tenthsOfSecond)
                                    .arg(path);
    GstElement *pipeline = gst_parse_launch(description.toUtf8().constData(), nullptr);
    if (!pipeline)
        return {};
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus *bus = gst_element_get_bus(pipeline);
    GstMessage *end = gst_bus_timed_pop_filtered(bus, 10 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool written = end && GST_MESSAGE_TYPE(end) == GST_MESSAGE_EOS;
    if (end)
        gst_message_unref(end);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return written ? path : QString();
}

} // namespace korvel::test
