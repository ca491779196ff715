#pragma once

#include <gst/gst.h>

#include <QObject>

#include <functional>
#include <optional>

namespace korvel {

// The receiver's latest report on our audio, as webrtcbin's "remote-inbound-rtp" statistics
// give it.
struct LinkReport {
    double fractionLost = 0; // 0..1, since the receiver's previous report
    double jitterMs = 0;
    double roundTripMs = 0;
    bool operator==(const LinkReport &) const = default;
};

// The receiver's report within webrtcbin's statistics; none before one came.
std::optional<LinkReport> remoteInboundReport(const GstStructure *stats);

// Asks `webrtc` for its statistics; `done` runs on the thread of `context` with the
// receiver's report, unless there is none yet or `context` is gone.
void requestLinkReport(GstElement *webrtc, QObject *context, std::function<void(LinkReport)> done);

} // namespace korvel
