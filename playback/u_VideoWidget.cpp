// The video area of the player, drawn by mpv's render API on a render thread.
#include "playback/u_VideoWidget.h"

#include <QMouseEvent>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <mpv/client.h>
#include <mpv/render_gl.h>
#include <mutex>

/// The render thread: a GL context shared with the widget's, mpv's render context, and two
/// frame buffers; the widget draws the front one while the next frame goes into the back one.
/// Only mpv_render_* functions are called on this thread, as mpv asks of a render thread.
class TVideoRenderer
{
public:
    TVideoRenderer(std::shared_ptr<mpv_handle> handle, QOpenGLContext *share, QWidget *widget)
        : FHandle(std::move(handle)), FWidget(widget)
    {
        // Both must be made on the GUI thread; the context then moves to the render thread.
        FSurface.setFormat(share->format());
        FSurface.create();
        FContext.setFormat(share->format());
        FContext.setShareContext(share);
        FContext.create();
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
        FWake.notify_one();
        FThread->wait();
    }

    void SetSize(QSize size)
    {
        {
            std::lock_guard lock(FLock);
            FSize = size;
            FUpdate = true;
        }
        FWake.notify_one();
    }

    /// Runs `draw` with the texture of the newest frame while the renderer keeps off it;
    /// false when there is none yet.
    template <typename F> bool WithFrame(F draw)
    {
        std::lock_guard lock(FLock);
        if (!FFront)
            return false;
        draw(FFront->texture());
        return true;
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
        renderer->FWake.notify_one();
    }

    void Run()
    {
        FContext.makeCurrent(&FSurface);
        mpv_opengl_init_params glInit{&GetProcAddress, nullptr};
        mpv_render_param params[] = {
            {MPV_RENDER_PARAM_API_TYPE, const_cast<char *>(MPV_RENDER_API_TYPE_OPENGL)},
            {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &glInit},
            {MPV_RENDER_PARAM_INVALID, nullptr},
        };
        mpv_render_context *render = nullptr;
        // Without a render context mpv plays sound only; the widget then stays black.
        if (mpv_render_context_create(&render, FHandle.get(), params) >= 0) {
            mpv_render_context_set_update_callback(render, &TVideoRenderer::OnUpdate, this);
            Loop(render);
            mpv_render_context_set_update_callback(render, nullptr, nullptr);
            mpv_render_context_free(render);
        }
        {
            std::lock_guard lock(FLock);
            FFront.reset();
        }
        FBack.reset();
        FContext.doneCurrent();
        FContext.moveToThread(FWidget->thread());
    }

    void Loop(mpv_render_context *render)
    {
        QOpenGLFunctions *gl = FContext.functions();
        for (;;) {
            QSize size;
            {
                std::unique_lock lock(FLock);
                FWake.wait(lock, [this] { return FStop || FUpdate; });
                if (FStop)
                    return;
                FUpdate = false;
                size = FSize;
            }
            const bool frame = mpv_render_context_update(render) & MPV_RENDER_UPDATE_FRAME;
            const bool resized = !FBack || FBack->size() != size;
            if ((!frame && !resized) || size.isEmpty())
                continue;
            if (resized)
                FBack = std::make_unique<QOpenGLFramebufferObject>(size);
            mpv_opengl_fbo fbo{static_cast<int>(FBack->handle()), size.width(), size.height(), 0};
            int flipY = 1;
            mpv_render_param params[] = {
                {MPV_RENDER_PARAM_OPENGL_FBO, &fbo},
                {MPV_RENDER_PARAM_FLIP_Y, &flipY},
                {MPV_RENDER_PARAM_INVALID, nullptr},
            };
            mpv_render_context_render(render, params);
            // The GUI thread's context samples the texture: it must be complete first.
            gl->glFinish();
            {
                std::lock_guard lock(FLock);
                std::swap(FFront, FBack);
            }
            ++FFrames;
            QMetaObject::invokeMethod(FWidget, qOverload<>(&QWidget::update), Qt::QueuedConnection);
        }
    }

    std::shared_ptr<mpv_handle> FHandle;
    QWidget *FWidget;
    QOffscreenSurface FSurface;
    QOpenGLContext FContext;
    std::unique_ptr<QThread> FThread;

    std::mutex FLock;
    std::condition_variable FWake;
    bool FUpdate = true;
    bool FStop = false;
    QSize FSize;
    std::unique_ptr<QOpenGLFramebufferObject> FFront;

    std::unique_ptr<QOpenGLFramebufferObject> FBack; ///< render thread only
    std::atomic<long> FFrames{0};
};

TVideoWidget::TVideoWidget(std::shared_ptr<mpv_handle> handle, QWidget *parent)
    : QOpenGLWidget(parent), FHandle(std::move(handle))
{
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(64, 48);
}

TVideoWidget::~TVideoWidget()
{
    makeCurrent();
    StopRenderer();
    doneCurrent();
    // The base class destroys the context later, when this object's members are gone.
    if (QOpenGLContext *gl = context())
        disconnect(gl, nullptr, this, nullptr);
}

long TVideoWidget::FramesRendered() const
{
    return FRenderer ? FRenderer->Frames() : 0;
}

void TVideoWidget::initializeGL()
{
    FBlitter.create();
    FRenderer = std::make_unique<TVideoRenderer>(FHandle, context(), this);
    FRenderer->SetSize(size() * devicePixelRatio());
    // A new top-level window brings a new GL context: the renderer follows it.
    connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, &TVideoWidget::StopRenderer,
            Qt::DirectConnection);
}

void TVideoWidget::resizeGL(int w, int h)
{
    if (FRenderer)
        FRenderer->SetSize(QSize(w, h) * devicePixelRatio());
}

void TVideoWidget::paintGL()
{
    QOpenGLFunctions *gl = context()->functions();
    gl->glClearColor(0, 0, 0, 1);
    gl->glClear(GL_COLOR_BUFFER_BIT);
    if (!FRenderer)
        return;
    FRenderer->WithFrame([&](GLuint texture) {
        const QRect viewport(QPoint(0, 0), size() * devicePixelRatio());
        FBlitter.bind();
        FBlitter.blit(texture, QOpenGLTextureBlitter::targetTransform(viewport, viewport),
                      QOpenGLTextureBlitter::OriginBottomLeft);
        FBlitter.release();
        // The renderer may draw into this texture again as soon as it is let go.
        gl->glFinish();
    });
}

void TVideoWidget::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        emit DoubleClicked();
        event->accept();
        return;
    }
    QOpenGLWidget::mouseDoubleClickEvent(event);
}

void TVideoWidget::StopRenderer()
{
    // Runs with the widget's context current; the render context goes before the core.
    FRenderer.reset();
    if (FBlitter.isCreated())
        FBlitter.destroy();
}
