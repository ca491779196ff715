/*
 * Places a gallery and an optional board inside one panel, setting their geometry by hand on every
 * resize instead of through a layout. The constructor wraps a board, if given, in a scroll area.
 * Whether that scroll area exists, together with the panel's width, then picks the arrangement.
 * The width and height rules are free functions that touch no widget.
 */
#include "screens/advance_panel.h"

#include "widgets/gallery_section.h"

#include <QScrollArea>

#include <algorithm>
#include <cmath>

namespace korvel {

namespace {
constexpr int kGap = 16;
} // namespace

AdvanceArrangement advanceArrangement(int width, bool hasBoard)
{
    if (!hasBoard)
        return AdvanceArrangement::galleryOnly;
    return width >= 1080 ? AdvanceArrangement::sideBySide : AdvanceArrangement::stacked;
}

int stackedGalleryHeight(std::optional<int> availableHeight)
{
    if (!availableHeight)
        return 320;
    // The floor never gives the gallery more than the board: in the smallest window the
    // board is what the operator works in.
    const int floor = std::min(280, (*availableHeight - kGap) / 2);
    // At 800 high the share wins: 360 against a floor of 280. At 500 the floor is 242, above the
    // share of 225, and leaves the board the same 242 after the gap.
    return std::max(floor, int(std::lround(*availableHeight * 0.45)));
}

AdvancePanel::AdvancePanel(QWidget *board, GallerySection *gallery, QWidget *parent)
    : QWidget(parent)
    , m_gallery(gallery)
{
    setObjectName(QStringLiteral("advance-panel"));
    m_gallery->setParent(this);
    m_gallery->setHeightBounded(true);
    // Without a board m_boardScroll stays null, and arrange() relies on that to choose
    // galleryOnly, the one case that never dereferences it.
    if (board) {
        m_boardScroll = new QScrollArea(this);
        m_boardScroll->setObjectName(QStringLiteral("advance-board"));
        m_boardScroll->setWidget(board);
        m_boardScroll->setWidgetResizable(true);
        m_boardScroll->setFrameShape(QFrame::NoFrame);
        m_boardScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
}

void AdvancePanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    arrange();
}

void AdvancePanel::arrange()
{
    const int w = width();
    const int h = height();
    m_arrangement = advanceArrangement(w, m_boardScroll != nullptr);
    switch (m_arrangement) {
    case AdvanceArrangement::galleryOnly:
        m_gallery->setGeometry(0, 0, w, h);
        break;
    case AdvanceArrangement::sideBySide: {
        // At width 1080 the board gets 1064 * 5 / 11 = 483 and the gallery the remaining 581, so
        // rounding loses no pixel.
        const int boardWidth = (w - kGap) * 5 / 11;
        m_boardScroll->setGeometry(0, 0, boardWidth, h);
        m_gallery->setGeometry(boardWidth + kGap, 0, w - boardWidth - kGap, h);
        break;
    }
    case AdvanceArrangement::stacked: {
        const int galleryHeight = std::min(h, stackedGalleryHeight(h));
        const int boardHeight = std::max(0, h - galleryHeight - kGap);
        m_boardScroll->setGeometry(0, 0, w, boardHeight);
        m_gallery->setGeometry(0, h - galleryHeight, w, galleryHeight);
        break;
    }
    }
}

} // namespace korvel
