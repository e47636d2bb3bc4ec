#include "Forms.h"

#include "Application.h"

#include <QCloseEvent>

namespace {

void SubstituteLayoutFont()
{
    // The layouts are measured in a font that Linux lacks; these come
    // closest to its widths, so that captions fit their controls.
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
        { QStringLiteral("Liberation Sans"), QStringLiteral("Arial"), QStringLiteral("DejaVu Sans") });
}

} // namespace

TForm::TForm(const TFormLayout& layout)
    : QWidget(nullptr)
{
    static const bool substituted = (SubstituteLayoutFont(), true);
    Q_UNUSED(substituted);
    setWindowTitle(layout.caption);
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    setFont(font);
    setPalette(QPalette(palette().color(QPalette::Button)));
    setAutoFillBackground(true);

    if (layout.border == TFormBorderStyle::ToolWindow) {
        setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint
            | Qt::WindowCloseButtonHint);
        setFixedSize(layout.clientWidth, layout.clientHeight);
    } else {
        setWindowFlags(Qt::Window | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint
            | Qt::WindowCloseButtonHint);
        resize(layout.clientWidth, layout.clientHeight);
    }
    // Top-level move() places the outer frame, as a stored layout means it.
    move(layout.left, layout.top);
}

TForm::~TForm() = default;

void TForm::DoCreate()
{
    if (OnCreate)
        DeliverEvent(OnCreate);
}

void TForm::DestroyForm()
{
    if (OnDestroy)
        DeliverEvent(OnDestroy);
    delete this;
}

void TForm::closeEvent(QCloseEvent* event)
{
    event->accept();
    if (Application && Application->MainForm() == this)
        Application->Terminate();
}
