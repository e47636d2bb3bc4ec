#include "platform/forms/Application.h"

#include "platform/base/EventDelivery.h"
#include "platform/base/Exceptions.h"
#include "platform/forms/ApplicationTexts.h"
#include "platform/forms/ClosingSignals.h"
#include "platform/forms/Edit.h"
#include "platform/forms/Forms.h"
#include "platform/forms/MessageText.h"
#include "platform/forms/QtStart.h"
#include "platform/forms/StopBox.h"

#include <QFileInfo>
#include <QLibraryInfo>
#include <QSessionManager>
#include <QTranslator>
#include <QWindow>

#include <utility>

TApplication* Application = nullptr;

namespace {

// Exceptions must never cross Qt's frames; this is the last line of defence
// for an event that no handler of ours delivered.
class GuardedQApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (...) {
            if (Application)
                Application->HandleException(std::current_exception());
            return true;
        }
    }
};

} // namespace

TApplication::TApplication(int& argc, char** argv)
    : m_qt(StartQt([&] { return std::make_unique<GuardedQApplication>(argc, argv); }))
{
    // The main form ends the program; message boxes must not.
    m_qt->setQuitOnLastWindowClosed(false);
    // Qt's own texts (context menus, key names) are German like ours, in
    // every locale; the locale still picks the language of system texts.
    m_qtTexts = std::make_unique<QTranslator>();
    if (m_qtTexts->load(
            QStringLiteral("qtbase_de"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        m_qt->installTranslator(m_qtTexts.get());
    m_title = ApplicationTitleFromPath(QCoreApplication::applicationFilePath());
    // A desktop session would start the program again at the next login,
    // with a command line it does not read and a window it has nothing to
    // restore to; a second Server would never listen. The logout itself
    // still closes the main window as its close button does.
    const auto neverRestart
        = [](QSessionManager& session) { session.setRestartHint(QSessionManager::RestartNever); };
    QObject::connect(m_qt.get(), &QGuiApplication::commitDataRequest, m_qt.get(), neverRestart);
    QObject::connect(m_qt.get(), &QGuiApplication::saveStateRequest, m_qt.get(), neverRestart);
    Application = this;
    SetExceptionSink([this](std::exception_ptr error) { HandleException(std::move(error)); });
    m_closingSignals = ClosingSignals::Watch([this] { CloseOnSignal(); });
}

TApplication::~TApplication()
{
    m_closingSignals.reset();
    SetExceptionSink(nullptr);
    Application = nullptr;
}

void TApplication::CloseOnSignal()
{
    if (TForm* main = MainForm())
        main->close();
    else
        Terminate();
}

int TApplication::Run(const std::function<TForm*()>& createMainForm)
{
    TForm* form = nullptr;
    try {
        form = createMainForm();
    } catch (...) {
        ShowFatalException(std::current_exception());
        return 1;
    }
    m_mainForm = form;
    form->OnClosed = [this] { Terminate(); };
    form->show();
    m_qt->exec();
    if (TForm* main = MainForm())
        main->DestroyForm();
    return 0;
}

TForm* TApplication::MainForm() const { return static_cast<TForm*>(m_mainForm.data()); }

void TApplication::Terminate() { QCoreApplication::quit(); }

void TApplication::HandleException(std::exception_ptr error)
{
    if (QWidget* grabber = QWidget::mouseGrabber())
        grabber->releaseMouse();
    try {
        std::rethrow_exception(error);
    } catch (const EAbort&) {
        return;
    } catch (const Exception& e) {
        // Not what(): a message can be megabytes, and is not copied for this.
        ShowException(e.Message());
    } catch (const std::exception& e) {
        ShowException(e.what());
    } catch (...) {
        ShowException("Unbekannte Ausnahme");
    }
}

void TApplication::ShowException(const std::string& message)
{
    // Each open box runs a nested loop; a flood of failures must not nest
    // them without bound. Those that find every box taken are counted.
    if (m_openBoxes >= kMaxOpenMessageBoxes) {
        ++m_unshownFailures;
        m_lastUnshownMessage = message;
        return;
    }
    ShowMessageBox(MessageWithPeriod(message));
    while (m_unshownFailures > 0 && m_openBoxes < kMaxOpenMessageBoxes) {
        const auto count = std::exchange(m_unshownFailures, 0);
        ShowMessageBox(UnshownFailuresText(count, m_lastUnshownMessage));
    }
}

void TApplication::ShowMessageBox(const std::string& text)
{
    // The frame rule: a box never appears before the field shows what
    // caused it.
    TEdit::CommitAll();
    ++m_openBoxes;
    QPointer<QWidget> previouslyActive = QApplication::activeWindow();
    // None of the handler's texts has a line of its own: every control
    // character in one came from outside.
    StopBox box(m_title, BoxText(text), 0);
    StayOnMainForm(box);
    box.exec();
    --m_openBoxes;
    if (previouslyActive)
        previouslyActive->activateWindow();
}

void TApplication::StayOnMainForm(QWidget& box) const
{
    // On X, Qt makes a box transient for the program's hidden leader window,
    // which window managers take as the whole program's: kept above its
    // windows, placed where the box puts itself (weston's window manager
    // would place a box with a parent window anywhere). On Wayland, where a
    // program cannot place its windows, the compositor centres a box on its
    // parent and keeps it above; without one it is a window of its own at
    // the top left, with an entry in the task switcher.
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        return;
    QWidget* main = MainForm();
    if (!main || !main->windowHandle())
        return;
    box.winId();
    if (QWindow* handle = box.windowHandle())
        handle->setTransientParent(main->windowHandle());
}

void TApplication::ShowFatalException(std::exception_ptr error)
{
    std::string className = "Exception";
    std::string message;
    const void* address = nullptr;
    try {
        std::rethrow_exception(error);
    } catch (const Exception& e) {
        className = e.ClassName();
        message = e.Message();
        address = e.Address();
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
    }
    const QString module = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    const QString text = FatalExceptionText(className, module, address, message);
    // The report's own line break stays one; the message after it is shown
    // like any other.
    StopBox box(QStringLiteral("Anwendungsfehler"), text, text.indexOf(u'\n') + 1);
    box.exec();
}
