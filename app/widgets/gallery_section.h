#pragma once

#include "models/service_records.h"
#include "widgets/gallery_tile.h"

#include <QList>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;

namespace korvel {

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
