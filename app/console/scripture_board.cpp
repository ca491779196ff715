/*
 * Takes a Bible reference from the text field to the listen page. An edit passes through book
 * completion, then starts a short wait that ends in a search for suggestions; submitting and verse
 * stepping lead to _show(), which stores the reference and makes the answer the current cue.
 * Network work runs in coroutines that await through a Lifeline, and a ticket number lets only the
 * latest search touch the list. setQuery() does not notify views itself, so its callers do that
 * once their other state is set.
 */
#include "console/scripture_board.h"

#include "broadcast/mixer_bridge.h"
#include "media/speech_model_download.h"
#include "scripture/verse_navigation.h"
#include "services/api_client.h"
#include "services/async.h"
#include "services/live_board_sync.h"

namespace korvel {

namespace {

QString showingText(const QString &reference)
{
    return QStringLiteral("Showing ") + reference + QStringLiteral(" on listen");
}

} // namespace

// The board keeps a reference to the recogniser and still uses it in its destructor, so one
// brought by the caller must outlive the board.
ScriptureBoard::ScriptureBoard(ApiClient &api, QString streamUuid, LiveBoardSync &sync, MixerBridge &mixer,
                               SpeechRecognizer *speech, QObject *parent)
    : BoardController(api, std::move(streamUuid), sync, LiveBoardMode::scripture, QStringLiteral("No scripture on listen"),
                      parent)
    , m_mixer(&mixer)
    , m_download(&SpeechModelDownload::shared())
    , m_speech(speech ? *speech : SpeechRecognizer::shared())
{
    // The board is the parent and deletes the timers. Each fires once per start and must be
    // started again for another wait.
    const auto timer = [this](const char *name, int ms) {
        auto *t = new QTimer(this);
        t->setObjectName(QLatin1String(name));
        t->setSingleShot(true);
        t->setInterval(ms);
        return t;
    };
    m_suggestTimer = timer("scripture-suggest-timer", 250);
    m_confirmTimer = timer("scripture-confirm-timer", 1200);
    m_restartTimer = timer("scripture-restart-timer", 350);
    m_watchdogTimer = timer("scripture-watchdog-timer", 8000);
    connect(m_suggestTimer, &QTimer::timeout, this, &ScriptureBoard::fireSuggest);
    connect(m_confirmTimer, &QTimer::timeout, this, &ScriptureBoard::fireConfirm);
    connect(m_restartTimer, &QTimer::timeout, this, &ScriptureBoard::fireRestart);
    connect(m_watchdogTimer, &QTimer::timeout, this, &ScriptureBoard::fireWatchdog);
    followSpeechModelDownload();
}

ScriptureBoard::~ScriptureBoard()
{
    // Everything that could still call back stops here; results still under way find
    // the board gone and drop themselves.
    for (QTimer *timer : {m_suggestTimer, m_confirmTimer, m_restartTimer, m_watchdogTimer})
        timer->stop();
    // Read before the session flag is cleared on the next line, or a session between two listens
    // would not be stopped.
    const bool wasListening = listenSession || m_speech.isListening();
    listenSession = false;
    // Comes before the stop below, so signals the recogniser sends while stopping do not reach a
    // board half destroyed.
    m_speech.disconnect(this);
    _unbindMixerSpeech();
    // A destructor cannot await, so the stop is handed on to run by itself.
    if (wasListening)
        spawn(m_speech.stop());
    if (m_mixer)
        m_speech.setAudioSource(nullptr);
}

void ScriptureBoard::start()
{
    if (!startOnce())
        return;
    restoreVoice();
    checkSpeechModel();
    run(_hydrate());
}

// ---- loading ---------------------------------------------------------------------------

QCoro::Task<> ScriptureBoard::_hydrate()
{
    const Lifeline life(this);
    const QString uuid = m_streamUuid;
    // A coroutine lambda reads its captures from the lambda object, not from its own frame, so
    // that object has to live until the step ends.
    Step step = [this, uuid](const Lifeline &life) -> QCoro::Task<> {
        const ScriptureShowResult answer = co_await life(m_api.scriptureShow(uuid));
        const std::optional<LiveBoardMode> liveBoard = liveBoardModeFromText(answer.liveBoard);
        // The answer's cue counts only while no other board is on the listen page; otherwise this
        // board starts idle.
        currentCue = otherBoardShown(liveBoard) ? std::nullopt : answer.cue;
        if (!currentCue) {
            statusLine = m_idleText;
        } else {
            setQuery(currentCue->ref);
            statusLine = showingText(currentCue->ref);
        }
        loaded(liveBoard);
    };
    co_await life(loadListen(std::move(step), QStringLiteral("Could not load scripture. Check your connection.")));
}

// ---- typing and suggestions ------------------------------------------------------------

void ScriptureBoard::setQuery(const QString &text)
{
    // For text the board itself puts in the field. The length is kept so the next edit is measured
    // against it, and the hint and the tail go because they described the old text.
    query = text;
    lastQueryLength = text.size();
    inlineHint.clear();
    m_tail.reset();
}

void ScriptureBoard::_onQueryChanged(const QString &typed, bool caretAtEnd)
{
    const QString text = typedOverCompletion(typed, caretAtEnd).value_or(typed);
    query = text;
    // Equal length counts as growth, so replacing a letter can still complete. A deletion does
    // not: taking the space off "Genesis " leaves 7 letters after 8, and the board does not put it
    // back.
    const bool grew = text.size() >= lastQueryLength;
    lastQueryLength = text.size();
    // Deleting back past the declined letters lifts the refusal, and completion returns with the
    // next letter typed.
    if (!m_declined.isEmpty() && !text.startsWith(m_declined, Qt::CaseInsensitive))
        m_declined.clear();
    applyInlineHint(text, grew && m_declined.isEmpty(), caretAtEnd);
    notify();
    // Searches for query, not text, because applyInlineHint() may just have put a completed book
    // there.
    _scheduleSuggest(query);
}

// One letter typed at the end of a field the board completed: the same letter as the
// next one the completion added steps over it, a digit goes on after the book, and any
// other letter takes the place of what the completion added. The field's text for it, or
// none when the edit is the operator's as it stands.
std::optional<QString> ScriptureBoard::typedOverCompletion(const QString &text, bool caretAtEnd)
{
    if (!m_tail)
        return std::nullopt;
    // Takes the tail and clears it in one move, so every way out ends the completion except the
    // one below that puts it back.
    CompletionTail tail = *std::exchange(m_tail, std::nullopt);
    // Just one letter added after the untouched completion passes; a paste of several, a deletion
    // or an edit in the middle does not.
    if (!caretAtEnd || text.size() != tail.completed.size() + 1 || !text.startsWith(tail.completed)
        || tail.added.isEmpty())
        return std::nullopt; // another kind of edit: the completion is the operator's now
    const QChar letter = text.back();
    // Example: "ge" became "Genesis " with "nesis " added. Typing n makes the field "Genesis n";
    // the letter matches, so the field goes back to "Genesis " with "gen" typed and "esis " left
    // to step over.
    if (letter.toCaseFolded() == tail.added.front().toCaseFolded()) {
        tail.typed += letter;
        tail.added.remove(0, 1);
        if (!tail.added.isEmpty())
            m_tail = tail;
        return tail.completed;
    }
    if (letter.isDigit()) // no book goes on with a digit: the chapter follows the book
        return std::nullopt;
    // In the same example x gives "gex": the completion goes, and while m_declined is set
    // applyInlineHint() does not fill the field again.
    m_declined = tail.typed + letter;
    return m_declined;
}

void ScriptureBoard::applyInlineHint(const QString &text, bool grew, bool caretAtEnd)
{
    const std::optional<BookCompletion> completion = inferBookCompletion(text);
    // Only a sole match may replace the field, and only while the operator types forward at its
    // end; other matches can show just as a hint.
    if (grew && completion && completion->unique && completion->completedText != text && caretAtEnd) {
        const QString &completed = completion->completedText;
        setQuery(completed);
        // What the completion added: the letters after the typed ones, or only the space
        // after the book when it replaced the typed letters ("gn" is "Genesis ").
        qsizetype from = completed.size();
        // For "ge" the tail starts at 2 and holds "nesis ". For "gn" it starts at 8, the loop
        // steps back to 7, and only the space is left.
        if (completed.startsWith(text, Qt::CaseInsensitive) && text.size() < completed.size())
            from = text.size();
        else
            while (from > 0 && completed[from - 1].isSpace())
                --from;
        // Has to follow setQuery(), which clears the tail.
        m_tail = CompletionTail{text, completed, completed.mid(from)};
        return;
    }
    if (!completion || completion->completedText == query || completion->suffix.isEmpty())
        inlineHint.clear();
    else
        inlineHint = completion->suffix;
}

bool ScriptureBoard::_acceptInlineCompletion(FieldCaret caret, bool requireCaretAtEnd)
{
    const std::optional<QString> completed = acceptInlineCompletion(query, caret, requireCaretAtEnd);
    if (!completed)
        return false;
    // This also drops any tail, so letters typed after an accepted completion are taken as they
    // stand.
    setQuery(*completed);
    notify();
    _scheduleSuggest(*completed);
    return true;
}

bool ScriptureBoard::takeSuggestion()
{
    if (suggestions.isEmpty())
        return false;
    // With no row highlighted the first one is taken.
    const int row = highlightedIndex < 0 ? 0 : highlightedIndex;
    // Fills the field without showing anything on listen, and unlike an accepted completion it
    // schedules no new search.
    setQuery(suggestions.value(row).ref);
    suggestions.clear();
    highlightedIndex = -1;
    notify();
    return true;
}

bool ScriptureBoard::moveHighlight(int step)
{
    if (suggestions.isEmpty())
        return false;
    const int count = int(suggestions.size());
    // Adding count keeps a step up from going negative: with 5 rows, 0 and -1 give 4, and 4 and 1
    // give 0.
    highlightedIndex = (highlightedIndex + step + count) % count;
    notify();
    return true;
}

bool ScriptureBoard::dismissSuggestions()
{
    if (suggestions.isEmpty())
        return false;
    suggestions.clear();
    highlightedIndex = -1;
    inlineHint.clear();
    notify();
    return true;
}

void ScriptureBoard::_scheduleSuggest(const QString &text)
{
    // The timer's signal carries no text, so it waits here for fireSuggest().
    m_suggestText = text;
    m_suggestTimer->start(); // each keystroke restarts the wait
}

void ScriptureBoard::fireSuggest()
{
    const QString text = m_suggestText.trimmed();
    if (text.isEmpty()) {
        ++m_suggestTicket; // a search still under way has nothing left to say
        suggestions.clear();
        highlightedIndex = -1;
        notify();
        return;
    }
    // Only the latest search may change the list: a slow answer to an older query must
    // not replace what the operator typed since.
    run(search(text, ++m_suggestTicket));
}

// The text comes by value because the coroutine outlives the local string in fireSuggest().
QCoro::Task<> ScriptureBoard::search(QString text, quint64 ticket)
{
    const Lifeline life(this);
    const QString uuid = m_streamUuid;
    try {
        QList<ScriptureSuggestion> found = co_await life(m_api.scriptureSuggest(uuid, text));
        // Example: searches 4 and 5 are under way and 4 answers last. The ticket is 5 by then, so
        // the answer is dropped before it touches the list or the status; the failures below are
        // held to the same rule.
        if (m_suggestTicket != ticket)
            co_return;
        suggestions = std::move(found);
        // The first row is highlighted at once, so Return shows it rather than the typed text.
        highlightedIndex = suggestions.isEmpty() ? -1 : 0;
        if (suggestions.isEmpty() && text.size() >= 3)
            statusLine = QStringLiteral("No matching verses for “") + text + QStringLiteral("”.");
    } catch (const ApiException &e) {
        if (m_suggestTicket != ticket)
            co_return;
        statusLine = e.message;
    } catch (const std::exception &) {
        if (m_suggestTicket != ticket)
            co_return;
        statusLine = QStringLiteral("Scripture search failed. Try again.");
    }
    notify();
}

void ScriptureBoard::_submit()
{
    // The index is checked against the list before use. _show() takes its own copy of the
    // reference, so it may clear the suggestions later without losing it.
    if (highlightedIndex >= 0 && highlightedIndex < suggestions.size())
        run(_show(suggestions[highlightedIndex].ref));
    else if (!suggestions.isEmpty())
        run(_show(suggestions.first().ref));
    else
        run(_show());
}

// ---- show, clear, step -----------------------------------------------------------------

QCoro::Task<> ScriptureBoard::_show(std::optional<QString> reference, bool fromListening)
{
    const Lifeline life(this);
    // Without a reference the field's text is shown. Blank text ends below with a hint and leaves
    // the current cue alone.
    const QString ref = reference.value_or(query).trimmed();
    if (ref.isEmpty()) {
        statusLine = QStringLiteral("Enter a reference like John 3:16");
        notify();
        co_return;
    }
    statusLine = QStringLiteral("Showing ") + ref + QStringLiteral("…");
    const QString uuid = m_streamUuid;
    Step step = [this, uuid, ref](const Lifeline &life) -> QCoro::Task<> {
        const ScriptureCue cue = co_await life(m_api.scriptureStore(uuid, ref));
        // All changes come after this await, so a store that throws leaves the cue, the field and
        // the suggestions as they were.
        currentCue = cue;
        // The field takes the reference as the service answered it, which may differ from what was
        // typed.
        setQuery(cue.ref);
        suggestions.clear();
        highlightedIndex = -1;
        // Any successful show, typed or heard, settles what listening had pending or declined.
        pendingRef.reset();
        declinedRef.reset();
        statusLine = showingText(cue.ref);
        notify();
        if (m_sync)
            m_sync->markScripture();
    };
    const QString failed = QStringLiteral("Could not show that verse.");
    const bool shown = co_await life(whileBusy(std::move(step), failed));
    if (!shown && fromListening) {
        // An automatic show that fails stays quiet; the reference is not offered again.
        declinedRef = ref;
        pendingRef.reset();
        statusLine = QStringLiteral("Listening for scripture references…");
        notify();
    }
}

QCoro::Task<> ScriptureBoard::_clear()
{
    // Not a coroutine itself: it passes on the task of clearListen() with the call to make and the
    // status to show.
    return clearListen(std::mem_fn(&ApiClient::scriptureClear), QStringLiteral("Scripture cleared from listen"));
}

void ScriptureBoard::forgetCue()
{
    // The field keeps its text, so _navBaseRef() can still step from a reference typed there.
    currentCue.reset();
}

std::optional<QString> ScriptureBoard::_navBaseRef() const
{
    // What listeners see comes before what is being typed: with "John 3:16" as the cue and "Gen"
    // in the field, stepping starts from John 3:16. A cue that does not parse falls through to the
    // field.
    if (currentCue) {
        const QString ref = currentCue->ref.trimmed();
        if (parseScriptureRef(ref))
            return ref;
    }
    const QString typed = query.trimmed();
    if (!typed.isEmpty() && parseScriptureRef(typed))
        return typed;
    return std::nullopt;
}

std::optional<QString> ScriptureBoard::_nextVerseTarget() const
{
    const std::optional<QString> base = _navBaseRef();
    return base ? nextVerseRef(*base) : std::nullopt;
}

std::optional<QString> ScriptureBoard::_prevVerseTarget() const
{
    const std::optional<QString> base = _navBaseRef();
    return base ? previousVerseRef(*base) : std::nullopt;
}

QCoro::Task<> ScriptureBoard::_nudgeVerse(bool forward)
{
    const Lifeline life(this);
    // Without a usable base or a neighbouring verse there is no target, and nothing changes, not
    // even the status. Otherwise a successful _show() moves the cue, and the next step starts from
    // there.
    const std::optional<QString> target = forward ? _nextVerseTarget() : _prevVerseTarget();
    if (target)
        co_await life(_show(*target));
}

} // namespace korvel
