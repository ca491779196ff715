#pragma once

#include "api_routes.h"
#include "http_types.h"
#include "media.h"
#include "service_state.h"
#include "whip_route.h"

#include <QAbstractHttpServer>

#include <functional>
#include <memory>

namespace korvel::dev {

// HTTP front of the service. QAbstractHttpServer hands each request over together
// with its socket, which lets a fault hold an answer (while other connections go
// on being served) or close the connection without answering.
class DevServer : public QAbstractHttpServer
{
public:
    explicit DevServer(MediaStore &media, QObject *parent = nullptr);
    ~DevServer() override;

    // The state is made once the listening origin is known.
    void attach(ServiceState *state);

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    struct Fault
    {
        QByteArray method;   // upper case, or "*" for any
        QString path;
        int delayMs = 0;
        int status = 0;
        QByteArray body;
        QByteArray contentType;
        bool drop = false;
        bool noLocation = false;   // answer as usual but without a "Location" header
        bool cutBody = false;      // announce the whole body, send half of it, then close
        bool deadPeer = false;     // answer a WHIP offer, then leave its connectivity checks unanswered
    };

    std::optional<Response> control(const Request &request);
    // Some routes answer later (the WHIP ingest waits for GStreamer), so every
    // answer goes out through reply.
    void dispatch(const Request &request, const Reply &reply);
    Response dispatchNow(const Request &request);
    Response serveMedia(const Request &request);
    void record(const Request &request);
    std::optional<Fault> faultFor(const Request &request) const;
    Json faultsJson() const;

    MediaStore &m_media;
    ServiceState *m_state = nullptr;
    std::unique_ptr<ApiRoutes> m_api;
    std::unique_ptr<WhipRoute> m_whip;
    QList<Fault> m_faults;
    Json m_requests = Json::array();
};

} // namespace korvel::dev
