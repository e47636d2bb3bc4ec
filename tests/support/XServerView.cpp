/*
 * Queries an X server over XCB for the facts tests check about windows: which client windows the
 * window manager has taken on, their titles, pids and geometry with frame extents, stacking,
 * hints, and a text dump of the whole tree. The constructor opens the connection and finds the
 * root of the chosen screen. Managed and Windows check for a missing connection, and the other
 * queries need one. Each reply is held by Owned, which releases it with free as XCB requires.
 * Close asks a client to close its window the way a window manager's close button does.
 */
#include "tests/support/XServerView.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Holds an XCB reply until scope ends; a null reply stays null and nothing is freed.
template <typename Reply> using Owned = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply> Owned<Reply> Own(Reply* reply) { return Owned<Reply>(reply, &std::free); }

} // namespace

XServerView::XServerView(const QByteArray& display)
{
    // Receives the screen named by the display, so ":0.1" gives 1.
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(display.constData(), &screenNumber);
    // On failure xcb_connect returns an error connection rather than null; it still has to be
    // disconnected, and m_connection stays null so that the later checks see no connection.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // Steps to the screen the display named, and rem stops the walk at the last screen there is.
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    m_connection = connection;
    m_root = screens.data->root;
}

XServerView::~XServerView()
{
    if (m_connection)
        xcb_disconnect(m_connection);
}

xcb_atom_t XServerView::Atom(const char* name) const
{
    // With only_if_exists 0 the atom is created when absent. XCB_NONE comes back only when no
    // reply arrives.
    const auto reply = Own(xcb_intern_atom_reply(
        m_connection, xcb_intern_atom(m_connection, 0, qstrlen(name), name), nullptr));
    return reply ? reply->atom : XCB_NONE;
}

QByteArray XServerView::Property(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) const
{
    // Reads at most 4096 32-bit units (16 KiB) from offset 0. Reply type XCB_NONE means no such
    // property, and a type mismatch returns an empty value, so both give an empty array.
    const auto reply = Own(xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, window, property, type, 0, 4096), nullptr));
    if (!reply || reply->type == XCB_NONE)
        return {};
    return QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())),
        xcb_get_property_value_length(reply.get()));
}

QList<quint32> XServerView::Cardinals(
    xcb_window_t window, const char* property, xcb_atom_t type) const
{
    // Takes the bytes as 32-bit values in host order, as XCB delivers format-32 data; any trailing
    // 1 to 3 bytes are dropped, so 10 bytes give 2 values.
    const QByteArray bytes = Property(window, Atom(property), type);
    QList<quint32> values(bytes.size() / 4);
    std::memcpy(values.data(), bytes.constData(), values.size() * 4);
    return values;
}

bool XServerView::Viewable(xcb_window_t window) const
{
    const auto attributes = Own(xcb_get_window_attributes_reply(
        m_connection, xcb_get_window_attributes(m_connection, window), nullptr));
    return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

QList<xcb_window_t> XServerView::Children(xcb_window_t window) const
{
    const auto tree
        = Own(xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, window), nullptr));
    if (!tree)
        return {};
    // X lists the children in stacking order, bottom to top.
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    return QList<xcb_window_t>(children, children + xcb_query_tree_children_length(tree.get()));
}

// Stops at each window carrying WM_STATE, which managers set on the client windows they manage, so
// a client is found below its frame but its own children are not searched.
void XServerView::CollectManaged(xcb_window_t window, QList<xcb_window_t>& found) const
{
    const xcb_atom_t wmState = Atom("WM_STATE");
    for (const xcb_window_t child : Children(window)) {
        if (!Property(child, wmState, XCB_GET_PROPERTY_TYPE_ANY).isEmpty())
            found.append(child);
        else
            CollectManaged(child, found);
    }
}

QList<xcb_window_t> XServerView::Managed(const QString& title, qint64 pid) const
{
    QList<xcb_window_t> all;
    if (!m_connection)
        return all;
    CollectManaged(m_root, all);
    QList<xcb_window_t> wanted;
    for (xcb_window_t window : all) {
        if (!Viewable(window))
            continue;
        // An empty title and a zero pid each match any window; Managed("", 1234) gives every
        // viewable managed window of process 1234.
        if (!title.isEmpty() && Title(window) != title)
            continue;
        if (pid && Pid(window) != pid)
            continue;
        wanted.append(window);
    }
    return wanted;
}

QString XServerView::Title(xcb_window_t window) const
{
    // The UTF-8 EWMH name comes first; when it is absent or empty, the Latin-1 WM_NAME is used.
    const QByteArray name = Property(window, Atom("_NET_WM_NAME"), Atom("UTF8_STRING"));
    if (!name.isEmpty())
        return QString::fromUtf8(name);
    return QString::fromLatin1(Property(window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING));
}

qint64 XServerView::Pid(xcb_window_t window) const
{
    // The first CARDINAL, or 0 when the window sets no pid.
    return Cardinals(window, "_NET_WM_PID", XCB_ATOM_CARDINAL).value(0);
}

QRect XServerView::ClientArea(xcb_window_t window) const
{
    // Geometry gives the size without the border, but its position is relative to the parent, a
    // frame under a reparenting manager; translating (0,0) to the root gives the position on
    // screen.
    const auto geometry = Own(
        xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr));
    const auto onRoot = Own(xcb_translate_coordinates_reply(
        m_connection, xcb_translate_coordinates(m_connection, window, m_root, 0, 0), nullptr));
    if (!geometry || !onRoot)
        return {};
    return QRect(onRoot->dst_x, onRoot->dst_y, geometry->width, geometry->height);
}

std::optional<QMargins> XServerView::FrameExtents(xcb_window_t window) const
{
    const QList<quint32> extents = Cardinals(window, "_NET_FRAME_EXTENTS", XCB_ATOM_CARDINAL);
    // Any count but four, an absent property included, means no extents. QMargins takes left, top,
    // right, bottom, so elements 0, 2, 1, 3 go in that order.
    if (extents.size() != 4)
        return std::nullopt;
    // left, right, top, bottom
    return QMargins(int(extents[0]), int(extents[2]), int(extents[1]), int(extents[3]));
}

QRect XServerView::WorkArea() const
{
    const QList<quint32> areas = Cardinals(m_root, "_NET_WORKAREA", XCB_ATOM_CARDINAL);
    // The work area holds four values per desktop, so desktop 2 starts at element 8; with no
    // current-desktop property, desktop 0 is used.
    const qsizetype first
        = 4 * qsizetype(Cardinals(m_root, "_NET_CURRENT_DESKTOP", XCB_ATOM_CARDINAL).value(0));
    // When there are too few values for that desktop, or none at all, the whole root window's area
    // is used.
    if (areas.size() < first + 4)
        return ClientArea(m_root);
    return QRect(
        int(areas[first]), int(areas[first + 1]), int(areas[first + 2]), int(areas[first + 3]));
}

QRect XServerView::OuterFrame(xcb_window_t window) const
{
    // With extents, the frame is the client area grown by them: 800x600 at 10,40 with left 5,
    // right 5, top 30, bottom 5 gives 810x635 at 5,10. Without them, the root's child holding the
    // window stands for the frame.
    if (const auto extents = FrameExtents(window))
        return ClientArea(window).marginsAdded(*extents);
    return ClientArea(TopLevel(window));
}

xcb_window_t XServerView::TopLevel(xcb_window_t window) const
{
    // Climbs parents until the window just below the root is found; a failed query, or reaching
    // the root itself, whose parent is none, gives XCB_NONE.
    for (;;) {
        const auto tree = Own(
            xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, window), nullptr));
        if (!tree || tree->parent == XCB_NONE)
            return XCB_NONE;
        if (tree->parent == m_root)
            return window;
        window = tree->parent;
    }
}

xcb_window_t XServerView::TopmostOver(const QRect& area) const
{
    // The stacking list runs bottom to top, so walking it backwards meets the highest window
    // first.
    const QList<quint32> stacking = Cardinals(m_root, "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW);
    for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
        if (Viewable(*it) && OuterFrame(*it).intersects(area))
            return *it;
    }
    // A manager that publishes the list is taken at its word, and nothing over the area means
    // XCB_NONE. Only without the list are the root's children searched, also top first, by their
    // own area.
    if (!stacking.isEmpty())
        return XCB_NONE;
    const QList<xcb_window_t> children = Children(m_root);
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        if (Viewable(*it) && ClientArea(*it).intersects(area))
            return *it;
    }
    return XCB_NONE;
}

xcb_window_t XServerView::ActiveWindow() const
{
    // XCB_NONE when the property is missing.
    return Cardinals(m_root, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW).value(0, XCB_NONE);
}

xcb_window_t XServerView::TransientFor(xcb_window_t window) const
{
    return Cardinals(window, "WM_TRANSIENT_FOR", XCB_ATOM_WINDOW).value(0, XCB_NONE);
}

xcb_window_t XServerView::ClientLeader(xcb_window_t window) const
{
    return Cardinals(window, "WM_CLIENT_LEADER", XCB_ATOM_WINDOW).value(0, XCB_NONE);
}

QList<QByteArray> XServerView::AtomNames(xcb_window_t window, const char* property) const
{
    QList<QByteArray> names;
    // Each atom is looked up by name; those the server gives no name for are left out, so the list
    // can be shorter than the property.
    for (quint32 atom : Cardinals(window, property, XCB_ATOM_ATOM)) {
        const auto reply = Own(
            xcb_get_atom_name_reply(m_connection, xcb_get_atom_name(m_connection, atom), nullptr));
        if (reply)
            names.append(QByteArray(
                xcb_get_atom_name_name(reply.get()), xcb_get_atom_name_name_length(reply.get())));
    }
    return names;
}

bool XServerView::ReportsAllowedActions(xcb_window_t window) const
{
    // Only the presence of a non-empty list counts, not which actions it names.
    return !Property(window, Atom("_NET_WM_ALLOWED_ACTIONS"), XCB_ATOM_ATOM).isEmpty();
}

bool XServerView::AsksWithout(xcb_window_t window, quint32 function, quint32 decoration) const
{
    // The hints atom is also the property's type. Under 12 bytes there are no flags, functions and
    // decorations fields, so nothing is asked.
    const xcb_atom_t hints = Atom("_MOTIF_WM_HINTS");
    const QByteArray bytes = Property(window, hints, hints);
    if (bytes.size() < 12)
        return false;
    quint32 fields[3];
    std::memcpy(fields, bytes.constData(), sizeof fields);
    // flags: 1 functions given, 2 decorations given; a set "all" bit means
    // all but those named.
    const auto without = [](quint32 given, quint32 bits, quint32 bit) {
        // For example, with the given flag set: functions 0x5 has the all bit and names 0x4, so
        // 0x4 is without; functions 0x2 lacks it and leaves 0x4 out, so 0x4 is without too.
        return given && ((bits & 1) ? (bits & bit) : !(bits & bit));
    };
    // True only when both fields are given and both leave their bit out.
    return without(fields[0] & 1, fields[1], function)
        && without(fields[0] & 2, fields[2], decoration);
}

QString XServerView::Windows() const
{
    if (!m_connection)
        return QStringLiteral("no connection to the X server\n");
    // The window that an EWMH manager names on the root to show it is running.
    const xcb_window_t check
        = Cardinals(m_root, "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW).value(0, XCB_NONE);
    // One that ended leaves its word on the root, naming a window gone.
    QString manager = QStringLiteral("none says it runs");
    if (check != XCB_NONE) {
        // A failed attributes reply means that window no longer exists.
        const auto alive = Own(xcb_get_window_attributes_reply(
            m_connection, xcb_get_window_attributes(m_connection, check), nullptr));
        manager = alive ? '"' + Title(check) + '"'
                        : QString("gone (its window %1 is)").arg(check, 0, 16);
    }
    QString lines = "window manager: " + manager + '\n';
    DescribeBelow(m_root, 0, lines);
    return lines;
}

void XServerView::DescribeBelow(xcb_window_t window, int depth, QString& lines) const
{
    const xcb_atom_t wmState = Atom("WM_STATE");
    for (const xcb_window_t child : Children(window)) {
        const QString title = Title(child);
        const qint64 pid = Pid(child);
        const QList<quint32> state = Cardinals(child, "WM_STATE", wmState);
        // A frame's own parts have none of these; the root's children and
        // whatever holds a program's window are shown.
        if (depth == 0 || !title.isEmpty() || pid || !state.isEmpty()) {
            const auto attributes = Own(xcb_get_window_attributes_reply(
                m_connection, xcb_get_window_attributes(m_connection, child), nullptr));
            // Indices 0 to 2 follow XCB's map states; any other value, or no reply, reads as gone.
            static const char* const kMapStates[] = { "unmapped", "unviewable", "viewable" };
            const QString mapped = attributes && attributes->map_state < 3
                ? kMapStates[attributes->map_state]
                : "gone";
            // Indents two spaces per depth and gives the child and parent ids in hex, so a line
            // reads like "  1a00003 in 1a00001: viewable, 810x635 at 5,10, ...".
            lines
                += QString("%1%2 in %3: %4%5, %6, \"%7\", pid %8, WM_STATE %9\n")
                       .arg(QString(depth * 2, ' '))
                       .arg(child, 0, 16)
                       .arg(window, 0, 16)
                       .arg(mapped)
                       .arg(attributes && attributes->override_redirect ? " override-redirect" : "")
                       .arg(Describe(ClientArea(child)))
                       .arg(title)
                       .arg(pid)
                       .arg(state.isEmpty() ? QStringLiteral("none")
                                            : QString::number(state.first()));
        }
        // Descends under every child, shown or not, so a client window is reached through frame
        // parts whose own lines were left out.
        DescribeBelow(child, depth + 1, lines);
    }
}

void XServerView::Close(xcb_window_t window) const
{
    // WM_DELETE_WINDOW in a WM_PROTOCOLS message asks the client to close its window instead of
    // destroying it; data32[1] carries the timestamp.
    xcb_client_message_event_t message {};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = Atom("WM_PROTOCOLS");
    message.data.data32[0] = Atom("WM_DELETE_WINDOW");
    message.data.data32[1] = XCB_CURRENT_TIME;
    // With an empty event mask and propagate 0, the event goes only to the client that created the
    // window.
    xcb_send_event(
        m_connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    // No reply is awaited here, so without a flush the request could wait in XCB's buffer.
    xcb_flush(m_connection);
}

QString Describe(const QRect& rect)
{
    // Width by height at the top-left corner, such as "810x635 at 5,10".
    return QString("%1x%2 at %3,%4")
        .arg(rect.width())
        .arg(rect.height())
        .arg(rect.x())
        .arg(rect.y());
}
