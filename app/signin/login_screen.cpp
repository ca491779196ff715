/*
 * Builds the sign-in card over a painted backdrop and carries an attempt from the form to
 * AuthState and back. Return in either field or a click on the button starts _submit(), which
 * marks the form busy, waits for the login and then, if the screen still exists, frees the form
 * again. The busy and error flags hold the state, and refresh() turns them, with AuthState's own
 * error, into what the error label and the button show. Code that changes a flag therefore has to
 * call refresh() afterwards.
 */
#include "signin/login_screen.h"

#include "services/async.h"
#include "services/auth_state.h"
#include "theme/studio_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRadialGradient>
#include <QVBoxLayout>

namespace korvel {
namespace {

// Paints in raw pixels: size 44 gives an 88 by 88 pixmap with corners of radius 22, which the
// ratio of 2.0 set at the end shows as 44 by 44 with radius 11. Setting that ratio before painting
// would scale the drawing twice.
QPixmap roundedIcon(int size)
{
    QPixmap icon(size * 2, size * 2); // drawn at twice the size for high-density screens
    const QPixmap source = readPng(brandIconPath(icon.width()));
    icon.fill(Qt::transparent);
    QPainter painter(&icon);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, size * 2, size * 2), size * 0.5, size * 0.5);
    painter.setClipPath(clip);
    // With no readable icon file the same rounded shape is filled with the accent, so the brand
    // row keeps its size.
    if (!source.isNull())
        painter.drawPixmap(icon.rect(), source);
    else
        painter.fillPath(clip, StudioTheme::dark().accent);
    painter.end();
    icon.setDevicePixelRatio(2.0);
    return icon;
}

QLabel *label(const QString &text, const char *role, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setProperty("role", role);
    l->setWordWrap(true);
    return l;
}

} // namespace

LoginScreen::LoginScreen(AuthState &auth, QWidget *parent)
    : QWidget(parent)
    , m_auth(auth)
{
    setObjectName(QStringLiteral("login-screen"));
    const StudioTheme &theme = StudioTheme::dark();

    auto *card = new QWidget(this);
    card->setObjectName(QStringLiteral("login-card"));
    card->setMaximumWidth(440);
    card->setAttribute(Qt::WA_StyledBackground);
    // The rule names the card's id; a bare background would spread to the labels and fields inside
    // it.
    card->setStyleSheet(QStringLiteral("#login-card { background: %1; border-radius: 20px; }")
                            .arg(theme.surface.name()));

    auto *icon = new QLabel(card);
    icon->setPixmap(roundedIcon(44));
    icon->setFixedSize(44, 44);
    auto *title = new QLabel(QStringLiteral("Korvel"), card);
    title->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: bold;"));
    auto *subtitle = new QLabel(QStringLiteral("Studio Console"), card);
    subtitle->setStyleSheet(QStringLiteral("color: %1; font-size: 13px;").arg(theme.brandSubtitle.name()));
    auto *brandText = new QVBoxLayout;
    brandText->setSpacing(0);
    brandText->addWidget(title);
    brandText->addWidget(subtitle);
    auto *brand = new QHBoxLayout;
    brand->setSpacing(12);
    brand->addWidget(icon);
    brand->addLayout(brandText);
    brand->addStretch();

    auto *heading = new QLabel(QStringLiteral("Sign in to go live"), card);
    heading->setStyleSheet(QStringLiteral("font-size: 24px; font-weight: 600;"));
    auto *intro = label(QStringLiteral("Creator account required. Mic publish opens straight on the console."),
                        "muted", card);

    m_email = new QLineEdit(card);
    m_email->setObjectName(QStringLiteral("login-email"));
    m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    m_email->setAccessibleName(QStringLiteral("Email"));
    m_password = new QLineEdit(card);
    m_password->setObjectName(QStringLiteral("login-password"));
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    m_password->setAccessibleName(QStringLiteral("Password"));

    m_error = label(QString(), "error", card);
    m_error->setObjectName(QStringLiteral("login-error"));

    m_button = new QPushButton(card);
    m_button->setObjectName(QStringLiteral("login-submit"));
    m_button->setProperty("filled", true);
    m_button->setCursor(Qt::PointingHandCursor);

    auto *form = new QVBoxLayout(card);
    form->setContentsMargins(32, 32, 32, 32);
    form->setSpacing(0);
    form->addLayout(brand);
    form->addSpacing(28);
    form->addWidget(heading);
    form->addSpacing(8);
    form->addWidget(intro);
    form->addSpacing(24);
    form->addWidget(label(QStringLiteral("Email"), "fieldLabel", card));
    form->addSpacing(6);
    form->addWidget(m_email);
    form->addSpacing(14);
    form->addWidget(label(QStringLiteral("Password"), "fieldLabel", card));
    form->addSpacing(6);
    form->addWidget(m_password);
    form->addSpacing(14);
    form->addWidget(m_error);
    form->addSpacing(10);
    form->addWidget(m_button);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 24);
    outer->addStretch();
    auto *row = new QHBoxLayout;
    row->addStretch();
    // The card alone has a stretch factor, so it takes the width first, up to its maximum of 440,
    // and the side stretches share the rest. Below 488 pixels (440 plus two margins of 24) it
    // starts to narrow.
    row->addWidget(card, 1);
    row->addStretch();
    outer->addLayout(row);
    outer->addStretch();

    const auto submit = [this] { spawn(_submit()); };
    connect(m_email, &QLineEdit::returnPressed, this, submit);
    connect(m_password, &QLineEdit::returnPressed, this, submit);
    connect(m_button, &QPushButton::clicked, this, submit);
    connect(&m_auth, &AuthState::changed, this, &LoginScreen::refresh);
    // What the last attempt was refused for no longer describes a form being corrected.
    for (QLineEdit *field : {m_email, m_password})
        connect(field, &QLineEdit::textEdited, this, [this] {
            // textEdited comes from typing, not from setText(), and the exchange lets only the
            // first edit after an attempt refresh the form.
            if (std::exchange(m_errorShown, false))
                refresh();
        });
    refresh();
}

void LoginScreen::refresh()
{
    // A cleared flag hides both sources, and this screen's own error goes before AuthState's. The
    // flag starts true, so an error AuthState already holds shows on a new screen.
    const std::optional<QString> shown = !m_errorShown ? std::nullopt : m_localError ? m_localError : m_auth.error();
    m_error->setVisible(shown.has_value());
    m_error->setText(shown.value_or(QString()));
    m_button->setText(m_submitting ? QStringLiteral("Signing in…") : QStringLiteral("Enter Studio"));
    m_button->setEnabled(!m_submitting);
}

QCoro::Task<> LoginScreen::_submit()
{
    // A successful login makes the gate replace and delete this screen while the coroutine is
    // suspended, so members may be touched after the await only once this guard has been checked.
    QPointer<LoginScreen> self(this);
    m_submitting = true;
    m_errorShown = true;
    m_localError.reset();
    refresh();
    try {
        co_await m_auth.login(m_email->text(), m_password->text());
    } catch (...) {
        if (self)
            m_localError = operatorText(std::current_exception());
    }
    if (!self)
        co_return; // signed in: the gate has replaced this screen
    m_submitting = false;
    refresh();
}

void LoginScreen::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    // On a 1000 by 800 screen the light is centred at (300, 160) with radius 900. Both gradients
    // are measured from the widget, so the look follows a resize.
    QRadialGradient base(r.center() - QPointF(r.width() * 0.2, r.height() * 0.3), std::max(r.width(), r.height()) * 0.9);
    base.setColorAt(0.0, QColor(0x16, 0x35, 0x2F));
    base.setColorAt(0.55, QColor(0x07, 0x0A, 0x09));
    base.setColorAt(1.0, QColor(0x05, 0x08, 0x07));
    painter.fillRect(r, base);
    // A faint accent glow toward the lower right.
    QRadialGradient glow(QPointF(r.width() * 0.9, r.height() * 0.95), std::max(r.width(), r.height()) * 0.45);
    QColor accent = StudioTheme::dark().accent;
    accent.setAlphaF(0.14);
    glow.setColorAt(0.0, accent);
    // The same colour at zero alpha: beyond its radius the gradient keeps its last stop, so the
    // base there stays as painted.
    accent.setAlphaF(0.0);
    glow.setColorAt(1.0, accent);
    painter.fillRect(r, glow);
}

} // namespace korvel
