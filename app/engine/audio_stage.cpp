/*
 * Runs an AudioStage as a GStreamer audio filter. Negotiation reaches stageSetup, which records
 * the sample format and whether it suits the stage; before each buffer stageBeforeTransform turns
 * passthrough on or off from that and from idle(), and stageTransformInPlace hands the remaining
 * buffers to the stage. The instance starts without a stage, so makeStageElement fills in its
 * fields before the element can negotiate.
 */
#include "engine/audio_stage.h"

#include <gst/audio/audio.h>
#include <gst/audio/gstaudiofilter.h>

namespace korvel {

namespace {

struct KorvelStage {
    GstAudioFilter parent;
    AudioStage *stage;
    int rate, channels; // what the stage was made for
    bool s16;           // the negotiated format; float otherwise
    bool fits;          // the negotiated audio is what the stage takes; else it passes untouched
};

struct KorvelStageClass {
    GstAudioFilterClass parent;
};

GType korvel_stage_get_type();
#define KORVEL_STAGE(obj) (G_TYPE_CHECK_INSTANCE_CAST((obj), korvel_stage_get_type(), KorvelStage))

G_DEFINE_TYPE(KorvelStage, korvel_stage, GST_TYPE_AUDIO_FILTER)

// Audio the stage was not made for passes as it is rather than stopping the stream.
gboolean stageSetup(GstAudioFilter *filter, const GstAudioInfo *info)
{
    KorvelStage *self = KORVEL_STAGE(filter);
    self->s16 = GST_AUDIO_INFO_FORMAT(info) == GST_AUDIO_FORMAT_S16LE;
    // The pointer is tested first because takesS16() is called through it. A stage made for 48000
    // Hz does not fit 44100 Hz audio.
    self->fits = self->stage && GST_AUDIO_INFO_RATE(info) == self->rate && GST_AUDIO_INFO_CHANNELS(info) == self->channels
        && (!self->s16 || self->stage->takesS16());
    return TRUE;
}

// Per buffer: an idle stage lets the buffer through as it is.
void stageBeforeTransform(GstBaseTransform *transform, GstBuffer *)
{
    KorvelStage *self = KORVEL_STAGE(transform);
    // When the audio does not fit, idle() is not called, which matters because the stage may be
    // null then.
    gst_base_transform_set_passthrough(transform, !self->fits || self->stage->idle());
}

GstFlowReturn stageTransformInPlace(GstBaseTransform *transform, GstBuffer *buffer)
{
    KorvelStage *self = KORVEL_STAGE(transform);
    const GstAudioInfo &info = GST_AUDIO_FILTER(transform)->info;
    const gint bytesPerFrame = GST_AUDIO_INFO_BPF(&info);
    GstMapInfo map;
    if (bytesPerFrame <= 0 || !gst_buffer_map(buffer, &map, GST_MAP_READWRITE))
        return GST_FLOW_ERROR;
    // Bytes to frames: stereo float has 8 bytes per frame, so 3840 bytes are 480 frames.
    const std::size_t frames = map.size / std::size_t(bytesPerFrame);
    if (self->s16)
        self->stage->process(reinterpret_cast<std::int16_t *>(map.data), frames);
    else
        self->stage->process(reinterpret_cast<float *>(map.data), frames);
    gst_buffer_unmap(buffer, &map);
    return GST_FLOW_OK;
}

void korvel_stage_class_init(KorvelStageClass *klass)
{
    GstElementClass *element = GST_ELEMENT_CLASS(klass);
    gst_element_class_set_static_metadata(element, "Korvel stage", "Filter/Effect/Audio",
                                          "Runs one step of the console's processing in place", "Korvel Studio");
    GstCaps *caps = gst_caps_from_string("audio/x-raw, format=(string){ F32LE, S16LE }, layout=(string)interleaved, "
                                         "rate=(int)[1, MAX], channels=(int)[1, MAX]");
    gst_audio_filter_class_add_pad_templates(GST_AUDIO_FILTER_CLASS(klass), caps);
    gst_caps_unref(caps);
    GST_AUDIO_FILTER_CLASS(klass)->setup = stageSetup;
    GstBaseTransformClass *transform = GST_BASE_TRANSFORM_CLASS(klass);
    transform->before_transform = stageBeforeTransform;
    transform->transform_ip = stageTransformInPlace;
    // With passthrough on, the base class then skips stageTransformInPlace, so the stage never
    // sees audio it does not fit.
    transform->transform_ip_on_passthrough = FALSE;
}

void korvel_stage_init(KorvelStage *self)
{
    self->stage = nullptr;
    self->rate = self->channels = 0;
    self->s16 = self->fits = false;
    gst_base_transform_set_in_place(GST_BASE_TRANSFORM(self), TRUE);
}

} // namespace

// The new element carries a floating reference, which the bin it is added to takes over.
GstElement *makeStageElement(const char *name, AudioStage *stage, int rate, int channels)
{
    auto *self = static_cast<KorvelStage *>(g_object_new(korvel_stage_get_type(), "name", name, nullptr));
    self->stage = stage;
    self->rate = rate;
    self->channels = channels;
    return GST_ELEMENT(self);
}

} // namespace korvel
