#include "widgets/scripture_panel.h"

#include "scripture/book_completion.h"
#include "scripture/verse_navigation.h"
#include "services/api_client.h"
#include "services/async.h"
#include "services/live_board_sync.h"
#include "services/mixer_bridge.h"
#include "theme/studio_theme.h"
#include "widgets/elided_label.h"
#include "widgets/glyphs.h"
#include "widgets/list_rows.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace korvel {

namespace {

QPushButton *button(const QString &text, const char *name, const char *kind = "ghost")
{
    auto *b = new QPushButton(text);
    b->setObjectName(QLatin1String(name));
    b->setProperty("kind", kind);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

QLabel *label(const char *name, const char *role = nullptr)
{
    auto *l = new QLabel;
    l->setObjectName(QLatin1String(name));
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    if (role)
        l->setProperty("role", role);
    return l;
}

QFrame *box(const char *name)
{
    auto *frame = new QFrame;
    frame->setObjectName(QLatin1String(name));
    frame->setProperty("row", true);
    return frame;
}

QString showingText(const QString &reference)
{
    return QStringLiteral("Showing ") + reference + QStringLiteral(" on listen");
}

const QString kListeningStatus = QStringLiteral("Listening for scripture references…");

} // namespace

ScripturePanel::ScripturePanel(ApiClient &api, QString streamUuid, LiveBoardSync &sync, MixerBridge &mixer,
                               SpeechRecognizer *speech, QWidget *parent)
    : QFrame(parent)
    , m_api(api)
    , m_streamUuid(std::move(streamUuid))
    , m_sync(&sync)
    , m_mixer(&mixer)
    , m_speech(speech ? *speech : SpeechRecognizer::shared())
{
    setObjectName(QStringLiteral("scripture-panel"));
    // Children with names, so that a test can find them and need not wait 8 s.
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
    connect(m_suggestTimer, &QTimer::timeout, this, &ScripturePanel::fireSuggest);
    connect(m_confirmTimer, &QTimer::timeout, this, &ScripturePanel::fireConfirm);
    connect(m_restartTimer, &QTimer::timeout, this, &ScripturePanel::fireRestart);
    connect(m_watchdogTimer, &QTimer::timeout, this, &ScripturePanel::fireWatchdog);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    QLabel *heading = label("scripture-heading", "sectionTitle");
    heading->setText(QStringLiteral("SCRIPTURE"));
    column->addWidget(heading);

    m_query = new QLineEdit;
    m_query->setObjectName(QStringLiteral("scripture-query"));
    m_query->setPlaceholderText(QStringLiteral("e.g. John 3:16"));
    m_query->installEventFilter(this);
    connect(m_query, &QLineEdit::textEdited, this, [this](const QString &text) {
        // Whatever is pasted, only what a reference can hold reaches the field (and the service).
        const QString clean = typedReferenceText(text);
        if (clean != text) {
            const int caret = m_query->cursorPosition() - int(text.size() - clean.size());
            m_query->setText(clean);
            m_query->setCursorPosition(std::max(0, caret));
        }
        _onQueryChanged(clean);
    });
    connect(m_query, &QLineEdit::returnPressed, this, &ScripturePanel::_submit);
    column->addWidget(m_query);
    // The ghost: the typed text (invisible) then the missing letters, over the field.
    m_ghost = new QLabel(m_query);
    m_ghost->setObjectName(QStringLiteral("scripture-ghost"));
    m_ghost->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_ghost->setTextFormat(Qt::RichText);
    m_ghost->hide();

    m_suggestScroll = new FittedScroll(120);
    m_suggestScroll->setObjectName(QStringLiteral("scripture-suggestions"));
    m_suggestRows = new QWidget;
    m_suggestColumn = new QVBoxLayout(m_suggestRows);
    m_suggestColumn->setContentsMargins(0, 0, 0, 0);
    m_suggestColumn->setSpacing(6);
    m_suggestScroll->setWidget(m_suggestRows);
    column->addWidget(m_suggestScroll);

    auto *stepRow = new QHBoxLayout;
    m_prev = button(QStringLiteral("Prev"), "scripture-prev");
    m_next = button(QStringLiteral("Next"), "scripture-next");
    connect(m_prev, &QPushButton::clicked, this, [this] { run(_nudgeVerse(false)); });
    connect(m_next, &QPushButton::clicked, this, [this] { run(_nudgeVerse(true)); });
    stepRow->addWidget(m_prev);
    stepRow->addWidget(m_next);
    column->addLayout(stepRow);

    auto *actionRow = new QHBoxLayout;
    m_display = button(QStringLiteral("Display"), "scripture-display", "primary");
    m_clearButton = button(QStringLiteral("Clear"), "scripture-clear");
    m_listen = button(QString(), "scripture-listen");
    connect(m_display, &QPushButton::clicked, this, [this] { run(_show()); });
    connect(m_clearButton, &QPushButton::clicked, this, [this] { run(_clear()); });
    connect(m_listen, &QPushButton::clicked, this, [this] { run(_toggleListen()); });
    actionRow->addWidget(m_display);
    actionRow->addWidget(m_clearButton);
    actionRow->addWidget(m_listen, 1);
    column->addLayout(actionRow);

    m_liveBox = box("scripture-live");
    auto *liveColumn = new QVBoxLayout(m_liveBox);
    liveColumn->setContentsMargins(12, 10, 12, 10);
    m_liveRef = label("scripture-live-ref", "accent");
    m_liveText = label("scripture-live-text");
    liveColumn->addWidget(m_liveRef);
    liveColumn->addWidget(m_liveText);
    column->addWidget(m_liveBox);

    m_transcriptBox = box("scripture-transcript");
    auto *transcriptRow = new QHBoxLayout(m_transcriptBox);
    transcriptRow->setContentsMargins(12, 10, 12, 10);
    m_transcriptIcon = new QLabel;
    m_transcriptIcon->setFixedSize(20, 20);
    transcriptRow->addWidget(m_transcriptIcon, 0, Qt::AlignTop);
    auto *transcriptColumn = new QVBoxLayout;
    m_transcriptTitle = label("scripture-transcript-title", "muted");
    m_transcriptText = new ElidedLabel(3);
    m_transcriptText->setObjectName(QStringLiteral("scripture-transcript-text"));
    transcriptColumn->addWidget(m_transcriptTitle);
    transcriptColumn->addWidget(m_transcriptText);
    transcriptRow->addLayout(transcriptColumn, 1);
    column->addWidget(m_transcriptBox);

    m_confirmBox = box("scripture-confirm");
    auto *confirmColumn = new QVBoxLayout(m_confirmBox);
    confirmColumn->setContentsMargins(12, 10, 12, 10);
    m_confirmText = label("scripture-confirm-text");
    confirmColumn->addWidget(m_confirmText);
    auto *confirmRow = new QHBoxLayout;
    QPushButton *confirmShow = button(QStringLiteral("Show"), "scripture-confirm-show", "primary");
    QPushButton *confirmDismiss = button(QStringLiteral("Dismiss"), "scripture-confirm-dismiss");
    connect(confirmShow, &QPushButton::clicked, this, [this] {
        if (!pendingRef)
            return;
        m_confirmTimer->stop();
        const QString reference = *std::exchange(pendingRef, std::nullopt);
        run(_show(reference));
    });
    connect(confirmDismiss, &QPushButton::clicked, this, [this] {
        _dismissPendingListen();
        refresh();
    });
    confirmRow->addWidget(confirmShow);
    confirmRow->addWidget(confirmDismiss);
    confirmRow->addStretch(1);
    confirmColumn->addLayout(confirmRow);
    column->addWidget(m_confirmBox);

    m_status = label("scripture-status", "muted");
    column->addWidget(m_status);
    refresh();
}

ScripturePanel::~ScripturePanel()
{
    // Everything that could still call back stops here; results still under way find
    // the panel gone and drop themselves.
    for (QTimer *timer : {m_suggestTimer, m_confirmTimer, m_restartTimer, m_watchdogTimer})
        timer->stop();
    const bool wasListening = listenSession || m_speech.isListening();
    listenSession = false;
    m_speech.disconnect(this);
    _unbindMixerSpeech();
    if (wasListening)
        spawn(m_speech.stop());
    if (m_mixer)
        m_speech.setAudioSource(nullptr);
}

void ScripturePanel::run(QCoro::Task<> task)
{
    QPointer<ScripturePanel> self(this);
    spawn(std::move(task), [self](const QString &text) {
        if (!self)
            return;
        self->statusLine = text;
        self->refresh();
    });
}

void ScripturePanel::showEvent(QShowEvent *event)
{
    QFrame::showEvent(event);
    if (m_started)
        return;
    m_started = true;
    if (m_sync)
        connect(m_sync, &LiveBoardSync::changed, this, &ScripturePanel::_onLiveBoard, Qt::DirectConnection);
    run(_hydrate());
}

// ---- loading ---------------------------------------------------------------------------

QCoro::Task<> ScripturePanel::_hydrate()
{
    QPointer<ScripturePanel> self(this);
    const QString uuid = m_streamUuid;
    try {
        const ScriptureShowResult answer = co_await m_api.scriptureShow(uuid);
        if (!self)
            co_return;
        const std::optional<LiveBoardMode> mode = liveBoardModeFromText(answer.liveBoard);
        currentCue = mode == LiveBoardMode::song ? std::nullopt : answer.cue;
        if (!currentCue) {
            statusLine = QStringLiteral("No scripture on listen");
        } else {
            setQueryText(currentCue->ref);
            statusLine = showingText(currentCue->ref);
        }
        refresh();
        if (mode && m_sync)
            m_sync->apply(mode);
    } catch (const ApiException &e) {
        if (!self)
            co_return;
        statusLine = e.message;
        refresh();
    } catch (...) {
        if (!self)
            co_return;
        statusLine = QStringLiteral("Could not load scripture. Check your connection.");
        refresh();
    }
}

// ---- typing and suggestions ------------------------------------------------------------

void ScripturePanel::setQueryText(const QString &text)
{
    suppressQueryChange = true;
    m_query->setText(text);
    m_query->setCursorPosition(int(text.size()));
    suppressQueryChange = false;
    lastQueryLength = text.size();
    inlineHint.clear();
}

void ScripturePanel::_onQueryChanged(const QString &text)
{
    if (suppressQueryChange)
        return;
    const bool grew = text.size() >= lastQueryLength;
    lastQueryLength = text.size();
    _applyInlineHint(text, grew);
    refresh();
    _scheduleSuggest(m_query->text());
}

void ScripturePanel::_applyInlineHint(const QString &text, bool grew)
{
    const std::optional<BookCompletion> completion = inferBookCompletion(text);
    const bool caretAtEnd = !m_query->hasSelectedText() && m_query->cursorPosition() == text.size();
    if (grew && completion && completion->unique && completion->completedText != text && caretAtEnd) {
        setQueryText(completion->completedText);
        return;
    }
    if (!completion || completion->completedText == m_query->text() || completion->suffix.isEmpty())
        inlineHint.clear();
    else
        inlineHint = completion->suffix;
}

bool ScripturePanel::_acceptInlineCompletion(bool requireCaretAtEnd)
{
    const QString text = m_query->text();
    FieldCaret caret;
    caret.position = m_query->cursorPosition();
    caret.anchor = m_query->hasSelectedText()
        ? (m_query->selectionStart() == caret.position ? m_query->selectionEnd() : m_query->selectionStart())
        : caret.position;
    const std::optional<QString> completed = acceptInlineCompletion(text, caret, requireCaretAtEnd);
    if (!completed)
        return false;
    setQueryText(*completed);
    refresh();
    _scheduleSuggest(*completed);
    return true;
}

void ScripturePanel::_scheduleSuggest(const QString &text)
{
    m_suggestText = text;
    m_suggestTimer->start(); // each keystroke restarts the wait
}

void ScripturePanel::fireSuggest()
{
    const QString query = m_suggestText.trimmed();
    if (query.isEmpty()) {
        ++m_suggestTicket; // a search still under way has nothing left to say
        suggestions.clear();
        highlightedIndex = -1;
        refresh();
        return;
    }
    // Only the latest search may change the list: a slow answer to an older query must
    // not replace what the operator typed since.
    const quint64 ticket = ++m_suggestTicket;
    const auto search = [](QPointer<ScripturePanel> self, ApiClient &api, QString uuid, QString query,
                           quint64 ticket) -> QCoro::Task<> {
        try {
            QList<ScriptureSuggestion> found = co_await api.scriptureSuggest(uuid, query);
            if (!self || self->m_suggestTicket != ticket)
                co_return;
            self->suggestions = std::move(found);
            self->highlightedIndex = self->suggestions.isEmpty() ? -1 : 0;
            if (self->suggestions.isEmpty() && query.size() >= 3)
                self->statusLine = QStringLiteral("No matching verses for “") + query + QStringLiteral("”.");
            self->refresh();
        } catch (const ApiException &e) {
            if (!self || self->m_suggestTicket != ticket)
                co_return;
            self->statusLine = e.message;
            self->refresh();
        } catch (...) {
            if (!self || self->m_suggestTicket != ticket)
                co_return;
            self->statusLine = QStringLiteral("Scripture search failed. Try again.");
            self->refresh();
        }
    };
    spawn(search(this, m_api, m_streamUuid, query, ticket));
}

bool ScripturePanel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_query && event->type() == QEvent::KeyPress)
        return handleQueryKey(static_cast<QKeyEvent *>(event));
    if (watched == m_query && event->type() == QEvent::Resize)
        placeGhost();
    return QFrame::eventFilter(watched, event);
}

bool ScripturePanel::handleQueryKey(QKeyEvent *event)
{
    if (event->isAutoRepeat())
        return false;
    const int key = event->key();
    if (key == Qt::Key_Tab) {
        if (_acceptInlineCompletion(false))
            return true;
        if (!suggestions.isEmpty()) {
            const int row = highlightedIndex < 0 ? 0 : highlightedIndex;
            setQueryText(suggestions.value(row).ref);
            suggestions.clear();
            highlightedIndex = -1;
            refresh();
            return true;
        }
    }
    if (key == Qt::Key_Right && _acceptInlineCompletion(true))
        return true;
    if (suggestions.isEmpty())
        return false;
    const int count = int(suggestions.size());
    switch (key) {
    case Qt::Key_Down:
        highlightedIndex = (highlightedIndex + 1) % count;
        refresh();
        return true;
    case Qt::Key_Up:
        highlightedIndex = (highlightedIndex + count - 1) % count;
        refresh();
        return true;
    case Qt::Key_Escape:
        suggestions.clear();
        highlightedIndex = -1;
        inlineHint.clear();
        refresh();
        return true;
    case Qt::Key_Return:
        if (highlightedIndex >= 0 && highlightedIndex < count) {
            run(_show(suggestions[highlightedIndex].ref));
            return true;
        }
        return false;
    default:
        return false;
    }
}

void ScripturePanel::_submit()
{
    if (highlightedIndex >= 0 && highlightedIndex < suggestions.size())
        run(_show(suggestions[highlightedIndex].ref));
    else if (!suggestions.isEmpty())
        run(_show(suggestions.first().ref));
    else
        run(_show());
}

// ---- show, clear, step -----------------------------------------------------------------

QCoro::Task<> ScripturePanel::_show(std::optional<QString> reference, bool fromListening)
{
    QPointer<ScripturePanel> self(this);
    const QString ref = reference.value_or(m_query->text()).trimmed();
    if (ref.isEmpty()) {
        statusLine = QStringLiteral("Enter a reference like John 3:16");
        refresh();
        co_return;
    }
    busy = true;
    statusLine = QStringLiteral("Showing ") + ref + QStringLiteral("…");
    refresh();
    const QString uuid = m_streamUuid;
    try {
        ScriptureCue cue = co_await m_api.scriptureStore(uuid, ref);
        if (!self)
            co_return;
        currentCue = cue;
        setQueryText(cue.ref);
        suggestions.clear();
        highlightedIndex = -1;
        pendingRef.reset();
        declinedRef.reset();
        statusLine = showingText(cue.ref);
        refresh();
        if (m_sync)
            m_sync->markScripture();
    } catch (...) {
        if (!self)
            co_return;
        if (fromListening) {
            // An automatic show that fails stays quiet; the reference is not offered again.
            declinedRef = ref;
            pendingRef.reset();
            statusLine = kListeningStatus;
        } else {
            try {
                throw;
            } catch (const ApiException &e) {
                statusLine = e.message;
            } catch (...) {
                statusLine = QStringLiteral("Could not show that verse.");
            }
        }
    }
    busy = false;
    refresh();
}

QCoro::Task<> ScripturePanel::_clear()
{
    QPointer<ScripturePanel> self(this);
    busy = true;
    refresh();
    const QString uuid = m_streamUuid;
    std::exception_ptr failure;
    try {
        co_await m_api.scriptureClear(uuid);
        if (!self)
            co_return;
        currentCue.reset();
        statusLine = QStringLiteral("Scripture cleared from listen");
        refresh();
        if (m_sync)
            m_sync->markCleared();
    } catch (const ApiException &e) {
        if (!self)
            co_return;
        statusLine = e.message;
    } catch (...) {
        if (!self)
            co_return;
        failure = std::current_exception();
    }
    busy = false;
    refresh();
    if (failure)
        std::rethrow_exception(failure);
}

std::optional<QString> ScripturePanel::_navBaseRef() const
{
    if (currentCue) {
        const QString ref = currentCue->ref.trimmed();
        if (parseScriptureRef(ref))
            return ref;
    }
    const QString typed = m_query->text().trimmed();
    if (!typed.isEmpty() && parseScriptureRef(typed))
        return typed;
    return std::nullopt;
}

std::optional<QString> ScripturePanel::_nextVerseTarget() const
{
    const std::optional<QString> base = _navBaseRef();
    return base ? nextVerseRef(*base) : std::nullopt;
}

std::optional<QString> ScripturePanel::_prevVerseTarget() const
{
    const std::optional<QString> base = _navBaseRef();
    return base ? previousVerseRef(*base) : std::nullopt;
}

QCoro::Task<> ScripturePanel::_nudgeVerse(bool forward)
{
    const std::optional<QString> target = forward ? _nextVerseTarget() : _prevVerseTarget();
    if (target)
        co_await _show(*target);
}

void ScripturePanel::_onLiveBoard()
{
    if (!m_sync || m_sync->mode() != LiveBoardMode::song)
        return;
    currentCue.reset();
    statusLine = QStringLiteral("No scripture on listen");
    refresh();
}

// ---- drawing ---------------------------------------------------------------------------

void ScripturePanel::rebuildSuggestions()
{
    // Rows are made again only when the list changed; the highlight is a property.
    bool same = m_suggestButtons.size() == suggestions.size();
    for (int i = 0; same && i < suggestions.size(); ++i)
        same = m_suggestButtons[i]->property("ref").toString() == suggestions[i].ref
            && m_suggestButtons[i]->property("preview").toString() == suggestions[i].preview;
    if (!same) {
        for (TapRow *row : std::as_const(m_suggestButtons)) {
            row->hide();
            row->deleteLater(); // a row may be in its own tap
        }
        m_suggestButtons.clear();
        for (int i = 0; i < suggestions.size(); ++i) {
            const ScriptureSuggestion &s = suggestions[i];
            auto *row = new TapRow;
            row->setObjectName(QStringLiteral("scripture-suggestion-%1").arg(i));
            row->setProperty("suggestion", true);
            row->setProperty("ref", s.ref);
            row->setProperty("preview", s.preview);
            auto *rowColumn = new QVBoxLayout(row);
            rowColumn->setContentsMargins(10, 6, 10, 6);
            rowColumn->setSpacing(2);
            QLabel *ref = label("scripture-suggestion-ref", "accent");
            ref->setText(s.ref);
            ref->setAttribute(Qt::WA_TransparentForMouseEvents);
            rowColumn->addWidget(ref);
            if (!s.preview.isEmpty()) {
                auto *preview = new ElidedLabel(2);
                preview->setObjectName(QStringLiteral("scripture-suggestion-preview"));
                preview->setProperty("role", "muted");
                preview->setText(s.preview);
                preview->setAttribute(Qt::WA_TransparentForMouseEvents);
                rowColumn->addWidget(preview);
            }
            const QString reference = s.ref;
            connect(row, &TapRow::clicked, this, [this, reference] { run(_show(reference)); });
            m_suggestColumn->addWidget(row);
            m_suggestButtons.append(row);
        }
    }
    for (int i = 0; i < m_suggestButtons.size(); ++i) {
        setThemeProperty(m_suggestButtons[i], "highlighted", i == highlightedIndex);
        m_suggestButtons[i]->setTappable(!busy);
    }
    m_suggestScroll->setVisible(!suggestions.isEmpty());
    m_suggestScroll->updateGeometry(); // rows of another height
    if (highlightedIndex >= 0 && highlightedIndex < m_suggestButtons.size())
        m_suggestScroll->ensureWidgetVisible(m_suggestButtons[highlightedIndex], 0, 0);
}

void ScripturePanel::placeGhost()
{
    if (inlineHint.isEmpty()) {
        m_ghost->hide();
        return;
    }
    const StudioTheme &theme = StudioTheme::dark();
    QColor hintColour = theme.muted;
    hintColour.setAlphaF(0.72);
    m_ghost->setText(QStringLiteral("<span style=\"color:transparent\">%1</span><span style=\"color:%2\">%3</span>")
                         .arg(m_query->text().toHtmlEscaped().replace(QLatin1Char(' '), QStringLiteral("&nbsp;")),
                              hintColour.name(QColor::HexArgb), inlineHint.toHtmlEscaped()));
    m_ghost->setFont(m_query->font());
    // The field's inner padding: 14 across, centred down.
    m_ghost->setGeometry(14, 0, std::max(0, m_query->width() - 28), m_query->height());
    m_ghost->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_ghost->show();
}

void ScripturePanel::refresh()
{
    const StudioTheme &theme = StudioTheme::dark();
    placeGhost();
    rebuildSuggestions();
    m_prev->setEnabled(!busy && _prevVerseTarget().has_value());
    m_next->setEnabled(!busy && _nextVerseTarget().has_value());
    m_display->setEnabled(!busy);
    m_clearButton->setEnabled(!busy);

    const bool on = listening || listenSession;
    m_listen->setEnabled(!busy);
    m_listen->setText(on ? QStringLiteral("Stop listening") : QStringLiteral("Listen for scripture"));
    m_listen->setIcon(glyphIcon(on ? Glyph::micFilled : Glyph::mic, on ? theme.accent : theme.text));
    setThemeProperty(m_listen, "kind", on ? QStringLiteral("accent") : QStringLiteral("ghost"));

    m_liveBox->setVisible(currentCue.has_value());
    if (currentCue) {
        m_liveRef->setText(QStringLiteral("LIVE: ") + currentCue->ref);
        m_liveText->setText(currentCue->text);
        m_liveText->setVisible(!currentCue->text.isEmpty());
    }

    m_transcriptBox->setVisible(listenSession);
    if (listenSession) {
        m_transcriptIcon->setPixmap(
            glyphIcon(Glyph::soundWave, listening ? theme.accent : theme.muted, 20).pixmap(20, 20));
        const bool heard = !transcript.isEmpty();
        m_transcriptTitle->setText(heard ? QStringLiteral("Hearing…") : QStringLiteral("Live transcript"));
        // A caret-like bar follows the waiting text while the recogniser listens.
        m_transcriptText->setText(heard ? transcript
                                        : (listening ? QStringLiteral("Listening… ▍") : QStringLiteral("Listening…")));
        QFont font = m_transcriptText->font();
        font.setItalic(heard && !transcriptFinal);
        m_transcriptText->setFont(font);
        QPalette palette = m_transcriptText->palette();
        QColor ink = heard ? theme.text : theme.muted;
        if (heard && !transcriptFinal)
            ink.setAlphaF(0.82);
        palette.setColor(QPalette::WindowText, ink);
        m_transcriptText->setPalette(palette);
        setThemeProperty(m_transcriptBox, "heard", heard);
    }

    m_confirmBox->setVisible(pendingRef.has_value());
    if (pendingRef)
        m_confirmText->setText(QStringLiteral("Show ") + *pendingRef + QStringLiteral(" on listen?"));
    m_status->setText(statusLine);
}

} // namespace korvel
