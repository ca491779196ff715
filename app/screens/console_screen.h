#pragma once

#include "models/service_records.h"

#include <QKeySequence>
#include <QPointer>
#include <QWidget>

#include <QCoroTask>

#include <memory>
#include <optional>

class QLabel;
class QStackedLayout;
class QVBoxLayout;

namespace korvel {

class AuthState;
class ConsoleChassis;
class ConsoleController;
class ElidedLabel;
class AdvanceStrip;
class MixerBridge;
class StudioTutorialOverlay;
class AdvancePanel;
class BroadcastBar;
class GallerySection;
class MixerPanel;
class TopBar;
struct ConsolePlatform;

// Go live is offered only with a studio that may broadcast, a stream, and an armed
// microphone on a running engine. Why not, in the operator's words; empty when it may.
QString goLiveBlocker(const std::optional<CreatorHome> &home, const std::optional<StreamSummary> &stream,
                      const MixerBridge &mixer);
inline bool mayGoLive(const std::optional<CreatorHome> &home, const std::optional<StreamSummary> &stream,
                      const MixerBridge &mixer)
{
    return goLiveBlocker(home, stream, mixer).isEmpty();
}
// The desk offers the microphone permission until it is granted and a microphone is armed.
bool showAllowMic(const MixerBridge &mixer);

// A key for what matters on air, the control it stands for, and what it does. None fires
// while a text field has the focus or the tour is shown; End still asks.
struct ConsoleShortcut {
    QKeySequence keys;
    QString control; // the object name of its control, which names the key in its tooltip
    QString what;
};
const QList<ConsoleShortcut> &consoleShortcuts();

// The operator's console: the top bar over the Live workspace (broadcast bar, desk,
// library) or the Advance workspace (board and gallery). Each part of the screen is drawn
// again from the controller and its mixer when the controller announces that part.
class ConsoleScreen : public QWidget
{
    Q_OBJECT
public:
    explicit ConsoleScreen(AuthState &auth, QWidget *parent = nullptr);
    // Tests replace the desktop's pickers and dialogs.
    ConsoleScreen(AuthState &auth, ConsolePlatform platform, QWidget *parent = nullptr);
    ~ConsoleScreen() override;

    ConsoleController &controller() const { return *m_controller; }
    QCoro::Task<> _signOut();
    // Whether the window may close now. On air it may not: the operator is asked, and on
    // yes the publication stops (its session deleted) and the window is closed again.
    bool requestClose();

protected:
    // Closing the window asks requestClose.
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *buildLive();
    void installShortcuts();
    static bool typing();
    // True when it made or took away a workspace's widgets.
    bool showWorkspace();
    void dropAdvance();
    // The stream whose live board the Advance workspace holds; none without a board.
    std::optional<QString> boardStream() const;
    // One per part of the controller's state (ConsolePart).
    void refreshFrame();
    void refreshBroadcast();
    void refreshLibrary();
    void refreshBoard();
    void refreshDesk();
    // Every part but the frame.
    void refreshParts();
    void refreshTopBar();
    void refreshAdvanceStrip();
    void showTour();
    void placeNotice();
    QCoro::Task<> closeWhenConfirmed();

    AuthState &m_auth;
    std::unique_ptr<ConsoleController> m_controller;
    bool m_closeAsked = false;
    bool m_closeConfirmed = false;
    QStackedLayout *m_pages = nullptr;
    TopBar *m_topBar = nullptr;
    QVBoxLayout *m_workspaceLayout = nullptr;
    QWidget *m_live = nullptr;
    ElidedLabel *m_message = nullptr;
    BroadcastBar *m_broadcastBar = nullptr;
    ConsoleChassis *m_chassis = nullptr;
    MixerPanel *m_mixerPanel = nullptr;
    AdvancePanel *m_advance = nullptr;
    AdvanceStrip *m_advanceStatus = nullptr;
    GallerySection *m_gallery = nullptr;
    std::optional<QString> m_boardStream;
    QLabel *m_notice = nullptr;
    QPointer<StudioTutorialOverlay> m_tour;
};

} // namespace korvel
