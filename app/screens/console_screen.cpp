#include "screens/console_screen.h"

#include "services/async.h"
#include "services/auth_state.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvel {

ConsoleScreen::ConsoleScreen(AuthState &auth, QWidget *parent)
    : QWidget(parent)
    , m_auth(auth)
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

    auto *notice = new QLabel(auth.takeNotice().value_or(QString()), this);
    notice->setObjectName(QStringLiteral("console-status"));
    notice->setProperty("role", "muted");
    notice->setWordWrap(true);
    notice->setVisible(!notice->text().isEmpty());
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("console-error"));
    m_status->setProperty("role", "error");

    auto *bar = new QHBoxLayout;
    bar->addWidget(title);
    bar->addSpacing(16);
    bar->addWidget(who);
    bar->addStretch();
    bar->addWidget(signOut);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 18, 24, 18);
    layout->addLayout(bar);
    layout->addWidget(notice);
    layout->addWidget(m_status);
    layout->addStretch();

    connect(signOut, &QPushButton::clicked, this, [this] {
        spawn(_signOut(), [this](const QString &text) { m_status->setText(text); });
    });
}

QCoro::Task<> ConsoleScreen::_signOut()
{
    // Nothing is published yet from this screen; once it is, publishing stops here first.
    co_await m_auth.logout();
}

} // namespace korvel
