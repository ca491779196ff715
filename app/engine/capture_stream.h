#pragma once

#include "engine/gst_util.h"
#include "models/json_reading.h"

#include <QCoroTask>

#include <memory>

namespace korvel {

class DeviceCatalog;
class ProgramMix;

// One microphone capture: the device's source converted to 48 kHz stereo, feeding the
// program mix's microphone input while it is held.
class CaptureStream
{
public:
    // The format every capture delivers, whatever the device offers.
    static constexpr const char *captureCaps =
        "audio/x-raw,format=S16LE,layout=interleaved,rate=48000,channels=2,channel-mask=(bitmask)0x3";

    // Opens the device named by the constraints' "deviceId" (the default microphone when
    // absent) and starts it into `mix`. Throws EngineError (capture) when it cannot.
    static QCoro::Task<std::unique_ptr<CaptureStream>> open(Json constraints, DeviceCatalog &devices, ProgramMix &mix);
    ~CaptureStream();

    // A source element in a bin whose "src" pad delivers `captureCaps`, as the mix takes it.
    static GstElement *sourceBin(GstElement *source);

    // Stops the capture and releases the device. Safe to call twice.
    void stop();

private:
    CaptureStream(ProgramMix &mix, GstElement *bin)
        : m_mix(mix)
        , m_bin(bin)
    {
    }

    ProgramMix &m_mix;
    GstElement *m_bin = nullptr; // owned by the mix's pipeline while attached
};

// Whether captures come from a test tone instead of a microphone (machines without audio
// hardware: CI and the demo). Set by KORVEL_AUDIO_SOURCE=test or the "engine/audio_source"
// preference; "silence" is the same source without the tone (idle measurements);
// "file:PATH" plays a WAV recording once as the microphone.
bool useTestAudioSource();

} // namespace korvel
