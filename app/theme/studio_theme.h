#pragma once

#include "core/asset_paths.h"

#include <QColor>
#include <QPixmap>
#include <QString>
#include <QVariant>

class QApplication;
class QWidget;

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
    // The drawn desk: meter zones, the unlit track, strip panels and their hairlines.
    QColor meterTeal{0x2D, 0xD4, 0xBF};
    QColor meterAmber{0xF0, 0xB4, 0x29};
    QColor meterRed{0xFF, 0x4D, 0x4D};
    QColor meterTrack{0x1A, 0x26, 0x21};
    QColor deskStrip{0x0D, 0x13, 0x11};
    QColor hairline{0xFF, 0xFF, 0xFF, 0x16};
    // The gallery: the box behind pictures that are missing or still loading, and the
    // near-black veil behind its viewer.
    QColor mediaBox{0x0B, 0x11, 0x0F};
    QColor barrier{0x08, 0x0C, 0x0A, 0xE6};

    static const StudioTheme &dark();

    QString styleSheet() const;
    // Loads the Outfit typeface and applies palette, font and style sheet to the app.
    void apply(QApplication &app) const;
};

// Sets a property the style sheet selects on, and re-polishes only when it changed.
void setThemeProperty(QWidget *widget, const char *name, const QVariant &value);

// The path of the application icon's smallest rendition of at least `pixels` (the 1024 px
// one when none is smaller).
QString brandIconPath(int pixels);
// A PNG file of ours, read as PNG: left to guess, Qt would load every image plugin to ask.
QPixmap readPng(const QString &path);

} // namespace korvel
