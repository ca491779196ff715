#pragma once

#include <QApplication>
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

// Counts the layout passes asked for in a widget or anywhere inside it.
class LayoutProbe : public QObject
{
public:
    explicit LayoutProbe(QWidget *widget)
        : m_widget(widget)
    {
        qApp->installEventFilter(this);
    }

    int count = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::LayoutRequest && watched->isWidgetType()
            && (watched == m_widget || m_widget->isAncestorOf(static_cast<QWidget *>(watched))))
            ++count;
        return false;
    }

private:
    QWidget *m_widget;
};
