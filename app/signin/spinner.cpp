/*
 * Animates an angle from 0 to 360 once a second, without end, and repaints a 100 degree arc at it.
 */
#include "signin/spinner.h"

#include "theme/studio_theme.h"

#include <QPainter>
#include <QVariantAnimation>

namespace korvel {

Spinner::Spinner(QWidget *parent)
    : QWidget(parent)
    , m_rotation(new QVariantAnimation(this))
{
    setFixedSize(sizeHint());
    m_rotation->setStartValue(0.0);
    m_rotation->setEndValue(360.0);
    m_rotation->setDuration(1000);
    m_rotation->setLoopCount(-1);
    connect(m_rotation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_angle = value.toReal();
        update();
    });
    m_rotation->start();
}

void Spinner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(StudioTheme::dark().accent, 4, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    const QRectF ring = QRectF(rect()).adjusted(4, 4, -4, -4);
    // drawArc() counts sixteenths of a degree, counter-clockwise when positive, so the minus turns
    // the arc clockwise: at 90 degrees it starts at -1440 and spans 1600.
    painter.drawArc(ring, int(-m_angle * 16), 100 * 16);
}

} // namespace korvel
