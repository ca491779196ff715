/*
 * Shows the service gallery as a row of buttons above either a message or a scrolling grid of
 * tiles. The owner pushes a whole set of inputs through setInputs(), which builds new tiles only
 * when the items changed and then brings buttons, tiles and the visible page in line through
 * refresh(). User actions travel the other way, through the callbacks given at construction, which
 * the section calls itself or hands to the tiles. The grid owns the tiles and derives their
 * geometry from its own width.
 */
#include "widgets/gallery_section.h"

#include "theme/studio_theme.h"
#include "widgets/glyphs.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace korvel {

namespace {

constexpr int kColumns = 4;
constexpr int kGap = 12;
constexpr double kTileAspect = 0.85; // width over height
constexpr int kUnboundedContentHeight = 280;

// The gaps come off first and the rest is split evenly, rounding down: a width of 480 gives (480 -
// 36) / 4 = 111 and a height of 111 / 0.85, rounded to 131. A width smaller than the gaps would go
// negative, hence the floor of 1.
QSize tileSize(int width)
{
    const int w = std::max(1, (width - (kColumns - 1) * kGap) / kColumns);
    return {w, int(std::lround(w / kTileAspect))};
}

bool sameItem(const GalleryItem &a, const GalleryItem &b)
{
    return a.id == b.id && a.url == b.url && a.type == b.type && a.caption == b.caption && a.posterUrl == b.posterUrl;
}

bool sameItems(const QList<GalleryItem> &a, const QList<GalleryItem> &b)
{
    // Given both ends, std::equal also reports lists of different length as unequal. Order counts,
    // so a reordered list is a changed one.
    return std::equal(a.cbegin(), a.cend(), b.cbegin(), b.cend(), sameItem);
}

} // namespace

bool GallerySectionInputs::operator==(const GallerySectionInputs &other) const
{
    return busy == other.busy && galleryReady == other.galleryReady && sameItems(items, other.items);
}

// ---- grid

GalleryGrid::GalleryGrid(QWidget *parent)
    : QWidget(parent)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // QScrollArea reads this flag from the size policy when it sizes a resizable widget, so
    // overriding hasHeightForWidth() alone would not make it ask for the height.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Takes ownership of the new tiles by making them children. They must not include a tile already
// in the grid, because the old ones are all deleted.
void GalleryGrid::setTiles(const QList<GalleryHoverTile *> &tiles)
{
    // Later, not now: a tile may be the one whose click led here.
    for (GalleryHoverTile *tile : std::as_const(m_tiles)) {
        tile->hide();
        tile->deleteLater();
    }
    m_tiles = tiles;
    for (GalleryHoverTile *tile : std::as_const(m_tiles)) {
        // setParent() hides a widget, so show() has to follow it.
        tile->setParent(this);
        tile->show();
    }
    // A new list does not resize the grid by itself, so the tiles are placed here rather than left
    // to resizeEvent().
    place();
    updateGeometry();
}

int GalleryGrid::heightForWidth(int width) const
{
    // Rounds up to whole rows: 5 tiles make 2, and at a width of 480 that is 2 * 131 + 12 = 274.
    const auto rows = (m_tiles.size() + kColumns - 1) / kColumns;
    if (rows == 0)
        return 0;
    return int(rows) * tileSize(width).height() + int(rows - 1) * kGap;
}

QSize GalleryGrid::sizeHint() const
{
    return {480, heightForWidth(480)};
}

void GalleryGrid::resizeEvent(QResizeEvent *)
{
    place();
}

void GalleryGrid::place()
{
    const QSize tile = tileSize(width());
    for (int i = 0; i < m_tiles.size(); ++i) {
        const int row = i / kColumns;
        const int column = i % kColumns;
        m_tiles[i]->setGeometry(column * (tile.width() + kGap), row * (tile.height() + kGap), tile.width(),
                                tile.height());
    }
}

// ---- section

GallerySection::GallerySection(GalleryCallbacks callbacks, QWidget *parent)
    : QWidget(parent)
    , m_callbacks(std::move(callbacks))
{
    const StudioTheme &theme = StudioTheme::dark();
    setObjectName(QStringLiteral("tour-gallery"));
    setProperty("panel", true);
    setAttribute(Qt::WA_StyledBackground);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 16);
    layout->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setSpacing(6);
    auto *title = new QLabel(QStringLiteral("SERVICE GALLERY"));
    title->setObjectName(QStringLiteral("gallery-title"));
    title->setProperty("role", "sectionTitle");
    header->addWidget(title);
    header->addStretch(1);

    m_refresh = new QToolButton;
    m_refresh->setObjectName(QStringLiteral("gallery-refresh"));
    m_refresh->setToolTip(QStringLiteral("Refresh gallery"));
    m_refresh->setAccessibleName(m_refresh->toolTip());
    m_refresh->setIcon(glyphIcon(Glyph::refresh, theme.text, 18));
    m_refresh->setIconSize(QSize(18, 18));
    m_refresh->setCursor(Qt::PointingHandCursor);
    header->addWidget(m_refresh);

    const auto button = [&](const char *name, const QString &text) {
        auto *b = new QPushButton(text);
        b->setObjectName(QLatin1String(name));
        b->setProperty("kind", "small");
        b->setIcon(glyphIcon(Glyph::upload, theme.text, 14));
        b->setIconSize(QSize(14, 14));
        b->setCursor(Qt::PointingHandCursor);
        header->addWidget(b);
        return b;
    };
    m_photo = button("gallery-photo", QStringLiteral("Photo"));
    m_reel = button("gallery-reel", QStringLiteral("Reel"));
    m_background = button("gallery-background", QStringLiteral("Background"));
    // The header's widgets have had no parent so far; joining the section's layout makes them its
    // children.
    layout->addLayout(header);
    layout->addSpacing(10);

    // Wraps a callback so that an empty one is ignored, where calling it directly would throw
    // std::bad_function_call.
    const auto call = [](const std::function<void()> &f) {
        return [f] {
            if (f)
                f();
        };
    };
    connect(m_refresh, &QToolButton::clicked, this, call(m_callbacks.onRefresh));
    connect(m_photo, &QPushButton::clicked, this, call(m_callbacks.onUploadPhoto));
    connect(m_reel, &QPushButton::clicked, this, call(m_callbacks.onUploadReel));
    connect(m_background, &QPushButton::clicked, this, call(m_callbacks.onUploadBackground));

    m_content = new QStackedWidget;
    m_empty = new QLabel;
    m_empty->setObjectName(QStringLiteral("gallery-empty"));
    m_empty->setProperty("role", "muted");
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setWordWrap(true);
    m_content->addWidget(m_empty);

    m_scroll = new QScrollArea;
    m_scroll->setObjectName(QStringLiteral("gallery-scroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The grid is kept as wide as the viewport, so it needs no horizontal bar and a change of
    // width reaches GalleryGrid::resizeEvent().
    m_scroll->setWidgetResizable(true);
    m_grid = new GalleryGrid;
    m_grid->setObjectName(QStringLiteral("gallery-grid"));
    m_scroll->setWidget(m_grid);
    m_content->addWidget(m_scroll);
    layout->addWidget(m_content, 1);

    // Both calls use the widgets made above, so they stay last. With the default inputs, refresh()
    // shows the message and leaves Photo and Reel disabled.
    setHeightBounded(true);
    refresh();
}

void GallerySection::setHeightBounded(bool bounded)
{
    m_bounded = bounded;
    if (bounded) {
        // Undoes setFixedHeight() below, which sets the minimum as well as the maximum.
        m_content->setMinimumHeight(0);
        m_content->setMaximumHeight(QWIDGETSIZE_MAX);
        m_content->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    } else {
        m_content->setFixedHeight(kUnboundedContentHeight);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    updateGeometry();
}

void GallerySection::setInputs(const GallerySectionInputs &inputs)
{
    // Compared before m_inputs is overwritten. A change of the flags alone keeps the tiles, and
    // with them their pictures, hover and focus.
    const bool itemsChanged = !sameItems(inputs.items, m_inputs.items);
    m_inputs = inputs;
    if (itemsChanged)
        rebuildTiles();
    refresh();
}

QList<GalleryHoverTile *> GallerySection::tiles() const
{
    return m_grid->tiles();
}

void GallerySection::rebuildTiles()
{
    QList<GalleryHoverTile *> tiles;
    tiles.reserve(m_inputs.items.size());
    for (const GalleryItem &item : std::as_const(m_inputs.items)) {
        auto *tile = new GalleryHoverTile(item, m_callbacks.onRemove, m_callbacks.onOpen);
        tile->setBusy(m_inputs.busy);
        tiles.append(tile);
    }
    m_grid->setTiles(tiles);
}

void GallerySection::refresh()
{
    const bool busy = m_inputs.busy;
    m_refresh->setEnabled(!busy);
    m_photo->setEnabled(!busy && m_inputs.galleryReady);
    m_reel->setEnabled(!busy && m_inputs.galleryReady);
    m_background->setEnabled(!busy);
    for (GalleryHoverTile *tile : m_grid->tiles())
        tile->setBusy(busy);

    if (m_inputs.items.isEmpty()) {
        m_empty->setText(m_inputs.galleryReady ? QStringLiteral("No photos or reels yet.")
                                               : QStringLiteral("Go live to post photos and reels."));
        m_content->setCurrentWidget(m_empty);
    } else {
        m_content->setCurrentWidget(m_scroll);
    }
}

} // namespace korvel
