#pragma once

#include <gst/gst.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace korvel {

// A step of the program's processing that works in place on interleaved audio, run by an
// element of its own (`makeStageElement`): it shows in a pipeline's graph, its format is
// fixed when the element negotiates, and while the stage is idle buffers pass untouched
// (not even made writable).
class AudioStage
{
public:
    virtual ~AudioStage() = default;
    // Nothing to do now: the element passes buffers through. Streaming thread.
    virtual bool idle() const = 0;
    // Streaming thread; `frames` of `channels` interleaved samples.
    virtual void process(float *samples, std::size_t frames) = 0;
    // Only for stages that take 16-bit audio (`takesS16`).
    virtual void process(std::int16_t *, std::size_t) {}
    // Accepts 16-bit signed audio besides 32-bit float.
    virtual bool takesS16() const { return false; }
};

// An element ("korvelstage") that runs `stage` on the audio passing through it, at the
// given rate and channel count. The element owns nothing: `stage` outlives it.
GstElement *makeStageElement(const char *name, AudioStage *stage, int rate, int channels);

} // namespace korvel
