/*
 * Puts a scripture board on screen: a reference field with inline completion and a suggestion
 * list, and below it the controls for display, listening, voices and the speech model. The board
 * holds the state; the panel passes typing, keys and clicks to it and redraws from it in refresh()
 * whenever it signals `changed`. The widgets are built once in the constructor, except the
 * suggestion rows, which are remade when the list differs. The ghost text and the suggestion list
 * lie outside the layout, so they are placed by hand when the field or the panel changes size.
 */
#include "widgets/scripture_panel.h"

#include "broadcast/mixer_bridge.h"
#include "media/learned_voices.h"
#include "platform/dialogs.h"
#include "scripture/book_completion.h"
#include "theme/studio_theme.h"
#include "widgets/desk_footers.h"
#include "widgets/elided_label.h"
#include "widgets/glyphs.h"
#include "widgets/list_rows.h"
#include "widgets/panel_parts.h"
#include "widgets/voice_training_dialog.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace korvel {

ScripturePanel::ScripturePanel(ApiClient &api, QString streamUuid, LiveBoardSync &sync, MixerBridge &mixer,
                               SpeechRecognizer *speech, QWidget *parent)
    : QFrame(parent)
    , m_board(api, std::move(streamUuid), sync, mixer, speech)
    , m_scroll(this)
    , m_mixer(mixer)
{
    setObjectName(QStringLiteral("scripture-panel"));
    // The click handlers below capture this by reference, which binds them to the member m_board
    // and not to a local of the constructor.
    ScriptureBoard &b = m_board;

    QVBoxLayout *column = panelColumn(this, "scripture-heading", QStringLiteral("SCRIPTURE"));

    m_query = new QLineEdit;
    m_query->setObjectName(QStringLiteral("scripture-query"));
    m_query->setPlaceholderText(QStringLiteral("e.g. John 3:16"));
    m_query->installEventFilter(this);
    // textEdited comes from the operator's edits and not from setText, so writing the cleaned text
    // back does not run this handler again.
    connect(m_query, &QLineEdit::textEdited, this, [this](const QString &text) {
        // Whatever is pasted, only what a reference can hold reaches the field (and the service).
        const QString clean = typedReferenceText(text);
        if (clean != text) {
            // The caret is read before setText, which moves it to the end. It steps back by the
            // number of characters dropped: at 12 in a text of 12 cleaned to 9, it lands on 9. At
            // 1 with 3 dropped it would be -2, so it is held at 0.
            const int caret = m_query->cursorPosition() - int(text.size() - clean.size());
            m_query->setText(clean);
            m_query->setCursorPosition(std::max(0, caret));
        }
        // The second argument is true only with the caret at the very end and nothing selected,
        // the one place where ghost letters can follow on from the text.
        m_board._onQueryChanged(clean, !m_query->hasSelectedText() && m_query->cursorPosition() == clean.size());
    });
    // Text set from outside an edit (a paste handled above, a caller) is what Display shows.
    connect(m_query, &QLineEdit::textChanged, &b, &ScriptureBoard::noteQuery);
    connect(m_query, &QLineEdit::returnPressed, &b, &ScriptureBoard::_submit);
    column->addWidget(m_query);
    // The ghost: the typed text (invisible) then the missing letters, over the field.
    m_ghost = new QLabel(m_query);
    m_ghost->setObjectName(QStringLiteral("scripture-ghost"));
    // The ghost covers the field, so clicks have to pass through it to set the caret.
    m_ghost->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_ghost->setTextFormat(Qt::RichText);
    m_ghost->hide();

    // The suggestions open over what lies below the field, as a completion list does:
    // in the layout they would push Prev, Next and Display away as they come and go.
    m_suggestScroll = new FittedScroll(168, this);
    // It is a child of the panel but is never added to the column; placeSuggestions gives it its
    // position and size.
    m_suggestScroll->setObjectName(QStringLiteral("scripture-suggestions"));
    m_suggestScroll->setProperty("popup", true);
    m_suggestRows = new QWidget;
    m_suggestRows->setObjectName(QStringLiteral("scripture-suggestion-rows"));
    m_suggestRows->setAttribute(Qt::WA_StyledBackground);
    m_suggestColumn = new QVBoxLayout(m_suggestRows);
    m_suggestColumn->setContentsMargins(6, 6, 6, 6);
    m_suggestColumn->setSpacing(6);
    m_suggestScroll->setWidget(m_suggestRows);
    m_suggestScroll->hide();

    auto *stepRow = new QHBoxLayout;
    m_prev = kindButton(QStringLiteral("Prev"), "scripture-prev");
    m_next = kindButton(QStringLiteral("Next"), "scripture-next");
    // false steps to the previous verse and true to the next; refresh() disables each button when
    // the board has no such verse.
    connect(m_prev, &QPushButton::clicked, this, [&b] { b.run(b._nudgeVerse(false)); });
    connect(m_next, &QPushButton::clicked, this, [&b] { b.run(b._nudgeVerse(true)); });
    stepRow->addWidget(m_prev);
    stepRow->addWidget(m_next);
    column->addLayout(stepRow);

    auto *actionRow = new QHBoxLayout;
    m_display = kindButton(QStringLiteral("Display"), "scripture-display", "primary");
    m_clearButton = kindButton(QStringLiteral("Clear"), "scripture-clear");
    // Made without text: refresh() sets its label, icon and kind, which change with listening.
    m_listen = kindButton(QString(), "scripture-listen");
    connect(m_display, &QPushButton::clicked, this, [&b] { b.run(b._show()); });
    connect(m_clearButton, &QPushButton::clicked, this, [&b] { b.run(b._clear()); });
    connect(m_listen, &QPushButton::clicked, this, [&b] { b.run(b._toggleListen()); });
    actionRow->addWidget(m_display);
    actionRow->addWidget(m_clearButton);
    actionRow->addWidget(m_listen, 1);
    column->addLayout(actionRow);

    // Which voice the recogniser listens for: any, or one it has learned on this computer.
    auto *voiceRow = new QHBoxLayout;
    m_voice = new DropField;
    m_voice->setObjectName(QStringLiteral("scripture-voice"));
    m_voice->setToolTip(QStringLiteral("The voice speech recognition listens for"));
    // activated fires when the operator picks a row, not when refresh() sets the index, so showing
    // the board's voice does not choose it again. The row's data is the voice id.
    connect(m_voice, &QComboBox::activated, this, [this, &b](int index) {
        b.run(b.chooseVoice(m_voice->itemData(index).toString()));
    });
    m_trainVoice = kindButton(QStringLiteral("Train for a voice"), "scripture-train-voice");
    m_trainVoice->setToolTip(QStringLiteral("Teach speech recognition one speaker’s voice"));
    connect(m_trainVoice, &QPushButton::clicked, this, &ScripturePanel::openVoiceTraining);
    m_forgetVoice = kindButton(QStringLiteral("Remove"), "scripture-forget-voice");
    m_forgetVoice->setToolTip(QStringLiteral("Remove this voice from this computer"));
    connect(m_forgetVoice, &QPushButton::clicked, this, &ScripturePanel::askToForgetVoice);
    voiceRow->addWidget(m_voice, 1);
    voiceRow->addWidget(m_forgetVoice);
    voiceRow->addWidget(m_trainVoice);
    column->addLayout(voiceRow);

    // Better hearing: the speech model, downloaded or chosen from disk.
    auto *hearingColumn = new QVBoxLayout;
    m_hearingBox = rowBox("scripture-hearing", hearingColumn);
    m_hearingText = roleLabel("scripture-hearing-text", "muted");
    hearingColumn->addWidget(m_hearingText);
    // The range is in thousandths, matching the value that refreshHearing works out.
    m_hearingProgress = thinBar("scripture-hearing-progress", 1000);
    hearingColumn->addWidget(m_hearingProgress);
    m_downloadModel = kindButton(QStringLiteral("Better hearing: download the speech model (%1)")
                                     .arg(b.modelKind.sizeText()),
                                 "scripture-download-model");
    connect(m_downloadModel, &QPushButton::clicked, &b, &ScriptureBoard::downloadSpeechModel);
    hearingColumn->addWidget(m_downloadModel);
    auto *hearingRow = new QHBoxLayout;
    m_chooseModel = kindButton(QStringLiteral("Use a model file…"), "scripture-choose-model");
    m_cancelDownload = kindButton(QStringLiteral("Cancel"), "scripture-cancel-download");
    m_retryDownload = kindButton(QStringLiteral("Retry"), "scripture-retry-download", "primary");
    connect(m_chooseModel, &QPushButton::clicked, this, [&b] { b.run(b.chooseSpeechModelFile()); });
    connect(m_cancelDownload, &QPushButton::clicked, &b, &ScriptureBoard::cancelSpeechModelDownload);
    // Retry makes the same call as the first download button; the two differ only in the state
    // that shows them.
    connect(m_retryDownload, &QPushButton::clicked, &b, &ScriptureBoard::downloadSpeechModel);
    // Retry and Cancel belong to different states and are not shown together, so they can share
    // the left of the row.
    hearingRow->addWidget(m_retryDownload);
    hearingRow->addWidget(m_cancelDownload);
    hearingRow->addWidget(m_chooseModel);
    hearingRow->addStretch(1);
    hearingColumn->addLayout(hearingRow);
    column->addWidget(m_hearingBox);

    const LiveBox live = liveBox("scripture-live", "scripture-live-ref");
    m_liveBox = live.frame;
    m_liveRef = live.title;
    m_liveText = live.text;
    column->addWidget(m_liveBox);

    auto *transcriptRow = new QHBoxLayout;
    m_transcriptBox = rowBox("scripture-transcript", transcriptRow);
    m_transcriptIcon = new QLabel;
    // The same 20 pixels that refresh() asks of the icon, so the pixmap fits without scaling.
    // Aligned to the top, it stays beside the title when the transcript takes several lines.
    m_transcriptIcon->setFixedSize(20, 20);
    transcriptRow->addWidget(m_transcriptIcon, 0, Qt::AlignTop);
    auto *transcriptColumn = new QVBoxLayout;
    m_transcriptTitle = roleLabel("scripture-transcript-title", "muted");
    m_transcriptText = new ElidedLabel(3);
    m_transcriptText->setObjectName(QStringLiteral("scripture-transcript-text"));
    transcriptColumn->addWidget(m_transcriptTitle);
    transcriptColumn->addWidget(m_transcriptText);
    transcriptRow->addLayout(transcriptColumn, 1);
    column->addWidget(m_transcriptBox);

    auto *confirmColumn = new QVBoxLayout;
    m_confirmBox = rowBox("scripture-confirm", confirmColumn);
    m_confirmText = roleLabel("scripture-confirm-text");
    confirmColumn->addWidget(m_confirmText);
    auto *confirmRow = new QHBoxLayout;
    QPushButton *confirmShow = kindButton(QStringLiteral("Show"), "scripture-confirm-show", "primary");
    QPushButton *confirmDismiss = kindButton(QStringLiteral("Dismiss"), "scripture-confirm-dismiss");
    // Both buttons answer the board's pendingRef, and the box is visible only while there is one.
    connect(confirmShow, &QPushButton::clicked, &b, &ScriptureBoard::confirmPending);
    connect(confirmDismiss, &QPushButton::clicked, &b, &ScriptureBoard::_dismissPendingListen);
    confirmRow->addWidget(confirmShow);
    confirmRow->addWidget(confirmDismiss);
    confirmRow->addStretch(1);
    confirmColumn->addLayout(confirmRow);
    column->addWidget(m_confirmBox);

    m_status = roleLabel("scripture-status", "muted");
    column->addWidget(m_status);
    // Connected once the widgets exist, because refresh() uses nearly all of them without checking
    // for null. rebuildVoices then ends in the first refresh().
    connect(&b, &ScriptureBoard::changed, this, &ScripturePanel::refresh);
    rebuildVoices();
}

// The board is a member, so it is destroyed after this body has run. Without the disconnect, a
// `changed` sent on its way out would call refresh() on a panel already being taken apart.
ScripturePanel::~ScripturePanel()
{
    // The board's last words (as it stops listening) reach no view.
    disconnect(&m_board, nullptr, this, nullptr);
}

void ScripturePanel::rebuildVoices()
{
    // Clearing also drops the selection; the refresh() at the end finds the board's voice again by
    // its id. Row 0 is kept for any voice, and refresh() relies on that position.
    m_voice->clear();
    m_voice->addItem(QStringLiteral("Any voice"), QString());
    for (const LearnedVoice &v : LearnedVoices().all())
        m_voice->addItem(v.name, v.id);
    refresh();
}

void ScripturePanel::openVoiceTraining()
{
    ScriptureBoard &b = m_board;
    // The microphone's speech tap serves one listener: the reading takes it.
    if (b.listenSession || b.listening)
        b.run(b._stopListenSession());
    // Asked by the dialog whenever it needs to know, so the mixer is held by a QPointer and a
    // mixer that is gone counts as off air. Any state other than idle and failed counts as on air,
    // including those on the way there.
    const auto onAir = [mixer = QPointer<MixerBridge>(&m_mixer)] {
        return mixer && mixer->publishState != MixerPublishState::idle && mixer->publishState != MixerPublishState::failed;
    };
    auto *dialog = new VoiceTrainingDialog(m_mixer, onAir, window());
    // open() returns at once, so the dialog lives on the heap and deletes itself when closed. Its
    // parent is the window rather than the panel, so it can outlast the panel; the connection
    // below has the panel as its context and ends with it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &VoiceTrainingDialog::voiceLearned, this, [this](const LearnedVoice &voice) {
        // The list is rebuilt first, so the new voice already has a row when the board's choice of
        // it is shown.
        rebuildVoices();
        m_board.run(m_board.chooseVoice(voice.id));
    });
    dialog->open();
}

void ScripturePanel::askToForgetVoice()
{
    // The voice is looked up before asking, as the question needs its name; an id that matches no
    // learned voice ends here without a question.
    const QString id = m_board.voiceId;
    const std::optional<LearnedVoice> voice = LearnedVoices().find(id);
    if (!voice)
        return;
    QPointer<ScripturePanel> self(this);
    // The lambda captures nothing and takes what it needs as parameters. Parameters are copied
    // into the coroutine's frame, while captures would die with the lambda object at the end of
    // this statement, before the operator has answered.
    m_board.run([](QPointer<ScripturePanel> self, LearnedVoice voice) -> QCoro::Task<> {
        // Named, not temporaries of the co_await: GCC 12 destroys those twice.
        const QString title = QStringLiteral("Remove voice");
        const QString text = QStringLiteral("Remove %1’s voice from this computer? Speech recognition then listens "
                                            "for any voice, and the voice must be trained again to come back.")
                                 .arg(voice.name);
        const QString keep = QStringLiteral("Keep"), remove = QStringLiteral("Remove");
        auto asking = askToConfirm(title, text, keep, remove, self);
        // The panel may be closed while the question is open, so `self` is tested after each wait
        // before it is used.
        if (!co_await asking || !self)
            co_return;
        // Removed from the board first, then the list is rebuilt, so the row goes once the removal
        // has finished.
        co_await self->m_board.forgetVoice(voice.id);
        if (self)
            self->rebuildVoices();
    }(self, *voice));
}

void ScripturePanel::refreshHearing()
{
    using Hearing = ScriptureBoard::Hearing;
    const ScriptureBoard &b = m_board;
    // An empty hearing text hides the whole box, whatever the state; the lines below choose what
    // stands inside it.
    m_hearingBox->setVisible(!b.hearingText.isEmpty());
    m_hearingText->setText(b.hearingText);
    m_hearingProgress->setVisible(b.hearing == Hearing::downloading);
    // Thousandths of the download: 300 received of 1200 gives 250 on the bar. While the total is
    // unknown (0), the bar stays empty instead of dividing by zero.
    m_hearingProgress->setValue(b.modelTotal > 0 ? int(b.modelReceived * 1000 / b.modelTotal) : 0);
    m_downloadModel->setVisible(b.hearing == Hearing::missing);
    // Offered in any state but ready, so a file can be chosen during a download or after a failed
    // one too.
    m_chooseModel->setVisible(b.hearing != Hearing::ready);
    m_cancelDownload->setVisible(b.hearing == Hearing::downloading);
    m_retryDownload->setVisible(b.hearing == Hearing::failed);
}

void ScripturePanel::showEvent(QShowEvent *event)
{
    QFrame::showEvent(event);
    // Runs each time the panel is shown, not just the first, so start() has to bear repeated
    // calls.
    m_board.start();
}

bool ScripturePanel::eventFilter(QObject *watched, QEvent *event)
{
    // Returning true keeps the key from the field; false lets the field handle it as usual.
    if (watched == m_query && event->type() == QEvent::KeyPress)
        return handleQueryKey(static_cast<QKeyEvent *>(event));
    // The ghost takes its size from the field, and the list its position and width. The event is
    // not consumed, so the field still handles its own resize.
    if (watched == m_query && (event->type() == QEvent::Resize || event->type() == QEvent::Move)) {
        placeGhost();
        placeSuggestions();
    }
    // Clicking away from the field closes its list (a row of the list takes no focus).
    if (watched == m_query && event->type() == QEvent::FocusOut
        && static_cast<QFocusEvent *>(event)->reason() == Qt::MouseFocusReason)
        m_board.dismissSuggestions();
    return QFrame::eventFilter(watched, event);
}

FieldCaret ScripturePanel::caret() const
{
    FieldCaret caret;
    // The board is given both ends of a selection. With characters 2 to 5 selected and the caret
    // at 5, the anchor is 2; dragged the other way, the caret is at 2 and the anchor 5. Without a
    // selection the two are equal.
    caret.position = m_query->cursorPosition();
    caret.anchor = m_query->hasSelectedText()
        ? (m_query->selectionStart() == caret.position ? m_query->selectionEnd() : m_query->selectionStart())
        : caret.position;
    return caret;
}

bool ScripturePanel::handleQueryKey(QKeyEvent *event)
{
    // Repeats from a held key go straight to the field, so holding Down or Return does not act on
    // the board again and again.
    if (event->isAutoRepeat())
        return false;
    ScriptureBoard &b = m_board;
    switch (event->key()) {
    case Qt::Key_Tab:
        // The inline completion is tried first, and the suggestion list only if the board does not
        // accept it. If neither takes the key, Tab moves the focus as usual.
        return b._acceptInlineCompletion(caret(), false) || b.takeSuggestion();
    case Qt::Key_Right:
        // When there is nothing to accept, the key goes on to the field and moves the caret.
        return b._acceptInlineCompletion(caret(), true);
    case Qt::Key_Down:
        return b.moveHighlight(1);
    case Qt::Key_Up:
        return b.moveHighlight(-1);
    case Qt::Key_Escape:
        return b.dismissSuggestions();
    case Qt::Key_Return:
        // With nothing highlighted, Return goes on to the field: it shows what is typed.
        if (b.highlightedIndex >= 0 && b.highlightedIndex < b.suggestions.size()) {
            // Shows the highlighted reference in place of the typed text. The index is checked
            // against the list on both sides, as it is negative when nothing is highlighted.
            b.run(b._show(b.suggestions[b.highlightedIndex].ref));
            return true;
        }
        return false;
    default:
        return false;
    }
}

// ---- drawing ---------------------------------------------------------------------------

void ScripturePanel::rebuildSuggestions()
{
    // Runs on each refresh(), so comparing first spares the rows when only the highlight or the
    // busy state has changed. It also keeps the scroll position.
    const ScriptureBoard &b = m_board;
    // Rows are made again only when the list changed; the highlight is a property.
    bool same = m_suggestButtons.size() == b.suggestions.size();
    for (int i = 0; same && i < b.suggestions.size(); ++i)
        same = m_suggestButtons[i]->property("ref").toString() == b.suggestions[i].ref
            && m_suggestButtons[i]->property("preview").toString() == b.suggestions[i].preview;
    if (!same) {
        for (TapRow *row : std::as_const(m_suggestButtons)) {
            // Deletion waits for the event loop, so the old rows are still in the layout for now;
            // hidden, they take no room beside the new ones.
            row->hide();
            row->deleteLater(); // a row may be in its own tap
        }
        m_suggestButtons.clear();
        for (int i = 0; i < b.suggestions.size(); ++i) {
            const ScriptureSuggestion &s = b.suggestions[i];
            auto *row = new TapRow;
            row->setObjectName(QStringLiteral("scripture-suggestion-%1").arg(i));
            row->setProperty("suggestion", true);
            // The reference and preview stored here are what the next call compares with the
            // board's list.
            row->setProperty("ref", s.ref);
            row->setProperty("preview", s.preview);
            auto *rowColumn = new QVBoxLayout(row);
            rowColumn->setContentsMargins(10, 6, 10, 6);
            rowColumn->setSpacing(2);
            QLabel *ref = roleLabel("scripture-suggestion-ref", "accent");
            ref->setText(s.ref);
            // The labels let the mouse through, so a tap anywhere on the row reaches the row
            // itself.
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
            // Copied for the handler, because `s` refers into the board's list, which may have
            // changed by the time the row is tapped.
            const QString reference = s.ref;
            connect(row, &TapRow::clicked, this, [this, reference] { m_board.run(m_board._show(reference)); });
            m_suggestColumn->addWidget(row);
            m_suggestButtons.append(row);
        }
    }
    for (int i = 0; i < m_suggestButtons.size(); ++i) {
        setThemeProperty(m_suggestButtons[i], "highlighted", i == b.highlightedIndex);
        // Rows stay visible while the board is busy but take no taps, so a second show cannot be
        // started from here.
        m_suggestButtons[i]->setTappable(!b.busy);
    }
    // Visibility is set before placing, because placeSuggestions does nothing for a hidden list.
    m_suggestScroll->setVisible(!b.suggestions.isEmpty());
    placeSuggestions();
    if (!same)
        m_suggestScroll->verticalScrollBar()->setValue(0);
    // Done last, when the list has its final height; scrolling earlier would measure against the
    // old one.
    if (b.highlightedIndex >= 0 && b.highlightedIndex < m_suggestButtons.size()) {
        m_suggestRows->layout()->activate(); // rows just made have their places first
        m_suggestScroll->ensureWidgetVisible(m_suggestButtons[b.highlightedIndex], 0, 6);
    }
}

void ScripturePanel::placeSuggestions()
{
    // isVisibleTo asks whether the list would show along with the panel, so it is placed even
    // while the panel itself is hidden.
    if (!m_suggestScroll->isVisibleTo(this))
        return;
    const QRect field = m_query->geometry();
    const int top = field.bottom() + 4;
    // The width goes first: the rows can hold wrapped text, so their height, and with it the size
    // hint read next, can depend on it.
    m_suggestScroll->resize(field.width(), m_suggestScroll->height());
    // The list takes its wanted height, cut to the room left in the panel but with at least 60
    // allowed. In a panel 200 high with top at 64, a hint of 168 becomes 136; with top at 180 only
    // 20 are left, and the limit is 60.
    const int height = std::min(m_suggestScroll->sizeHint().height(), std::max(60, this->height() - top));
    m_suggestScroll->setGeometry(field.x(), top, field.width(), height);
    // Widgets added to the panel after the list are stacked above it, so it has to be raised to
    // cover them.
    m_suggestScroll->raise();
}

void ScripturePanel::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    // The panel's height limits the list, and it can change without the field being resized, which
    // the event filter would not notice.
    placeSuggestions();
}

void ScripturePanel::placeGhost()
{
    const ScriptureBoard &b = m_board;
    if (b.inlineHint.isEmpty()) {
        m_ghost->hide();
        return;
    }
    const StudioTheme &theme = StudioTheme::dark();
    QColor hintColour = theme.muted;
    hintColour.setAlphaF(0.72);
    // The transparent copy of the text pushes the hint to where the typing ends. Escaping comes
    // before the spaces are replaced, or the `&` of `&nbsp;` would be escaped as well; `1 J`
    // becomes `1&nbsp;J`. Non-breaking spaces keep their width where HTML would fold a run of them
    // into one.
    m_ghost->setText(QStringLiteral("<span style=\"color:transparent\">%1</span><span style=\"color:%2\">%3</span>")
                         .arg(m_query->text().toHtmlEscaped().replace(QLatin1Char(' '), QStringLiteral("&nbsp;")),
                              hintColour.name(QColor::HexArgb), b.inlineHint.toHtmlEscaped()));
    // The same font as the field, or the transparent copy would differ in width and the hint would
    // stand off from the text.
    m_ghost->setFont(m_query->font());
    // The field's inner padding: 14 across, centred down.
    m_ghost->setGeometry(14, 0, std::max(0, m_query->width() - 28), m_query->height());
    m_ghost->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_ghost->show();
}

void ScripturePanel::refresh()
{
    const ScriptureBoard &b = m_board;
    const StudioTheme &theme = StudioTheme::dark();
    // Written only when it differs, since setText moves the caret and would disturb someone typing
    // in the middle. It raises textChanged but not textEdited, so noteQuery hears of it and
    // _onQueryChanged does not.
    if (m_query->text() != b.query) {
        m_query->setText(b.query);
        m_query->setCursorPosition(int(b.query.size()));
    }
    placeGhost();
    // Called before the buttons below are disabled, because Qt moves the focus away from a focused
    // widget that becomes disabled.
    m_scroll.holdFocus(b.busy);
    rebuildSuggestions();
    m_prev->setEnabled(!b.busy && b._prevVerseTarget().has_value());
    m_next->setEnabled(!b.busy && b._nextVerseTarget().has_value());
    m_display->setEnabled(!b.busy);
    m_clearButton->setEnabled(!b.busy);

    // Either flag turns the button to Stop. A session can be open while the recogniser is not
    // listening; the transcript box below then stays, with its icon muted.
    const bool on = b.listening || b.listenSession;
    m_listen->setEnabled(!b.busy);
    m_listen->setText(on ? QStringLiteral("Stop listening") : QStringLiteral("Listen for scripture"));
    m_listen->setIcon(glyphIcon(on ? Glyph::micFilled : Glyph::mic, on ? theme.accent : theme.text));
    setThemeProperty(m_listen, "kind", on ? QStringLiteral("accent") : QStringLiteral("ghost"));

    // findData gives -1 for an id without a row, and the field then falls back to row 0.
    const int voice = m_voice->findData(b.voiceId);
    m_voice->setCurrentIndex(voice >= 0 ? voice : 0);
    // With just the any-voice row there is nothing to choose, so the field is hidden until a voice
    // has been learned.
    m_voice->setVisible(m_voice->count() > 1);
    // Row 0 is not a learned voice and an unknown id has no row, so Remove appears only from row 1
    // on.
    m_forgetVoice->setVisible(!b.voiceId.isEmpty() && voice > 0);

    refreshHearing();

    m_liveBox->setVisible(b.currentCue.has_value());
    // The labels are filled only when there is a cue; otherwise they keep their old text inside
    // the hidden box. A cue without text shows its reference alone.
    if (b.currentCue) {
        m_liveRef->setText(QStringLiteral("LIVE: ") + b.currentCue->ref);
        m_liveText->setText(b.currentCue->text);
        m_liveText->setVisible(!b.currentCue->text.isEmpty());
    }

    m_transcriptBox->setVisible(b.listenSession);
    if (b.listenSession) {
        m_transcriptIcon->setPixmap(
            glyphIcon(Glyph::soundWave, b.listening ? theme.accent : theme.muted, 20).pixmap(20, 20));
        const bool heard = !b.transcript.isEmpty();
        m_transcriptTitle->setText(heard ? QStringLiteral("Hearing…") : QStringLiteral("Live transcript"));
        // A caret-like bar follows the waiting text while the recogniser listens.
        m_transcriptText->setText(heard ? b.transcript
                                        : (b.listening ? QStringLiteral("Listening… ▍") : QStringLiteral("Listening…")));
        // Words the recogniser may still change are drawn in italics and slightly faded; once
        // final, they turn upright and full strength. Both are set again on each pass, so nothing
        // lingers from the previous state.
        QFont font = m_transcriptText->font();
        font.setItalic(heard && !b.transcriptFinal);
        m_transcriptText->setFont(font);
        QPalette palette = m_transcriptText->palette();
        QColor ink = heard ? theme.text : theme.muted;
        if (heard && !b.transcriptFinal)
            ink.setAlphaF(0.82);
        palette.setColor(QPalette::WindowText, ink);
        m_transcriptText->setPalette(palette);
        setThemeProperty(m_transcriptBox, "heard", heard);
    }

    // The box follows pendingRef alone, so it closes by itself once the board drops the reference,
    // whether shown or dismissed.
    m_confirmBox->setVisible(b.pendingRef.has_value());
    if (b.pendingRef)
        m_confirmText->setText(QStringLiteral("Show ") + *b.pendingRef + QStringLiteral(" on listen?"));
    m_status->setText(b.statusLine);
}

} // namespace korvel
