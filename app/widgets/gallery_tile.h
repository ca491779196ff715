#pragma once

// One tile of the service gallery, and the drawn icons and captions the gallery's viewer shares.

#include "models/service_records.h"

#include <QColor>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QPainter;
class QVariantAnimation;

namespace korvel {

class RemoteImage;

// The gallery's drawn icons: a torn picture for photos that cannot be shown, and the
// round play mark of reels.
void paintBrokenImage(QPainter &painter, const QRectF &box, const QColor &color);
void paintPlayDisc(QPainter &painter, const QRectF &box);

// What a tile's caption reads: the caption when not empty (spaces count), else the kind.
QString galleryTileCaption(const GalleryItem &item);
// What the viewer's title reads: the caption when not blank, else the kind.
QString galleryViewerTitle(const GalleryItem &item);

struct GalleryHoverTileState {
    bool hovered = false;
    bool focused = false;
};

// One posted photo or reel: its picture, caption and a remove button that shows while
// the pointer is over the tile or the keyboard is in it.
class GalleryHoverTile : public QWidget
{
    Q_OBJECT
public:
    GalleryHoverTile(GalleryItem item, std::function<void(GalleryItem)> onRemove,
                      std::function<void(GalleryItem)> onOpen, QWidget *parent = nullptr);

    const GalleryItem &item() const { return m_item; }
    void setBusy(bool busy);
    const GalleryHoverTileState &state() const { return m_state; }
    // The picture part of the tile, above the caption.
    QRect pictureRect() const;
    // What the picture shows now: a loaded photo or poster, or nothing yet.
    const RemoteImage &picture() const { return *m_picture; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();
    void open();
    void _reelPreview(QPainter &painter, const QRectF &area) const;
    void loadPicture();

    GalleryItem m_item;
    std::function<void(GalleryItem)> m_onRemove;
    std::function<void(GalleryItem)> m_onOpen;
    GalleryHoverTileState m_state;
    bool m_busy = false;
    bool m_pressed = false;
    RemoteImage *m_picture;
    QAbstractButton *m_remove;
    QVariantAnimation *m_fade;
};

} // namespace korvel
