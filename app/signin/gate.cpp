#include "signin/gate.h"

#include "services/auth_state.h"
#include "signin/console_library.h"
#include "signin/login_screen.h"
#include "signin/spinner.h"

#include <QLabel>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace korvel {

Gate::Gate(AuthState &auth, QWidget *parent)
    : QWidget(parent)
    , m_auth(auth)
    , m_stack(new QStackedLayout(this))
{
    setObjectName(QStringLiteral("gate"));
    connect(&m_auth, &AuthState::changed, this, &Gate::refresh);
    refresh();
}

void Gate::refresh()
{
    const Shown wanted = !m_auth.ready() ? Shown::Starting
        : m_auth.user()                  ? Shown::Console
                                         : Shown::SignIn;
    if (m_built && wanted == m_shown)
        return;
    QWidget *next = nullptr;
    switch (wanted) {
    case Shown::Starting: {
        next = new QWidget;
        auto *centre = new QVBoxLayout(next);
        centre->addStretch();
        centre->addWidget(new Spinner(next), 0, Qt::AlignCenter);
        // A slow service is worth naming: the session check may take up to 30 s.
        auto *waiting = new QLabel(QStringLiteral("Connecting to Korvel…"), next);
        waiting->setObjectName(QStringLiteral("gate-connecting"));
        waiting->setProperty("role", "muted");
        waiting->setAlignment(Qt::AlignCenter);
        waiting->hide();
        QTimer::singleShot(std::chrono::seconds(3), waiting, &QWidget::show);
        centre->addSpacing(14);
        centre->addWidget(waiting);
        centre->addStretch();
        break;
    }
    case Shown::SignIn:
        next = std::exchange(m_signInAhead, nullptr);
        if (!next)
            next = new LoginScreen(m_auth);
        break;
    case Shown::Console: {
        if (m_signInAhead)
            std::exchange(m_signInAhead, nullptr)->deleteLater();
        QString failure;
        next = ConsoleLibrary::createScreen(m_auth, failure);
        if (!next) {
            auto *text = new QLabel(failure);
            text->setObjectName(QStringLiteral("gate-console-failure"));
            text->setProperty("role", "error");
            text->setAlignment(Qt::AlignCenter);
            text->setWordWrap(true);
            next = text;
        }
        break;
    }
    }
    m_stack->addWidget(next);
    m_stack->setCurrentWidget(next);
    if (m_current) {
        m_stack->removeWidget(m_current);
        // Later, not now: this may run inside a signal of the screen being replaced.
        m_current->deleteLater();
    }
    m_current = next;
    m_shown = wanted;
    m_built = true;
}

void Gate::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // As the window shows, before its first paint: a check that answers meanwhile shows
    // the sign-in screen as that paint, instead of the spinner and then the sign-in screen.
    prepareSignIn();
}

void Gate::prepareSignIn()
{
    if (m_shown != Shown::Starting || m_signInAhead)
        return;
    // A child already, so that neither joining the stack nor showing it styles it again.
    m_signInAhead = new LoginScreen(m_auth, this);
    m_signInAhead->hide();
    m_signInAhead->ensurePolished();
    // Laid out at the size it will show at: its labels' text is shaped now, not when shown.
    m_signInAhead->setGeometry(rect());
    m_signInAhead->layout()->activate();
}

} // namespace korvel
