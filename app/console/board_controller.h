#pragma once

#include "core/lifeline.h"
#include "services/live_board_sync.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace korvel {

class ApiClient;

// What the church board's controllers share: the stream they put on the listen page,
// the notifier that keeps them in step (the page shows one board at a time), a status
// line, a busy flag and one frame for their service calls. Views draw the state and
// call the operations; every change is announced by changed().
class BoardController : public QObject
{
    Q_OBJECT
public:
    // board: which of the listen page's boards this one is; idleText: its status line
    // while it shows nothing there.
    BoardController(ApiClient &api, QString streamUuid, LiveBoardSync &sync, LiveBoardMode board, QString idleText,
                    QObject *parent = nullptr);

    QString statusLine;
    bool busy = false;

    // Starts an operation nobody waits for; a failure that escapes it lands on the status line.
    void run(QCoro::Task<> operation);
    // The other board took the listen page: this one no longer shows anything there.
    void _onLiveBoard();

signals:
    void changed();

protected:
    using Step = std::function<QCoro::Task<>(const Lifeline &)>;

    void notify() { emit changed(); }

    // True on the first call only; from then on the board follows the other board's takeovers.
    bool startOnce();

    // Reads what the listen page shows: the step loads it and hands the page's live board
    // to loaded(). A refusal by the service, or `failure` for any other fault, lands on
    // the status line.
    QCoro::Task<> loadListen(Step step, QString failure);
    bool otherBoardShown(std::optional<LiveBoardMode> liveBoard) const { return liveBoard && *liveBoard != m_board; }
    // Announces the loaded state, then tells the other board who has the page.
    void loaded(std::optional<LiveBoardMode> liveBoard);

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
    const LiveBoardMode m_board;
    const QString m_idleText;

private:
    bool m_started = false;
};

} // namespace korvel
