/*
 * Lays out the studio console and keeps it in step with a ConsoleController, which holds the
 * state. Widgets' callbacks and the keyboard shortcuts call the controller, directly or as
 * coroutine tasks handed to its run; its change signals come back to the refresh methods, which
 * read the state afresh and pass whole input structs to the views. The Live layout is built once
 * and hidden when not wanted, while the Advance layout is made and deleted at each switch, so
 * m_advance being null is what tells the refresh methods which one to feed. The controller must
 * exist before the views and outlive them.
 */
#include "screens/console_screen.h"

#include "console/console_controller.h"
#include "core/lifeline.h"
#include "screens/advance_panel.h"
#include "screens/advance_strip.h"
#include "screens/broadcast_bar.h"
#include "screens/console_top_bar.h"
#include "screens/mixer_panel.h"
#include "screens/studio_tour_overlay.h"
#include "services/async.h"
#include "services/auth_state.h"
#include "signin/spinner.h"
#include "theme/studio_theme.h"
#include "widgets/church_live_board.h"
#include "widgets/console_chassis.h"
#include "widgets/elided_label.h"
#include "widgets/gallery_lightbox.h"
#include "widgets/gallery_section.h"

#include <QAbstractSpinBox>
#include <QCloseEvent>
#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QTextEdit>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <array>

namespace korvel {

// Reports the first thing that stands in the way, or an empty string when nothing does. The order
// matters: home must be known before its plan is read, and the operator sees one step at a time.
// Example: with a plan that can broadcast, no stream chosen and the engine not ready, the answer
// is the stream message; the mixer's follows once a stream is chosen.
QString goLiveBlocker(const std::optional<CreatorHome> &home, const std::optional<StreamSummary> &stream,
                      const MixerBridge &mixer)
{
    if (!home)
        return QStringLiteral("Go live once the service answers.");
    if (!home->canBroadcast)
        return QStringLiteral("This studio's plan does not include broadcasting: upgrade to go live.");
    if (!stream)
        return QStringLiteral("Choose a stream to go live.");
    if (!mixer.engineReady)
        return QStringLiteral("Go live once the mixer has started.");
    if (!mixer.micArmed)
        return QStringLiteral("Choose a microphone in SOURCE to go live.");
    return {};
}

// A denied permission counts only while no microphone is armed; an armed one hides the offer
// unless the mixer itself still needs the prompt.
bool showAllowMic(const MixerBridge &mixer)
{
    return mixer.needsMicPermissionPrompt() || (mixer.micPermission == QLatin1String("denied") && !mixer.micArmed);
}

ConsoleScreen::ConsoleScreen(AuthState &auth, QWidget *parent)
    : ConsoleScreen(auth, ConsolePlatform::desktop(), parent)
{
}

// The order of construction matters: the controller first, as the views' callbacks and the meter
// tap refer to it, then the views, then the shortcuts that look controls up by name, then the
// signals, and start last, when everything it may notify is in place.
ConsoleScreen::ConsoleScreen(AuthState &auth, ConsolePlatform platform, QWidget *parent)
    : QWidget(parent)
    , m_auth(auth)
{
    setObjectName(QStringLiteral("console-screen"));
    // The viewer opens over this screen, so only the screen can supply it.
    if (!platform.showGalleryLightbox)
        platform.showGalleryLightbox = [this](GalleryItem item) {
            // m_topBar is still unset when this lambda is made. It is read through the captured
            // screen when the viewer opens, by which time the bar has been built.
            return showGalleryLightbox(this, std::move(item), m_topBar);
        };
    // The platform is moved away here, so its lightbox default has to be filled in before this.
    m_controller = std::make_unique<ConsoleController>(auth, std::move(platform));
    ConsoleController &c = *m_controller;

    auto *loading = new QWidget(this);
    auto *spinner = new Spinner(loading);
    spinner->setObjectName(QStringLiteral("console-loading"));
    auto *centre = new QVBoxLayout(loading);
    centre->addWidget(spinner, 0, Qt::AlignCenter);

    auto *main = new QWidget(this);
    TopBarCallbacks top;
    top.onSelectStream = [this](QString uuid) { m_controller->run(m_controller->_selectStream(uuid)); };
    top.onWorkspace = [this](StudioWorkspace workspace) { m_controller->showWorkspace(workspace); };
    top.onTour = [this] { m_controller->showTour(); };
    top.onSignOut = [this] { m_controller->run(_signOut()); };
    top.onUpgrade = [this] { m_controller->run(m_controller->_openBilling()); };
    m_topBar = new TopBar(std::move(top), main);
    auto *workspace = new QWidget(main);
    m_workspaceLayout = new QVBoxLayout(workspace);
    m_workspaceLayout->setContentsMargins(20, 8, 20, 20);
    m_live = buildLive();
    m_workspaceLayout->addWidget(m_live);
    auto *column = new QVBoxLayout(main);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_topBar);
    column->addWidget(workspace, 1);

    // The order of the pages is a rule: refreshFrame uses index 0 for loading and index 1 for the
    // console itself.
    m_pages = new QStackedLayout(this);
    m_pages->addWidget(loading);
    m_pages->addWidget(main);

    // The notice belongs to the screen and to no layout, so it can lie over either page;
    // placeNotice gives it its geometry.
    m_notice = new QLabel(this);
    m_notice->setObjectName(QStringLiteral("console-notice"));
    m_notice->setProperty("role", "toast");
    m_notice->setAlignment(Qt::AlignCenter);
    m_notice->hide();

    installShortcuts();
    // Each part is drawn again alone, when the controller says it changed.
    connect(&c, &ConsoleController::frameChanged, this, &ConsoleScreen::refreshFrame);
    connect(&c, &ConsoleController::broadcastChanged, this, &ConsoleScreen::refreshBroadcast);
    connect(&c, &ConsoleController::libraryChanged, this, &ConsoleScreen::refreshLibrary);
    connect(&c, &ConsoleController::boardChanged, this, &ConsoleScreen::refreshBoard);
    connect(&c, &ConsoleController::deskChanged, this, &ConsoleScreen::refreshDesk);
    // The meters read the engine's tap themselves; new levels only wake them from silence.
    connect(&c.mixer, &MixerBridge::levelsChanged, this, [this] {
        if (m_chassis)
            m_chassis->wakeMeters();
        if (m_advanceStatus)
            m_advanceStatus->wakeMeters();
    });
    // Taken after the signals are connected and before the first refreshFrame below, so a notice
    // carried over from sign-in shows with the first frame.
    if (const auto notice = auth.takeNotice())
        c.showNotice(*notice, std::chrono::seconds(12));
    c.start();
    // Called directly, so that the first frame does not depend on start having sent a signal.
    refreshFrame();
}

ConsoleScreen::~ConsoleScreen()
{
    // The views hold callbacks into the controller; they go first, and the controller's
    // last words (while it stops the engine) reach no view.
    disconnect(m_controller.get(), nullptr, this, nullptr);
    // Deleting the stacked layout leaves its pages alive as children of the screen; the next line
    // deletes them with the notice and any tour. Left to QWidget's own destructor, they would go
    // after m_controller, a member, and their callbacks would refer to a dead object.
    delete m_pages;
    qDeleteAll(findChildren<QWidget *>(Qt::FindDirectChildrenOnly));
}

// Makes the Live layout with no parent; the constructor's addWidget gives it one. The callbacks
// capture the controller by reference, which holds because the destructor deletes the views first.
// Work that takes time goes through run as a task, while gains and toggles are plain calls.
QWidget *ConsoleScreen::buildLive()
{
    ConsoleController &c = *m_controller;
    auto *live = new QWidget;
    live->setObjectName(QStringLiteral("live-workspace"));

    // One line, always there: a long message is cut (the whole of it in the tooltip) and
    // nothing below it moves when a message comes or goes.
    m_message = new ElidedLabel(1, live);
    m_message->setObjectName(QStringLiteral("console-message"));

    BroadcastBarCallbacks bar;
    bar.onGoLive = [&c] { c.run(c._goLive()); };
    bar.onPause = [&c] { c.run(c._pause()); };
    bar.onEnd = [&c] { c.run(c._end()); };
    bar.onShare = [&c] { c.run(c._share()); };
    m_broadcastBar = new BroadcastBar(std::move(bar), live);

    ChassisCallbacks desk;
    desk.onMicGain = [&c](double gain) { c.setMicGain(gain); };
    desk.onPlaylistGain = [&c](double gain) { c.setPlaylistGain(gain); };
    desk.onMasterGain = [&c](double gain) { c.setMasterGain(gain); };
    desk.onMicMute = [&c] { c.toggleMicMute(); };
    desk.onPlaylistMute = [&c] { c.togglePlaylistMute(); };
    desk.onMicCue = [&c] { c.toggleMicCue(); };
    desk.onMicLowCut = [&c] { c.toggleMicLowCut(); };
    desk.onMicHum = [&c] { c.toggleMicHum(); };
    desk.onMicNoise = [&c] { c.toggleMicNoise(); };
    desk.onMicLeveler = [&c] { c.toggleMicLeveler(); };
    desk.onMicHold = [&c](VoiceHold hold) { c.setMicHold(hold); };
    desk.onLimiter = [&c] { c.toggleLimiter(); };
    desk.onAutoLevel = [&c] { c.toggleAutoLevel(); };
    desk.onPlaylistCue = [&c] { c.togglePlaylistCue(); };
    desk.onMonoChanged = [&c](bool mono) { c.setMasterMono(mono); };
    desk.onSelectMic = [&c](QString id) { c.run(c._selectMic(id)); };
    desk.onEnableMic = [&c] { c.run(c._enableMic()); };
    desk.onSelectOutput = [&c](QString id) {
        // An empty id names no output, so it starts no change of device.
        if (!id.isEmpty())
            c.run(c._selectOutput(id));
    };
    desk.onReloadDevices = [&c] { c.run(c._reloadDevices()); };
    desk.onRecord = [&c] { c.run(c._toggleRecording()); };
    m_chassis = new ConsoleChassis(std::move(desk), live);
    // The chassis keeps reading levels through this pointer into the controller's mixer, without a
    // refresh from the screen.
    m_chassis->setMeterTap(&c.mixer.meters());

    MixerPanelCallbacks panel;
    panel.onRefresh = [&c] { c.run(c._refreshLibrary()); };
    panel.onUpload = [&c] { c.run(c._upload()); };
    panel.onQueue = [&c](LibraryAsset asset) { c.run(c._queueAsset(asset)); };
    panel.tracks.onPlay = [&c](QString id) { c.run(c._playQueued(id)); };
    panel.tracks.onPause = [&c](QString id) { c.run(c.mixer.pause(id)); };
    panel.tracks.onRestart = [&c](QString id) { c.run(c._restartQueued(id)); };
    panel.tracks.onRemove = [&c](QString id) { c.run(c._removeQueued(id)); };
    panel.tracks.onMove = [&c](QString id, qsizetype index) { c._moveQueued(id, index); };
    // Unlike its neighbours this one asks for a value: the panel can fetch a track's position when
    // it needs it, so a moving position needs no libraryChanged.
    panel.tracks.positionOf = [&c](QString id) { return c.mixer.trackPositionMs(id); };
    m_mixerPanel = new MixerPanel(std::move(panel), live);

    auto *row = new QHBoxLayout;
    row->setSpacing(16);
    row->addWidget(m_chassis, 1);
    row->addWidget(m_mixerPanel);
    auto *column = new QVBoxLayout(live);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_message);
    // Room for the tour's cut-out (8 px round the bar) without crossing the message.
    column->addSpacing(10);
    column->addWidget(m_broadcastBar);
    column->addSpacing(12);
    column->addLayout(row, 1);
    return live;
}

// The stream an Advance board should post to, or nothing when the studio is not a church or no
// stream is selected. Nothing is a valid answer: showWorkspace then builds Advance without a
// board.
std::optional<QString> ConsoleScreen::boardStream() const
{
    const ConsoleController &c = *m_controller;
    const bool church = c.home() && c.home()->organization && c.home()->organization->isChurch();
    if (!church || !c.selectedStream())
        return std::nullopt;
    return c.selectedStream()->uuid;
}

// Harmless when Advance is already gone, as deleting null does nothing. The pointers must be
// cleared, since the refresh methods and showWorkspace take a set pointer to mean that the layout
// is there. m_gallery was handed to the AdvancePanel, so it is cleared here and not deleted.
void ConsoleScreen::dropAdvance()
{
    delete m_advance;
    delete m_advanceStatus;
    m_advance = nullptr;
    m_advanceStatus = nullptr;
    m_gallery = nullptr;
    m_boardStream.reset();
}

// The Live and Advance layouts are never both present: leaving Advance discards the
// board and its panels; the desk keeps its state in the controller.
bool ConsoleScreen::showWorkspace()
{
    ConsoleController &c = *m_controller;
    const bool advance = c.workspace() == StudioWorkspace::advance;
    // False means the right layout is already up. True tells the caller that the layout has
    // changed and its parts must be filled: new Advance widgets are blank, and the Live bar and
    // library got no updates while Advance was up.
    if (advance == (m_advance != nullptr))
        return false;
    if (!advance) {
        dropAdvance();
        m_live->show();
        return true;
    }
    GalleryCallbacks gallery;
    gallery.onRefresh = [&c] { c.run(c._refreshGallery()); };
    gallery.onUploadPhoto = [&c] { c.run(c._uploadPhoto()); };
    gallery.onUploadReel = [&c] { c.run(c._uploadReel()); };
    gallery.onUploadBackground = [&c] { c.run(c._uploadBackground()); };
    gallery.onRemove = [&c](GalleryItem item) { c.run(c._deleteGalleryItem(item)); };
    gallery.onOpen = [&c](GalleryItem item) { c.run(c._openGalleryItem(item)); };
    // Remembered from the moment of building, so refreshBoard can tell later whether the board
    // still fits the selected stream.
    m_boardStream = boardStream();
    auto *board = m_boardStream ? new ChurchLiveBoard(m_auth.client(), *m_boardStream, c.mixer) : nullptr;
    if (board)
        connect(&board->sync(), &LiveBoardSync::marked, &c, &ConsoleController::_boardActed);
    // Hidden and not deleted: m_chassis, m_mixerPanel and m_broadcastBar live inside it and stay
    // valid for the next switch back.
    m_live->hide();
    // During the sermon the operator stays here: what listeners get, and the live
    // essentials, stay in sight.
    AdvanceStripCallbacks strip;
    strip.onMicMute = [&c] { c.toggleMicMute(); };
    strip.onGoLive = [&c] { c.run(c._goLive()); };
    strip.onPause = [&c] { c.run(c._pause()); };
    strip.onEnd = [&c] { c.run(c._end()); };
    m_advanceStatus = new AdvanceStrip(std::move(strip));
    m_advanceStatus->setMeterTap(&c.mixer.meters());
    m_workspaceLayout->addWidget(m_advanceStatus);
    m_gallery = new GallerySection(std::move(gallery));
    m_advance = new AdvancePanel(board, m_gallery);
    m_workspaceLayout->addWidget(m_advance, 1);
    m_advanceStatus->show();
    m_advance->show();
    return true;
}

// The one table of keys, with the object name of the control each stands for and the words for its
// tooltip. installShortcuts pairs rows with actions by position, so a row added, removed or moved
// here needs the same change there.
const QList<ConsoleShortcut> &consoleShortcuts()
{
    static const QList<ConsoleShortcut> all = {
        {QKeySequence(Qt::Key_M), QStringLiteral("pad-mic-mute"), QStringLiteral("Mute the mic for listeners")},
        {QKeySequence(Qt::SHIFT | Qt::Key_M), QStringLiteral("pad-mic-cue"), QStringLiteral("Hear the mic in headphones")},
        {QKeySequence(Qt::Key_P), QStringLiteral("pad-playlist-mute"), QStringLiteral("Mute the playlist for listeners")},
        {QKeySequence(Qt::SHIFT | Qt::Key_P), QStringLiteral("pad-playlist-cue"),
         QStringLiteral("Hear the playlist in headphones")},
        {QKeySequence(Qt::Key_R), QStringLiteral("pad-master-record"), QStringLiteral("Record the program to your Music folder")},
        {QKeySequence(Qt::CTRL | Qt::Key_L), QStringLiteral("broadcast-main"), QStringLiteral("Go live, or resume")},
        {QKeySequence(Qt::CTRL | Qt::Key_P), QStringLiteral("broadcast-pause"), QStringLiteral("Pause the broadcast")},
        {QKeySequence(Qt::CTRL | Qt::Key_E), QStringLiteral("broadcast-end"), QStringLiteral("End the broadcast (asks first)")},
    };
    return all;
}

// The actions bypass the buttons, so a disabled button does not stop its key. That is why
// recording, going live, pausing and ending test the state themselves, by the same busy and on-air
// rules that broadcastBarState applies to the bar.
void ConsoleScreen::installShortcuts()
{
    ConsoleController &c = *m_controller;
    const std::array<std::function<void()>, 8> actions = {
        [&c] { c.toggleMicMute(); },
        [&c] { c.toggleMicCue(); },
        [&c] { c.togglePlaylistMute(); },
        [&c] { c.togglePlaylistCue(); },
        [&c] {
            if (c.mixer.engineReady)
                c.run(c._toggleRecording());
        },
        [&c] {
            if (!c.busy() && !c.onAir() && mayGoLive(c.home(), c.selectedStream(), c.mixer))
                c.run(c._goLive());
        },
        [&c] {
            if (!c.busy() && c.onAir())
                c.run(c._pause());
        },
        [&c] {
            if (!c.busy() && (c.onAir() || c.resumePending()))
                c.run(c._end());
        },
    };
    // The table's size bounds the loop while actions is indexed alongside it, so both must have
    // the same number of entries.
    for (int i = 0; i < consoleShortcuts().size(); ++i) {
        const ConsoleShortcut &key = consoleShortcuts()[i];
        auto *shortcut = new QShortcut(key.keys, this);
        shortcut->setContext(Qt::WindowShortcut);
        // Holding a key down must act once; with repeat on, a held M would flip the mute over and
        // over.
        shortcut->setAutoRepeat(false);
        // The action is copied into the lambda because the array ends with this method. Focus and
        // the tour are tested at each press, as both change while the console runs.
        connect(shortcut, &QShortcut::activated, this, [this, action = actions[i]] {
            if (!typing() && !m_tour)
                action();
        });
        // Finds the control by object name among the widgets built so far, and sets for example
        // "Mute the mic for listeners (M)". A name that matches nothing is passed over, and its
        // key still works.
        if (auto *control = findChild<QWidget *>(key.control))
            control->setToolTip(QStringLiteral("%1 (%2)").arg(key.what, key.keys.toString(QKeySequence::NativeText)));
    }
}

bool ConsoleScreen::typing()
{
    // A letter typed into a field is a letter, not a command.
    QWidget *focused = QApplication::focusWidget();
    // A combo box that is not editable takes no text, so shortcuts still work while it has the
    // focus. With no focused widget every cast gives null and the answer is false.
    if (auto *combo = qobject_cast<QComboBox *>(focused))
        return combo->isEditable();
    return qobject_cast<QLineEdit *>(focused) || qobject_cast<QPlainTextEdit *>(focused)
        || qobject_cast<QTextEdit *>(focused) || qobject_cast<QAbstractSpinBox *>(focused);
}

void ConsoleScreen::refreshFrame()
{
    const ConsoleController &c = *m_controller;
    // Read before the page is switched, since afterwards the index no longer tells whether this
    // call ends the loading. Page 0 is also current at the start, so a console that is ready at
    // once is still drawn whole.
    const bool wasLoading = m_pages->currentIndex() == 0;
    m_pages->setCurrentIndex(c.loading() ? 0 : 1);

    // Placed and raised only when it changes: raising repaints everything beneath it.
    const QString notice = c.notice().value_or(QString());
    // Visibility is compared as well as text. isVisibleTo asks whether the label would show with
    // its screen, so the test also holds before the window is on screen, where isVisible would be
    // false.
    if (notice != m_notice->text() || c.notice().has_value() != m_notice->isVisibleTo(this)) {
        m_notice->setText(notice);
        m_notice->setVisible(c.notice().has_value());
        placeNotice();
        m_notice->raise();
    }
    if (c.loading())
        return;
    showTour();
    // A workspace just made, or a console just loaded, is drawn whole.
    if (showWorkspace() || wasLoading)
        refreshParts();
    else
        refreshTopBar();
}

// The top bar has no call of its own here because refreshBroadcast begins with it.
void ConsoleScreen::refreshParts()
{
    refreshBroadcast();
    refreshLibrary();
    refreshDesk();
}

// Starts from empty inputs each time, so a home or stream that has gone leaves no old name or
// selection in the bar.
void ConsoleScreen::refreshTopBar()
{
    const ConsoleController &c = *m_controller;
    TopBarInputs top;
    top.userName = m_auth.user() ? m_auth.user()->name : QString();
    if (c.home()) {
        if (c.home()->organization)
            top.organisationName = c.home()->organization->name;
        top.streams = c.home()->streams;
        top.needsUpgrade = c.home()->needsUpgrade;
    }
    if (c.selectedStream())
        top.selectedStreamUuid = c.selectedStream()->uuid;
    top.onAir = c.onAir();
    top.reconnecting = c.reconnecting();
    top.warning = c.watch.state().onAirWarning();
    top.badgeTip = c.watch.badgeTip();
    top.resumePending = c.resumePending();
    top.clock = c._clock();
    // On Live the REC pad shows the recording; on Advance the top bar does.
    if (c.workspace() == StudioWorkspace::advance) {
        top.recordingClock = c._recordingClock();
        top.recordingRoom = c.watch.recordingRoom();
    }
    top.workspace = c.workspace();
    m_topBar->setInputs(top);
}

void ConsoleScreen::refreshBroadcast()
{
    const ConsoleController &c = *m_controller;
    if (c.loading())
        return;
    refreshTopBar();
    // The Live bar is hidden now, so the strip is fed in its place. The bar catches up when
    // showWorkspace returns to Live and refreshParts runs.
    if (m_advance) {
        refreshAdvanceStrip();
        return;
    }
    const ConsoleController::ShownMessage message = c.messageIn(StudioWorkspace::live);
    m_message->setText(message.text);
    setThemeProperty(m_message, "role", message.error ? "error" : "muted");
    // Filled by position: the values must stay in the order of BroadcastBarInputs' fields, where
    // three neighbouring bools could be swapped without an error.
    m_broadcastBar->setInputs({c._listenUrl(), c.busy(), c.onAir(), c.resumePending(),
                               goLiveBlocker(c.home(), c.selectedStream(), c.mixer)});
}

void ConsoleScreen::refreshLibrary()
{
    const ConsoleController &c = *m_controller;
    if (c.loading())
        return;
    // Follows the same split as refreshBroadcast: with Advance up, the gallery gets the update and
    // the mixer panel waits until Live returns.
    if (m_advance) {
        GallerySectionInputs gallery;
        gallery.items = c.galleryItems();
        gallery.busy = c.busy();
        gallery.galleryReady = c._galleryReady();
        m_gallery->setInputs(gallery);
        return;
    }
    m_mixerPanel->setInputs({c.libraryAssets(), c.mixer.tracks, c.busy()});
}

void ConsoleScreen::refreshBoard()
{
    // Two empty answers are equal, so a studio without a board is not rebuilt at every signal.
    // Going from stream A to stream B, or from a stream to none, does rebuild.
    if (!m_advance || boardStream() == m_boardStream)
        return;
    // A board posts to one stream's listen page: another stream, or a studio that is no
    // longer a church's, needs the workspace made again.
    dropAdvance();
    showWorkspace();
    refreshParts();
}

// Brings the overlay in line with the controller's tourVisible and does nothing when they agree.
// Finishing only runs the controller's task; the overlay goes at a later refresh that finds the
// tour no longer visible.
void ConsoleScreen::showTour()
{
    ConsoleController &c = *m_controller;
    if (c.tourVisible() && !m_tour) {
        StudioTutorialOverlay::Callbacks tour;
        tour.onWorkspace = [&c](StudioWorkspace shown) { c.showWorkspace(shown); };
        tour.onFinish = [&c] { c.run(c._finishTour()); };
        m_tour = new StudioTutorialOverlay(std::move(tour), this);
        m_tour->show();
        m_tour->setFocus();
    } else if (!c.tourVisible() && m_tour) {
        // Not deleted at once: its own "Done" may be what ended it.
        m_tour->hide();
        m_tour->deleteLater();
        // Cleared at once although the widget lives a little longer, so shortcuts work again and a
        // new tour can be made.
        m_tour = nullptr;
    }
}

// Needs m_advanceStatus to be set. Both callers see to that, one through m_advance, which is made
// and dropped together with the strip.
void ConsoleScreen::refreshAdvanceStrip()
{
    const ConsoleController &c = *m_controller;
    AdvanceStripInputs strip;
    strip.micMuted = c.mixer.desk().micMuted;
    strip.micSpeechMuted = c.watch.state().mutedSpeech();
    strip.busy = c.busy();
    strip.onAir = c.onAir();
    strip.resumePending = c.resumePending();
    strip.goLiveBlocker = goLiveBlocker(c.home(), c.selectedStream(), c.mixer);
    strip.clock = c._clock();
    const ConsoleController::ShownMessage message = c.messageIn(StudioWorkspace::advance);
    strip.message = message.text;
    strip.error = message.error;
    m_advanceStatus->setInputs(strip);
}

void ConsoleScreen::refreshDesk()
{
    if (!m_chassis)
        return;
    // The strip shows the mic's mute and speech warning too, so a desk change has to reach it. The
    // hidden chassis is still updated below, unlike the Live bar and library.
    if (m_advanceStatus)
        refreshAdvanceStrip();
    const ConsoleController &c = *m_controller;
    const MixerBridge &m = c.mixer;
    ChassisInputs desk;
    desk.micHold = c.mixer.voice().hold;
    desk.micGain = c.mixer.desk().micGain;
    desk.playlistGain = c.mixer.desk().playlistGain;
    desk.masterGain = c.mixer.desk().masterGain;
    desk.micMuted = c.mixer.desk().micMuted;
    desk.playlistMuted = c.mixer.desk().playlistMuted;
    desk.micCued = c.mixer.desk().micCued;
    desk.playlistCued = c.mixer.desk().playlistCued;
    desk.inputs = m.inputs;
    desk.selectedInputId = m.selectedInputId;
    desk.micArmed = m.micArmed;
    desk.busy = c.busy();
    desk.queuedCount = int(m.tracks.size());
    desk.masterMono = c.mixer.desk().mono;
    desk.micLowCut = c.mixer.voice().lowCut;
    // The chassis gets a plain on or off; which mains setting is in use is not passed on.
    desk.micHumRemoval = c.mixer.voice().hum != HumMains::off;
    desk.micNoise = c.mixer.voice().noise;
    desk.micLeveler = c.mixer.voice().level;
    desk.limiter = c.mixer.master().limiter;
    desk.autoLevel = c.mixer.master().autoLevel;
    desk.loudnessTarget = c.mixer.master().target;
    desk.outputs = m.outputs;
    desk.selectedOutputId = m.selectedOutputId;
    desk.showAllowMic = showAllowMic(m);
    desk.recording = m.recording;
    desk.recordAvailable = m.engineReady;
    desk.recordingClock = c._recordingClock();
    desk.recordingRoom = c.watch.recordingRoom();
    desk.micSpeechMuted = c.watch.state().mutedSpeech();
    m_chassis->setInputs(desk);
}

void ConsoleScreen::placeNotice()
{
    // A long notice (a saved recording's path) wraps rather than reaching over the desk.
    constexpr int kWidest = 480;
    // Wrapping is switched off before measuring so that the hint is the width on one line; a wrap
    // left from an earlier long notice would spoil the comparison.
    m_notice->setWordWrap(false);
    QSize size = m_notice->sizeHint();
    if (size.width() > kWidest) {
        m_notice->setWordWrap(true);
        size = QSize(kWidest, m_notice->heightForWidth(kWidest));
    }
    // Bottom right, over the library's foot: at the centre it covered the desk's QUEUE and
    // HEADPHONES while the operator needed them.
    m_notice->setGeometry(std::max(0, width() - size.width() - 28), height() - size.height() - 28, size.width(),
                          size.height());
}

void ConsoleScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // No layout moves the notice, so its place in the corner is worked out again at each new size.
    placeNotice();
}

void ConsoleScreen::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), StudioTheme::dark().background);
}

// True means the window may close now. On air the first call starts the question and answers
// false; further calls while it is open answer false without asking twice. After a yes,
// m_closeConfirmed lets the next attempt through even if onAir has not yet changed.
bool ConsoleScreen::requestClose()
{
    if (!m_controller->onAir() || m_closeConfirmed)
        return true;
    if (!m_closeAsked)
        m_controller->run(closeWhenConfirmed());
    return false;
}

void ConsoleScreen::closeEvent(QCloseEvent *event)
{
    if (requestClose())
        event->accept();
    else
        event->ignore();
}

QCoro::Task<> ConsoleScreen::closeWhenConfirmed()
{
    const Lifeline life(this);
    m_closeAsked = true;
    const bool confirmed = co_await life(m_controller->confirmExit(BroadcastExit::closeWindow));
    // Cleared whatever the answer, so that after a no the next attempt to close asks again.
    m_closeAsked = false;
    if (!confirmed)
        co_return;
    co_await life(m_controller->mixer.stopPublish());
    // Set after publishing has been stopped and before the close, which may come back through
    // requestClose and must find it set. The close goes to the top-level window, since this screen
    // may be only a part of it.
    m_closeConfirmed = true;
    window()->close();
}

// A no returns before anything is touched, so the broadcast and the session both go on. After a
// yes, logout waits until stopPublish has finished.
QCoro::Task<> ConsoleScreen::_signOut()
{
    const Lifeline life(this);
    const bool confirmed = co_await life(m_controller->confirmExit(BroadcastExit::signOut));
    if (!confirmed)
        co_return;
    // Listeners must not keep hearing a console that has signed out.
    co_await life(m_controller->mixer.stopPublish());
    co_await life(m_auth.logout());
}

} // namespace korvel
