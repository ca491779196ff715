/*
 * Shows one photo or reel in a frameless dialog laid over its host window, and lets a coroutine
 * wait until it closes. For a reel, a loading coroutine writes its outcome into the dialog's
 * state, and refresh() turns that state into the page shown and the visibility of the controls.
 * The state owns the player while the video view and the controls merely point to it, so closing
 * detaches both before the player is destroyed. A photo takes none of that path: its viewer loads
 * the image itself and keeps a scale and an offset for zooming and panning.
 */
#include "widgets/gallery_lightbox.h"

#include "media/video_player.h"
#include "services/async.h"
#include "signin/spinner.h"
#include "theme/studio_theme.h"
#include "widgets/elided_label.h"
#include "widgets/gallery_tile.h"
#include "widgets/glyphs.h"
#include "widgets/remote_image.h"

#include <QCoroSignal>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QScreen>
#include <QSlider>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>

namespace korvel {

namespace {

const QString kNoUrl = QStringLiteral("This reel has no playback URL.");
const QString kCannotPlay = QStringLiteral("Could not play this reel. Try opening it on listen.");
constexpr int kGap = 8;
constexpr int kPanelRadius = 18;
constexpr int kBrokenIconSize = 48;
// Decoded at twice the fitted size so a first zoom stays sharp, but never past this.
constexpr int kLongestDecodedSide = 2560;

// Resumes the opener when the viewer finishes, or when its window takes it down first.
class LightboxClosing : public QObject
{
    Q_OBJECT
signals:
    // May fire twice for one dialog, on finishing and again on destruction; the waiting coroutine
    // needs just the first.
    void closed();
};

// A thin accent track with a round knob; a press anywhere on it jumps there.
class SeekBar : public QSlider
{
public:
    SeekBar()
        : QSlider(Qt::Horizontal)
    {
        setFixedHeight(22);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // Knob diameter. The track is inset by half of it at both ends, so the knob stays inside the
    // widget at the lowest and highest value.
    static constexpr int kKnob = 14;

    // Inverse of the knob placement in paintEvent(): at width 214 the span is 200, so x = 107
    // gives a share of 0.5, or 500 on a range of 0 to 1000. Positions beyond the track clamp to
    // its ends.
    int valueAt(qreal x) const
    {
        const qreal span = std::max(1, width() - kKnob);
        const qreal share = std::clamp((x - kKnob / 2.0) / span, 0.0, 1.0);
        return minimum() + int(std::lround(share * (maximum() - minimum())));
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton)
            return QSlider::mousePressEvent(event);
        // Goes before setValue(), whose signal seeks the player: a refresh caused by that seek
        // must already find the slider down, or it would pull the knob back to the player's
        // position.
        setSliderDown(true);
        setValue(valueAt(event->position().x()));
    }
    void mouseMoveEvent(QMouseEvent *event) override
    {
        // The down flag doubles as the drag state, so a move that did not begin with a left press
        // here changes nothing.
        if (isSliderDown())
            setValue(valueAt(event->position().x()));
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // The value was already set by the press or the last move; letting go just allows
        // VideoControls::refresh() to move the knob again.
        if (isSliderDown() && event->button() == Qt::LeftButton)
            setSliderDown(false);
    }
    void paintEvent(QPaintEvent *) override
    {
        const StudioTheme &theme = StudioTheme::dark();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const qreal span = std::max(1, width() - kKnob);
        // An empty range puts the knob at the left end instead of dividing by zero.
        const qreal share = maximum() > minimum() ? qreal(value() - minimum()) / (maximum() - minimum()) : 0.0;
        const qreal y = height() / 2.0;
        const QRectF track(kKnob / 2.0, y - 2, span, 4);
        p.setPen(Qt::NoPen);
        QColor rest = theme.text;
        rest.setAlphaF(0.18);
        p.setBrush(rest);
        p.drawRoundedRect(track, 2, 2);
        p.setBrush(isEnabled() ? theme.accent : theme.muted);
        p.drawRoundedRect(QRectF(track.left(), track.top(), share * span, track.height()), 2, 2);
        const QPointF knob(kKnob / 2.0 + share * span, y);
        p.setBrush(theme.text);
        p.drawEllipse(knob, kKnob / 2.0 - (isSliderDown() ? 0 : 1), kKnob / 2.0 - (isSliderDown() ? 0 : 1));
        if (hasFocus()) {
            p.setPen(QPen(theme.accent, 2));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(knob, kKnob / 2.0 + 1, kKnob / 2.0 + 1);
        }
    }
};

// The box comes back without a parent; the caller must put it in a layout or stack that takes
// ownership.
QWidget *centred(QWidget *child)
{
    auto *box = new QWidget;
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch(1);
    layout->addWidget(child, 0, Qt::AlignCenter);
    layout->addStretch(1);
    return box;
}

} // namespace

// A null context gives a dialog without a host, which then covers the primary screen's available
// area.
QCoro::Task<> showGalleryLightbox(QWidget *context, GalleryItem item, QWidget *keptInView)
{
    QWidget *host = context ? context->window() : nullptr;
    // Guarded because the dialog is a child of the host window and can be deleted with it while
    // this coroutine is suspended.
    QPointer<GalleryLightbox> dialog = new GalleryLightbox(std::move(item), host, keptInView);
    LightboxClosing closing;
    QObject::connect(dialog, &QDialog::finished, &closing, &LightboxClosing::closed);
    // Queued so that the coroutine resumes from the event loop and not from inside the dialog's
    // destructor.
    QObject::connect(dialog, &QObject::destroyed, &closing, &LightboxClosing::closed, Qt::QueuedConnection);
    // Returns at once, unlike exec(); the wait is the suspension below, with no nested event loop.
    dialog->open();
    co_await qCoro(&closing, &LightboxClosing::closed);
    // Still alive after finished(), but that signal is emitted from within done(), so deletion has
    // to wait until the call stack has unwound.
    if (dialog)
        dialog->deleteLater();
}

// ---- video controls

VideoControls::VideoControls(QWidget *parent)
    : QWidget(parent)
    , m_play(new QToolButton(this))
    , m_seek(new SeekBar)
{
    setObjectName(QStringLiteral("lightbox-controls"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    m_play->setObjectName(QStringLiteral("lightbox-play"));
    m_play->setIconSize(QSize(22, 22));
    m_play->setCursor(Qt::PointingHandCursor);
    m_seek->setObjectName(QStringLiteral("lightbox-seek"));
    m_seek->setAccessibleName(QStringLiteral("Position"));
    row->addWidget(m_play);
    row->addWidget(m_seek, 1);

    // The click just asks the player; icon and tooltip follow when its changed signal reaches
    // refresh().
    connect(m_play, &QToolButton::clicked, this, [this] {
        if (!m_player)
            return;
        if (m_player->isPlaying())
            m_player->pause();
        else
            m_player->play();
    });
    // Acts on changes made by the operator. Without the m_updating test, each position reported by
    // the player would be sent back to it as a seek.
    connect(m_seek, &QSlider::valueChanged, this, [this](int value) {
        if (!m_updating && m_player)
            m_player->seekTo(value);
    });
    refresh();
}

// Null is accepted and leaves both controls disabled. The old player is disconnected first, so its
// later changes no longer redraw the bar.
void VideoControls::setPlayer(VideoPlayer *player)
{
    if (m_player)
        disconnect(m_player, nullptr, this, nullptr);
    m_player = player;
    if (player)
        connect(player, &VideoPlayer::changed, this, &VideoControls::refresh);
    refresh();
}

void VideoControls::refresh()
{
    const StudioTheme &theme = StudioTheme::dark();
    const bool playing = m_player && m_player->isPlaying();
    m_play->setEnabled(m_player);
    m_seek->setEnabled(m_player);
    const QString tip = playing ? QStringLiteral("Pause") : QStringLiteral("Play");
    // The tooltip serves as a record of the state last shown, so the icon is rebuilt when playing
    // flips and not on each position change.
    if (m_play->toolTip() != tip) {
        m_play->setToolTip(tip);
        m_play->setAccessibleName(tip);
        m_play->setIcon(glyphIcon(playing ? Glyph::pause : Glyph::play, theme.text, 22));
    }
    const qint64 duration = m_player ? m_player->duration() : 0;
    // The slider works in int, so longer durations are capped. An unknown duration gives the range
    // 0 to 1, and a position past the end is held there: 90120 in a reel of 90000 becomes 90000.
    const int maximum = duration > 0 ? int(std::min<qint64>(duration, INT_MAX)) : 1;
    const int value = int(std::clamp<qint64>(m_player ? m_player->positionMs() : 0, 0, maximum));
    // Covers setRange() as well as setValue(), because a shrinking range can move the value and
    // emit valueChanged by itself.
    m_updating = true;
    m_seek->setRange(0, maximum);
    // While the operator drags, the bar follows the hand, not the player.
    if (!m_seek->isSliderDown())
        m_seek->setValue(value);
    m_updating = false;
}

// ---- photo viewer

PhotoViewer::PhotoViewer(QUrl url, QWidget *parent)
    : QWidget(parent)
    , m_url(std::move(url))
    , m_picture(new RemoteImage(ImageFit::contain, this))
    , m_spinner(new Spinner(this))
{
    setObjectName(QStringLiteral("lightbox-photo"));
    setAttribute(Qt::WA_AcceptTouchEvents);
    connect(m_picture, &RemoteImage::changed, this, &PhotoViewer::refresh);
    refresh();
}

// The photo at scale 1, centred: 4000x3000 in an 800x800 viewer becomes 800x600 at (0, 100). Empty
// until there is an image.
QRectF PhotoViewer::fittedRect() const
{
    const QImage &image = m_picture->image();
    if (image.isNull())
        return {};
    const QSizeF fitted = QSizeF(image.size()).scaled(size(), Qt::KeepAspectRatio);
    return QRectF(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
}

// Scales the fitted rectangle about the viewer's centre, then shifts it. A photo filling 800x600,
// at scale 2 with offset (100, 0), is drawn 1600x1200 from (-300, -300).
QRectF PhotoViewer::photoRect() const
{
    const QRectF fitted = fittedRect();
    const QPointF centre = QRectF(rect()).center();
    return QRectF(centre + (fitted.topLeft() - centre) * m_scale + m_offset, fitted.size() * m_scale);
}

void PhotoViewer::zoomAt(QPointF point, qreal factor)
{
    // The lower bound of 1 stops the photo from shrinking below its fitted size; at that scale
    // keepInside() leaves no room, so zooming right out also centres it again.
    const qreal scale = std::clamp(m_scale * factor, 1.0, kMaxScale);
    const QPointF centre = QRectF(rect()).center();
    // The point under the pointer stays where it is.
    const QPointF content = (point - centre - m_offset) / m_scale;
    // The content point had to be taken with the old scale and offset, so they change only now.
    // With the centre at x = 400, doubling from scale 1 at x = 600 gives content 200 and offset
    // 200 - 400 = -200, and 400 + 400 - 200 is 600 again.
    m_scale = scale;
    m_offset = point - centre - content * m_scale;
    keepInside();
    refresh();
}

void PhotoViewer::resetZoom()
{
    m_scale = 1.0;
    m_offset = {};
    refresh();
}

// Limits the offset to half of what overhangs: shown 1600 wide in 800, the photo may move 400
// either way. An axis on which it does not overhang gets no room and stays centred. Call it after
// any change of scale, offset or size.
void PhotoViewer::keepInside()
{
    const QSizeF shown = fittedRect().size() * m_scale;
    const qreal roomX = std::max(0.0, (shown.width() - width()) / 2);
    const qreal roomY = std::max(0.0, (shown.height() - height()) / 2);
    m_offset = {std::clamp(m_offset.x(), -roomX, roomX), std::clamp(m_offset.y(), -roomY, roomY)};
}

void PhotoViewer::refresh()
{
    m_spinner->setVisible(!m_url.isEmpty() && m_picture->state() == RemoteImage::State::loading);
    // The spinner is in no layout, so it is centred by hand here, and resizeEvent() ends with
    // refresh() for that reason.
    m_spinner->move((width() - m_spinner->width()) / 2, (height() - m_spinner->height()) / 2);
    setCursor(m_scale > 1.0 ? (m_dragFrom ? Qt::ClosedHandCursor : Qt::OpenHandCursor) : Qt::ArrowCursor);
    update();
}

void PhotoViewer::resizeEvent(QResizeEvent *)
{
    // A smaller or larger viewer changes the overhang, so the old offset may now be out of bounds.
    keepInside();
    if (!m_url.isEmpty() && !size().isEmpty()) {
        // Loading starts here and not in the constructor because the decoded size depends on the
        // viewer's. At 800x600 and a pixel ratio of 2 this asks for 3200x2400, which the limit
        // brings down to 2560x1920.
        QSize wanted = size() * devicePixelRatioF() * 2;
        if (std::max(wanted.width(), wanted.height()) > kLongestDecodedSide)
            wanted.scale(kLongestDecodedSide, kLongestDecodedSide, Qt::KeepAspectRatio);
        m_picture->load(m_url, wanted);
    }
    refresh();
}

void PhotoViewer::paintEvent(QPaintEvent *)
{
    const StudioTheme &theme = StudioTheme::dark();
    QPainter painter(this);
    painter.fillRect(rect(), theme.mediaBox);
    switch (m_picture->state()) {
    case RemoteImage::State::ready:
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(photoRect(), m_picture->image());
        break;
    case RemoteImage::State::loading:
        break;
    case RemoteImage::State::none:
    case RemoteImage::State::failed: {
        const QPointF centre = QRectF(rect()).center();
        const qreal half = kBrokenIconSize / 2.0;
        paintBrokenImage(painter, QRectF(centre - QPointF(half, half), QSizeF(kBrokenIconSize, kBrokenIconSize)),
                         theme.muted);
        break;
    }
    }
}

bool PhotoViewer::event(QEvent *event)
{
    if (event->type() == QEvent::NativeGesture) {
        auto *gesture = static_cast<QNativeGestureEvent *>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            // The gesture reports a change in scale, so 0.1 means a factor of 1.1; its position is
            // global, while zoomAt() expects the viewer's coordinates.
            zoomAt(mapFromGlobal(gesture->globalPosition()), 1.0 + gesture->value());
            return true;
        }
    }
    return QWidget::event(event);
}

void PhotoViewer::wheelEvent(QWheelEvent *event)
{
    if (m_picture->state() != RemoteImage::State::ready)
        return;
    // The exponent makes equal turns equal ratios: a common notch of 120 zooms by about 1.2, and
    // the same turn back undoes it unless a limit was reached.
    zoomAt(event->position(), std::pow(1.0015, event->angleDelta().y()));
    event->accept();
}

void PhotoViewer::mousePressEvent(QMouseEvent *event)
{
    // At scale 1 there is nothing to pan, so no drag begins and the arrow cursor stays.
    if (event->button() == Qt::LeftButton && m_scale > 1.0) {
        m_dragFrom = event->position();
        refresh();
    }
}

void PhotoViewer::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragFrom)
        return;
    m_offset += event->position() - *m_dragFrom;
    // The start moves along with the pointer, so each event adds just its own step. After pushing
    // against an edge, the photo follows at once when the pointer turns back.
    m_dragFrom = event->position();
    keepInside();
    update();
}

void PhotoViewer::mouseReleaseEvent(QMouseEvent *)
{
    m_dragFrom.reset();
    refresh();
}

void PhotoViewer::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (m_picture->state() != RemoteImage::State::ready)
        return;
    if (m_scale > 1.0)
        resetZoom();
    else
        zoomAt(event->position(), 2.5);
}

// ---- lightbox

GalleryLightbox::GalleryLightbox(GalleryItem item, QWidget *host, QWidget *keptInView)
    : QDialog(host, Qt::Dialog | Qt::FramelessWindowHint)
    , m_item(std::move(item))
    , m_host(host)
    , m_keptInView(keptInView)
    , m_panel(new QWidget(this))
    , m_title(new ElidedLabel(1))
    , m_close(new QToolButton)
    , m_media(new QStackedWidget)
    , m_error(new QLabel)
    , m_progress(centred(new Spinner))
    , m_video(new VideoView)
    , m_controlsGap(new QWidget)
    , m_controls(new VideoControls)
{
    const StudioTheme &theme = StudioTheme::dark();
    setObjectName(QStringLiteral("gallery-lightbox"));
    setWindowTitle(galleryViewerTitle(m_item));
    // Lets the alpha of the veil painted in paintEvent() show the host window through; otherwise
    // the dialog would be opaque.
    setAttribute(Qt::WA_TranslucentBackground);

    m_panel->setObjectName(QStringLiteral("lightbox-panel"));
    auto *layout = new QVBoxLayout(m_panel);
    layout->setContentsMargins(18, 14, 14, 18);
    layout->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    m_title->setObjectName(QStringLiteral("lightbox-title"));
    QFont titleFont = m_title->font();
    titleFont.setPixelSize(16);
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    m_title->setText(galleryViewerTitle(m_item));
    header->addWidget(m_title, 1);
    m_close->setObjectName(QStringLiteral("lightbox-close"));
    m_close->setToolTip(QStringLiteral("Close"));
    m_close->setAccessibleName(QStringLiteral("Close"));
    m_close->setIcon(glyphIcon(Glyph::close, theme.text, 20));
    m_close->setIconSize(QSize(20, 20));
    m_close->setCursor(Qt::PointingHandCursor);
    connect(m_close, &QToolButton::clicked, this, &QDialog::reject);
    header->addWidget(m_close);
    layout->addLayout(header);
    layout->addSpacing(kGap);

    m_error->setObjectName(QStringLiteral("lightbox-error"));
    m_error->setProperty("role", "muted");
    m_error->setAlignment(Qt::AlignCenter);
    m_error->setWordWrap(true);
    m_error->setTextFormat(Qt::PlainText);
    m_video->setObjectName(QStringLiteral("lightbox-video"));
    m_video->setBackground(theme.mediaBox);
    m_progress->setObjectName(QStringLiteral("lightbox-progress"));
    m_media->addWidget(m_error);
    m_media->addWidget(m_progress);
    m_media->addWidget(m_video);
    // For a reel m_photo stays null, and _media() has to choose one of the other pages.
    if (!m_item.isVideo()) {
        m_photo = new PhotoViewer(QUrl(m_item.url));
        m_media->addWidget(m_photo);
    }
    layout->addWidget(m_media, 1);

    // A widget rather than layout spacing, so that refresh() can hide the gap together with the
    // controls.
    m_controlsGap->setFixedHeight(kGap);
    layout->addWidget(m_controlsGap);
    layout->addWidget(m_controls);

    // The dialog is a separate window and does not follow its host by itself; the filter reports
    // the host's moves and resizes.
    if (m_host)
        m_host->installEventFilter(this);
    coverHost();
    refresh();
    // Comes last because the task starts running during this call and uses the view, the controls
    // and refresh().
    if (m_item.isVideo())
        spawn(_loadVideo());
}

// Covers deletion without done(), as when the host goes down. Members are destroyed before child
// widgets, so without this the player would be gone while the view still pointed to it. After
// done(), a second run finds nothing left to release.
GalleryLightbox::~GalleryLightbox()
{
    dispose();
}

void GalleryLightbox::dispose()
{
    // Raised before the player goes, since ending its load can resume _loadVideo(), which must see
    // the flag and leave.
    m_closed = true;
    m_video->setPlayer(nullptr);
    m_controls->setPlayer(nullptr);
    // Destroying the player stops the reel and ends a load still under way.
    m_state.videoController.reset();
}

// Accepting and rejecting both end here. The player is released before QDialog::done() emits
// finished(), which wakes showGalleryLightbox().
void GalleryLightbox::done(int result)
{
    dispose();
    QDialog::done(result);
}

QCoro::Task<> GalleryLightbox::_loadVideo()
{
    // The dialog can be deleted during the wait, so after it this pointer is tested before any
    // member is read, m_closed included.
    QPointer<GalleryLightbox> self(this);
    const QString url = m_item.url;
    if (url.isEmpty()) {
        m_state.videoError = kNoUrl;
        refresh();
        co_return;
    }
    m_state.videoController = std::make_unique<VideoPlayer>(QUrl(url));
    VideoPlayer *player = m_state.videoController.get();
    m_video->setPlayer(player);
    m_controls->setPlayer(player);
    // A reel that fails after it started shows the same text as one that never did.
    connect(player, &VideoPlayer::changed, this, [this, player] {
        // Keeps the first error; later changes of a failed player neither replace the text nor
        // refresh again.
        if (!player->errorText().isEmpty() && !m_state.videoError) {
            m_state.videoError = kCannotPlay;
            refresh();
        }
    });
    bool failed = false;
    try {
        co_await player->initialize();
        // dispose() has destroyed the player by then, so it must not be touched after a close.
        if (!self || m_closed)
            co_return;
        player->setLooping(true);
        player->play();
    } catch (...) {
        // Just noted here: the exception may come from the closing itself, so the check below has
        // to run before any member is written.
        failed = true;
    }
    if (!self || m_closed)
        co_return; // closed meanwhile: what the load found no longer matters
    if (failed) {
        // The handler above may have recorded the failure already.
        if (!m_state.videoError)
            m_state.videoError = kCannotPlay;
    } else {
        m_state.videoReady = true;
    }
    refresh();
}

void GalleryLightbox::_media()
{
    // Right for a photo; for a reel it is null, and each branch below replaces it.
    QWidget *shown = m_photo;
    if (m_item.isVideo()) {
        // Tested before readiness, so a reel that breaks while playing gives way to the message
        // even though videoReady stays true.
        if (m_state.videoError) {
            m_error->setText(*m_state.videoError);
            shown = m_error;
        } else if (!m_state.videoReady || !m_state.videoController) {
            shown = m_progress;
        } else {
            shown = m_video;
        }
    }
    m_media->setCurrentWidget(shown);
}

void GalleryLightbox::refresh()
{
    _media();
    // The same condition under which _media() shows the video page, so the controls never stand
    // under the spinner or an error.
    const bool controls = m_item.isVideo() && m_state.videoReady && m_state.videoController && !m_state.videoError;
    m_controlsGap->setVisible(controls);
    m_controls->setVisible(controls);
}

// Margins first, then the size limits, then centring: a 1200x900 dialog leaves 1104x828, so the
// panel is 920x720 at (140, 90). In a window smaller than the margins the size clamps to 0 instead
// of going negative.
QRect GalleryLightbox::panelRect() const
{
    const QRect room = rect().adjusted(kSideMargin, kTopMargin, -kSideMargin, -kTopMargin);
    const int w = std::clamp(room.width(), 0, kMaxWidth);
    const int h = std::clamp(room.height(), 0, kMaxHeight);
    return QRect(room.left() + (room.width() - w) / 2, room.top() + (room.height() - h) / 2, w, h);
}

void GalleryLightbox::coverHost()
{
    if (m_host) {
        // The ON AIR badge and clock stay in sight over a photo or a reel.
        const int kept = m_keptInView && m_keptInView->isVisible() && m_host->isAncestorOf(m_keptInView)
            ? m_keptInView->mapTo(m_host, QPoint(0, m_keptInView->height())).y()
            : 0;
        // Lowers the top edge alone: a bar whose bottom is 56 below the host's top leaves those 56
        // pixels uncovered, and the other edges stay flush. A hidden bar, or one outside this
        // host, counts as 0.
        setGeometry(m_host->geometry().adjusted(0, std::max(0, kept), 0, 0));
    } else if (QScreen *screen = QGuiApplication::primaryScreen()) {
        setGeometry(screen->availableGeometry());
    }
}

bool GalleryLightbox::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_host && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        coverHost();
    // The event is passed on, so the host still handles its own move or resize.
    return QDialog::eventFilter(watched, event);
}

void GalleryLightbox::resizeEvent(QResizeEvent *)
{
    // The panel is in no layout of the dialog; it is placed here by the same rectangle that
    // paintEvent() and the click test use.
    m_panel->setGeometry(panelRect());
}

void GalleryLightbox::paintEvent(QPaintEvent *)
{
    const StudioTheme &theme = StudioTheme::dark();
    QPainter painter(this);
    // Source writes the veil's colour with its alpha in place of what was there, rather than
    // blending it on top. The panel needs SourceOver again, so that its smoothed corners mix with
    // the veil.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect(), theme.barrier);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(theme.hairline, 1));
    painter.setBrush(theme.surface);
    // Half a pixel inwards puts the 1-pixel outline on whole pixels and inside the panel's edge.
    painter.drawRoundedRect(QRectF(panelRect()).adjusted(0.5, 0.5, -0.5, -0.5), kPanelRadius, kPanelRadius);
}

// Presses that the panel's children ignore travel up to the dialog too, so the position decides
// whether the veil was hit.
void GalleryLightbox::mousePressEvent(QMouseEvent *event)
{
    // A click on the veil, outside the viewer, dismisses it.
    if (!panelRect().contains(event->position().toPoint())) {
        reject();
        return;
    }
    QDialog::mousePressEvent(event);
}

} // namespace korvel

#include "gallery_lightbox.moc"
