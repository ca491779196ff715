/*
 * Draws one gallery tile and handles its hover, focus, mouse and keyboard, along with the icons
 * and captions that go with it. Hover, focus and busy changes are recorded and then passed to
 * refresh(), which sets the cursor, enables or disables the remove button and starts its fade. The
 * picture is requested on resize, once its size is known, and its changed signal leads to a
 * repaint. Mouse and keyboard both end in open(), while the remove button has a callback of its
 * own; busy blocks both.
 */
#include "widgets/gallery_tile.h"

#include "theme/studio_theme.h"
#include "widgets/glyphs.h"
#include "widgets/remote_image.h"

#include <QAbstractButton>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

namespace korvel {

namespace {

constexpr int kTileRadius = 14;
constexpr int kCaptionHeight = 30;
constexpr int kRemoveSize = 28;
constexpr int kRemoveInset = 6;
constexpr int kFadeMs = 120;
constexpr int kPlayIconSize = 42;
constexpr int kBadgeInset = 8;

// A reel is shown by its poster, not by its own address, which leads to a video. Without a poster
// there is nothing to load and loadPicture() makes no request.
std::optional<QUrl> previewUrl(const GalleryItem &item)
{
    if (!item.isVideo())
        return QUrl(item.url);
    if (item.posterUrl && !item.posterUrl->isEmpty())
        return QUrl(*item.posterUrl);
    return std::nullopt;
}

// Draws `image` over `area` the way a cover fit does: filled, the overflow cropped evenly.
void drawCovering(QPainter &painter, const QRectF &area, const QImage &image)
{
    // For a 400x200 image over a 100x100 area, `shown` is 200x100, the scale 0.5 and the source
    // 200x200, taken from x = 100. The image must not be empty, as its width is a divisor; the
    // callers draw it only in the ready state.
    const QSizeF shown = QSizeF(image.size()).scaled(area.size(), Qt::KeepAspectRatioByExpanding);
    const double scale = shown.width() / image.width();
    const QSizeF source(area.width() / scale, area.height() / scale);
    const QRectF from((image.width() - source.width()) / 2, (image.height() - source.height()) / 2, source.width(),
                      source.height());
    painter.drawImage(area, image, from);
}

// The tile's remove control: a small dark disc that fades in and out with the tile's hover.
class RemoveButton : public QAbstractButton
{
public:
    explicit RemoveButton(QWidget *parent)
        : QAbstractButton(parent)
    {
        setFixedSize(kRemoveSize, kRemoveSize);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setAttribute(Qt::WA_Hover);
    }
    void setOpacity(qreal opacity)
    {
        if (opacity == m_opacity)
            return;
        m_opacity = opacity;
        setProperty("opacity", opacity); // read by tests and accessibility tools
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // At opacity 0 the button is still a shown widget, not a hidden one, so Tab can reach it;
        // its focus then starts the fade that makes it visible.
        if (m_opacity <= 0)
            return;
        const StudioTheme &theme = StudioTheme::dark();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setOpacity(m_opacity * (isEnabled() ? 1.0 : 0.45));
        QColor disc = underMouse() && isEnabled() ? theme.error : QColor(0, 0, 0, 0xB8);
        p.setPen(Qt::NoPen);
        p.setBrush(disc);
        p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
        if (hasFocus()) {
            p.setPen(QPen(theme.accent, 2));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
        }
        glyphIcon(Glyph::close, theme.text, 16).paint(&p, rect().adjusted(6, 6, -6, -6));
    }

public:
    qreal opacity() const { return m_opacity; }

private:
    qreal m_opacity = 0;
};

} // namespace

void paintBrokenImage(QPainter &painter, const QRectF &box, const QColor &color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(box.topLeft());
    painter.scale(box.width() / 24.0, box.height() / 24.0);
    painter.setPen(QPen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    // A picture frame torn along a jagged line, its halves pulled apart.
    const QPointF tear[] = {{3, 11}, {8, 15}, {12, 11}, {16, 15}, {21, 11}};
    QPainterPath upper;
    // The upper half runs from the left end of the tear over the top and back along the tear, 1.3
    // units above it. The lower half is shifted down by as much, which leaves 2.6 units between
    // the two lines.
    upper.moveTo(tear[0] - QPointF(0, 1.3));
    upper.lineTo(3, 5);
    upper.quadTo(3, 3, 5, 3);
    upper.lineTo(19, 3);
    upper.quadTo(21, 3, 21, 5);
    for (int i = 4; i >= 0; --i)
        upper.lineTo(tear[i] - QPointF(0, 1.3));
    QPainterPath lower;
    lower.moveTo(tear[0] + QPointF(0, 1.3));
    for (int i = 1; i < 5; ++i)
        lower.lineTo(tear[i] + QPointF(0, 1.3));
    lower.lineTo(21, 19);
    lower.quadTo(21, 21, 19, 21);
    lower.lineTo(5, 21);
    lower.quadTo(3, 21, 3, 19);
    lower.closeSubpath();
    painter.drawPath(upper);
    painter.drawPath(lower);
    painter.restore();
}

// Units come from the width alone, so `box` should be square. At 42 px a unit is 1.75 px. The
// corners at 9.5, 9.5 and 17 units average 12, which puts the triangle's centre of mass on the
// centre of the disc.
void paintPlayDisc(QPainter &painter, const QRectF &box)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xFF, 0xFF, 0xFF, 0xEB));
    painter.drawEllipse(box);
    const double u = box.width() / 24.0;
    QPainterPath triangle;
    triangle.moveTo(box.left() + 9.5 * u, box.top() + 7 * u);
    triangle.lineTo(box.left() + 17 * u, box.top() + 12 * u);
    triangle.lineTo(box.left() + 9.5 * u, box.top() + 17 * u);
    triangle.closeSubpath();
    painter.setBrush(StudioTheme::dark().mediaBox);
    painter.drawPath(triangle);
    painter.restore();
}

QString galleryTileCaption(const GalleryItem &item)
{
    if (item.caption && !item.caption->isEmpty())
        return *item.caption;
    return item.isVideo() ? QStringLiteral("Video reel") : QStringLiteral("Photo");
}

// Trimming only decides whether the caption is blank; the text returned keeps its outer spaces. A
// caption of two spaces stays as it is on the tile but becomes the kind here.
QString galleryViewerTitle(const GalleryItem &item)
{
    if (item.caption && !item.caption->trimmed().isEmpty())
        return *item.caption;
    return item.isVideo() ? QStringLiteral("Video reel") : QStringLiteral("Photo");
}


GalleryHoverTile::GalleryHoverTile(GalleryItem item, std::function<void(GalleryItem)> onRemove,
                                     std::function<void(GalleryItem)> onOpen, QWidget *parent)
    : QWidget(parent)
    , m_item(std::move(item))
    , m_onRemove(std::move(onRemove))
    , m_onOpen(std::move(onOpen))
    , m_picture(new RemoteImage(ImageFit::cover, this))
    , m_remove(new RemoveButton(this))
    , m_fade(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("gallery-tile"));
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
    setAccessibleName(galleryTileCaption(m_item));

    m_remove->setObjectName(QStringLiteral("gallery-remove"));
    m_remove->setToolTip(m_item.isVideo() ? QStringLiteral("Remove reel from gallery")
                                          : QStringLiteral("Remove photo from gallery"));
    m_remove->setAccessibleName(m_remove->toolTip());
    // The button's focus events go to the button, not to the tile, so the tile watches them
    // through eventFilter().
    m_remove->installEventFilter(this);
    connect(m_remove, &QAbstractButton::clicked, this, [this] {
        if (!m_busy && m_onRemove)
            m_onRemove(m_item);
    });

    m_fade->setDuration(kFadeMs);
    m_fade->setStartValue(0.0);
    m_fade->setEndValue(1.0);
    connect(m_fade, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { static_cast<RemoveButton *>(m_remove)->setOpacity(value.toReal()); });

    connect(m_picture, &RemoteImage::changed, this, qOverload<>(&QWidget::update));
    refresh();
}

void GalleryHoverTile::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    refresh();
}

// Shared by painting, loading and hit testing, so a click on the caption does not open the item. A
// tile of 111x131 has a picture of 111x101; one no taller than the caption has an empty picture.
QRect GalleryHoverTile::pictureRect() const
{
    return QRect(0, 0, width(), std::max(0, height() - kCaptionHeight));
}

void GalleryHoverTile::refresh()
{
    m_remove->setEnabled(!m_busy);
    setCursor(m_busy ? Qt::ArrowCursor : Qt::PointingHandCursor);
    const double target = m_state.hovered || m_state.focused ? 1.0 : 0.0;
    // Starts from the opacity on screen, so a fade that turns midway does not jump. Leaving at
    // 0.25 runs back to 0 in 120 * 0.25 = 30 ms.
    const double from = static_cast<RemoveButton *>(m_remove)->opacity();
    // Several events can ask for the same target in turn; a fade already on its way there is left
    // to run instead of starting anew.
    const bool heading = m_fade->state() == QAbstractAnimation::Running && m_fade->endValue().toReal() == target;
    if (from != target && !heading) {
        m_fade->stop();
        m_fade->setStartValue(from);
        m_fade->setEndValue(target);
        // A fade that turns back midway takes only the time to undo what it did.
        m_fade->setDuration(std::max(1, int(std::lround(kFadeMs * std::abs(target - from)))));
        m_fade->start();
    }
    update();
}

void GalleryHoverTile::loadPicture()
{
    const std::optional<QUrl> url = previewUrl(m_item);
    const QRect area = pictureRect();
    if (!url || area.isEmpty())
        return;
    // Asked for in device pixels: 111x101 at a ratio of 2 becomes 222x202, so the picture stays
    // sharp on a dense screen.
    m_picture->load(*url, area.size() * devicePixelRatioF());
}

void GalleryHoverTile::resizeEvent(QResizeEvent *)
{
    m_remove->move(width() - kRemoveInset - kRemoveSize, kRemoveInset);
    loadPicture();
}

void GalleryHoverTile::_reelPreview(QPainter &painter, const QRectF &area) const
{
    const StudioTheme &theme = StudioTheme::dark();
    painter.fillRect(area, theme.mediaBox);
    // Without a ready poster the plain box stays, with the play disc and badge on top; a reel does
    // not fall back to the torn picture.
    if (m_picture->state() == RemoteImage::State::ready)
        drawCovering(painter, area, m_picture->image());

    const QRectF play(area.center().x() - kPlayIconSize / 2.0, area.center().y() - kPlayIconSize / 2.0,
                      kPlayIconSize, kPlayIconSize);
    paintPlayDisc(painter, play);

    QFont badgeFont = font();
    badgeFont.setPixelSize(10);
    badgeFont.setBold(true);
    badgeFont.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
    const QFontMetricsF metrics(badgeFont);
    const QString badge = QStringLiteral("REEL");
    const QRectF badgeRect(area.left() + kBadgeInset, area.top() + kBadgeInset,
                           metrics.horizontalAdvance(badge) + 12, metrics.height() + 4);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 0xA0));
    painter.drawRoundedRect(badgeRect, 6, 6);
    painter.setFont(badgeFont);
    painter.setPen(theme.text);
    painter.drawText(badgeRect, Qt::AlignCenter, badge);
}

void GalleryHoverTile::paintEvent(QPaintEvent *)
{
    const StudioTheme &theme = StudioTheme::dark();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()), kTileRadius, kTileRadius);
    painter.setClipPath(card);
    painter.fillRect(rect(), theme.field);

    // As a QRectF its bottom() is top plus height, 101 for a picture 101 high, so the caption
    // starts right below it; QRect::bottom() would be 1 less.
    const QRectF area = pictureRect();
    if (m_item.isVideo()) {
        _reelPreview(painter, area);
    } else if (m_picture->state() == RemoteImage::State::ready) {
        drawCovering(painter, area, m_picture->image());
    } else {
        painter.fillRect(area, theme.mediaBox);
        paintBrokenImage(painter, QRectF(area.center() - QPointF(16, 16), QSizeF(32, 32)), theme.muted);
    }

    const QRectF caption(12, area.bottom(), width() - 24, kCaptionHeight);
    QFont captionFont = font();
    captionFont.setPixelSize(12);
    painter.setFont(captionFont);
    painter.setPen(theme.text);
    const QString text = QFontMetrics(captionFont).elidedText(galleryTileCaption(m_item), Qt::ElideRight,
                                                              int(caption.width()));
    painter.drawText(caption, Qt::AlignLeft | Qt::AlignVCenter, text);

    // The clip has the same outline as the edge drawn next and could cut into it.
    painter.setClipping(false);
    if (m_state.focused || m_state.hovered) {
        QColor edge = m_state.focused ? theme.accent : theme.muted;
        if (!m_state.focused)
            edge.setAlphaF(0.5);
        painter.setPen(QPen(edge, m_state.focused ? 2 : 1));
        painter.setBrush(Qt::NoBrush);
        // Half the pen's width, which keeps the whole stroke inside the widget. The radius shrinks
        // by as much, so the edge runs parallel to the card's corners.
        const qreal inset = m_state.focused ? 1 : 0.5;
        painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), kTileRadius - inset,
                                kTileRadius - inset);
    }
}

void GalleryHoverTile::enterEvent(QEnterEvent *)
{
    m_state.hovered = true;
    refresh();
}

void GalleryHoverTile::leaveEvent(QEvent *)
{
    m_state.hovered = false;
    refresh();
}

void GalleryHoverTile::focusInEvent(QFocusEvent *)
{
    m_state.focused = true;
    refresh();
}

void GalleryHoverTile::focusOutEvent(QFocusEvent *)
{
    // Qt has already moved the focus when this event arrives, so going from the tile to its remove
    // button keeps the tile focused, with no fade out and in.
    m_state.focused = m_remove->hasFocus();
    refresh();
}

bool GalleryHoverTile::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_remove && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        m_state.focused = hasFocus() || m_remove->hasFocus();
        refresh();
    }
    // The filter only watches: the base class returns false, so the button still gets its focus
    // events.
    return QWidget::eventFilter(watched, event);
}

void GalleryHoverTile::mousePressEvent(QMouseEvent *event)
{
    // Assigned on each press, so one outside the picture cannot lead to a click. The base handler
    // is not called, so the event is not passed on to the parent.
    m_pressed = event->button() == Qt::LeftButton && pictureRect().contains(event->position().toPoint());
}

void GalleryHoverTile::mouseReleaseEvent(QMouseEvent *event)
{
    const bool clicked = m_pressed && event->button() == Qt::LeftButton &&
                         pictureRect().contains(event->position().toPoint());
    m_pressed = false;
    if (clicked)
        open();
}

void GalleryHoverTile::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
    case Qt::Key_Select:
        open();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void GalleryHoverTile::open()
{
    if (!m_busy && m_onOpen)
        m_onOpen(m_item);
}

} // namespace korvel
