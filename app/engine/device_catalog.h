#pragma once

#include "engine/gst_util.h"

#include <QList>
#include <QString>

namespace korvel {

// The audio devices GStreamer can see (PulseAudio sources and sinks on Linux).
class DeviceCatalog
{
public:
    struct Device {
        QString id;    // the device name the source or sink element opens
        QString label; // may be empty
    };

    DeviceCatalog();
    ~DeviceCatalog();

    QList<Device> inputs();
    QList<Device> outputs();
    // A new source element for the input with this id, or null when it is not offered.
    GstElement *createSource(const QString &id);

private:
    QList<Device> list(const char *deviceClass);

    gst::Ptr<GstDeviceMonitor> m_monitor;
    bool m_started = false;
};

} // namespace korvel
