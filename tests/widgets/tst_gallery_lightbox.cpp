// The gallery viewer, offscreen: photos and reels served by the local service, reels
// played by a GStreamer playbin.
#include "dev_service.h"
#include "media/video_player.h"
#include "services/api_client.h"
#include "services/async.h"
#include "test_environment.h"
#include "theme/studio_theme.h"
#include "widgets/elided_label.h"
#include "widgets/gallery_lightbox.h"
#include "widgets/remote_image.h"

#include <QAbstractButton>
#include <QLabel>
#include <QSlider>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <gst/gst.h>

#include <list>
#include <mutex>

using namespace korvel;
using test::DevService;

namespace {

// Keeps "no caption" (nullopt) apart from an empty or blank caption, which the title tests rely
// on. The id is 1 for every item.
GalleryItem item(QString type, QString url, std::optional<QString> caption = std::nullopt)
{
    GalleryItem i;
    i.id = 1;
    i.type = std::move(type);
    i.url = std::move(url);
    i.caption = std::move(caption);
    return i;
}

// A two-second red reel at 320x180, 15 frames a second, in the container `encoding` names.
bool writeReel(const QString &path, const QString &encoding)
{
    // Calling gst_init again after the first time does nothing, so both this function and
    // ElementWatch can call it without caring which runs first.
    gst_init(nullptr, nullptr);
    GError *error = nullptr;
    // 30 buffers at 15 frames a second make 30 / 15 = 2 s, the length the seek slider is later
    // checked against. The two-argument arg() fills %1 and %2 in one pass, so a percent sign in
    // the path is not taken for a placeholder.
    const QString description = QStringLiteral("videotestsrc num-buffers=30 pattern=red ! "
                                               "video/x-raw,width=320,height=180,framerate=15/1 ! %1 ! "
                                               "filesink location=\"%2\"")
                                    .arg(encoding, path);
    GstElement *pipeline = gst_parse_launch(description.toUtf8().constData(), &error);
    if (!pipeline) {
        qWarning("reel pipeline: %s", error ? error->message : "?");
        g_clear_error(&error);
        return false;
    }
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus *bus = gst_element_get_bus(pipeline);
    // The muxer finishes the file only when end of stream reaches it, so the file is complete only
    // after EOS. An error also ends the wait, and after 60 seconds the message is null; both give
    // false.
    GstMessage *message = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND,
                                                     GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool ok = message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
    if (message)
        gst_message_unref(message);
    gst_object_unref(bus);
    // A GStreamer element must be back in the NULL state before its last reference goes. This also
    // stops the streaming threads and closes the file, so the caller can read it on return.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return ok;
}

// Both parameters are taken by value so that they live in the coroutine's frame across the
// suspension. The flag therefore stays valid even if the test lets go of its own shared pointer
// first.
QCoro::Task<> noteEnd(QCoro::Task<> task, std::shared_ptr<bool> ended)
{
    co_await std::move(task);
    *ended = true;
}

// Every GStreamer element made while a watch lives, held weakly, through GStreamer's
// own tracing hook: which of them are still alive.
struct ElementWatchTracer {
    GstTracer parent;
};
struct ElementWatchTracerClass {
    GstTracerClass parent;
};
// The macro generates element_watch_tracer_get_type() and needs an init and a class_init function
// of these exact names. Both are empty because the hook is registered in ElementWatch's
// constructor, not by the type.
G_DEFINE_TYPE(ElementWatchTracer, element_watch_tracer, GST_TYPE_TRACER)
void element_watch_tracer_class_init(ElementWatchTracerClass *) {}
void element_watch_tracer_init(ElementWatchTracer *) {}

// Only one watch may live at a time: the hook reports to the single pointer s_watch, so a second
// watch would take over from the first, and the end of either would stop the recording for both.
class ElementWatch
{
public:
    ElementWatch()
    {
        gst_init(nullptr, nullptr);
        // The tracer and its hook are made once per process and kept. Later watches reuse them and
        // only change where s_watch points; between watches the hook runs but records nothing.
        static GstTracer *tracer = [] {
            auto *made = GST_TRACER(g_object_new(element_watch_tracer_get_type(), nullptr));
            gst_tracing_register_hook(made, "element-new", G_CALLBACK(&ElementWatch::made));
            return made;
        }();
        Q_UNUSED(tracer);
        std::lock_guard lock(s_mutex);
        s_watch = this;
    }
    ~ElementWatch()
    {
        // The pointer is reset under the same lock the hook takes, so no element can be added once
        // clearing starts. Each weak reference must be cleared before its memory goes, because
        // GObject keeps its address for as long as the element lives.
        std::lock_guard lock(s_mutex);
        s_watch = nullptr;
        for (GWeakRef &ref : m_elements)
            g_weak_ref_clear(&ref);
    }
    qsizetype count() const
    {
        std::lock_guard lock(s_mutex);
        return m_elements.size();
    }
    QStringList alive() const
    {
        std::lock_guard lock(s_mutex);
        QStringList names;
        for (GWeakRef &ref : m_elements) {
            // g_weak_ref_get returns a strong reference or null, so the element cannot vanish
            // while its name is read. The reference has to be given back, or the watch itself
            // would keep the element alive.
            if (auto *element = static_cast<GstElement *>(g_weak_ref_get(&ref))) {
                names << QString::fromUtf8(GST_OBJECT_NAME(element));
                gst_object_unref(element);
            }
        }
        return names;
    }

private:
    // On whichever thread made the element (decoders are made on a streaming thread).
    static void made(GstTracer *, GstClockTime, GstElement *element)
    {
        // The lock covers both the test of s_watch and the insertion, so a watch cannot be
        // destroyed between the two.
        std::lock_guard lock(s_mutex);
        if (s_watch)
            g_weak_ref_init(&s_watch->m_elements.emplace_back(), element);
    }

    static inline std::mutex s_mutex;
    static inline ElementWatch *s_watch = nullptr;
    // A list, because a GWeakRef must stay at the address where it was initialised; a vector would
    // move its entries as it grows. Mutable, because alive() is const while g_weak_ref_get takes a
    // non-const pointer.
    mutable std::list<GWeakRef> m_elements;
};

// Compares channel by channel with the limit included, and ignores alpha. With a tolerance of 40,
// pure red (255, 0, 0) still matches (215, 40, 40) but not (214, 0, 0).
bool near(const QColor &a, const QColor &b, int tolerance = 8)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

void sendWheel(QWidget *widget, QPointF at, int steps)
{
    // Qt counts 120 units of angle for one wheel notch, so 3 steps send 360 and negative steps
    // turn the other way. sendEvent delivers at once, so callers can check the zoom on the next
    // line.
    QWheelEvent wheel(at, widget->mapToGlobal(at), QPoint(), QPoint(0, 120 * steps), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(widget, &wheel);
}

} // namespace

// The service, the login and the uploaded media are made once in initTestCase and shared by the
// tests. The host window is new for each test and each data row, and cleanup closes whatever
// viewer is still open on it.
class TestGalleryLightbox : public QObject
{
    Q_OBJECT

    std::unique_ptr<DevService> m_service;
    // Declared after the service, so it is destroyed before it.
    std::unique_ptr<ApiClient> m_client;
    QString m_stream;
    QTemporaryDir m_files;
    QString m_reelUrl;     // H.264 in MP4, as phones record
    QString m_webmReelUrl; // VP8 in WebM, which cannot seek back over HTTP
    QString m_photoUrl;
    QString m_garbageReelUrl;
    QString m_cutReelUrl; // the first half of an MP4 reel, without its index
    std::unique_ptr<QWidget> m_host;
    // Shared with the noteEnd coroutine, which sets it to true when the viewer's task finishes.
    // Null until open() has run in the current test.
    std::shared_ptr<bool> m_ended;
    // Becomes null by itself when the viewer is destroyed, which is how the closing tests see that
    // it is gone.
    QPointer<GalleryLightbox> m_box;

    const QColor m_photoColour{0x33, 0x66, 0xCC};

    // Opens the viewer as the console does and returns it.
    GalleryLightbox *open(const GalleryItem &shown, QSize hostSize = {1400, 1000}, QWidget *keptInView = nullptr)
    {
        m_host->resize(hostSize);
        m_host->show();
        // A null return means the window never appeared or no viewer was found. Tests wrap the
        // call in QVERIFY so that they stop there instead of using a null m_box.
        if (!QTest::qWaitForWindowExposed(m_host.get()))
            return nullptr;
        m_ended = std::make_shared<bool>(false);
        // The viewer is looked up straight after the spawn, without running the event loop, so
        // showGalleryLightbox has to create it as a child of the host before it first suspends.
        spawn(noteEnd(showGalleryLightbox(m_host.get(), shown, keptInView), m_ended));
        m_box = m_host->findChild<GalleryLightbox *>();
        return m_box;
    }
    template <typename T = QAbstractButton>
    T *child(const char *name) const
    {
        return m_box->findChild<T *>(QLatin1String(name));
    }
    QWidget *shownMedia() const { return m_box->findChild<QStackedWidget *>()->currentWidget(); }
    // Null when the viewer has made no player, as for a reel without an address. The pointer is
    // borrowed, so tests that outlive the player hold it in a QPointer.
    VideoPlayer *player() const { return m_box->state().videoController.get(); }

private slots:
    void initTestCase()
    {
        StudioTheme::dark().apply(*qApp);
        QVERIFY(m_files.isValid());
        m_service = std::make_unique<DevService>();
        QVERIFY(m_service->isRunning());
        m_client = std::make_unique<ApiClient>(m_service->origin());
        // The token has to be in place before the requests that follow: the home page supplies the
        // stream's uuid, and each upload below names that stream.
        m_client->token = m_service->loginDemo();
        const CreatorHome home = test::wait(m_client->creatorHome());
        QVERIFY(home.stream);
        m_stream = home.stream->uuid;

        const QString reelPath = m_files.filePath(QStringLiteral("red.mp4"));
        // h264parse sits between encoder and muxer because mp4mux needs H.264 in its packetised
        // form, and the parser converts the encoder's output to it.
        QVERIFY(writeReel(reelPath, QStringLiteral("openh264enc ! h264parse ! mp4mux")));
        m_reelUrl = test::wait(m_client->uploadGalleryReel(std::nullopt, reelPath, m_stream)).url;
        const QString webmPath = m_files.filePath(QStringLiteral("red.webm"));
        QVERIFY(writeReel(webmPath, QStringLiteral("vp8enc deadline=1 ! webmmux")));
        m_webmReelUrl = test::wait(m_client->uploadGalleryReel(std::nullopt, webmPath, m_stream)).url;

        const QString garbagePath = m_files.filePath(QStringLiteral("garbage.mp4"));
        QFile garbage(garbagePath);
        QVERIFY(garbage.open(QIODevice::WriteOnly));
        // A fixed formula gives the same bytes on each run: 13, 151, 38 and so on, repeating after
        // 251 bytes. They do not form the "ftyp" header an MP4 file begins with.
        QByteArray bytes(64 * 1024, '\0');
        for (qsizetype i = 0; i < bytes.size(); ++i)
            bytes[i] = char((i * 7919 + 13) % 251);
        garbage.write(bytes);
        // Closing flushes the buffered bytes to disk before the upload reads the file by its path.
        // The cut reel below is closed first for the same reason.
        garbage.close();
        m_garbageReelUrl = test::wait(m_client->uploadGalleryReel(std::nullopt, garbagePath, m_stream)).url;
        QFile whole(reelPath);
        QVERIFY(whole.open(QIODevice::ReadOnly));
        const QString cutPath = m_files.filePath(QStringLiteral("cut.mp4"));
        QFile cut(cutPath);
        QVERIFY(cut.open(QIODevice::WriteOnly));
        // mp4mux writes its index after the media data by default, so keeping the first half of
        // the file drops the index.
        cut.write(whole.read(whole.size() / 2));
        cut.close();
        m_cutReelUrl = test::wait(m_client->uploadGalleryReel(std::nullopt, cutPath, m_stream)).url;

        QImage picture(600, 400, QImage::Format_RGB32);
        picture.fill(m_photoColour);
        const QString photoPath = m_files.filePath(QStringLiteral("blue.png"));
        QVERIFY(picture.save(photoPath));
        m_photoUrl = test::wait(m_client->uploadGalleryImage(std::nullopt, photoPath, m_stream)).url;
    }

    void init()
    {
        // The image store is shared by the whole process, so it is emptied here to keep a picture
        // loaded by one test from being served to the next.
        RemoteImages::shared().clearCache();
        m_host = std::make_unique<QWidget>();
        m_host->setWindowTitle(QStringLiteral("console"));
    }

    void cleanup()
    {
        // Also runs after a failed test, when the viewer may still be open. The task must end
        // before the host is destroyed, since the viewer is the host's child and the coroutine was
        // given the host's pointer.
        if (m_box)
            m_box->reject();
        if (m_ended)
            QTRY_VERIFY(*m_ended);
        m_ended.reset();
        m_host.reset();
        // Removes the delayed answer closingDisposesThePlayer sets, which would otherwise hold up
        // later tests that load the same reel.
        m_service->clearFaults();
    }

    void panelKeepsItsMarginsAndMaximum_data()
    {
        QTest::addColumn<QSize>("host");
        QTest::addColumn<QRect>("panel");
        // The large window leaves (1400 - 920) / 2 = 240 and (1000 - 720) / 2 = 140 around the
        // panel. The small one is under the maximum, so the margins decide: 800 - 2 * 48 = 704 and
        // 600 - 2 * 36 = 528.
        QTest::newRow("large window: at most 920x720, centred") << QSize(1400, 1000) << QRect(240, 140, 920, 720);
        QTest::newRow("small window: 48 and 36 from the edges") << QSize(800, 600) << QRect(48, 36, 704, 528);
    }
    void panelKeepsItsMarginsAndMaximum()
    {
        QFETCH(QSize, host);
        QFETCH(QRect, panel);
        QVERIFY(open(item("image", m_photoUrl), host));
        QVERIFY(m_box->isModal());
        QTRY_COMPARE(m_box->geometry(), m_host->geometry());
        QCOMPARE(m_box->panelRect(), panel);
        QCOMPARE(m_box->findChild<QWidget *>(QStringLiteral("lightbox-panel"))->geometry(), panel);

        const QImage shot = m_box->grab().toImage();
        // The point (5, 5) is outside the panel in both rows, so it shows the bare veil. Colour
        // and alpha are compared separately, hence the mask that strips the alpha byte; 0xE6 is
        // 230 of 255, about 90% opaque.
        const QColor veil = shot.pixelColor(5, 5);
        QCOMPARE(veil.rgb() & 0xFFFFFF, QColor(0x08, 0x0C, 0x0A).rgb() & 0xFFFFFF);
        QCOMPARE(veil.alpha(), 0xE6);
    }

    // The console's top bar (ON AIR and its clock) stays uncovered; the viewer fills the rest.
    void theTopBarStaysInSight()
    {
        auto *bar = new QWidget(m_host.get());
        // Made before open() shows the host, so it becomes visible along with it. The host owns
        // it.
        bar->setGeometry(0, 0, 1400, 82);
        QVERIFY(open(item("image", m_photoUrl), {1400, 1000}, bar));
        QTRY_COMPARE(m_box->geometry(), m_host->geometry().adjusted(0, 82, 0, 0));
        // panelRect is in the viewer's own coordinates. The viewer is 1000 - 82 = 918 high, so the
        // panel starts at (918 - 720) / 2 = 99, which is 181 from the top of the host.
        QCOMPARE(m_box->panelRect(), QRect(240, 99, 920, 720));
    }

    void titleFallsBackOnBlankCaptions_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<std::optional<QString>>("caption");
        QTest::addColumn<QString>("title");
        // Blankness is judged without the spaces, but a caption that has text is shown untouched,
        // spaces included.
        QTest::newRow("photo caption") << "image" << std::optional<QString>(" Welcome ") << " Welcome ";
        QTest::newRow("photo of spaces") << "image" << std::optional<QString>("   ") << "Photo";
        QTest::newRow("photo without caption") << "image" << std::optional<QString>() << "Photo";
        QTest::newRow("reel of spaces") << "video" << std::optional<QString>(" \t ") << "Video reel";
        QTest::newRow("reel without caption") << "video" << std::optional<QString>() << "Video reel";
        QTest::newRow("missing type is a photo") << "" << std::optional<QString>() << "Photo";
    }
    void titleFallsBackOnBlankCaptions()
    {
        QFETCH(QString, type);
        QFETCH(std::optional<QString>, caption);
        QFETCH(QString, title);
        QVERIFY(open(item(type, QString(), caption)));
        QCOMPARE(child<ElidedLabel>("lightbox-title")->text(), title);
    }

    void closing_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("close button") << "button";
        QTest::newRow("escape") << "escape";
        QTest::newRow("click on the veil") << "veil";
    }
    void closing()
    {
        QFETCH(QString, how);
        QVERIFY(open(item("image", m_photoUrl)));
        QCOMPARE(child("lightbox-close")->toolTip(), QStringLiteral("Close"));
        QVERIFY(!*m_ended);
        if (how == "button")
            QTest::mouseClick(child("lightbox-close"), Qt::LeftButton);
        else if (how == "escape")
            QTest::keyClick(m_box, Qt::Key_Escape);
        else
            QTest::mouseClick(m_box, Qt::LeftButton, {}, QPoint(10, 10));
        // Two separate things are awaited: the end of the task the caller is waiting on, then the
        // destruction of the viewer, which may come in a later turn of the event loop.
        QTRY_VERIFY(*m_ended);
        QTRY_VERIFY(!m_box);
    }

    void clickInsideThePanelKeepsItOpen()
    {
        QVERIFY(open(item("image", m_photoUrl)));
        // The click goes to the viewer itself at (240 + 4, 140 + 60) = (244, 200), just inside the
        // panel's left edge, so the viewer has to tell panel from veil by position.
        QTest::mouseClick(m_box, Qt::LeftButton, {}, m_box->panelRect().topLeft() + QPoint(4, 60));
        // Gives a queued close the chance to run; without it the checks below could pass too
        // early.
        QCoreApplication::processEvents();
        QVERIFY(m_box && m_box->isVisible());
        QVERIFY(!*m_ended);
    }

    void photoIsFittedAndZooms()
    {
        QVERIFY(open(item("image", m_photoUrl, "Blue")));
        auto *viewer = child<PhotoViewer>("lightbox-photo");
        QCOMPARE(shownMedia(), viewer);
        QTRY_COMPARE(viewer->picture().state(), RemoteImage::State::ready);
        QVERIFY(!child<QWidget>("lightbox-controls")->isVisible());

        // Fitted without cropping: touches two opposite edges, inside the other two.
        const QRectF fitted = viewer->photoRect();
        // Half a pixel of slack on each side allows for rounding in the fitted rectangle. The 1.5
        // below is the photo's own 600 / 400.
        QVERIFY(QRectF(viewer->rect()).adjusted(-0.5, -0.5, 0.5, 0.5).contains(fitted));
        QVERIFY(qFuzzyCompare(fitted.width(), qreal(viewer->width())) ||
                qFuzzyCompare(fitted.height(), qreal(viewer->height())));
        QVERIFY(std::abs(fitted.width() / fitted.height() - 1.5) < 0.01);
        QVERIFY(near(viewer->grab().toImage().pixelColor(viewer->rect().center()), m_photoColour));

        // Zooming keeps the point under the pointer where it was.
        const QPointF at = fitted.topLeft() + QPointF(fitted.width() / 4, fitted.height() / 4);
        // The pointer's place as a share of the photo, here a quarter across and a quarter down.
        // After zooming, the same share of the larger rectangle must land within a pixel of the
        // pointer.
        const QPointF share((at.x() - fitted.left()) / fitted.width(), (at.y() - fitted.top()) / fitted.height());
        sendWheel(viewer, at, 3);
        QVERIFY(viewer->zoom() > 1.5);
        const QRectF zoomed = viewer->photoRect();
        QVERIFY(std::abs(zoomed.left() + share.x() * zoomed.width() - at.x()) < 1.0);
        QVERIFY(std::abs(zoomed.top() + share.y() * zoomed.height() - at.y()) < 1.0);

        // Zoom stops at its bounds.
        sendWheel(viewer, at, 40);
        QCOMPARE(viewer->zoom(), PhotoViewer::kMaxScale);
        sendWheel(viewer, at, -80);
        QCOMPARE(viewer->zoom(), 1.0);
        // Coming back to zoom 1 must also undo the shift caused by zooming off centre, or the
        // photo would stay displaced.
        QCOMPARE(viewer->photoRect(), fitted);

        // Panned as far as it goes, the photo's edge stops at the viewer's edge.
        viewer->zoomAt(QRectF(viewer->rect()).center(), 3.0);
        const QPoint from(5, 5), to(viewer->width() - 5, viewer->height() - 5);
        // One drag is not enough. Where the photo fills the viewer, zoom 3 about the centre puts
        // its edge a full viewer width outside, and a drag covers that width less 10 pixels. The
        // later drags close the gap and push against the limit.
        for (int drag = 0; drag < 3; ++drag) {
            QTest::mousePress(viewer, Qt::LeftButton, {}, from);
            QTest::mouseMove(viewer, to);
            QTest::mouseRelease(viewer, Qt::LeftButton, {}, to);
        }
        QCOMPARE(viewer->photoRect().left(), 0.0);
        QCOMPARE(viewer->photoRect().top(), 0.0);
        QTest::mouseDClick(viewer, Qt::LeftButton, {}, QPoint(50, 50));
        QCOMPARE(viewer->zoom(), 1.0);
    }

    void photoThatCannotShowHasTheBrokenMark_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<RemoteImage::State>("state");
        // An empty address is never requested and stays in state none, while a missing file ends
        // as failed; both must look the same to the user.
        QTest::newRow("empty address") << QString() << RemoteImage::State::none;
        QTest::newRow("missing file") << "/media/gallery/none.png" << RemoteImage::State::failed;
    }
    void photoThatCannotShowHasTheBrokenMark()
    {
        QFETCH(QString, url);
        QFETCH(RemoteImage::State, state);
        QVERIFY(open(item("image", url.isEmpty() ? url : m_service->origin() + url)));
        auto *viewer = child<PhotoViewer>("lightbox-photo");
        QTRY_COMPARE(viewer->picture().state(), state);
        const QImage shot = viewer->grab().toImage();
        const QColor box = StudioTheme::dark().mediaBox;
        QVERIFY(near(shot.pixelColor(5, 5), box, 1));
        // The 48 px mark: something is drawn within 24 px of the centre, nothing further out.
        const QPoint c = viewer->rect().center();
        // Scans one row, 15 pixels above the centre and 22 to each side, and stops at the first
        // pixel that differs from the background. The check at 40 pixels to the right lies outside
        // the mark's 24 pixel half-width.
        bool marked = false;
        for (int dx = -22; dx <= 22 && !marked; ++dx)
            marked = !near(shot.pixelColor(c + QPoint(dx, -15)), box, 2);
        QVERIFY(marked);
        QVERIFY(near(shot.pixelColor(c + QPoint(40, 0)), box, 1));
    }

    void reelPlaysInALoopWithItsControls_data()
    {
        QTest::addColumn<bool>("webm");
        QTest::newRow("mp4") << false;
        QTest::newRow("webm") << true;
    }
    void reelPlaysInALoopWithItsControls()
    {
        QFETCH(bool, webm);
        QVERIFY(open(item("video", webm ? m_webmReelUrl : m_reelUrl, "Red reel")));
        QCOMPARE(shownMedia(), child<QWidget>("lightbox-progress"));
        QVERIFY(!child<QWidget>("lightbox-controls")->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(m_box->state().videoReady, 20000);
        QVERIFY(!m_box->state().videoError);
        auto *view = child<VideoView>("lightbox-video");
        QCOMPARE(shownMedia(), view);
        QVERIFY(child<QWidget>("lightbox-controls")->isVisible());

        // Centred at the reel's proportions, and the picture is the reel's.
        QTRY_COMPARE(player()->size(), QSize(320, 180));
        const QRect picture = view->pictureRect();
        QVERIFY(std::abs(double(picture.width()) / picture.height() - 320.0 / 180.0) < 0.02);
        QCOMPARE(picture.center(), view->rect().center());
        // Retried, because the first picture may be drawn slightly after the reel is ready. The
        // wide tolerance is for the colour shift of lossy video encoding.
        QTRY_VERIFY(near(view->grab().toImage().pixelColor(picture.center()), QColor(0xFF, 0, 0), 40));

        auto *seek = child<QSlider>("lightbox-seek");
        auto *play = child("lightbox-play");
        QTRY_VERIFY(std::abs(seek->maximum() - 2000) <= 100);
        QTRY_COMPARE(play->toolTip(), QStringLiteral("Pause"));

        // It loops: the position comes back round instead of stopping at the end.
        qint64 furthest = 0;
        bool wrapped = false;
        VideoPlayer *reel = player();
        // A fall of more than 600 ms after passing 1200 ms counts as a loop: from 1900, a position
        // of 100 qualifies but 1400 does not, so small steps back are ignored. The lambda captures
        // locals by reference, so it is disconnected once the wait is over.
        const auto watch = connect(reel, &VideoPlayer::changed, this, [&] {
            const qint64 at = reel->positionMs();
            if (furthest > 1200 && at < furthest - 600)
                wrapped = true;
            furthest = std::max(furthest, at);
        });
        QTRY_VERIFY_WITH_TIMEOUT(wrapped, 15000);
        disconnect(watch);
        QVERIFY(player()->isPlaying());
        // and plays on from the top, with pictures.
        int frames = 0;
        const auto counted = connect(reel, &VideoPlayer::frameChanged, this, [&] { ++frames; });
        // Since the watch is disconnected, furthest is now fixed. Getting past 800 ms again shows
        // that playback really moves on after the loop, and the frame count shows that pictures
        // come with it.
        QTRY_VERIFY_WITH_TIMEOUT(reel->positionMs() > 800 && reel->positionMs() < furthest, 10000);
        disconnect(counted);
        QVERIFY(frames > 0);

        QTest::mouseClick(play, Qt::LeftButton);
        QTRY_VERIFY(!player()->isPlaying());
        QTRY_COMPARE(play->toolTip(), QStringLiteral("Play"));
        // Paused first, so the position holds still for the comparisons. setValue emits
        // valueChanged but not sliderMoved, so the seek has to follow from the value itself. The
        // slider must then agree with the player's actual position, not just the requested one.
        seek->setValue(1000);
        QTRY_VERIFY(std::abs(player()->positionMs() - 1000) < 150);
        QTRY_COMPARE(seek->value(), int(player()->positionMs()));
        QTest::mouseClick(play, Qt::LeftButton);
        QTRY_VERIFY(player()->isPlaying());
    }

    void reelThatCannotPlayShowsWhy_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("hasPlayer");
        const QString cannot = QStringLiteral("Could not play this reel. Try opening it on listen.");
        QTest::newRow("no address") << QString() << "This reel has no playback URL." << false;
        QTest::newRow("garbage bytes") << "garbage" << cannot << true;
        QTest::newRow("cut short") << "cut" << cannot << true;
        QTest::newRow("missing file") << "/media/gallery/none.mp4" << cannot << true;
    }
    void reelThatCannotPlayShowsWhy()
    {
        QFETCH(QString, url);
        QFETCH(QString, text);
        QFETCH(bool, hasPlayer);
        // "garbage" and "cut" are markers for the uploaded reels. An empty address is passed on
        // unchanged, since adding the service's origin would turn it into a real request.
        const QString address = url == "garbage" ? m_garbageReelUrl
                                : url == "cut"   ? m_cutReelUrl
                                : url.isEmpty()  ? url
                                                 : m_service->origin() + url;
        QVERIFY(open(item("video", address)));
        auto *error = child<QLabel>("lightbox-error");
        QTRY_VERIFY_WITH_TIMEOUT(m_box->state().videoError.has_value(), 20000);
        QCOMPARE(*m_box->state().videoError, text);
        QCOMPARE(shownMedia(), error);
        QCOMPARE(error->text(), text);
        QVERIFY(error->isVisible());
        QVERIFY(!m_box->state().videoReady);
        // Without an address the viewer reports the error itself and makes no player; in the other
        // rows the player tries and fails.
        QCOMPARE(player() != nullptr, hasPlayer);
        if (hasPlayer) // the player's own text, for the log
            QVERIFY(!player()->errorText().isEmpty());
        QVERIFY(!child<QWidget>("lightbox-controls")->isVisible());
        QVERIFY(m_box->isVisible()); // stays open until the operator closes it
    }

    void closingDisposesThePlayer_data()
    {
        QTest::addColumn<bool>("waitForReady");
        QTest::newRow("while playing") << true;
        QTest::newRow("before the reel is ready") << false;
    }
    void closingDisposesThePlayer()
    {
        QFETCH(bool, waitForReady);
        if (!waitForReady) {
            // The reel's address answers only long after the viewer is gone.
            DevService::Fault hold;
            hold.method = "GET";
            hold.path = QUrl(m_reelUrl).path();
            hold.delayMs = 20000;
            m_service->setFault(hold);
        }
        // Has to exist before the viewer opens, because elements made earlier are not recorded.
        const ElementWatch elements;
        QVERIFY(open(item("video", m_reelUrl)));
        // Held weakly so that the check after closing reads null instead of a dangling pointer.
        QPointer<VideoPlayer> reel = player();
        QVERIFY(reel);
        if (waitForReady) {
            QTRY_VERIFY_WITH_TIMEOUT(m_box->state().videoReady, 20000);
            QTRY_VERIFY(player()->positionMs() > 300); // mid-play, decoders and all
            // Proves that the watch really records elements; otherwise the empty list expected
            // after closing would mean nothing.
            QVERIFY(elements.count() > 0);
        }
        QTest::mouseClick(child("lightbox-close"), Qt::LeftButton);
        // Checked without a retry: the player and its elements must be gone by the time the click
        // returns. Only the task and the viewer itself may take further turns of the event loop.
        // Comparing lists makes a failure print an element left over.
        QVERIFY(!reel);
        // Nothing of its pipeline is left: no element, so no thread or picture of one.
        QCOMPARE(elements.alive(), QStringList());
        QTRY_VERIFY(*m_ended);
        QTRY_VERIFY(!m_box);
    }
};

// The moc file is included below because the Q_OBJECT class is declared in this .cpp and not in a
// header.
KORVEL_TEST_MAIN(TestGalleryLightbox)
#include "tst_gallery_lightbox.moc"
