/*
 * Paints the two workspace cards and animates the change between them. A click only reports the
 * wanted workspace through the callback; the look follows when setWorkspace is called and passes
 * the choice to both cards. Each card then runs a value between 0 and 1, and paintEvent derives
 * the shadow and the colours from that one number, so they move together.
 */
#include "widgets/studio_mode_cards.h"

#include "theme/studio_theme.h"
#include "widgets/glyphs.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

namespace korvel {

namespace {
QColor mix(const QColor &a, const QColor &b, qreal t)
{
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t, a.alphaF() + (b.alphaF() - a.alphaF()) * t);
}
} // namespace

StudioModeCard::StudioModeCard(const QString &title, const QString &subtitle, Glyph glyph,
                               const QColor &accent, bool alertStyle, QWidget *parent)
    : QAbstractButton(parent)
    , m_subtitle(subtitle)
    , m_glyph(glyph)
    , m_accent(accent)
    , m_alert(alertStyle)
    , m_animation(new QVariantAnimation(this))
{
    setText(title);
    setCheckable(true);
    setFixedHeight(sizeHint().height());
    setMaximumWidth(sizeHint().width());
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    // The subtitle is only painted, so it is added here for screen readers.
    setAccessibleName(title + QStringLiteral(". ") + subtitle);
    m_animation->setDuration(200);
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_selection = value.toReal();
        update();
    });
}

void StudioModeCard::setSelected(bool selected)
{
    // A click on a checkable button toggles its checked state by itself, so the state is set again
    // even when the selection has not changed.
    setChecked(selected);
    if (selected == m_selected)
        return;
    m_selected = selected;
    m_animation->stop();
    // Starts from the value now shown: a card deselected at 0.4 runs from 0.4 to 0 without a jump.
    m_animation->setStartValue(m_selection);
    m_animation->setEndValue(selected ? 1.0 : 0.0);
    m_animation->start();
}

void StudioModeCard::paintEvent(QPaintEvent *)
{
    const StudioTheme &theme = StudioTheme::dark();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The larger inset at the bottom leaves room for the shadow, which is drawn 2 pixels lower.
    const QRectF card = QRectF(rect()).adjusted(1, 1, -1, -3);
    const qreal s = m_selection;

    // Raised cards cast a soft shadow; the selected alert card lies flat.
    const qreal lift = m_alert ? 1 - s : 1 + s;
    // A plain card's shadow alpha goes from 70 to 140 as it is selected; the alert card's goes
    // from 70 to none.
    if (lift > 0.05) {
        QColor shadow(0, 0, 0, int(70 * lift));
        p.setPen(Qt::NoPen);
        p.setBrush(shadow);
        p.drawRoundedRect(card.translated(0, 2), 14, 14);
    }

    QColor fill = theme.surface;
    QColor outline(255, 255, 255, 34);
    QColor titleColor = theme.text;
    QColor subtitleColor = theme.muted;
    if (m_alert) {
        QColor tint = m_accent;
        tint.setAlphaF(0.16);
        fill = mix(fill, tint, s);
        outline = mix(outline, m_accent, s);
    } else {
        fill = mix(fill, m_accent, s);
        outline = mix(outline, m_accent, s);
        titleColor = mix(titleColor, theme.onAccent, s);
        QColor onAccentMuted = theme.onAccent;
        onAccentMuted.setAlphaF(0.72);
        subtitleColor = mix(subtitleColor, onAccentMuted, s);
    }
    // Keyboard focus overrides the outline of either style, selected or not.
    if (hasFocus())
        outline = theme.text;
    p.setPen(QPen(outline, 1.2));
    p.setBrush(fill);
    p.drawRoundedRect(card, 14, 14);

    const QRectF iconRect(card.left() + 16, card.center().y() - 11, 22, 22);
    const QColor iconColor = m_alert ? m_accent : mix(m_accent, theme.onAccent, s);
    glyphIcon(m_glyph, iconColor, 22).paint(&p, iconRect.toRect());

    const qreal textLeft = iconRect.right() + 12;
    const qreal textWidth = card.right() - 14 - textLeft;
    QFont titleFont = font();
    titleFont.setPixelSize(15);
    titleFont.setBold(true);
    p.setFont(titleFont);
    p.setPen(titleColor);
    p.drawText(QRectF(textLeft, card.top() + 9, textWidth, 20), Qt::AlignLeft | Qt::AlignVCenter, text());
    QFont subtitleFont = font();
    subtitleFont.setPixelSize(12);
    p.setFont(subtitleFont);
    p.setPen(subtitleColor);
    // Only the subtitle is shortened to fit; the title relies on minimumSizeHint for its room.
    const QString subtitle = QFontMetrics(subtitleFont).elidedText(m_subtitle, Qt::ElideRight, int(textWidth));
    p.drawText(QRectF(textLeft, card.top() + 29, textWidth, 18), Qt::AlignLeft | Qt::AlignVCenter, subtitle);
}

QSize StudioModeCard::minimumSizeHint() const
{
    QFont titleFont = font();
    titleFont.setPixelSize(15);
    titleFont.setBold(true);
    // Repeats the horizontal distances of paintEvent, so the two must change together: inset, gap,
    // icon, gap, title, right margin, inset. A title 90 pixels wide needs 66 + 90 = 156.
    return {1 + 16 + 22 + 12 + QFontMetrics(titleFont).horizontalAdvance(m_titleRoom.isEmpty() ? text() : m_titleRoom) + 14 + 1, sizeHint().height()};
}

StudioModeSwitcher::StudioModeSwitcher(std::function<void(StudioWorkspace)> onChange, QWidget *parent)
    : QWidget(parent)
{
    const StudioTheme &theme = StudioTheme::dark();
    setObjectName(*StudioTourTargets::of(StudioTourAnchor::liveAdvance));
    m_live = new StudioModeCard(QStringLiteral("Live"), QStringLiteral("Mixer & broadcast"), Glyph::equalizer, theme.accent,
                                false, this);
    m_live->setObjectName(QStringLiteral("studio-mode-live"));
    m_advance = new StudioModeCard(QStringLiteral("AI & Advance"), QStringLiteral("Board & gallery"), Glyph::sparkle,
                                   theme.error, true, this);
    m_advance->setObjectName(QStringLiteral("studio-mode-advance"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    // Equal shares: in a narrow bar both cards give way alike.
    for (StudioModeCard *card : {m_live, m_advance})
        card->setTitleRoom(m_advance->text());
    row->addWidget(m_live, 1);
    row->addWidget(m_advance, 1);
    // Both handlers keep a copy of onChange and call it unchecked; an empty function would throw
    // on the click.
    connect(m_live, &QAbstractButton::clicked, this, [onChange] { onChange(StudioWorkspace::live); });
    connect(m_advance, &QAbstractButton::clicked, this, [onChange] { onChange(StudioWorkspace::advance); });
}

void StudioModeSwitcher::setWorkspace(StudioWorkspace workspace)
{
    m_live->setSelected(workspace == StudioWorkspace::live);
    m_advance->setSelected(workspace == StudioWorkspace::advance);
}

} // namespace korvel
