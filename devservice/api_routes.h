/*
 * Declares the table-driven router of the JSON API and its handlers. The constructor fills the
 * route table; handle() then finds the matching entry, checks the token, looks up the stream and
 * calls the handler through a member pointer. Handlers share nothing but the referenced service
 * state, and take what the path held from Params. A new endpoint needs both a handler here and an
 * entry in the constructor's table.
 */
#pragma once

#include "http_types.h"
#include "service_state.h"

#include <QList>

#include <optional>

namespace korvel::dev {

// The JSON API under /api/v1, plus the public pages its addresses point at.
class ApiRoutes
{
public:
    explicit ApiRoutes(ServiceState &state);

    // apiPath is what follows "/api/v1", e.g. "/streams/<uuid>/go-live".
    Response handle(const Request &request, const QString &apiPath);
    // Listen and channel pages; none when the path is not one of them.
    std::optional<Response> publicPage(const Request &request);

private:
    // Built afresh for each request. The stream pointer is borrowed from the service state and
    // must not be kept after the handler returns.
    struct Params
    {
        Stream *stream = nullptr;
        int id = 0;
    };
    using Handler = Response (ApiRoutes::*)(const Request &, Params &);
    // Patterns are stored already split, one list entry per path segment, with no leading or
    // trailing empties.
    struct Route
    {
        QByteArray method;
        QStringList pattern;   // "{uuid}" and "{id}" match one segment
        bool authenticated;
        Handler handler;
    };

    Response login(const Request &, Params &);
    Response logout(const Request &, Params &);
    Response me(const Request &, Params &);
    Response creatorHome(const Request &, Params &);
    Response goLive(const Request &, Params &);
    Response publish(const Request &, Params &);
    Response pause(const Request &, Params &);
    Response end(const Request &, Params &);
    Response library(const Request &, Params &);
    Response libraryUpload(const Request &, Params &);
    Response gallery(const Request &, Params &);
    Response galleryUpload(const Request &, Params &);
    Response backgroundUpload(const Request &, Params &);
    Response galleryDelete(const Request &, Params &);
    Response scriptureShow(const Request &, Params &);
    Response scriptureStore(const Request &, Params &);
    Response scriptureClear(const Request &, Params &);
    Response scriptureSuggest(const Request &, Params &);
    Response songsIndex(const Request &, Params &);
    Response songStore(const Request &, Params &);
    Response songUpdate(const Request &, Params &);
    Response songDelete(const Request &, Params &);
    Response songCue(const Request &, Params &);
    Response songClear(const Request &, Params &);
    Response songPrevious(const Request &, Params &);
    Response songNext(const Request &, Params &);

    Response songStep(Stream &stream, int delta);
    // Shared by the library, gallery and background uploads; returns the /media path, or nothing
    // when writing fails.
    std::optional<QString> storeUpload(const QString &kind, int id, const QString &fileName, const QByteArray &data);

    // Held by reference, so the state must outlive this object.
    ServiceState &m_state;
    QList<Route> m_routes;
};

} // namespace korvel::dev
