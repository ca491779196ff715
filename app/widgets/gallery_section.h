#pragma once

#include "models/service_records.h"

#include <QColor>
#include <QList>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QLabel;
class QPainter;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVariantAnimation;

namespace korvel {

class RemoteImage;

struct GallerySectionInputs {
    QList<GalleryItem> items;
    bool busy = false;
    bool galleryReady = false;
    // Items compare by what a tile shows: id, address, type, caption and poster.
    bool operator==(const GallerySectionInputs &other) const;
};

struct GalleryCallbacks {
    std::function<void()> onRefresh, onUploadPhoto, onUploadReel, onUploadBackground;
    std::function<void(GalleryItem)> onRemove, onOpen;
};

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

// The tiles in rows of four, each 0.85 as wide as it is tall.
class GalleryGrid : public QWidget
{
    Q_OBJECT
public:
    explicit GalleryGrid(QWidget *parent = nullptr);
    void setTiles(const QList<GalleryHoverTile *> &tiles);
    const QList<GalleryHoverTile *> &tiles() const { return m_tiles; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void place();
    QList<GalleryHoverTile *> m_tiles;
};

// The service gallery of the Advance workspace: posting, refreshing and removing.
class GallerySection : public QWidget
{
    Q_OBJECT
public:
    explicit GallerySection(GalleryCallbacks callbacks, QWidget *parent = nullptr);

    void setInputs(const GallerySectionInputs &inputs);
    // Unbounded: the content is 280 px high and the section only as tall as its content.
    void setHeightBounded(bool bounded);
    bool heightBounded() const { return m_bounded; }
    QList<GalleryHoverTile *> tiles() const;

private:
    void refresh();
    void rebuildTiles();

    GalleryCallbacks m_callbacks;
    GallerySectionInputs m_inputs;
    bool m_bounded = true;
    QToolButton *m_refresh;
    QPushButton *m_photo;
    QPushButton *m_reel;
    QPushButton *m_background;
    QStackedWidget *m_content;
    QLabel *m_empty;
    QScrollArea *m_scroll;
    GalleryGrid *m_grid;
};

} // namespace korvel
