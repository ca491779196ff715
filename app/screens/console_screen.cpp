#include "screens/console_screen.h"

#include "console/console_controller.h"
#include "services/async.h"
#include "services/auth_state.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvel {

ConsoleScreen::ConsoleScreen(AuthState &auth, QWidget *parent)
    : QWidget(parent)
    , m_auth(auth)
    , m_controller(std::make_unique<ConsoleController>(auth))
{
    setObjectName(QStringLiteral("console-screen"));
    const QString name = auth.user() ? auth.user()->name : QString();

    auto *title = new QLabel(QStringLiteral("Korvel Studio"), this);
    title->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: bold;"));
    auto *who = new QLabel(QStringLiteral("Signed in as %1").arg(name), this);
    who->setObjectName(QStringLiteral("console-user"));
    who->setProperty("role", "muted");
    auto *signOut = new QPushButton(QStringLiteral("Sign out"), this);
    signOut->setObjectName(QStringLiteral("console-sign-out"));
    signOut->setProperty("filled", true);
    signOut->setCursor(Qt::PointingHandCursor);

    m_notice = new QLabel(this);
    m_notice->setObjectName(QStringLiteral("console-notice"));
    m_notice->setWordWrap(true);
    // The error line, when there is one, stands in place of the status line.
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("console-status"));
    m_status->setProperty("role", "muted");
    m_status->setWordWrap(true);
    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("console-error"));
    m_error->setProperty("role", "error");
    m_error->setWordWrap(true);

    auto *bar = new QHBoxLayout;
    bar->addWidget(title);
    bar->addSpacing(16);
    bar->addWidget(who);
    bar->addStretch();
    bar->addWidget(signOut);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 18, 24, 18);
    layout->addLayout(bar);
    layout->addWidget(m_notice);
    layout->addWidget(m_status);
    layout->addWidget(m_error);
    layout->addStretch();

    connect(signOut, &QPushButton::clicked, this, [this] { m_controller->run(_signOut()); });
    connect(m_controller.get(), &ConsoleController::changed, this, &ConsoleScreen::refresh);
    if (const auto notice = auth.takeNotice())
        m_controller->showNotice(*notice, std::chrono::seconds(12));
    m_controller->start();
    refresh();
}

ConsoleScreen::~ConsoleScreen() = default;

void ConsoleScreen::refresh()
{
    const ConsoleController &c = *m_controller;
    m_notice->setText(c.notice.value_or(QString()));
    m_notice->setVisible(c.notice.has_value());
    m_status->setText(c.statusText);
    m_status->setVisible(!c.errorText);
    m_error->setText(c.errorText.value_or(QString()));
    m_error->setVisible(c.errorText.has_value());
}

QCoro::Task<> ConsoleScreen::_signOut()
{
    QPointer<ConsoleScreen> self(this);
    // Listeners must not keep hearing a console that has signed out.
    co_await m_controller->mixer.stopPublish();
    if (!self)
        co_return;
    co_await m_auth.logout();
}

} // namespace korvel
