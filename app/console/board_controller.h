#pragma once

#include "core/lifeline.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <functional>

namespace korvel {

class ApiClient;
class LiveBoardSync;

// What the church board's controllers share: the stream they put on the listen page,
// the notifier that keeps them in step, a status line, a busy flag and one frame for
// their service calls. Views draw the state and call the operations; every change is
// announced by changed().
class BoardController : public QObject
{
    Q_OBJECT
public:
    BoardController(ApiClient &api, QString streamUuid, LiveBoardSync &sync, QString statusLine,
                    QObject *parent = nullptr);

    QString statusLine;
    bool busy = false;

    // Starts an operation nobody waits for; a failure that escapes it lands on the status line.
    void run(QCoro::Task<> operation);

signals:
    void changed();

protected:
    void notify() { emit changed(); }

    using Step = std::function<QCoro::Task<>(const Lifeline &)>;
    // Raises busy for the step and always lowers it. A refusal by the service lands on the
    // status line (and `afterRefusal` runs while still busy); another failure lands there as
    // `otherFailure` when one is given, else goes on to the caller. True when the step
    // went through. (Name the step before the co_await, and no default arguments: GCC 12
    // mishandles temporaries made inside one.)
    QCoro::Task<bool> whileBusy(Step step, QString otherFailure, Step afterRefusal);
    QCoro::Task<bool> whileBusy(Step step, QString otherFailure)
    {
        return whileBusy(std::move(step), std::move(otherFailure), Step());
    }
    QCoro::Task<bool> whileBusy(Step step) { return whileBusy(std::move(step), QString(), Step()); }

    // Takes this board's content off the listen page with the service's `clear` call;
    // then the board has no cue and says `clearedText`.
    using Clear = std::function<QCoro::Task<>(ApiClient &, QString streamUuid)>;
    QCoro::Task<> clearListen(Clear clear, QString clearedText);
    virtual void forgetCue() = 0;

    ApiClient &m_api;
    const QString m_streamUuid;
    QPointer<LiveBoardSync> m_sync;
};

} // namespace korvel
