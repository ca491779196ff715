/*
 * Breaks its text into lines afresh whenever they are needed; painting, the height for a width and
 * the hover check share one routine, so they agree on what is visible. Nothing is cached, so a new
 * text or font needs only a repaint and a new layout request. The full string is kept apart from
 * the shortened one that is drawn.
 */
#include "widgets/elided_label.h"

#include <QEvent>
#include <QHelpEvent>
#include <QPainter>
#include <QTextLayout>
#include <QToolTip>

namespace korvel {

// A limit below 1 is raised to 1: lines() elides at index limit - 1, which a limit of 0 would
// never reach.
ElidedLabel::ElidedLabel(int maxLines, QWidget *parent)
    : QWidget(parent)
    , m_maxLines(std::max(1, maxLines))
{
    // Takes its whole width when there is room, and gives way down to nothing.
    setSizePolicy(QSizePolicy::Preferred, m_maxLines > 1 ? QSizePolicy::Preferred : QSizePolicy::Fixed);
}

void ElidedLabel::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    setAccessibleName(text);
    updateGeometry(); // the size it asks for follows the text (a name that arrives late)
    update();
}

void ElidedLabel::setAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment;
    update();
}

// Empty for no text or no width, which is why heightForWidth() counts at least one line.
QStringList ElidedLabel::lines(int width) const
{
    QStringList out;
    if (m_text.isEmpty() || width <= 0)
        return out;
    const QFontMetrics metrics(font());
    QTextLayout layout(m_text, font());
    QTextOption option;
    option.setWrapMode(m_maxLines > 1 ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        // With a limit of 3, two lines wrap normally and the third takes the rest; with a limit of
        // 1 this holds on the first pass.
        if (out.size() == m_maxLines - 1) {
            // The last line takes everything left, cut to fit.
            const QString rest = m_text.mid(line.textStart()).simplified();
            out << metrics.elidedText(rest, Qt::ElideRight, width);
            break;
        }
        out << m_text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return out;
}

QString ElidedLabel::shownText() const
{
    return lines(width()).join(QLatin1Char('\n'));
}

// The width asked for is that of the text unwrapped, even when several lines are allowed.
QSize ElidedLabel::sizeHint() const
{
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(m_text), metrics.height()};
}

QSize ElidedLabel::minimumSizeHint() const
{
    return {0, fontMetrics().height()};
}

int ElidedLabel::heightForWidth(int width) const
{
    return fontMetrics().lineSpacing() * std::max<qsizetype>(1, lines(width).size());
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    const QStringList shown = lines(width());
    const int lineHeight = fontMetrics().lineSpacing();
    const int total = lineHeight * int(shown.size());
    // Neither top nor bottom means centred: two lines of 15 in a height of 40 start at 5.
    int y = m_alignment & Qt::AlignTop ? 0 : m_alignment & Qt::AlignBottom ? height() - total : (height() - total) / 2;
    for (const QString &line : shown) {
        p.drawText(QRect(0, y, width(), lineHeight), int(m_alignment & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter,
                   line);
        y += lineHeight;
    }
}

bool ElidedLabel::event(QEvent *event)
{
    // Cut short, the whole text is a hover away.
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
        if (shownText() != m_text)
            QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(), m_text, this);
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(event);
}

void ElidedLabel::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange)
        updateGeometry();
    QWidget::changeEvent(event);
}

} // namespace korvel
