#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

class QApplication;

namespace korvel {

// The one dark theme of the console.
struct StudioTheme {
    QColor accent{0x14, 0xB8, 0xA6};
    QColor onAccent{0x07, 0x0A, 0x09};
    QColor background{0x07, 0x0A, 0x09};
    QColor secondary{0x03, 0xDA, 0xC6};
    QColor error{0xFF, 0x4D, 0x4D};
    QColor surface{0x12, 0x1A, 0x17};
    QColor text{0xF2, 0xF6, 0xF4};
    QColor muted{0x8A, 0x96, 0x91};
    QColor field{0x1A, 0x26, 0x21};
    QColor brandSubtitle{0x2D, 0xD4, 0xBF};

    static const StudioTheme &dark();

    QString styleSheet() const;
    // Loads the Outfit typeface and applies palette, font and style sheet to the app.
    void apply(QApplication &app) const;
};

// Where the console's fonts and brand images are: engine_assets/ beside the application
// library, or KORVEL_ASSETS_DIR when set.
QString assetsDir();
QString assetPath(const QString &relative);
// The application icon in all its shipped sizes, and the path of the smallest rendition
// of at least `pixels` (the 1024 px one when none is smaller).
QIcon brandIcon();
QString brandIconPath(int pixels);

} // namespace korvel
