#pragma once

#include <gst/gst.h>

#include <QObject>
#include <QString>

#include <functional>
#include <initializer_list>
#include <memory>

namespace korvel::gst {

// GStreamer is initialised once, on first use.
void ensureInitialized();

struct ObjectUnref {
    void operator()(gpointer object) const
    {
        if (object)
            gst_object_unref(object);
    }
};
template <typename T>
using Ptr = std::unique_ptr<T, ObjectUnref>;

struct MessageUnref {
    void operator()(GstMessage *message) const { gst_message_unref(message); }
};
using MessagePtr = std::shared_ptr<GstMessage>;

GstElement *make(const char *factory, const char *name = nullptr); // throws EngineError (gstreamer) when missing

// A capsfilter that lets only `caps` (a caps string) through.
GstElement *capsFilter(const char *caps);
// A queue that never holds up what feeds it: past `limit` the oldest audio goes.
GstElement *leakyQueue(GstClockTime limit);

// Throws one EngineError (gstreamer) naming every factory of `factories` this installation lacks.
void requireFactories(std::initializer_list<const char *> factories);

// The text of an ERROR or WARNING message.
QString errorText(GstMessage *message);

// Hands every message of a pipeline's bus to `handler` on the thread of `context`
// (the Qt main thread). Messages posted after `context` is gone are dropped. Those that
// `takenHere` answers true for are handled by it at once, on the posting thread, and go
// no further.
void relayBus(GstElement *pipeline, QObject *context, std::function<void(GstMessage *)> handler,
              std::function<bool(GstMessage *)> takenHere = {});
void stopRelay(GstElement *pipeline);

// Runs `fn` on the thread of `context`, later. Safe from any GStreamer thread.
void post(QObject *context, std::function<void()> fn);

// Takes `branch` (a bin fed by the tee request pads `teePads`) out of `pipeline`, each pad
// between two buffers, so no tee pushes into a branch that is shutting down. Returns at
// once; the branch stops a moment later on the main thread, once every pad is released.
void detachBranch(GstElement *pipeline, GstElement *branch, std::initializer_list<GstPad *> teePads);

// A branch off a tee of a running pipeline that only hands its audio over to another
// pipeline: leaky queue → appsink, which neither syncs nor waits for preroll, so it adds
// no latency to the pipeline it taps and never holds it up.
struct Tap {
    GstElement *bin = nullptr; // owned by the pipeline
    GstPad *teePad = nullptr;  // a reference
};
// `deliver` gets each sample (borrowed: a buffer and its caps) on the tap's streaming thread. The appsink is
// named `name`; `beforeJoining` sees the bin before it joins the pipeline. With `convertTo`
// (caps), the audio is converted and resampled to it on the tap's thread first.
Tap openTap(GstElement *pipeline, GstElement *tee, const char *name, GstClockTime slack,
            std::function<void(GstSample *)> deliver, const std::function<void(GstElement *)> &beforeJoining = {},
            const char *convertTo = nullptr);
// Takes the tap out between two buffers, as `detachBranch`; `tap` is left empty.
void closeTap(GstElement *pipeline, Tap &tap);

// Peak of a "level" element message in dBFS (the loudest channel); minus infinity in
// digital silence or when the message has none.
double levelPeak(const GstStructure *levelMessage);

} // namespace korvel::gst
