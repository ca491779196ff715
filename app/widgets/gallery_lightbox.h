#pragma once

#include "models/service_records.h"

#include <QDialog>
#include <QPointer>
#include <QUrl>

#include <QCoroTask>

#include <memory>
#include <optional>

class QLabel;
class QSlider;
class QStackedWidget;
class QToolButton;

namespace korvel {

class ElidedLabel;
class RemoteImage;
class Spinner;
class VideoPlayer;
class VideoView;

// Opens the viewer for `item` over the window of `context` and completes when it closes.
// `keptInView`, a bar at the top of the window (what is on air), stays uncovered.
QCoro::Task<> showGalleryLightbox(QWidget *context, GalleryItem item, QWidget *keptInView = nullptr);

// Play/pause and a seek bar for one reel; redrawn on every change of the player.
class VideoControls : public QWidget
{
    Q_OBJECT
public:
    explicit VideoControls(QWidget *parent = nullptr);
    void setPlayer(VideoPlayer *player);
    void refresh();

private:
    QPointer<VideoPlayer> m_player;
    QToolButton *m_play;
    QSlider *m_seek;
    bool m_updating = false;
};

// A photo fitted inside the area, which the operator can zoom (wheel, pinch, double click)
// and pan (drag) while zoomed in.
class PhotoViewer : public QWidget
{
    Q_OBJECT
public:
    static constexpr qreal kMaxScale = 4.0;

    explicit PhotoViewer(QUrl url, QWidget *parent = nullptr);
    const RemoteImage &picture() const { return *m_picture; }
    qreal zoom() const { return m_scale; }
    // Where the photo is drawn now, in the viewer's coordinates.
    QRectF photoRect() const;
    void zoomAt(QPointF point, qreal factor);
    void resetZoom();

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    QRectF fittedRect() const;
    void keepInside();
    void refresh();

    QUrl m_url;
    RemoteImage *m_picture;
    Spinner *m_spinner;
    qreal m_scale = 1.0;
    QPointF m_offset;
    std::optional<QPointF> m_dragFrom;
};

struct GalleryLightboxState {
    std::unique_ptr<VideoPlayer> videoController;
    std::optional<QString> videoError;
    bool videoReady = false;
};

// The modal viewer of one gallery item over a near-black veil: a zoomable photo, or a
// reel that plays in a loop with its controls.
class GalleryLightbox : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 920;
    static constexpr int kMaxHeight = 720;
    static constexpr int kSideMargin = 48;
    static constexpr int kTopMargin = 36;

    // `host` is the window the veil covers; may be null. `keptInView`, a bar at the top of
    // the host, stays uncovered.
    explicit GalleryLightbox(GalleryItem item, QWidget *host = nullptr, QWidget *keptInView = nullptr);
    ~GalleryLightbox() override;

    const GalleryItem &item() const { return m_item; }
    const GalleryLightboxState &state() const { return m_state; }
    // The viewer's panel inside the veil.
    QRect panelRect() const;
    void done(int result) override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    QCoro::Task<> _loadVideo();
    void _media();
    void refresh();
    void coverHost();
    void dispose();

    GalleryItem m_item;
    QPointer<QWidget> m_host;
    QPointer<QWidget> m_keptInView;
    GalleryLightboxState m_state;
    bool m_closed = false;
    QWidget *m_panel;
    ElidedLabel *m_title;
    QToolButton *m_close;
    QStackedWidget *m_media;
    PhotoViewer *m_photo = nullptr;
    QLabel *m_error;
    QWidget *m_progress;
    VideoView *m_video;
    QWidget *m_controlsGap;
    VideoControls *m_controls;
};

} // namespace korvel
