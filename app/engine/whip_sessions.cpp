#include "engine/whip_sessions.h"

#include "engine/engine_error.h"
#include "core/signal_wait.h"

#include <QCoroNetworkReply>
#include <QCoroTimer>
#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>

#include <algorithm>

namespace korvel {

namespace {
Q_LOGGING_CATEGORY(lcWhip, "korvel.publish")
} // namespace

std::shared_ptr<WhipSessions> WhipSessions::create(std::shared_ptr<Clock> clock)
{
    // Let go from inside a reply's own signal, it must not take the reply with it at once.
    return std::shared_ptr<WhipSessions>(new WhipSessions(std::move(clock)),
                                         [](WhipSessions *sessions) { sessions->deleteLater(); });
}

WhipSessions::WhipSessions(std::shared_ptr<Clock> clock)
    : m_http(new QNetworkAccessManager(this))
    , m_clock(std::move(clock))
{
}

// The session an answer to an offer opened, empty when it opened none (or did not say where).
static QUrl sessionOf(QNetworkReply &reply, const QUrl &whipUrl)
{
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray location = reply.rawHeader("Location");
    if (status < 200 || status > 299 || location.isEmpty())
        return {};
    return whipUrl.resolved(QUrl(QString::fromUtf8(location)));
}

QCoro::Task<WhipSessions::Answer> WhipSessions::open(QUrl whipUrl, QByteArray offer, std::function<bool()> wanted,
                                                     std::chrono::milliseconds limit)
{
    // An answer that comes after everyone else has gone still has its session deleted.
    const auto self = shared_from_this();
    QNetworkRequest request(whipUrl);
    request.setRawHeader("Content-Type", "application/sdp");
    request.setRawHeader("Accept", "application/sdp");
    // An offer is never cut off: one the ingest took may have opened a session we would
    // then never hear of. Past `limit` (the network's own time, not the clock's) we stop
    // waiting, and a session its late answer names is deleted.
    request.setTransferTimeout(int(std::chrono::milliseconds(kCloseLifetime).count()));
    QNetworkReply *reply = m_http->post(request, offer);
    // Until it is answered the offer may open a session, which another offer waits for
    // (settle()). Answered once nobody waits for it, its session is deleted at once.
    const auto givenUp = std::make_shared<bool>(false);
    const auto closed = std::make_shared<bool>(false);
    m_offers.append(Offer{reply, [wanted, givenUp] { return wanted() && !*givenUp; }});
    connect(reply, &QNetworkReply::finished, this, [this, self, reply, whipUrl, closed, givenUp] {
        const auto at = std::find_if(m_offers.begin(), m_offers.end(), [reply](const Offer &o) { return o.reply == reply; });
        if (at != m_offers.end()) {
            *closed = !at->wanted();
            m_offers.erase(at);
        }
        if (*givenUp)
            reply->deleteLater(); // else the post below reads it first
        if (*closed)
            close(sessionOf(*reply, whipUrl));
        emit offerAnswered();
    });
    if (!reply->isFinished() && !co_await waitForSignal(reply, &QNetworkReply::finished, limit)) {
        *givenUp = true;
        throw EngineError(EngineFailure::unreachable, QStringLiteral("The WHIP server did not answer in time."));
    }
    reply->deleteLater();
    if (*closed)
        throw EngineError(EngineFailure::stopped, QStringLiteral("Publishing was stopped."));
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int status = statusAttribute.toInt();
    const bool accepted = statusAttribute.isValid() && status >= 200 && status <= 299;
    const QUrl resource = sessionOf(*reply, whipUrl);
    if (!statusAttribute.isValid())
        throw EngineError(EngineFailure::unreachable, reply->errorString());
    const QString failed = QStringLiteral("WHIP failed (%1)").arg(status);
    if (status >= 400 && status <= 499)
        throw EngineError(EngineFailure::refused, failed, {}, status);
    if (!accepted)
        throw EngineError(EngineFailure::ingest, failed, {}, status);
    co_return Answer{reply->readAll(), resource};
}

void WhipSessions::close(const QUrl &resource)
{
    if (!resource.isValid() || resource.scheme().isEmpty())
        return;
    m_unsettled.append(Unsettled{resource, m_clock->now()});
    settle();
}

QCoro::Task<bool> WhipSessions::deleteOnce(QUrl resource)
{
    // The network's own limit, as for the offer: a DELETE cut off by a fast clock while the
    // ingest was slow to answer would count as unanswered, and a session given up on that
    // way stays open at the ingest.
    QNetworkRequest request(resource);
    request.setTransferTimeout(5000);
    QNetworkReply *reply = m_http->deleteResource(request);
    co_await qCoro(reply).waitForFinished();
    reply->deleteLater();
    // Any answer will do: a session the ingest no longer knows is as gone as a deleted one.
    co_return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

QCoro::Task<bool> WhipSessions::settleBeforeOffer()
{
    const auto self = shared_from_this();
    // An offer given up on may yet open a session: its answer is waited for (on the
    // network's time), so that its session goes before another offer is posted.
    const QDeadlineTimer patience(kOfferLimit);
    const auto unwanted = [this] {
        return std::any_of(m_offers.begin(), m_offers.end(), [](const Offer &o) { return !o.wanted(); });
    };
    while (unwanted()) {
        if (patience.hasExpired())
            co_return false;
        co_await waitForSignal(this, &WhipSessions::offerAnswered, std::chrono::milliseconds(patience.remainingTime()));
    }
    co_return co_await settle();
}

QCoro::Task<bool> WhipSessions::settle()
{
    const auto self = shared_from_this();
    const QList<Unsettled> tried = m_unsettled;
    for (const Unsettled &entry : tried) {
        const bool gone = co_await deleteOnce(entry.resource);
        if (gone || m_clock->now() - entry.since >= kCloseLifetime) {
            if (!gone)
                qCWarning(lcWhip, "Gave up deleting a WHIP session the ingest never answered for.");
            m_unsettled.removeIf([&](const Unsettled &e) { return e.resource == entry.resource; });
        }
    }
    if (m_unsettled.isEmpty())
        m_retryDelay = std::chrono::seconds(1);
    else
        retryLater();
    co_return m_unsettled.isEmpty();
}

QCoro::Task<bool> WhipSessions::waitUntilReachable(QUrl whipUrl, std::chrono::milliseconds limit,
                                                   std::shared_ptr<Clock> clock)
{
    using std::chrono::milliseconds;
    const Clock::TimePoint deadline = clock->now() + limit;
    const auto remaining = [&] {
        return std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(deadline - clock->now()));
    };
    const int port = whipUrl.port(whipUrl.scheme() == QLatin1String("https") ? 443 : 80);
    while (remaining().count() > 0) {
        QTcpSocket socket;
        socket.connectToHost(whipUrl.host(), quint16(port));
        // A refusal comes at once; a silent network gets a second (of real time: the
        // network's own).
        const QDeadlineTimer patience(std::min(milliseconds(1000), remaining()));
        while (socket.state() != QAbstractSocket::ConnectedState && socket.state() != QAbstractSocket::UnconnectedState
               && !patience.hasExpired())
            co_await QCoro::sleepFor(milliseconds(50));
        if (socket.state() == QAbstractSocket::ConnectedState)
            co_return true;
        co_await clock->sleep(std::min(milliseconds(500), remaining()));
    }
    co_return false;
}

void WhipSessions::retryLater()
{
    if (std::exchange(m_retryPlanned, true))
        return;
    m_clock->after(m_retryDelay, this, [self = shared_from_this()] {
        self->m_retryPlanned = false;
        self->settle();
    });
    m_retryDelay = std::min<std::chrono::milliseconds>(m_retryDelay * 2, std::chrono::seconds(10));
}

} // namespace korvel
