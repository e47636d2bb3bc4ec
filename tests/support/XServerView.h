#pragma once

#include <QByteArray>
#include <QList>
#include <QMargins>
#include <QRect>
#include <QString>

#include <optional>

#include <xcb/xcb.h>

// What a user sees of the windows of one X server, read from it the way
// taskbars and pagers read it: the managed windows, their frames, the
// window manager's words for them (EWMH, ICCCM).
class XServerView {
public:
    explicit XServerView(const QByteArray& display);
    ~XServerView();
    XServerView(const XServerView&) = delete;
    XServerView& operator=(const XServerView&) = delete;

    bool IsOpen() const { return m_connection != nullptr; }
    xcb_window_t Root() const { return m_root; }

    // The managed (WM_STATE) windows that are viewable, of the process pid
    // (any when 0) and titled title (any when empty).
    QList<xcb_window_t> Managed(const QString& title = {}, qint64 pid = 0) const;

    QString Title(xcb_window_t window) const;
    qint64 Pid(xcb_window_t window) const;
    // The window itself, in root coordinates.
    QRect ClientArea(xcb_window_t window) const;
    std::optional<QMargins> FrameExtents(xcb_window_t window) const;
    // The screen less what panels keep for themselves (_NET_WORKAREA of the
    // current desktop), where boxes are centred; the whole screen where the
    // window manager reports none.
    QRect WorkArea() const;
    // What the window manager draws round it: the client area and its
    // _NET_FRAME_EXTENTS, or, where it reports none, the frame window.
    QRect OuterFrame(xcb_window_t window) const;
    // The root's child that holds it (its frame, or itself).
    xcb_window_t TopLevel(xcb_window_t window) const;
    // The topmost window that meets area: of the managed ones in the window
    // manager's stacking order (_NET_CLIENT_LIST_STACKING), which a
    // compositing one keeps apart from the X server's, or else the root's
    // viewable child.
    xcb_window_t TopmostOver(const QRect& area) const;

    xcb_window_t ActiveWindow() const;
    xcb_window_t TransientFor(xcb_window_t window) const;
    // The window that stands for the whole program (WM_CLIENT_LEADER).
    xcb_window_t ClientLeader(xcb_window_t window) const;
    // The atoms' names in a property of type ATOM (_NET_WM_STATE ...).
    QList<QByteArray> AtomNames(xcb_window_t window, const char* property) const;
    // Whether the window manager says what it lets the user do with a
    // window at all (_NET_WM_ALLOWED_ACTIONS).
    bool ReportsAllowedActions(xcb_window_t window) const;
    // The program's own request (_MOTIF_WM_HINTS): whether it leaves out
    // both the function and the button (MWM_FUNC_*, MWM_DECOR_* bit).
    bool AsksWithout(xcb_window_t window, quint32 function, quint32 decoration) const;

    // Every window a program or the window manager made, one a line, for a
    // failure to show what there was: id, parent, map state, geometry,
    // title, pid, WM_STATE; and whether a window manager says it runs.
    QString Windows() const;

    // WM_DELETE_WINDOW, as a window manager's close button sends it.
    void Close(xcb_window_t window) const;

private:
    xcb_atom_t Atom(const char* name) const;
    QByteArray Property(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) const;
    QList<quint32> Cardinals(xcb_window_t window, const char* property, xcb_atom_t type) const;
    // Its children, bottom of the stacking order first.
    QList<xcb_window_t> Children(xcb_window_t window) const;
    void CollectManaged(xcb_window_t window, QList<xcb_window_t>& found) const;
    void DescribeBelow(xcb_window_t window, int depth, QString& lines) const;
    bool Viewable(xcb_window_t window) const;

    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = XCB_NONE;
};

QString Describe(const QRect& rect);
