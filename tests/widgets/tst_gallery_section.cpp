// The service gallery section, offscreen, with photos and posters served by the local service.
#include "dev_service.h"
#include "services/api_client.h"
#include "test_environment.h"
#include "theme/studio_theme.h"
#include "widgets/gallery_section.h"
#include "widgets/remote_image.h"

#include <QAbstractButton>
#include <QEnterEvent>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

using namespace korvel;
using test::DevService;

namespace {

// A caption of nullopt and an empty caption stay distinct here, because the caption test needs
// both. The poster keeps its default, which is why video items go through reel().
GalleryItem photo(qint64 id, QString url, std::optional<QString> caption = std::nullopt, QString type = "image")
{
    GalleryItem item;
    item.id = id;
    item.url = std::move(url);
    item.type = std::move(type);
    item.caption = std::move(caption);
    return item;
}

// Builds on photo() with the type "video" and adds the poster. The third argument is the poster,
// while in photo() it is the caption, so a reel's caption has to come fourth.
GalleryItem reel(qint64 id, QString url, std::optional<QString> poster = std::nullopt,
                 std::optional<QString> caption = std::nullopt)
{
    GalleryItem item = photo(id, std::move(url), std::move(caption), QStringLiteral("video"));
    item.posterUrl = std::move(poster);
    return item;
}

// Counts calls of each operation and keeps the item of the last one.
struct Calls {
    // A key appears only once its callback has run, and value() reads without inserting. An empty
    // map therefore proves that nothing ran, and a size of 1 proves that a single kind of
    // operation ran.
    QMap<QString, int> count;
    // Set by remove and open alone, as the other operations carry no item. Dereference it only
    // after one of those two has been counted.
    std::optional<GalleryItem> last;

    // The lambdas capture this, so the object must stay at the same address for as long as the
    // section can call them. Resetting it by assignment is fine, since that keeps the address.
    GalleryCallbacks callbacks()
    {
        GalleryCallbacks c;
        c.onRefresh = [this] { ++count["refresh"]; };
        c.onUploadPhoto = [this] { ++count["photo"]; };
        c.onUploadReel = [this] { ++count["reel"]; };
        c.onUploadBackground = [this] { ++count["background"]; };
        c.onRemove = [this](GalleryItem item) {
            ++count["remove"];
            last = item;
        };
        c.onOpen = [this](GalleryItem item) {
            ++count["open"];
            last = item;
        };
        return c;
    }
};

// Renders the widget afresh on each call. The point indexes the grabbed image in device pixels,
// which equals widget coordinates when the device pixel ratio is 1.
QColor pixelAt(QWidget *widget, QPoint point)
{
    return widget->grab().toImage().pixelColor(point);
}

// Compares channel by channel and ignores alpha. With the default tolerance a red of 51 matches 57
// but not 58, however close the other two channels are.
bool near(const QColor &a, const QColor &b, int tolerance = 6)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

} // namespace

// One service and one logged-in client serve the whole run, while init() and cleanup() give each
// test row its own window, section and call counts. A typical test feeds items in through show(),
// acts on tiles or buttons found by object name, then reads m_calls, tile state or grabbed pixels.
class TestGallerySection : public QObject
{
    Q_OBJECT

    std::unique_ptr<DevService> m_service;
    std::unique_ptr<ApiClient> m_client;
    QString m_stream;
    QTemporaryDir m_files;
    std::unique_ptr<QWidget> m_window;
    // Not owned: the window's layout makes it a child of m_window, so it is valid only from init()
    // to cleanup().
    GallerySection *m_section = nullptr;
    Calls m_calls;

    // Posts a picture of one colour through the real upload route; returns its gallery item.
    GalleryItem upload(QColor colour, QSize size, const QString &caption = {})
    {
        QImage image(size, QImage::Format_RGB32);
        image.fill(colour);
        // The name comes from colour and size, for example "3366cc-3000x2000.png", with mid(1)
        // dropping the leading "#". A second upload of the same colour and size overwrites the
        // same local file.
        const QString path = m_files.filePath(QStringLiteral("%1-%2x%3.png").arg(colour.name().mid(1)).arg(size.width()).arg(size.height()));
        image.save(path);
        GalleryItem item = test::wait(m_client->uploadGalleryImage(std::nullopt, path, m_stream));
        // The caption is put on the returned copy only; it is not part of the upload call.
        if (!caption.isEmpty())
            item.caption = caption;
        return item;
    }

    void show(const QList<GalleryItem> &items, bool busy = false, bool ready = true, QSize size = {900, 700})
    {
        // Inputs and size are set before the window is shown, and the wait for exposure follows,
        // so that callers can read tile geometry and grab pixels straight afterwards.
        m_section->setInputs({items, busy, ready});
        m_window->resize(size);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    // Without a template argument this looks for a button, so labels need child<QLabel>. The
    // result is null when the name is absent or belongs to another type, and callers dereference
    // it directly.
    template <typename T = QAbstractButton>
    T *child(const char *name) const
    {
        return m_section->findChild<T *>(QLatin1String(name));
    }
    // Searches inside one tile because the tiles' remove buttons share an object name; a search
    // from the section would not tell them apart.
    static QAbstractButton *removeOf(GalleryHoverTile *tile)
    {
        return tile->findChild<QAbstractButton *>(QStringLiteral("gallery-remove"));
    }
    // An absent property would also read as 0.0, so it is the checks for 1.0 that prove the button
    // really exposes an opacity.
    static qreal removeOpacity(GalleryHoverTile *tile) { return removeOf(tile)->property("opacity").toReal(); }
    // Aims at the middle of the picture, well away from the remove button in the top-right corner,
    // so the click counts as opening the item.
    static void click(GalleryHoverTile *tile) { QTest::mouseClick(tile, Qt::LeftButton, {}, tile->pictureRect().center()); }

private slots:
    void initTestCase()
    {
        // Pixel checks compare against StudioTheme::dark(), so the application has to wear that
        // same theme.
        StudioTheme::dark().apply(*qApp);
        QVERIFY(m_files.isValid());
        m_service = std::make_unique<DevService>();
        QVERIFY(m_service->isRunning());
        m_client = std::make_unique<ApiClient>(m_service->origin());
        // The token must be in place before creatorHome(), whose stream the uploads then need.
        m_client->token = m_service->loginDemo();
        const CreatorHome home = test::wait(m_client->creatorHome());
        QVERIFY(home.stream);
        m_stream = home.stream->uuid;
    }

    void init()
    {
        // The image cache is shared by the whole process and several tests reuse the same
        // addresses, so results from an earlier test must not answer for this one.
        RemoteImages::shared().clearCache();
        m_calls = {};
        m_window = std::make_unique<QWidget>();
        auto *layout = new QVBoxLayout(m_window.get());
        // Created without a parent; addWidget() hands it to the window. m_calls is reset first, so
        // the section starts with zero counts.
        m_section = new GallerySection(m_calls.callbacks());
        layout->addWidget(m_section);
    }

    void cleanup()
    {
        // Destroys the section and its tiles while m_calls, which their callbacks point to, is
        // still alive. Qt Test also runs cleanup() after a failed test, so a fault set by one test
        // does not reach the next.
        m_window.reset();
        m_service->clearFaults();
    }

    void decodedSizeNeverGrows_data()
    {
        QTest::addColumn<QSize>("source");
        QTest::addColumn<QSize>("target");
        QTest::addColumn<bool>("cover");
        QTest::addColumn<QSize>("decoded");
        // Cover takes the larger of the two ratios: 300/3000 is 0.1 and 350/2000 is 0.175, so
        // 0.175 gives 525 by 350, filling the height and overflowing the width.
        QTest::newRow("wide photo covers a tall tile") << QSize(3000, 2000) << QSize(300, 350) << true << QSize(525, 350);
        // Contain takes the smaller ratio for the same sizes, 0.1, which gives 300 by 200.
        QTest::newRow("wide photo fits a tall box") << QSize(3000, 2000) << QSize(300, 350) << false << QSize(300, 200);
        // The ratios are about 0.370 and 0.104. The larger makes the width 400 and the height
        // 711.1, rounded to 711.
        QTest::newRow("portrait covers a wide box") << QSize(1080, 1920) << QSize(400, 200) << true << QSize(400, 711);
        // Covering would need a factor of 6, but the factor stops at 1 and the source size is
        // kept.
        QTest::newRow("small photo is not enlarged") << QSize(100, 50) << QSize(300, 300) << true << QSize(100, 50);
        QTest::newRow("exact size") << QSize(640, 360) << QSize(640, 360) << false << QSize(640, 360);
    }
    void decodedSizeNeverGrows()
    {
        QFETCH(QSize, source);
        QFETCH(QSize, target);
        QFETCH(bool, cover);
        QFETCH(QSize, decoded);
        QCOMPARE(RemoteImages::decodedSize(source, target, cover ? ImageFit::cover : ImageFit::contain), decoded);
    }

    void emptyStates_data()
    {
        QTest::addColumn<bool>("ready");
        QTest::addColumn<QString>("text");
        QTest::newRow("no open event") << false << "Go live to post photos and reels.";
        QTest::newRow("gallery ready") << true << "No photos or reels yet.";
    }
    void emptyStates()
    {
        QFETCH(bool, ready);
        QFETCH(QString, text);
        show({}, false, ready);
        auto *empty = child<QLabel>("gallery-empty");
        QVERIFY(empty->isVisible());
        QCOMPARE(empty->text(), text);
        // Only posting photos and reels depends on ready. Background and refresh must stay usable
        // in both rows.
        QCOMPARE(child("gallery-photo")->isEnabled(), ready);
        QCOMPARE(child("gallery-reel")->isEnabled(), ready);
        QVERIFY(child("gallery-background")->isEnabled());
        QVERIFY(child("gallery-refresh")->isEnabled());
        QCOMPARE(child("gallery-refresh")->toolTip(), QStringLiteral("Refresh gallery"));
        QVERIFY(m_section->tiles().isEmpty());
    }

    void sectionButtonsStartTheirOperations_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("operation");
        QTest::newRow("refresh") << "gallery-refresh" << "refresh";
        QTest::newRow("photo") << "gallery-photo" << "photo";
        QTest::newRow("reel") << "gallery-reel" << "reel";
        QTest::newRow("background") << "gallery-background" << "background";
    }
    void sectionButtonsStartTheirOperations()
    {
        QFETCH(QString, button);
        QFETCH(QString, operation);
        show({});
        m_section->setInputs({{}, false, true});
        // The temporary from toLatin1() lives until the end of this whole statement, so the name
        // pointer stays valid during the lookup.
        QTest::mouseClick(child(button.toLatin1().constData()), Qt::LeftButton);
        QCOMPARE(m_calls.count.value(operation), 1);
        // Also catches a button wired to a second operation besides its own.
        QCOMPARE(m_calls.count.size(), 1);
    }

    void busyDisablesEveryControl()
    {
        const QList<GalleryItem> items = {photo(1, m_service->origin() + "/media/none.png", "One"),
                                          reel(2, m_service->origin() + "/media/none.webm")};
        // Ready is true here, so busy alone must account for the disabled controls.
        show(items, true, true);
        const QList<GalleryHoverTile *> tiles = m_section->tiles();
        QCOMPARE(tiles.size(), 2);
        for (const char *name : {"gallery-refresh", "gallery-photo", "gallery-reel", "gallery-background"})
            QVERIFY2(!child(name)->isEnabled(), name);
        for (GalleryHoverTile *tile : tiles) {
            QVERIFY(!removeOf(tile)->isEnabled());
            // Tries both routes to opening, mouse and keyboard, since blocking one would not prove
            // that the other is blocked.
            click(tile);
            tile->setFocus(Qt::TabFocusReason);
            QTest::keyClick(tile, Qt::Key_Return);
        }
        QVERIFY(m_calls.count.isEmpty());

        // The same tiles come back to life: the grid is not rebuilt for busy alone.
        m_section->setInputs({items, false, true});
        QCOMPARE(m_section->tiles(), tiles);
        for (const char *name : {"gallery-refresh", "gallery-photo", "gallery-reel", "gallery-background"})
            QVERIFY2(child(name)->isEnabled(), name);
        click(tiles[1]);
        QCOMPARE(m_calls.count.value("open"), 1);
        QCOMPARE(m_calls.last->id, 2);
        QTest::mouseClick(removeOf(tiles[0]), Qt::LeftButton);
        QCOMPARE(m_calls.count.value("remove"), 1);
        QCOMPARE(m_calls.last->id, 1);
        tiles[0]->setFocus(Qt::TabFocusReason);
        QTest::keyClick(tiles[0], Qt::Key_Space);
        // Two opens in all: the click on the second tile and this Space key. A remove click that
        // also reached its tile would make it three.
        QCOMPARE(m_calls.count.value("open"), 2);
        QCOMPARE(m_calls.last->id, 1);
    }

    void newItemsRebuildTheGrid()
    {
        GalleryItem first = photo(1, m_service->origin() + "/media/a.png", "First");
        show({first});
        const auto before = m_section->tiles();
        // The id stays the same and only the caption changes, so the section has to compare item
        // contents, not just ids, to notice it.
        first.caption = QStringLiteral("Renamed");
        m_section->setInputs({{first}, false, true});
        QCOMPARE(m_section->tiles().size(), 1);
        // The old pointer is only compared, never dereferenced, because its tile may already be
        // deleted.
        QVERIFY(m_section->tiles().first() != before.first());
        QCOMPARE(m_section->tiles().first()->accessibleName(), QStringLiteral("Renamed"));
        m_section->setInputs({{}, false, true});
        QVERIFY(m_section->tiles().isEmpty());
        QVERIFY(child<QLabel>("gallery-empty")->isVisible());
    }

    void tileCaptionsAndRemoveTips_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<std::optional<QString>>("caption");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("tip");
        const QString photoTip = QStringLiteral("Remove photo from gallery");
        const QString reelTip = QStringLiteral("Remove reel from gallery");
        // The optional is spelled out because a test row must store exactly the column's type; a
        // bare string would be stored as a QString.
        QTest::newRow("photo caption") << "image" << std::optional<QString>("Welcome") << "Welcome" << photoTip;
        QTest::newRow("photo without caption") << "image" << std::optional<QString>() << "Photo" << photoTip;
        QTest::newRow("photo empty caption") << "image" << std::optional<QString>("") << "Photo" << photoTip;
        QTest::newRow("caption of spaces is kept") << "image" << std::optional<QString>("   ") << "   " << photoTip;
        QTest::newRow("reel without caption") << "video" << std::optional<QString>() << "Video reel" << reelTip;
        QTest::newRow("reel caption") << "video" << std::optional<QString>("Choir") << "Choir" << reelTip;
        // Only the exact lower-case "video" makes a reel. This row and the next pin any other type
        // to the photo wording.
        QTest::newRow("unknown type is a photo") << "audio" << std::optional<QString>() << "Photo" << photoTip;
        QTest::newRow("upper-case video is a photo") << "Video" << std::optional<QString>() << "Photo" << photoTip;
    }
    void tileCaptionsAndRemoveTips()
    {
        QFETCH(QString, type);
        QFETCH(std::optional<QString>, caption);
        QFETCH(QString, shown);
        QFETCH(QString, tip);
        show({photo(7, m_service->origin() + "/media/x", caption, type)});
        // value(0) yields null for an empty list, so a missing tile fails the check below instead
        // of indexing out of range.
        GalleryHoverTile *tile = m_section->tiles().value(0);
        QVERIFY(tile);
        QCOMPARE(tile->accessibleName(), shown);
        QCOMPARE(removeOf(tile)->toolTip(), tip);
    }

    void photosLoadAtTileSizeAndBrokenOnesShowThePlaceholder()
    {
        const QColor blue(0x33, 0x66, 0xCC);
        // A large photo: what the tile keeps must be no bigger than the tile.
        const GalleryItem big = upload(blue, QSize(3000, 2000), QStringLiteral("Big"));
        const GalleryItem missing = photo(90, m_service->origin() + "/media/gallery/missing.png", "Missing");
        // A second way to fail: this address belongs to an API route, not to a picture, and must
        // end in the same failed state as the missing file.
        const GalleryItem garbage = photo(91, m_service->origin() + "/api/v1/me", "Not a picture");
        show({big, missing, garbage});
        const auto tiles = m_section->tiles();
        QTRY_COMPARE(tiles[0]->picture().state(), RemoteImage::State::ready);
        QTRY_COMPARE(tiles[1]->picture().state(), RemoteImage::State::failed);
        QTRY_COMPARE(tiles[2]->picture().state(), RemoteImage::State::failed);

        const QRect area = tiles[0]->pictureRect();
        const QSize kept = tiles[0]->picture().image().size();
        // Allows 32 pixels of slack per side. Keeping the full 3000 by 2000 picture would go far
        // beyond that in a window of 900 by 700.
        QVERIFY2(kept.width() <= area.width() + 32 && kept.height() <= area.height() + 32,
                 qPrintable(QStringLiteral("kept %1x%2 for %3x%4").arg(kept.width()).arg(kept.height())
                                .arg(area.width()).arg(area.height())));
        QVERIFY(near(pixelAt(tiles[0], area.center()), blue));
        const QColor box = StudioTheme::dark().mediaBox;
        for (GalleryHoverTile *tile : {tiles[1], tiles[2]}) {
            // Twenty pixels in from the corner lies clear of both the tile's edge and the mark in
            // the middle.
            QVERIFY(near(pixelAt(tile, tile->pictureRect().topLeft() + QPoint(20, 20)), box));
            // The torn-picture mark sits in the middle.
            const QImage shot = tile->grab().toImage();
            const QPoint c = tile->pictureRect().center();
            bool marked = false;
            // Scans up to 29 pixels along a row 8 above the centre and stops at the first that
            // differs from the box. The tolerance of 2 is tighter than the default 6, so faint
            // strokes count too.
            for (int dx = -14; dx <= 14 && !marked; ++dx)
                marked = !near(shot.pixelColor(c + QPoint(dx, -8)), box, 2);
            QVERIFY(marked);
        }
    }

    void aSlowPhotoWaitsInThePlaceholderWhileOthersShow()
    {
        const GalleryItem slow = upload(QColor(0xCC, 0x33, 0x33), QSize(400, 300), QStringLiteral("Slow"));
        const GalleryItem quick = upload(QColor(0x33, 0xCC, 0x33), QSize(400, 300), QStringLiteral("Quick"));
        DevService::Fault hold;
        hold.method = "GET";
        // The fault is matched on the path, so the rest of the address is stripped. It is set
        // after both uploads and before show() starts the downloads.
        hold.path = QUrl(slow.url).path();
        // Longer than the five seconds QTRY_COMPARE waits by default, so the slow photo is still
        // loading when the quick one is ready.
        hold.delayMs = 20000;
        m_service->setFault(hold);
        show({slow, quick});
        const auto tiles = m_section->tiles();
        QTRY_COMPARE(tiles[1]->picture().state(), RemoteImage::State::ready);
        QCOMPARE(tiles[0]->picture().state(), RemoteImage::State::loading);
        QVERIFY(near(pixelAt(tiles[0], tiles[0]->pictureRect().topLeft() + QPoint(20, 20)),
                     StudioTheme::dark().mediaBox));
    }

    void reelTiles_data()
    {
        QTest::addColumn<bool>("withPoster");
        QTest::newRow("poster") << true;
        QTest::newRow("no poster") << false;
    }
    void reelTiles()
    {
        QFETCH(bool, withPoster);
        const QColor posterColour(0xDD, 0x88, 0x22);
        const GalleryItem poster = upload(posterColour, QSize(640, 360));
        // The second row passes a present optional holding an empty string, not nullopt, so an
        // empty poster address must count as no poster.
        show({reel(5, m_service->origin() + "/media/none.webm",
                   withPoster ? std::optional(poster.url) : std::optional<QString>(QString()))});
        GalleryHoverTile *tile = m_section->tiles().value(0);
        QVERIFY(tile);
        const QRect area = tile->pictureRect();
        // A poster arrives over the network and needs waiting for. Without one nothing is loaded,
        // so the state must be none at once.
        if (withPoster)
            QTRY_COMPARE(tile->picture().state(), RemoteImage::State::ready);
        else
            QCOMPARE(tile->picture().state(), RemoteImage::State::none);
        const QImage shot = tile->grab().toImage();
        // The play mark in the middle, the poster or the dark box around it.
        QVERIFY(near(shot.pixelColor(area.center() + QPoint(-14, 0)), QColor(0xFF, 0xFF, 0xFF), 30));
        const QColor around = withPoster ? posterColour : StudioTheme::dark().mediaBox;
        QVERIFY(near(shot.pixelColor(area.bottomRight() - QPoint(20, 20)), around));
        // "REEL" in light letters in the top-left corner, nothing like it in the top-right.
        const auto lettersIn = [&](QRect box) {
            // Lightness is the mean of the strongest and weakest channel. The poster colour gives
            // (221 + 34) / 2, about 127, so it stays below 200 and only light lettering can pass.
            for (int y = box.top(); y <= box.bottom(); ++y)
                for (int x = box.left(); x <= box.right(); ++x)
                    if (shot.pixelColor(x, y).lightness() > 200)
                        return true;
            return false;
        };
        QVERIFY(lettersIn(QRect(area.topLeft() + QPoint(8, 8), QSize(44, 18))));
        // This box starts 40 pixels down, below the remove button's corner, so it samples the
        // picture alone.
        QVERIFY(!lettersIn(QRect(area.topRight() + QPoint(-52, 40), QSize(44, 18))));
    }

    void removeButtonShowsWhileHoveredOrFocused()
    {
        show({photo(1, m_service->origin() + "/media/none.png"), photo(2, m_service->origin() + "/media/none.png")});
        GalleryHoverTile *tile = m_section->tiles().value(0);
        QCOMPARE(removeOpacity(tile), 0.0);
        const QRect remove = removeOf(tile)->geometry();
        QCOMPARE(remove.size(), QSize(28, 28));
        // QRect::right() is the last pixel inside, hence the extra 1: in a tile 200 wide the
        // button ends at 193, leaving pixels 194 to 199 as the margin of 6.
        QCOMPARE(remove.topRight(), QPoint(tile->width() - 1 - 6, 6));

        // The events are sent straight to the tile, so the test does not depend on the real
        // pointer. The hovered flag must change at once, while the opacity is given time to
        // arrive.
        QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), tile->mapToGlobal(QPointF(10, 10)));
        QCoreApplication::sendEvent(tile, &enter);
        QVERIFY(tile->state().hovered);
        QTRY_COMPARE(removeOpacity(tile), 1.0);
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(tile, &leave);
        QVERIFY(!tile->state().hovered);
        QTRY_COMPARE(removeOpacity(tile), 0.0);

        tile->setFocus(Qt::TabFocusReason);
        QVERIFY(tile->state().focused);
        QTRY_COMPARE(removeOpacity(tile), 1.0);
        // Tabbing on to the tile's own remove button keeps it shown.
        removeOf(tile)->setFocus(Qt::TabFocusReason);
        QVERIFY(tile->state().focused);
        // Compared without waiting: the button must not start to fade as focus moves from the tile
        // to its own child.
        QCOMPARE(removeOpacity(tile), 1.0);
        // Focus needs somewhere outside the first tile to go, which is why two photos are shown.
        m_section->tiles().value(1)->setFocus(Qt::TabFocusReason);
        QVERIFY(!tile->state().focused);
        QTRY_COMPARE(removeOpacity(tile), 0.0);
    }

    void gridOfFourScrollsVertically()
    {
        QList<GalleryItem> items;
        for (int i = 1; i <= 10; ++i)
            items << photo(i, m_service->origin() + "/media/none.png");
        show(items, false, true, {900, 700});
        // Unbounded, the scroll area is fixed at 280 high. Ten photos make rows of four, four and
        // two, which is taller than that, so the bar below must have a range.
        m_section->setHeightBounded(false);
        QTRY_COMPARE(m_section->findChild<QScrollArea *>()->height(), 280);
        const auto tiles = m_section->tiles();
        const QRect a = tiles[0]->geometry(), b = tiles[1]->geometry(), below = tiles[4]->geometry();
        // right() and bottom() are inclusive, so a tile ending at 199 and the next starting at 212
        // are 12 apart.
        QCOMPARE(b.left() - a.right() - 1, 12);
        QCOMPARE(below.top() - a.bottom() - 1, 12);
        QCOMPARE(tiles[3]->geometry().top(), a.top());
        QCOMPARE(below.left(), a.left());
        // Width over height is 0.85 within 0.01, since whole pixels cannot hit it exactly: 200 by
        // 235 gives about 0.851.
        QVERIFY(std::abs(double(a.width()) / a.height() - 0.85) < 0.01);
        QScrollBar *bar = m_section->findChild<QScrollArea *>()->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        // The last tile must lie inside the scrolled widget, or scrolling could not reach it in
        // full. It waits because the layout may settle late.
        QTRY_VERIFY(tiles[9]->geometry().bottom() <= m_section->findChild<QScrollArea *>()->widget()->height());
    }

    void heightFollowsTheBound()
    {
        show({photo(1, m_service->origin() + "/media/none.png")}, false, true, {900, 800});
        m_section->setHeightBounded(true);
        QTRY_VERIFY(m_section->height() > 700); // fills what the window gives it
        m_section->setHeightBounded(false);
        // Once unbounded, the section shrinks to its size hint although the window is still 800
        // high.
        QTRY_COMPARE(m_section->height(), m_section->sizeHint().height());
        auto *content = m_section->findChild<QScrollArea *>();
        QCOMPARE(content->height(), 280);
        // With 280 taken by the content, this leaves less than 120 for everything around it.
        QVERIFY(m_section->height() < 400);
        // The empty text takes the same room as the grid.
        m_section->setInputs({{}, false, true});
        QTRY_COMPARE(child<QLabel>("gallery-empty")->height(), 280);
    }
};

KORVEL_TEST_MAIN(TestGallerySection)
#include "tst_gallery_section.moc"
