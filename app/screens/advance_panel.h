#pragma once

#include <QWidget>

#include <optional>

class QScrollArea;

namespace korvel {

class GallerySection;

enum class AdvanceArrangement { galleryOnly, sideBySide, stacked };
// How the board and the gallery share the workspace.
AdvanceArrangement advanceArrangement(int width, bool hasBoard);
// The gallery's height under a stacked board: 45 % of the space, at least 280 as long as
// the board keeps as much, and 320 when the space has no bound.
int stackedGalleryHeight(std::optional<int> availableHeight);

// The Advance workspace: the live board (for churches) and the service gallery.
class AdvancePanel : public QWidget
{
    Q_OBJECT
public:
    // `board` may be null (no board); the panel takes both widgets.
    AdvancePanel(QWidget *board, GallerySection *gallery, QWidget *parent = nullptr);
    AdvanceArrangement arrangement() const { return m_arrangement; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void arrange();

    QScrollArea *m_boardScroll = nullptr;
    GallerySection *m_gallery;
    AdvanceArrangement m_arrangement = AdvanceArrangement::galleryOnly;
};

} // namespace korvel
