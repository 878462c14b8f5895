// The video area of the player: a native child window drawn by mpv's render API on a render
// thread.
#include "playback/u_VideoWidget.h"

#include <QMouseEvent>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPlatformSurfaceEvent>
#include <QThread>
#include <QVBoxLayout>
#include <QWindow>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mpv/client.h>
#include <mpv/render_gl.h>
#include <mutex>

/// The native window the render thread draws into. It takes no input and no focus: clicks and
/// keys reach the TVideoWidget under it.
class TVideoSurface : public QWindow
{
public:
    explicit TVideoSurface(TVideoWidget *owner) : FOwner(owner)
    {
        setSurfaceType(QSurface::OpenGLSurface);
        setFlags(Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus);
    }
    /// The owner is going: no more calls into it.
    void Detach() { FOwner = nullptr; }

protected:
    bool event(QEvent *event) override
    {
        // The render thread must be done with the native window before it goes.
        if (FOwner && event->type() == QEvent::PlatformSurface &&
            static_cast<QPlatformSurfaceEvent *>(event)->surfaceEventType() ==
                QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed)
            FOwner->StopRenderer();
        return QWindow::event(event);
    }
    void exposeEvent(QExposeEvent *) override
    {
        if (FOwner)
            FOwner->SurfaceExposed();
    }
    void resizeEvent(QResizeEvent *) override
    {
        if (FOwner)
            FOwner->SurfaceResized();
    }

private:
    TVideoWidget *FOwner;
};

/// The render thread with its GL context (the only one that draws the video) and mpv's render
/// context. Made on the GUI thread with a surface that exists; the destructor returns when the
/// thread has let go of the surface, the GL context and mpv. Only mpv_render_* functions are
/// called on the thread, as mpv asks of a render thread, and the thread never waits for the GUI
/// thread.
class TVideoRenderer
{
public:
    /// `started` is called on the render thread once mpv has its render context, or has
    /// refused it.
    TVideoRenderer(std::shared_ptr<mpv_handle> handle, QWindow *surface,
                   std::function<void()> started)
        : FHandle(std::move(handle)), FSurface(surface), FStarted(std::move(started))
    {
        FContext.setFormat(surface->requestedFormat());
        FContext.create();
        FSize = surface->size() * surface->devicePixelRatio();
        FThread.reset(QThread::create([this] { Run(); }));
        FContext.moveToThread(FThread.get());
        FThread->start();
    }

    ~TVideoRenderer()
    {
        {
            std::lock_guard lock(FLock);
            FStop = true;
        }
        FWake.notify_all();
        FThread->wait();
    }

    /// The surface has a new size, or shows again: draw the frame anew.
    void Redraw(QSize size)
    {
        {
            std::lock_guard lock(FLock);
            FSize = size;
            FRedraw = true;
        }
        FWake.notify_all();
    }

    /// Draws the current frame and returns it as it was drawn; a null image after `timeout`.
    QImage Grab(std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(FLock);
        const long request = ++FGrabRequest;
        FWake.notify_all();
        FGrabbed.wait_for(lock, timeout, [&] { return FGrabDone >= request || FStop; });
        return FGrabDone >= request ? FGrab : QImage();
    }

    [[nodiscard]] long Frames() const { return FFrames; }

private:
    static void *GetProcAddress(void *, const char *name)
    {
        QOpenGLContext *context = QOpenGLContext::currentContext();
        return context ? reinterpret_cast<void *>(context->getProcAddress(name)) : nullptr;
    }

    static void OnUpdate(void *self)
    {
        // Called on an mpv thread, which must not render: wake the render thread.
        auto *renderer = static_cast<TVideoRenderer *>(self);
        {
            std::lock_guard lock(renderer->FLock);
            renderer->FUpdate = true;
        }
        renderer->FWake.notify_all();
    }

    void Run()
    {
        if (FContext.makeCurrent(FSurface)) {
            mpv_opengl_init_params glInit{&GetProcAddress, nullptr};
            mpv_render_param params[] = {
                {MPV_RENDER_PARAM_API_TYPE, const_cast<char *>(MPV_RENDER_API_TYPE_OPENGL)},
                {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &glInit},
                {MPV_RENDER_PARAM_INVALID, nullptr},
            };
            mpv_render_context *render = nullptr;
            // Without a render context mpv plays sound only; the window then stays black.
            const bool created = mpv_render_context_create(&render, FHandle.get(), params) >= 0;
            FStarted();
            if (created) {
                mpv_render_context_set_update_callback(render, &TVideoRenderer::OnUpdate, this);
                Loop(render);
                mpv_render_context_set_update_callback(render, nullptr, nullptr);
                mpv_render_context_free(render);
            }
            FContext.doneCurrent();
        } else {
            FStarted();
        }
        FContext.moveToThread(FSurface->thread());
        std::lock_guard lock(FLock);
        FStop = true;
        FGrabbed.notify_all();
    }

    void Loop(mpv_render_context *render)
    {
        QOpenGLFunctions *gl = FContext.functions();
        for (;;) {
            QSize size;
            bool redraw;
            long grab;
            {
                std::unique_lock lock(FLock);
                FWake.wait(lock, [this] {
                    return FStop || FUpdate || FRedraw || FGrabRequest > FGrabDone;
                });
                if (FStop)
                    return;
                FUpdate = false;
                redraw = FRedraw || FFrames == 0;
                FRedraw = false;
                grab = FGrabRequest > FGrabDone ? FGrabRequest : 0;
                size = FSize;
            }
            const bool frame = mpv_render_context_update(render) & MPV_RENDER_UPDATE_FRAME;
            if ((!frame && !redraw && !grab) || size.isEmpty())
                continue;
            mpv_opengl_fbo fbo{0, size.width(), size.height(), 0};
            int flipY = 1;
            mpv_render_param params[] = {
                {MPV_RENDER_PARAM_OPENGL_FBO, &fbo},
                {MPV_RENDER_PARAM_FLIP_Y, &flipY},
                {MPV_RENDER_PARAM_INVALID, nullptr},
            };
            mpv_render_context_render(render, params);
            if (grab) {
                QImage image(size, QImage::Format_RGBA8888);
                gl->glReadPixels(0, 0, size.width(), size.height(), GL_RGBA, GL_UNSIGNED_BYTE,
                                 image.bits());
                std::lock_guard lock(FLock);
                // GL rows run from the bottom up.
                FGrab = image.mirrored().convertToFormat(QImage::Format_RGB32);
                FGrabDone = grab;
                FGrabbed.notify_all();
            }
            FContext.swapBuffers(FSurface);
            ++FFrames;
        }
    }

    std::shared_ptr<mpv_handle> FHandle;
    QWindow *FSurface;
    std::function<void()> FStarted;
    QOpenGLContext FContext;
    std::unique_ptr<QThread> FThread;

    std::mutex FLock;
    std::condition_variable FWake;
    std::condition_variable FGrabbed;
    bool FUpdate = true;
    bool FRedraw = true;
    bool FStop = false;
    QSize FSize;
    long FGrabRequest = 0;
    long FGrabDone = 0;
    QImage FGrab;
    std::atomic<long> FFrames{0};
};

TVideoWidget::TVideoWidget(std::shared_ptr<mpv_handle> handle, QWidget *parent)
    : QWidget(parent), FHandle(std::move(handle)), FSurface(new TVideoSurface(this))
{
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(64, 48);
    QWidget *container = QWidget::createWindowContainer(FSurface, this);
    container->setFocusPolicy(Qt::NoFocus);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(container);
}

TVideoWidget::~TVideoWidget()
{
    // The render context goes before the core, and the thread before the native window, which
    // the base class destroys after this object's members.
    StopRenderer();
    FSurface->Detach();
}

long TVideoWidget::FramesRendered() const
{
    return FRenderer ? FRenderer->Frames() : 0;
}

QImage TVideoWidget::grabFramebuffer()
{
    return FRenderer ? FRenderer->Grab(std::chrono::seconds(5)) : QImage();
}

void TVideoWidget::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        emit DoubleClicked();
        event->accept();
        return;
    }
    QWidget::mouseDoubleClickEvent(event);
}

void TVideoWidget::SurfaceExposed()
{
    if (!FSurface->isExposed() || !FSurface->handle() || !FHandle)
        return;
    if (!FRenderer)
        FRenderer = std::make_unique<TVideoRenderer>(FHandle, FSurface, [this] {
            QMetaObject::invokeMethod(
                this, [this] { emit RendererStarted(); }, Qt::QueuedConnection);
        });
    else
        SurfaceResized();
}

void TVideoWidget::SurfaceResized()
{
    if (FRenderer)
        FRenderer->Redraw(FSurface->size() * FSurface->devicePixelRatio());
}

void TVideoWidget::StopRenderer()
{
    FRenderer.reset();
}
