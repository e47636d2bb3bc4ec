#include "platform/forms/StopBox.h"

#include "platform/forms/FrameWatcher.h"
#include "platform/forms/MessageBoxTextView.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QWindow>

namespace {

// A message box has a caption and a close button, nothing else.
constexpr Qt::WindowFlags kMessageBoxFlags
    = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;

QScreen* ScreenOfActiveWindow()
{
    if (QWidget* active = QApplication::activeWindow())
        return active->screen();
    return QGuiApplication::primaryScreen();
}

// Like Qt's own boxes: a line of a box is at most half the screen wide.
int WrapWidth(const QScreen* screen)
{
    const int screenWidth = screen ? screen->availableGeometry().width() : 1024;
    return qMin(screenWidth / 2, 500);
}

// The size the box's layout asks for; adjustSize() would hold a window to
// two thirds of the screen.
QSize NaturalSize(QDialog& box)
{
    QLayout* layout = box.layout();
    layout->invalidate();
    const int width = layout->totalSizeHint().width();
    const int height = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width)
                                                   : layout->totalSizeHint().height();
    return { width, qMax(height, layout->totalMinimumSize().height()) };
}

// The box with its frame fits the screen's free area, the text scrolling
// where it must, and sits in its middle.
void FitAndCentre(QDialog& box, QMargins frame, QScreen* screen)
{
    if (!screen || !box.layout())
        return;
    const QRect area = screen->availableGeometry();
    const int room = area.height() - frame.top() - frame.bottom();
    auto* view = box.findChild<MessageBoxTextView*>();
    if (view)
        view->SetMaxHeight(QWIDGETSIZE_MAX);
    QSize size = NaturalSize(box);
    if (view) {
        if (const int overflow = size.height() - room; overflow > 0) {
            const int least = 3 * view->fontMetrics().lineSpacing();
            view->SetMaxHeight(qMax(view->sizeHint().height() - overflow, least));
            size = NaturalSize(box);
        }
    }
    if (box.size() != size || box.minimumSize() != size || box.maximumSize() != size)
        box.setFixedSize(size);
    QRect outer(QPoint(), size.grownBy(frame));
    outer.moveCenter(area.center());
    outer.moveTop(qMax(outer.top(), area.top()));
    // Before the window exists a top-level widget's move() places its
    // frame; afterwards only the native window's frame position does so
    // under every window manager (KWin takes a widget's move as the client
    // area's place).
    if (QWindow* handle = box.windowHandle(); handle && box.testAttribute(Qt::WA_WState_Created))
        handle->setFramePosition(outer.topLeft());
    else
        box.move(outer.topLeft());
}

} // namespace

StopBox::StopBox(const QString& caption, const QString& text, qsizetype visibleFrom)
    : m_text(text)
{
    setWindowTitle(caption);
    setWindowFlags(kMessageBoxFlags);
    setWindowModality(Qt::ApplicationModal);

    auto* icon = new QLabel(this);
    const int iconSize = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon->setPixmap(style()
                        ->standardIcon(QStyle::SP_MessageBoxCritical, nullptr, this)
                        .pixmap(QSize(iconSize, iconSize), devicePixelRatio()));
    QScreen* screen = ScreenOfActiveWindow();
    auto* view = new MessageBoxTextView(text, visibleFrom, WrapWidth(screen), this);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    m_ok = buttons->button(QDialogButtonBox::Ok);
    m_ok->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* grid = new QGridLayout(this);
    // The box takes the size FitAndCentre gives it, not the layout's.
    grid->setSizeConstraint(QLayout::SetNoConstraint);
    grid->addWidget(icon, 0, 0, Qt::AlignTop);
    // The text as far from the icon as in Qt's own boxes.
    grid->addItem(new QSpacerItem(7, 1, QSizePolicy::Fixed, QSizePolicy::Fixed), 0, 1);
    grid->addWidget(view, 0, 2, Qt::AlignLeft | Qt::AlignTop);
    grid->addWidget(buttons, 1, 0, 1, 3);

    // Placed as if its frame were that of the window seen last, and again
    // once the window manager has said what it is.
    FitAndCentre(*this, LastSeenFrame(), screen);
    new FrameWatcher(*this, [this, screen = QPointer<QScreen>(screen)](QMargins) {
        FitAndCentre(*this, FrameMargins(*this), screen);
    });
}
