#include "korvel_studio_app.h"

#include "services/async.h"
#include "services/auth_state.h"
#include "signin/gate.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QVBoxLayout>

namespace korvel {

KorvelStudioApp::KorvelStudioApp(QString serviceOrigin, QWidget *parent)
    : QWidget(parent)
    , m_auth(std::make_unique<AuthState>(std::move(serviceOrigin)))
{
    // First: the stored session's check waits on the keychain, which answers from a thread
    // of its own while the rest is built.
    spawn(m_auth->bootstrap());
    // The window around the view (the launcher's) carries the brand icon.
    setWindowTitle(QStringLiteral("Korvel Studio"));
    setMinimumSize(960, 640);
    m_gate = new Gate(*m_auth, this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_gate);
}

// The gate is a child widget, and QWidget would delete it only after the member m_auth is gone.
KorvelStudioApp::~KorvelStudioApp()
{
    // Screens go before the session they read.
    delete m_gate;
}

void KorvelStudioApp::closeEvent(QCloseEvent *event)
{
    // The screen shown answers as a window would: the console may hold it open (on air).
    QCloseEvent asked;
    QCoreApplication::sendEvent(m_gate->current(), &asked);
    if (!asked.isAccepted()) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

} // namespace korvel
