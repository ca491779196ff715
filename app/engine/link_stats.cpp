/*
 * Fetches the ingest's view of our audio from webrtcbin and hands it on as plain numbers. A
 * request travels with a promise; when the reply arrives on a webrtcbin thread, the nested
 * statistics are searched there for the receiver's entry. The figures are then copied and posted
 * to the context's thread, so no GStreamer object crosses over.
 */
#include "engine/link_stats.h"

#include "engine/gst_util.h"

#include <gst/webrtc/webrtc.h>

#include <QPointer>

namespace korvel {

namespace {

std::optional<double> number(const GstStructure *s, const char *field)
{
    const GValue *value = gst_structure_get_value(s, field);
    if (!value)
        return std::nullopt;
    // Converts whatever numeric type the field holds to double; a type without a conversion yields
    // no value, not zero.
    GValue asDouble = G_VALUE_INIT;
    g_value_init(&asDouble, G_TYPE_DOUBLE);
    const bool ok = g_value_type_transformable(G_VALUE_TYPE(value), G_TYPE_DOUBLE) && g_value_transform(value, &asDouble);
    const double result = ok ? g_value_get_double(&asDouble) : 0;
    g_value_unset(&asDouble);
    return ok ? std::optional(result) : std::nullopt;
}

struct Request {
    QPointer<QObject> context;
    std::function<void(LinkReport)> done;
};

} // namespace

std::optional<LinkReport> remoteInboundReport(const GstStructure *stats)
{
    std::optional<LinkReport> found;
    // Null statistics count as having no fields, which ends in an empty result.
    const int fields = stats ? gst_structure_n_fields(stats) : 0;
    for (int i = 0; i < fields; ++i) {
        const GValue *value = gst_structure_get_value(stats, gst_structure_nth_field_name(stats, i));
        if (!value || !GST_VALUE_HOLDS_STRUCTURE(value))
            continue;
        const GstStructure *entry = gst_value_get_structure(value);
        GstWebRTCStatsType type{};
        if (!gst_structure_get(entry, "type", GST_TYPE_WEBRTC_STATS_TYPE, &type, nullptr)
            || type != GST_WEBRTC_STATS_REMOTE_INBOUND_RTP)
            continue;
        LinkReport report;
        // A missing figure reads as 0 and does not discard the report. If several entries match,
        // the last one stands.
        report.fractionLost = number(entry, "fraction-lost").value_or(0);
        // Both arrive in seconds.
        report.jitterMs = number(entry, "jitter").value_or(0) * 1000;
        // For example, 0.045 becomes 45 ms.
        report.roundTripMs = number(entry, "round-trip-time").value_or(0) * 1000;
        found = report;
    }
    return found;
}

void requestLinkReport(GstElement *webrtc, QObject *context, std::function<void(LinkReport)> done)
{
    // The reply comes on one of webrtcbin's threads; only the figures cross to ours.
    GstPromise *promise = gst_promise_new_with_change_func(
        [](GstPromise *promise, gpointer data) {
            auto *request = static_cast<Request *>(data);
            // The result is already settled here, so this does not block. An interrupted or
            // expired promise ends without calling `done`.
            if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED)
                return;
            const auto report = remoteInboundReport(gst_promise_get_reply(promise));
            QObject *context = request->context.data();
            if (!report || !context)
                return;
            // Copies, since the Request and the reply are freed with the promise.
            gst::post(context, [done = request->done, figures = *report] { done(figures); });
        },
        new Request{context, std::move(done)}, [](gpointer data) { delete static_cast<Request *>(data); });
    g_signal_emit_by_name(webrtc, "get-stats", nullptr, promise);
    // Drops our reference only; webrtcbin holds its own until it has answered.
    gst_promise_unref(promise);
}

} // namespace korvel
