#pragma once

#include "core/clock.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

namespace korvel {

// The WHIP sessions this console has opened at ingests and not yet seen deleted. It
// outlives any one connection (and the engine): a session whose DELETE found no ingest
// is deleted again until the ingest answers, and an offer answered after its connection
// was given up has its session deleted as soon as the answer comes.
class WhipSessions : public QObject, public std::enable_shared_from_this<WhipSessions>
{
    Q_OBJECT
public:
    struct Answer {
        QByteArray sdp;
        QUrl resource; // empty when the ingest gave no Location
    };

    // `clock` paces the deletes that are tried again.
    static std::shared_ptr<WhipSessions> create(std::shared_ptr<Clock> clock = Clock::steady());

    // Posts `offer` to `whipUrl`, waiting at most `limit` for the answer. When `wanted`
    // says no by the time the answer comes, the session it opened is deleted and the
    // post counts as stopped.
    QCoro::Task<Answer> open(QUrl whipUrl, QByteArray offer, std::function<bool()> wanted,
                             std::chrono::milliseconds limit = kOfferLimit);
    // Deletes the session; until the ingest answers (whatever it answers), it is tried again.
    void close(const QUrl &resource);
    // Tries every session still to be deleted once more. True when none is left, that is
    // when no session of ours may still be running at an ingest.
    QCoro::Task<bool> settle();
    // The same, after the answers to offers nobody waits for any more have come (at most
    // `kOfferLimit`): what another offer must wait for.
    QCoro::Task<bool> settleBeforeOffer();
    // Returns as soon as the ingest at `whipUrl` takes a TCP connection again (tried every
    // half second of `clock`), or after `limit` of it. False when it never did.
    static QCoro::Task<bool> waitUntilReachable(QUrl whipUrl, std::chrono::milliseconds limit,
                                                std::shared_ptr<Clock> clock = Clock::steady());
    // How long a session is tried before it is left to the ingest's own time-out.
    static constexpr std::chrono::minutes kCloseLifetime{15};
    // How long an offer's answer is waited for (the network's time).
    static constexpr std::chrono::milliseconds kOfferLimit{60000};

signals:
    void offerAnswered();

private:
    explicit WhipSessions(std::shared_ptr<Clock> clock);
    QCoro::Task<bool> deleteOnce(QUrl resource);
    void retryLater();

    QNetworkAccessManager *m_http; // a child: it goes with the sessions
    std::shared_ptr<Clock> m_clock;
    struct Unsettled {
        QUrl resource;
        Clock::TimePoint since;
    };
    QList<Unsettled> m_unsettled;
    struct Offer {
        QNetworkReply *reply;
        std::function<bool()> wanted; // false once nobody waits for its answer
    };
    QList<Offer> m_offers; // posted, not yet answered
    bool m_retryPlanned = false;
    std::chrono::milliseconds m_retryDelay{1000};
};

} // namespace korvel
