/*
 * Maps HTTP requests under /whip to the ingest by the number of path segments. Two segments name a
 * stream and accept POST, which may be answered later; three name a session and accept DELETE,
 * answered at once. A path outside /whip returns false with reply untouched, leaving it to the
 * caller; otherwise the request counts as handled, errors included.
 */
#include "whip_route.h"

namespace korvel::dev {

namespace {

Response notAllowed(const char *allowed)
{
    Response r = Response::message(405, std::string("This address accepts ") + allowed + " only.");
    r.addHeader("Allow", allowed);
    return r;
}

} // namespace

WhipRoute::WhipRoute(ServiceState &state)
    : m_state(state)
    , m_ingest(state.dataDir())
{
}

bool WhipRoute::handle(const Request &request, const Reply &reply)
{
    const QStringList segments = request.path.split(u'/', Qt::SkipEmptyParts);
    if (segments.isEmpty() || segments.first() != "whip")
        return false;
    if (segments.size() < 2 || !m_state.stream(segments[1])) {
        reply(Response::message(404, "Stream not found."));
        return true;
    }
    const QString &stream = segments[1];
    if (segments.size() == 2) {
        if (request.method == "POST")
            m_ingest.publish(stream, request.body, reply);
        else
            reply(notAllowed("POST"));
        return true;
    }
    // A deleted session no longer exists here, so a repeated DELETE falls through to the 404
    // below, as does a path with four segments.
    if (segments.size() == 3 && m_ingest.exists(stream, segments[2])) {
        if (request.method == "DELETE") {
            m_ingest.remove(stream, segments[2]);
            reply(Response::message(200, "Publishing session ended."));
        } else {
            reply(notAllowed("DELETE"));
        }
        return true;
    }
    reply(Response::message(404, "Publishing session not found."));
    return true;
}

void WhipRoute::abandon(const QString &location)
{
    const QStringList segments = location.split(u'/', Qt::SkipEmptyParts);
    if (segments.size() == 3 && segments.first() == QLatin1String("whip"))
        m_ingest.abandon(segments[1], segments[2]);
}

} // namespace korvel::dev
