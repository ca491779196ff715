#pragma once

#include "http_types.h"
#include "service_state.h"
#include "whip_ingest.h"

namespace korvel::dev {

// The WHIP addresses that go-live hands out: "/whip/<stream uuid>" takes offers,
// "/whip/<stream uuid>/<session id>" is the resource a publisher deletes at stop.
class WhipRoute
{
public:
    explicit WhipRoute(ServiceState &state);

    // False when the path is not a WHIP address; otherwise reply is called, possibly later.
    bool handle(const Request &request, const Reply &reply);

    // Stops the receiver of the session at `location` ("/whip/<stream>/<id>") without
    // marking it deleted, as a server that crashed would.
    void abandon(const QString &location);
    // Ends every session and forgets them.
    void reset() { m_ingest.clear(); }
    Json sessionsJson() const { return m_ingest.sessionsJson(); }

private:
    ServiceState &m_state;
    WhipIngest m_ingest;
};

} // namespace korvel::dev
