#pragma once

#include "engine/gst_util.h"

#include <QObject>

#include <QCoroTask>

#include <functional>

namespace korvel {

// The engine's lasting microphone path: [captures] → input-selector → level → tee → fakesink.
// Captures come and go at the selector (a new one takes over before the old one stops);
// the publish branch hangs off the tee, so changing the microphone while live keeps the
// connection.
class MicChain : public QObject
{
    Q_OBJECT
public:
    MicChain();
    ~MicChain() override;

    GstElement *pipeline() const { return m_pipeline.get(); }
    GstElement *tee() const { return m_tee; }

    // Adds a source bin (with a "src" pad delivering the capture format) and starts it.
    // Returns the error text when the device cannot be started.
    QCoro::Task<QString> attach(GstElement *sourceBin);
    void detach(GstElement *sourceBin);

    std::function<void(double peak)> onLevel;
    std::function<void(const QString &message)> onError;

private:
    QCoro::Task<QString> start(GstElement *sourceBin, GstPad *input, GstPad *output);
    void handle(GstMessage *message);

    gst::Ptr<GstElement> m_pipeline;
    GstElement *m_selector = nullptr;
    GstElement *m_level = nullptr;
    GstElement *m_tee = nullptr;
};

} // namespace korvel
