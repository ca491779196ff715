#pragma once

#include "await.h"
#include "broadcast/mixer_bridge.h"
#include "dev_service.h"
#include "recording_analysis.h"

#include <QtTest>

#include <functional>

namespace korvel::test {

// The ingest's latest WHIP session, or an empty object.
inline Json lastWhipSession(DevService &service)
{
    const Json sessions = service.whipSessions();
    return sessions.empty() ? Json::object() : sessions.back();
}

// Goes live, lets `live` run while at least `seconds` reach the ingest, stops, and returns
// the ingest's recording.
inline Recording broadcastToIngest(DevService &service, MixerBridge &bridge, const QString &whipUrl, double seconds,
                                   const std::function<void()> &live = {})
{
    test::wait(bridge.goLive(whipUrl));
    if (live)
        live();
    if (!QTest::qWaitFor([&] { return lastWhipSession(service).value("decoded_seconds", 0.0) >= seconds; },
                         int(seconds * 1000) + 20000))
        return Recording{{}, {}, QStringLiteral("the ingest did not receive %1 s").arg(seconds)};
    test::wait(bridge.stopPublish());
    if (!QTest::qWaitFor([&] { return lastWhipSession(service).value("state", "") == "ended"; }, 10000))
        return Recording{{}, {}, QStringLiteral("the ingest did not close its recording")};
    return decodeOggOpus(QString::fromStdString(lastWhipSession(service)["file"].get<std::string>()));
}

} // namespace korvel::test
