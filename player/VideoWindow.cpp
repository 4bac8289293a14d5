/*
 * Shows mpv's video in a black panel, choosing at construction between an OpenGL renderer, where
 * mpv draws straight into the widget's framebuffer, and a software renderer, where mpv draws into
 * a QImage that is then painted. TVideoWindow forwards attach, detach and clear to whichever
 * renderer it made, and records whether a graph is attached so full screen only acts while video
 * is present. mpv signals new frames from its own threads, so each renderer's update callback only
 * queues work onto the widget's thread. Full screen hides the panel's visible sibling widgets and
 * puts its top-level window into full-screen state, then undoes exactly those changes when it
 * ends.
 */
#include "VideoWindow.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QPainter>
#include <QVBoxLayout>
#include <QWindow>
#include <mpv/client.h>
#include <mpv/render.h>
#include <mpv/render_gl.h>

// The part of the video area that mpv draws into.
class TVideoRenderer {
public:
    virtual ~TVideoRenderer() = default;
    // Returns the renderer itself as a QWidget, so the window can lay it out without knowing which
    // kind it got.
    virtual QWidget* Widget() = 0;
    virtual void Attach(mpv_handle* Handle) = 0;
    virtual void Detach() = 0;
    virtual void Clear() = 0;
    // Only the software renderer keeps a frame as an image; the default gives a null image.
    virtual QImage Frame() const { return {}; }
};

namespace {

// mpv calls this while creating the render context to resolve GL functions; it asks the current
// context and ignores its first argument, so it gives null unless a context was made current
// first.
void* GetProcAddress(void*, const char* name) {
    QOpenGLContext* context = QOpenGLContext::currentContext();
    return context ? reinterpret_cast<void*>(context->getProcAddress(name)) : nullptr;
}

class TGLRenderer : public QOpenGLWidget, public TVideoRenderer {
public:
    explicit TGLRenderer(QWidget* parent) : QOpenGLWidget(parent) {}
    ~TGLRenderer() override { Detach(); }

    QWidget* Widget() override { return this; }

    // Before the widget is first shown there is no context; the handle is kept so initializeGL can
    // create the render context later.
    void Attach(mpv_handle* Handle) override {
        m_Mpv = Handle;
        // The context exists only once the widget was first shown; initializeGL finishes then.
        if (context()) {
            makeCurrent();
            CreateRenderContext();
            doneCurrent();
        }
    }

    // The pending frame is passed before the context is freed, so mpv is not left waiting on it;
    // the final update() repaints through paintGL's black branch.
    void Detach() override {
        if (m_Render) {
            makeCurrent();
            PassFrame();
            mpv_render_context_free(m_Render);
            doneCurrent();
            m_Render = nullptr;
        }
        m_Mpv = nullptr;
        update();
    }

    // Only repaints: while a render context exists, the next paint still asks mpv to draw.
    void Clear() override { update(); }

protected:
    void initializeGL() override {
        // The !m_Render guard stops a second render context from being created when Attach already
        // made one.
        if (m_Mpv && !m_Render)
            CreateRenderContext();
    }

    void paintGL() override {
        // With no mpv render context the panel is cleared to opaque black.
        if (!m_Render) {
            QOpenGLFunctions* gl = context()->functions();
            gl->glClearColor(0, 0, 0, 1);
            gl->glClear(GL_COLOR_BUFFER_BIT);
            return;
        }
        // mpv draws in device pixels into the widget's own FBO: a 800 x 450 widget at ratio 2
        // gives a 1600 x 900 target.
        const qreal ratio = devicePixelRatioF();
        mpv_opengl_fbo fbo{static_cast<int>(defaultFramebufferObject()), static_cast<int>(width() * ratio),
                           static_cast<int>(height() * ratio), 0};
        int flipY = 1;
        mpv_render_param params[] = {{MPV_RENDER_PARAM_OPENGL_FBO, &fbo},
                                     {MPV_RENDER_PARAM_FLIP_Y, &flipY},
                                     {MPV_RENDER_PARAM_INVALID, nullptr}};
        mpv_render_context_render(m_Render, params);
    }

private:
    // Lets the frame mpv waits to have drawn go by undrawn. The video output waits a fifth of a second
    // for each frame it hands over, and everything behind it waits too: while the window is hidden or
    // closing nothing draws, so frames are passed on instead.
    void PassFrame() {
        // skip=1 lets mpv consume the frame without drawing; block=0 keeps the call from waiting
        // for the frame's display time.
        int skip = 1, block = 0;
        mpv_render_param pass[] = {{MPV_RENDER_PARAM_SKIP_RENDERING, &skip},
                                   {MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &block},
                                   {MPV_RENDER_PARAM_INVALID, nullptr}};
        mpv_render_context_render(m_Render, pass);
    }

    // Runs on the GUI thread. While the widget is hidden, has no native window or is not exposed,
    // paintGL will not run, so the frame is passed at once; otherwise update() schedules paintGL
    // to draw it.
    void FrameReady() {
        QWindow* shown = window()->windowHandle();
        if (m_Render && (!isVisible() || !shown || !shown->isExposed())) {
            makeCurrent();
            PassFrame();
            doneCurrent();
            return;
        }
        update();
    }

    void CreateRenderContext() {
        mpv_opengl_init_params glInit{GetProcAddress, nullptr};
        const char* api = MPV_RENDER_API_TYPE_OPENGL;
        mpv_render_param params[] = {{MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(api)},
                                     {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &glInit},
                                     {MPV_RENDER_PARAM_INVALID, nullptr}};
        // On failure m_Render is reset to null, so paintGL keeps painting black and Detach has
        // nothing to free.
        if (mpv_render_context_create(&m_Render, m_Mpv, params) < 0) {
            m_Render = nullptr;
            return;
        }
        // Called on mpv's threads: only queue a repaint into the GUI thread.
        mpv_render_context_set_update_callback(
            m_Render,
            [](void* self) {
                // `this` was given as the callback's user pointer; the widget is also the invoke
                // context, so the queued call runs on its thread.
                auto* widget = static_cast<TGLRenderer*>(self);
                QMetaObject::invokeMethod(
                    widget, [widget] { widget->FrameReady(); }, Qt::QueuedConnection);
            },
            this);
    }

    // Kept so initializeGL can create the render context after a deferred Attach.
    mpv_handle* m_Mpv = nullptr;
    // Null whenever there is no mpv render context; every path checks it before using mpv.
    mpv_render_context* m_Render = nullptr;
};

class TSoftwareRenderer : public QWidget, public TVideoRenderer {
public:
    explicit TSoftwareRenderer(QWidget* parent) : QWidget(parent) {}
    ~TSoftwareRenderer() override { Detach(); }

    QWidget* Widget() override { return this; }

    // The software API needs no GL context, so the render context is created at once and the
    // handle is not kept.
    void Attach(mpv_handle* Handle) override {
        const char* api = MPV_RENDER_API_TYPE_SW;
        mpv_render_param params[] = {{MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(api)},
                                     {MPV_RENDER_PARAM_INVALID, nullptr}};
        if (mpv_render_context_create(&m_Render, Handle, params) < 0) {
            m_Render = nullptr;
            return;
        }
        // Queues RenderFrame(false), which draws only when mpv reports a new frame.
        mpv_render_context_set_update_callback(
            m_Render,
            [](void* self) {
                auto* widget = static_cast<TSoftwareRenderer*>(self);
                QMetaObject::invokeMethod(
                    widget, [widget] { widget->RenderFrame(false); }, Qt::QueuedConnection);
            },
            this);
    }

    // Freeing and then clearing leaves the panel painting black.
    void Detach() override {
        if (m_Render)
            mpv_render_context_free(m_Render);
        m_Render = nullptr;
        Clear();
    }

    void Clear() override {
        // A null frame makes paintEvent fill black.
        m_Frame = QImage();
        update();
    }

    QImage Frame() const override { return m_Frame; }

protected:
    // The frame is drawn unscaled at the origin; RenderFrame rendered it at the widget's size.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        if (m_Frame.isNull())
            painter.fillRect(rect(), Qt::black);
        else
            painter.drawImage(0, 0, m_Frame);
    }

    // Re-renders at the new size even without a new frame; an empty panel stays black.
    void resizeEvent(QResizeEvent*) override {
        if (!m_Frame.isNull())
            RenderFrame(true);
    }

private:
    void RenderFrame(bool Always) {
        if (!m_Render)
            return;
        // The update flags must be read before rendering; only the frame bit counts here.
        const bool newFrame = mpv_render_context_update(m_Render) & MPV_RENDER_UPDATE_FRAME;
        if (!newFrame && !Always)
            return;
        // Keeps the image at least 1 x 1 when the widget has no size yet.
        QImage image(std::max(1, width()), std::max(1, height()), QImage::Format_RGB32);
        int size[2] = {image.width(), image.height()};
        size_t stride = image.bytesPerLine();
        // Format_RGB32 keeps blue, green, red, unused in increasing addresses on little-endian hosts.
        const char* format = QSysInfo::ByteOrder == QSysInfo::LittleEndian ? "bgr0" : "0rgb";
        mpv_render_param params[] = {{MPV_RENDER_PARAM_SW_SIZE, size},
                                     {MPV_RENDER_PARAM_SW_FORMAT, const_cast<char*>(format)},
                                     {MPV_RENDER_PARAM_SW_STRIDE, &stride},
                                     {MPV_RENDER_PARAM_SW_POINTER, image.bits()},
                                     {MPV_RENDER_PARAM_INVALID, nullptr}};
        // On failure the previous frame stays shown.
        if (mpv_render_context_render(m_Render, params) >= 0) {
            m_Frame = std::move(image);
            update();
        }
    }

    mpv_render_context* m_Render = nullptr;
    QImage m_Frame;
};

// Qt's offscreen and minimal platforms have no OpenGL (a QOpenGLWidget would crash there).
bool PlatformHasOpenGL() {
    // Returns false only for offscreen, minimal and vnc; any other platform name gets the OpenGL
    // renderer.
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal") &&
           platform != QLatin1String("vnc");
}

} // namespace

// A black, auto-filled palette shows black before the renderer draws; zero margins let the
// renderer fill the panel. The renderer is parented to this widget, so Qt deletes it with the
// window and its destructor detaches from mpv.
TVideoWindow::TVideoWindow(QWidget* parent) : QWidget(parent) {
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::black);
    setPalette(palette);
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (PlatformHasOpenGL())
        m_Renderer = new TGLRenderer(this);
    else
        m_Renderer = new TSoftwareRenderer(this);
    layout->addWidget(m_Renderer->Widget());
}

TVideoWindow::~TVideoWindow() = default;

void TVideoWindow::AttachGraph(mpv_handle* Handle) {
    m_Renderer->Attach(Handle);
    // Set after forwarding; SetFullScreen uses it to decide whether to touch the window.
    m_Attached = true;
}

void TVideoWindow::DetachGraph() {
    m_Renderer->Detach();
    m_Attached = false;
}

void TVideoWindow::ClearPicture() {
    m_Renderer->Clear();
}

bool TVideoWindow::SoftwareRendering() const {
    // The renderer kind is told by its dynamic type, fixed at construction.
    return dynamic_cast<TSoftwareRenderer*>(m_Renderer) != nullptr;
}

QImage TVideoWindow::SoftwareFrame() const {
    return m_Renderer->Frame();
}

void TVideoWindow::SetFullScreen(bool Value) {
    if (Value == m_FullScreen)
        return;
    m_FullScreen = Value;
    // Only what was switched on is switched back: a flag flipped before any video leaves the window
    // state alone both ways.
    if (Value ? !m_Attached : !m_FullScreenApplied)
        return;
    m_FullScreenApplied = Value;
    QWidget* top = window();
    if (Value) {
        // The video area takes the whole of its window, and the window the whole screen.
        m_HiddenSiblings.clear();
        if (QWidget* parent = parentWidget()) {
            // Only direct children of the parent that are visible and not windows are hidden and
            // recorded, so restoring shows only what this hid.
            for (QWidget* sibling : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                if (sibling != this && sibling->isVisible() && !sibling->isWindow()) {
                    m_HiddenSiblings.append(sibling);
                    sibling->hide();
                }
            }
        }
        // Minimized is dropped so the full-screen window appears.
        m_SavedStates = top->windowState();
        top->setWindowState((m_SavedStates & ~Qt::WindowMinimized) | Qt::WindowFullScreen);
    } else {
        top->setWindowState(m_SavedStates & ~Qt::WindowFullScreen);
        // QPointer turns a sibling deleted meanwhile into null, which is skipped.
        for (const QPointer<QWidget>& sibling : m_HiddenSiblings)
            if (sibling)
                sibling->show();
        m_HiddenSiblings.clear();
    }
}

void TVideoWindow::mouseDoubleClickEvent(QMouseEvent* event) {
    // Only the left button emits; the base handler still runs.
    if (event->button() == Qt::LeftButton)
        emit DblClick();
    QWidget::mouseDoubleClickEvent(event);
}
