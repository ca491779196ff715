/*
 * Carries the service calls of a listen page board from request to status line. Operations go
 * through loadListen or whileBusy, which turn failures into statusLine texts, and notify announces
 * the results. The shared LiveBoardSync links the boards: loaded and clearListen report to it, and
 * its changed signal comes back through _onLiveBoard once startOnce has connected it.
 */
#include "console/board_controller.h"

#include "services/api_client.h"
#include "services/async.h"
#include "services/live_board_sync.h"

namespace korvel {

BoardController::BoardController(ApiClient &api, QString streamUuid, LiveBoardSync &sync, LiveBoardMode board,
                                 QString idleText, QObject *parent)
    : QObject(parent)
    , statusLine(idleText)
    , m_api(api)
    , m_streamUuid(std::move(streamUuid))
    , m_sync(&sync)
    , m_board(board)
    , m_idleText(std::move(idleText))
{
}

bool BoardController::startOnce()
{
    if (m_started)
        return false;
    m_started = true;
    if (m_sync)
        connect(m_sync, &LiveBoardSync::changed, this, &BoardController::_onLiveBoard, Qt::DirectConnection);
    return true;
}

void BoardController::_onLiveBoard()
{
    // Nothing to do while no board or this one has the page; otherwise the board would drop its
    // own cue.
    if (!m_sync || !otherBoardShown(m_sync->mode()))
        return;
    forgetCue();
    statusLine = m_idleText;
    notify();
}

QCoro::Task<> BoardController::loadListen(Step step, QString failure)
{
    const Lifeline life(this);
    try {
        co_await life(step(life));
    } catch (const ApiException &e) {
        statusLine = e.message;
        notify();
    } catch (const std::exception &) {
        statusLine = failure;
        notify();
    }
}

void BoardController::loaded(std::optional<LiveBoardMode> liveBoard)
{
    // Listeners hear of the loaded state first; apply may lead straight back into _onLiveBoard,
    // which replaces the status line.
    notify();
    if (liveBoard && m_sync)
        m_sync->apply(liveBoard);
}

void BoardController::run(QCoro::Task<> operation)
{
    QPointer<BoardController> self(this);
    spawn(std::move(operation), [self](const QString &text) {
        if (!self)
            return;
        self->statusLine = text;
        self->notify();
    });
}

QCoro::Task<bool> BoardController::whileBusy(Step step, QString otherFailure, Step afterRefusal)
{
    const Lifeline life(this);
    busy = true;
    notify();
    bool through = false;
    // A handler cannot co_await, so the failure is noted here and dealt with after the try; one
    // without a text of its own is rethrown once busy is down.
    bool refused = false;
    std::exception_ptr other;
    try {
        co_await life(step(life));
        through = true;
    } catch (const ApiException &e) {
        statusLine = e.message;
        refused = true;
    } catch (const std::exception &) {
        if (otherFailure.isEmpty())
            other = std::current_exception();
        else
            statusLine = otherFailure;
    }
    if (refused && afterRefusal)
        co_await life(afterRefusal(life));
    busy = false;
    notify();
    if (other)
        std::rethrow_exception(other);
    co_return through;
}

QCoro::Task<> BoardController::clearListen(Clear clear, QString clearedText)
{
    const Lifeline life(this);
    const QString uuid = m_streamUuid;
    Step step = [this, clear, uuid, clearedText](const Lifeline &life) -> QCoro::Task<> {
        // The service clears first: if it throws, the cue is not forgotten here and the sync is
        // not told.
        co_await life(clear(m_api, uuid));
        forgetCue();
        statusLine = clearedText;
        notify();
        if (m_sync)
            m_sync->markCleared();
    };
    co_await life(whileBusy(std::move(step)));
}

} // namespace korvel
