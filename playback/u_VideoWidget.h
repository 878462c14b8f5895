// The video area of the player: mpv renders each frame on a thread of its own, and this OpenGL
// widget shows the newest one.
#pragma once

#include <QOpenGLTextureBlitter>
#include <QOpenGLWidget>
#include <memory>

struct mpv_handle;
class TVideoRenderer;

/// Shows the video of an mpv core created with TMpvConfig::RenderVideo. Rendering runs on its
/// own thread, so the GUI thread may wait on mpv (a synchronous property read, a load) without
/// holding up the frames that mpv waits to have drawn. The renderer starts with the widget's
/// GL context on its first show (media opened before that plays without video) and stops
/// before that context goes.
class TVideoWidget : public QOpenGLWidget
{
    Q_OBJECT

public:
    TVideoWidget(std::shared_ptr<mpv_handle> handle, QWidget *parent = nullptr);
    ~TVideoWidget() override;

    /// Frames mpv has rendered for this widget so far.
    [[nodiscard]] long FramesRendered() const;

signals:
    void DoubleClicked();

protected:
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    void StopRenderer();

    std::shared_ptr<mpv_handle> FHandle;
    std::unique_ptr<TVideoRenderer> FRenderer;
    QOpenGLTextureBlitter FBlitter;
};
