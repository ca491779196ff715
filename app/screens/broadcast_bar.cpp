/*
 * Shows the broadcast's controls and listen link in one row and turns clicks into the caller's
 * callbacks. What the buttons say and allow is worked out by broadcastBarState from four flags,
 * apart from any widget, and setInputs copies the result onto the buttons. A click changes nothing
 * here: the look moves on when the owner passes new inputs.
 */
#include "screens/broadcast_bar.h"

#include "theme/studio_theme.h"
#include "widgets/elided_label.h"
#include "widgets/glyphs.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QToolButton>

namespace korvel {

// Busy while off the air means a start is under way, and resumePending tells a resume from a first
// start. When onAir and resumePending are both set, onAir decides the text. Example: resumePending
// alone with mayGoLive gives "Resume", with the main button and End enabled and Pause disabled;
// once busy is set too, the text is "Resuming…" and all three are disabled.
BroadcastBarState broadcastBarState(bool busy, bool onAir, bool resumePending, bool mayGoLive)
{
    BroadcastBarState state;
    if (busy && !onAir)
        state.mainText = resumePending ? QStringLiteral("Resuming…") : QStringLiteral("Going live…");
    else
        state.mainText = onAir ? QStringLiteral("On air") : resumePending ? QStringLiteral("Resume") : QStringLiteral("Go live");
    state.mainEnabled = mayGoLive && !busy && !onAir;
    state.mainOnAir = onAir;
    state.pauseEnabled = onAir && !busy;
    state.endEnabled = !busy && (onAir || resumePending);
    return state;
}

BroadcastBar::BroadcastBar(BroadcastBarCallbacks callbacks, QWidget *parent)
    : QWidget(parent)
{
    const StudioTheme &theme = StudioTheme::dark();
    setObjectName(QStringLiteral("tour-broadcast"));
    setAttribute(Qt::WA_StyledBackground);
    setProperty("panel", true);

    m_main = new QPushButton(QStringLiteral("Go live"), this);
    m_main->setObjectName(QStringLiteral("broadcast-main"));
    m_main->setProperty("kind", "primary");
    m_main->setMinimumWidth(132);
    m_pause = new QPushButton(QStringLiteral("Pause"), this);
    m_pause->setObjectName(QStringLiteral("broadcast-pause"));
    m_pause->setProperty("kind", "ghost");
    m_end = new QPushButton(QStringLiteral("End"), this);
    m_end->setObjectName(QStringLiteral("broadcast-end"));
    m_end->setProperty("kind", "danger");
    m_link = new ElidedLabel(1, this);
    m_link->setObjectName(QStringLiteral("broadcast-link-text"));
    m_link->setProperty("role", "muted");
    m_link->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_copy = new QToolButton(this);
    m_copy->setObjectName(QStringLiteral("broadcast-link"));
    m_copy->setIcon(glyphIcon(Glyph::link, theme.text));
    m_copy->setToolTip(QStringLiteral("Copy listen link"));
    m_copy->setAccessibleName(QStringLiteral("Copy listen link"));
    for (QAbstractButton *button : {static_cast<QAbstractButton *>(m_main), static_cast<QAbstractButton *>(m_pause),
                                    static_cast<QAbstractButton *>(m_end), static_cast<QAbstractButton *>(m_copy)})
        button->setCursor(Qt::PointingHandCursor);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(10);
    row->addWidget(m_main);
    row->addWidget(m_pause);
    row->addWidget(m_end);
    row->addStretch(1);
    row->addWidget(m_link, 4);
    row->addWidget(m_copy);

    // Each lambda keeps its own copy of one callback, since the parameter is gone once the
    // constructor returns. All four must be set: calling an empty std::function throws.
    connect(m_main, &QPushButton::clicked, this, [cb = callbacks.onGoLive] { cb(); });
    connect(m_pause, &QPushButton::clicked, this, [cb = callbacks.onPause] { cb(); });
    connect(m_end, &QPushButton::clicked, this, [cb = callbacks.onEnd] { cb(); });
    connect(m_copy, &QToolButton::clicked, this, [cb = callbacks.onShare] { cb(); });
}

void BroadcastBar::setInputs(const BroadcastBarInputs &in)
{
    const BroadcastBarState state = broadcastBarState(in.busy, in.onAir, in.resumePending, in.goLiveBlocker.isEmpty());
    if (m_main->text() != state.mainText)
        m_main->setText(state.mainText);
    m_main->setEnabled(state.mainEnabled);
    // The blocker explains a disabled button while the broadcast is idle. On air or busy the
    // button is disabled for another reason, so the tooltip is cleared.
    m_main->setToolTip(in.onAir || in.busy ? QString() : in.goLiveBlocker);
    setThemeProperty(m_main, "kind", state.mainOnAir ? "live" : "primary");
    m_pause->setEnabled(state.pauseEnabled);
    m_end->setEnabled(state.endEnabled);

    // A missing URL and an empty one count alike: both disable copying and show the placeholder
    // text.
    const bool hasLink = in.listenUrl && !in.listenUrl->isEmpty();
    const QString link = hasLink ? *in.listenUrl : QStringLiteral("No listen link");
    m_copy->setEnabled(hasLink);
    m_link->setText(link);
    m_link->setToolTip(hasLink ? link : QString());
}

} // namespace korvel
