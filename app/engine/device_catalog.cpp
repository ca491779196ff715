/*
 * Finds audio inputs and outputs through a GStreamer device monitor and identifies them by the
 * name their element opens. Listing and opening both start the monitor on first need, then walk
 * its current devices, so an id from an earlier list is looked up afresh. An id is read by making
 * a throwaway element for the device, which makes a walk more than a cheap lookup.
 */
#include "engine/device_catalog.h"

namespace korvel {
namespace {

constexpr const char *kSources = "Audio/Source";
constexpr const char *kSinks = "Audio/Sink";

QString deviceId(GstDevice *device)
{
    // The "device" property of the element it makes is what that element opens again.
    gst::Ptr<GstElement> element(gst_device_create_element(device, nullptr));
    // A device whose element has no "device" property could not be opened again by name, so it
    // gets an empty id and list() leaves it out.
    if (!element || !g_object_class_find_property(G_OBJECT_GET_CLASS(element.get()), "device"))
        return {};
    gchar *name = nullptr;
    g_object_get(element.get(), "device", &name, nullptr);
    const QString id = QString::fromUtf8(name);
    g_free(name);
    return id;
}

} // namespace

DeviceCatalog::DeviceCatalog()
{
    gst::ensureInitialized();
    m_monitor.reset(gst_device_monitor_new());
    gst_device_monitor_add_filter(m_monitor.get(), kSources, nullptr);
    gst_device_monitor_add_filter(m_monitor.get(), kSinks, nullptr);
}

DeviceCatalog::~DeviceCatalog()
{
    if (m_started)
        gst_device_monitor_stop(m_monitor.get());
}

QList<DeviceCatalog::Device> DeviceCatalog::list(const char *deviceClass)
{
    // A failed start leaves m_started false, so the next call tries again and the destructor does
    // not stop a monitor that never ran.
    if (!m_started)
        m_started = gst_device_monitor_start(m_monitor.get());
    QList<Device> devices;
    GList *all = gst_device_monitor_get_devices(m_monitor.get());
    for (GList *item = all; item; item = item->next) {
        GstDevice *device = GST_DEVICE(item->data);
        if (!gst_device_has_classes(device, deviceClass))
            continue;
        const QString id = deviceId(device);
        if (id.isEmpty())
            continue;
        gchar *name = gst_device_get_display_name(device);
        devices.append({id, QString::fromUtf8(name)});
        g_free(name);
    }
    // Frees the list and the reference it holds on each device; the strings in the result are
    // copies.
    g_list_free_full(all, gst_object_unref);
    return devices;
}

QList<DeviceCatalog::Device> DeviceCatalog::inputs()
{
    return list(kSources);
}

QList<DeviceCatalog::Device> DeviceCatalog::outputs()
{
    return list(kSinks);
}

GstElement *DeviceCatalog::createSource(const QString &id)
{
    if (!m_started)
        m_started = gst_device_monitor_start(m_monitor.get());
    GstElement *source = nullptr;
    GList *all = gst_device_monitor_get_devices(m_monitor.get());
    for (GList *item = all; item && !source; item = item->next) {
        GstDevice *device = GST_DEVICE(item->data);
        // The class is checked first, so an output is never opened as a microphone. The first
        // match ends the loop, and no match leaves null for the caller to handle.
        if (gst_device_has_classes(device, kSources) && deviceId(device) == id)
            source = gst_device_create_element(device, nullptr);
    }
    g_list_free_full(all, gst_object_unref);
    return source;
}

} // namespace korvel
