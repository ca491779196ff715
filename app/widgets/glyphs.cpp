/*
 * Paints small line icons with QPainter and packs them into a QIcon. glyphIcon calls render four
 * times, for the normal and the disabled colour at pixel ratios 1 and 2, and render sets up a
 * transparent canvas scaled so that paintGlyph can work in 24-unit coordinates whatever the
 * requested size. Nothing is cached, so every call paints again.
 */
#include "widgets/glyphs.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>

namespace korvel {

namespace {

// Draws on a 24-unit square, as icon sets are designed.
void paintGlyph(QPainter &p, Glyph glyph, const QColor &color)
{
    // The width is in glyph units and scales with the painter: an 18 px icon gets strokes of 2 *
    // 18 / 24 = 1.5 px.
    QPen pen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (glyph) {
    case Glyph::equalizer:
        // y grows downwards, so a smaller top means a taller bar: top 5 gives 14 units, top 11
        // gives 8.
        for (const auto &[x, top] : {std::pair{6.0, 9.0}, {10.0, 5.0}, {14.0, 11.0}, {18.0, 7.0}})
            p.drawLine(QPointF(x, 19), QPointF(x, top));
        break;
    case Glyph::sparkle: {
        QPainterPath star;
        star.moveTo(12, 3);
        // Control points close to the centre pull each side inwards, which makes four points
        // instead of a rounded diamond.
        star.quadTo(13, 11, 21, 12);
        star.quadTo(13, 13, 12, 21);
        star.quadTo(11, 13, 3, 12);
        star.quadTo(11, 11, 12, 3);
        p.setBrush(color);
        p.drawPath(star);
        break;
    }
    case Glyph::wavingHand:
        p.save();
        // Turns the hand about (13, 13) rather than the origin. The restore below ends the tilt
        // before the arcs are drawn.
        p.translate(13, 13);
        p.rotate(-18);
        p.translate(-13, -13);
        p.drawRoundedRect(QRectF(7.5, 11, 10, 9.5), 4, 4);
        for (const auto &[x, top] : {std::pair{9.0, 6.0}, {11.5, 4.0}, {14.0, 4.5}, {16.5, 7.0}})
            p.drawLine(QPointF(x, 11.5), QPointF(x, top));
        p.drawLine(QPointF(17.5, 16), QPointF(20.5, 12.5));
        p.restore();
        // The wave itself.
        p.drawArc(QRectF(1.5, 3, 6, 6), 100 * 16, 80 * 16);
        // Arc angles are sixteenths of a degree, counter-clockwise from three o'clock, so this
        // runs from 280 to 360 degrees, the lower right.
        p.drawArc(QRectF(17, 17, 6, 6), 280 * 16, 80 * 16);
        break;
    case Glyph::help: {
        p.drawEllipse(QPointF(12, 12), 9, 9);
        QPainterPath hook;
        hook.moveTo(9.5, 9.5);
        hook.cubicTo(9.5, 6.5, 14.5, 6.5, 14.5, 9.5);
        hook.cubicTo(14.5, 11.5, 12, 11.5, 12, 13.5);
        p.drawPath(hook);
        // The round pen cap turns this single point into a dot 2 units wide.
        p.drawPoint(QPointF(12, 17));
        break;
    }
    case Glyph::link:
        p.save();
        p.translate(12, 12);
        p.rotate(-45);
        p.drawRoundedRect(QRectF(-9, -3.5, 9, 7), 3.5, 3.5);
        p.drawRoundedRect(QRectF(0, -3.5, 9, 7), 3.5, 3.5);
        p.drawLine(QPointF(-3, 0), QPointF(3, 0));
        p.restore();
        break;
    case Glyph::play: {
        QPainterPath triangle;
        triangle.moveTo(8, 5);
        triangle.lineTo(19, 12);
        triangle.lineTo(8, 19);
        triangle.closeSubpath();
        p.setBrush(color);
        p.drawPath(triangle);
        break;
    }
    case Glyph::pause:
        p.setBrush(color);
        p.drawRoundedRect(QRectF(7, 5, 3, 14), 1, 1);
        p.drawRoundedRect(QRectF(14, 5, 3, 14), 1, 1);
        break;
    case Glyph::restart:
    case Glyph::refresh: {
        // Sweeps from 60 to 350 degrees, leaving a 70-degree gap on the right.
        p.drawArc(QRectF(5, 5, 14, 14), 60 * 16, 290 * 16);
        // Arrow head at the open end of the arc.
        const double a = 60 * M_PI / 180;
        // The sine is subtracted because y points down, which puts the tip at about (15.5, 5.9),
        // on the circle of radius 7.
        const QPointF tip(12 + 7 * std::cos(a), 12 - 7 * std::sin(a));
        p.drawLine(tip, tip + QPointF(-4.5, -1));
        p.drawLine(tip, tip + QPointF(0.5, 4.5));
        if (glyph == Glyph::restart) {
            p.setBrush(color);
            QPainterPath triangle;
            triangle.moveTo(10.5, 9.5);
            triangle.lineTo(14.5, 12);
            triangle.lineTo(10.5, 14.5);
            triangle.closeSubpath();
            p.drawPath(triangle);
        }
        break;
    }
    case Glyph::close:
        p.drawLine(QPointF(7, 7), QPointF(17, 17));
        p.drawLine(QPointF(17, 7), QPointF(7, 17));
        break;
    case Glyph::upload:
        p.drawLine(QPointF(12, 16), QPointF(12, 5));
        p.drawLine(QPointF(7.5, 9.5), QPointF(12, 5));
        p.drawLine(QPointF(16.5, 9.5), QPointF(12, 5));
        p.drawLine(QPointF(5, 19), QPointF(19, 19));
        break;
    case Glyph::mic:
    case Glyph::micFilled:
        if (glyph == Glyph::micFilled)
            p.setBrush(color);
        p.drawRoundedRect(QRectF(9, 3, 6, 11), 3, 3);
        p.setBrush(Qt::NoBrush);
        p.drawArc(QRectF(6, 6, 12, 11), 180 * 16, 180 * 16);
        p.drawLine(QPointF(12, 17), QPointF(12, 21));
        break;
    case Glyph::soundWave:
        for (const auto &[x, half] : {std::pair{4.0, 2.0}, {8.0, 5.0}, {12.0, 8.0}, {16.0, 5.0}, {20.0, 2.0}})
            p.drawLine(QPointF(x, 12 - half), QPointF(x, 12 + half));
        break;
    }
}

QPixmap render(Glyph glyph, const QColor &color, int size, qreal dpr)
{
    // Size is in logical pixels: 18 at ratio 2 allocates 36 by 36. With the ratio set before the
    // painter opens, the same size / 24 scale fits both resolutions.
    QPixmap pixmap(QSize(size, size) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 24.0, size / 24.0);
    paintGlyph(p, glyph, color);
    return pixmap;
}

} // namespace

QIcon glyphIcon(Glyph glyph, const QColor &color, int size)
{
    QIcon icon;
    QColor disabled = color;
    // Multiplies the alpha the colour already has, so a half-transparent colour drops to 0.175,
    // not to 0.35.
    disabled.setAlphaF(color.alphaF() * 0.35);
    for (qreal dpr : {1.0, 2.0}) {
        icon.addPixmap(render(glyph, color, size, dpr), QIcon::Normal);
        icon.addPixmap(render(glyph, disabled, size, dpr), QIcon::Disabled);
    }
    return icon;
}

} // namespace korvel
