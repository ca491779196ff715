// Draws the brand images in assets/brand/. Run by hand when the artwork changes:
//   g++ -std=c++20 -fPIC tools/render_brand.cpp $(pkg-config --cflags --libs Qt6Gui) -o /tmp/render_brand
//   QT_QPA_PLATFORM=offscreen /tmp/render_brand assets
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace {

// Paints the icon and the logo with QPainter and saves them as PNG files. main() asks icon() for
// each size, and icon() fills a rounded tile and has drawMark() paint on it; logo() reuses icon()
// and sets the word beside it. Measures are fractions of the side, so every size is drawn afresh,
// not scaled from a larger one.
const QColor kAccent(0x14, 0xB8, 0xA6);
const QColor kBright(0x2D, 0xD4, 0xBF);
const QColor kDark(0x07, 0x0A, 0x09);

// The mark: a "K" whose arms open into two sound arcs, on a unit square of side s.
void drawMark(QPainter &p, const QRectF &box)
{
    // Only the width sets the scale, so the box has to be square.
    const qreal s = box.width();
    const QPointF o = box.topLeft();
    const auto at = [&](qreal x, qreal y) { return o + QPointF(x * s, y * s); };
    QLinearGradient ink(at(0.2, 0.15), at(0.8, 0.85));
    ink.setColorAt(0, kBright);
    ink.setColorAt(1, kAccent);
    QPen pen(QBrush(ink), s * 0.11, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawLine(at(0.30, 0.22), at(0.30, 0.78));
    p.drawLine(at(0.36, 0.50), at(0.60, 0.24));
    p.drawLine(at(0.36, 0.50), at(0.60, 0.76));
    pen.setWidthF(s * 0.06);
    // The painter keeps its own copy of the pen, so the thinner width must be set again.
    p.setPen(pen);
    for (int i = 0; i < 2; ++i) {
        // Radii of 0.16 and 0.28 of the side, around one shared centre.
        const qreal r = s * (0.16 + 0.12 * i);
        const QRectF arc(at(0.56, 0.50) - QPointF(r, r), QSizeF(2 * r, 2 * r));
        // Qt counts arc angles in sixteenths of a degree: from -40 over 80 degrees to +40, so the
        // arcs open around the right-hand direction.
        p.drawArc(arc, -40 * 16, 80 * 16);
    }
}

QImage icon(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage starts with undefined pixels, and the corners outside the tile must stay clear.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath tile;
    tile.addRoundedRect(QRectF(0, 0, size, size), size * 0.22, size * 0.22);
    QRadialGradient bg(QPointF(size * 0.3, size * 0.25), size * 1.1);
    bg.setColorAt(0, QColor(0x16, 0x35, 0x2F));
    bg.setColorAt(0.6, kDark);
    bg.setColorAt(1, QColor(0x05, 0x08, 0x07));
    p.fillPath(tile, bg);
    // Leaves a tenth of the side free all round: at 256 px the mark's box is 204.8 px wide.
    drawMark(p, QRectF(size * 0.1, size * 0.1, size * 0.8, size * 0.8));
    return image;
}

QImage logo(const QString &fontFile)
{
    const int h = 256;
    QImage image(h * 4, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.drawImage(QRect(0, 0, h, h), icon(h));
    const int id = QFontDatabase::addApplicationFont(fontFile);
    // addApplicationFont() gives -1 when the file can't be loaded; the text is then drawn in
    // "Sans".
    QFont font(id >= 0 ? QFontDatabase::applicationFontFamilies(id).value(0) : QStringLiteral("Sans"));
    font.setPixelSize(int(h * 0.56));
    font.setBold(true);
    p.setFont(font);
    p.setPen(QColor(0xF2, 0xF6, 0xF4));
    p.drawText(QRect(int(h * 1.18), 0, h * 3, h), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Korvel"));
    return image;
}

} // namespace

int main(int argc, char **argv)
{
    // Fonts need a running QGuiApplication, so it comes before any drawing.
    QGuiApplication app(argc, argv);
    const QString assets = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("assets");
    // Small renditions too: decoding the 1024 px icon costs start-up time.
    for (int size : {16, 32, 64, 128, 256, 1024})
        icon(size).save(assets + QStringLiteral("/brand/korvel-icon-%1.png").arg(size));
    logo(assets + QStringLiteral("/fonts/Outfit_700Bold.ttf")).save(assets + QStringLiteral("/brand/korvel-logo.png"));
    return 0;
}
