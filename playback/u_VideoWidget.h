// The video area of the player: a native child window that mpv draws into on a render thread
// of its own.
#pragma once

#include <QImage>
#include <QWidget>
#include <memory>
#include <utility>

struct mpv_handle;
class TVideoRenderer;
class TVideoSurface;

/// Shows the video of an mpv core created with TMpvConfig::RenderVideo. The picture goes to a
/// native child window (input passes through it to this widget) with the one GL context of the
/// render thread: that thread renders and swaps on its own, so the GUI thread may wait on mpv
/// (a synchronous property read, a load) without holding up the frames that mpv waits to have
/// drawn, and no GL object is shared between threads or contexts. The renderer starts when the
/// window is first exposed (media opened before that plays without video) and stops before the
/// native window goes.
class TVideoWidget : public QWidget
{
    Q_OBJECT

public:
    TVideoWidget(std::shared_ptr<mpv_handle> handle, QWidget *parent = nullptr);
    ~TVideoWidget() override;
    /// The core, for a widget made before it (with none); before the first show.
    void SetHandle(std::shared_ptr<mpv_handle> handle) { FHandle = std::move(handle); }

    /// Frames mpv has rendered for this widget so far.
    [[nodiscard]] long FramesRendered() const;
    /// The picture now shown, drawn anew by the render thread; a null image when no renderer
    /// runs.
    [[nodiscard]] QImage grabFramebuffer();

signals:
    void DoubleClicked();
    /// The renderer has started, when the window was first exposed: mpv has the render context
    /// (or refused it), and media opened from now on shows its video.
    void RendererStarted();

protected:
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    friend class TVideoSurface;
    void SurfaceExposed();
    void SurfaceResized();
    void StopRenderer();

    std::shared_ptr<mpv_handle> FHandle;
    TVideoSurface *FSurface; ///< owned by its window container, a child of this widget
    std::unique_ptr<TVideoRenderer> FRenderer;
};
