#pragma once

#include <QEvent>
#include <QObject>
#include <QPaintEvent>
#include <QRegion>
#include <QWidget>

// Counts the paint events a widget receives and where they asked to paint.
class PaintProbe : public QObject
{
public:
    explicit PaintProbe(QWidget *widget)
    {
        widget->installEventFilter(this);
    }

    int count = 0;
    QRegion painted;

    void reset()
    {
        count = 0;
        painted = QRegion();
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            ++count;
            painted += static_cast<QPaintEvent *>(event)->region();
        }
        return false;
    }
};
