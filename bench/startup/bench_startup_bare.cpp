// The floor for start-up on this machine: a Qt application showing one empty window
// of the console's size. Prints the ms from process start to its first finished paint.
#include "paint_probe.h"

#include <QWidget>

int main(int argc, char **argv)
{
    korvel::bench::isolateEnvironment();
    korvel::bench::PaintProbe app(argc, argv);
    app.mark("qapplication");
    QWidget window;
    window.resize(1280, 820);
    app.isTarget = [&window](QObject *o) { return o == &window; };
    app.watchdog(30000);
    window.show();
    return app.exec();
}
