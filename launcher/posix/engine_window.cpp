#include "engine_window.h"

#include <QCloseEvent>
#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QImageReader>
#include <QPixmap>
#include <QVBoxLayout>

#include <cstdio>
#include <dlfcn.h>
#include <future>
#include <vector>

namespace korvel::launcher {

namespace {

// The application library's entry point: builds the console's view from the arguments
// (UTF-8, without the program name). Null when it cannot.
using CreateView = QWidget *(*)(int argc, const char *const *argv);
constexpr char kCreateViewSymbol[] = "korvel_studio_create_view";

// The brand icon's renditions, decoded on a thread of their own while the application
// library loads and builds its view.
std::future<std::vector<QImage>> readBrandIcon(const std::filesystem::path &assets)
{
    const QDir brand(QString::fromStdString((assets / "brand").string()));
    return std::async(std::launch::async, [brand] {
        std::vector<QImage> images;
        for (int size : {16, 32, 64, 128, 256}) {
            // Read as PNG: left to guess, Qt would load every image plugin to ask.
            QImageReader reader(brand.filePath(QStringLiteral("korvel-icon-%1.png").arg(size)), "png");
            reader.setAutoDetectImageFormat(false);
            if (QImage image = reader.read(); !image.isNull())
                images.push_back(std::move(image));
        }
        return images;
    });
}

} // namespace

std::unique_ptr<EngineWindow> EngineWindow::create(const EngineProject &project, const WindowFrame &frame)
{
    std::future<std::vector<QImage>> iconImages = readBrandIcon(project.assetsFolder);
    const std::string library = project.applicationLibrary.string();
    // Never closed: the view's classes live in it until the process ends.
    void *handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "korvel_studio: %s\n", ::dlerror());
        return nullptr;
    }
    auto createView = reinterpret_cast<CreateView>(::dlsym(handle, kCreateViewSymbol));
    if (!createView) {
        std::fprintf(stderr, "korvel_studio: %s has no %s.\n", library.c_str(), kCreateViewSymbol);
        return nullptr;
    }
    std::vector<const char *> argv;
    for (const std::string &argument : project.arguments)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    QWidget *view = createView(int(project.arguments.size()), argv.data());
    if (!view) {
        std::fprintf(stderr, "korvel_studio: the application library gave no view.\n");
        return nullptr;
    }

    std::unique_ptr<EngineWindow> window(new EngineWindow);
    window->m_view = view;
    auto *layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    window->setFocusProxy(view);
    window->setWindowTitle(QString::fromStdString(frame.title));
    QIcon icon;
    for (const QImage &image : iconImages.get())
        icon.addPixmap(QPixmap::fromImage(image));
    window->setWindowIcon(icon);
    // Qt works in logical units: the size follows each monitor's scale by itself.
    window->move(frame.x, frame.y);
    window->resize(frame.width, frame.height);
    window->show();
    return window;
}

EngineWindow::~EngineWindow()
{
    // The view shuts the application down before the window goes.
    delete m_view;
}

void EngineWindow::closeEvent(QCloseEvent *event)
{
    // The view may keep the window open (to ask first, while on air).
    if (m_view) {
        QCloseEvent asked;
        QCoreApplication::sendEvent(m_view, &asked);
        if (!asked.isAccepted()) {
            event->ignore();
            return;
        }
    }
    QWidget::closeEvent(event);
    if (event->isAccepted() && m_quitOnClose)
        QCoreApplication::quit();
}

void EngineWindow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && m_view
        && !m_view->isAncestorOf(QApplication::focusWidget()))
        m_view->setFocus(Qt::ActiveWindowFocusReason);
}

} // namespace korvel::launcher
