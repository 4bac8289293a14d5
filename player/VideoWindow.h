// The video area: a black panel that shows what the media graph renders, keeping the video's aspect
// ratio. On a real display mpv draws with OpenGL into a QOpenGLWidget; where there is no OpenGL (the
// offscreen platform) its software renderer draws into an image. The renderer widget is created once
// and never re-parented: moving a QOpenGLWidget to another window recreates its context and the video
// goes black, so full screen is done by letting the video area take over its own window.
#pragma once

#include <QImage>
#include <QList>
#include <QPointer>
#include <QWidget>

struct mpv_handle;
class TVideoRenderer;

class TVideoWindow : public QWidget {
    Q_OBJECT
public:
    explicit TVideoWindow(QWidget* parent = nullptr);
    ~TVideoWindow() override;

    // Called by the media graph when it becomes active or inactive.
    void AttachGraph(mpv_handle* Handle);
    void DetachGraph();
    // Blanks the picture once the graph's media is unloaded.
    void ClearPicture();

    // Full screen: the video covers the whole screen. While no media graph is attached this only
    // flips the value.
    bool FullScreen() const { return m_FullScreen; }
    void SetFullScreen(bool Value);

    // True when frames are drawn by the software renderer (no OpenGL on this platform).
    bool SoftwareRendering() const;
    // The last frame drawn by the software renderer (null with OpenGL).
    QImage SoftwareFrame() const;

signals:
    void DblClick();

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    TVideoRenderer* m_Renderer = nullptr;
    bool m_Attached = false;
    bool m_FullScreen = false;
    // The window really took the screen (the flag alone flips while no media graph is attached).
    bool m_FullScreenApplied = false;
    // What the full-screen switch changed, to put back when it ends.
    Qt::WindowStates m_SavedStates;
    QList<QPointer<QWidget>> m_HiddenSiblings;
};
