#include "Application.h"

#include "Exceptions.h"
#include "Controls.h"
#include "Forms.h"

#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QMimeData>
#include <QScreen>
#include <QScrollBar>
#include <QSocketNotifier>
#include <QStyle>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTranslator>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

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

// Without a window system Qt ends the process with abort() after several
// lines of its own. Whoever starts a desktop program there gets one line
// and status 1 instead; what Qt said on a good start is passed on after it.
struct HeldMessage {
    QtMsgType type;
    std::string category;
    QString text;
};
QList<HeldMessage>* g_heldMessages = nullptr;
QString g_startingProgram;

void HoldStartupMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type != QtFatalMsg) {
        if (g_heldMessages)
            g_heldMessages->push_back({ type, context.category ? context.category : "", text });
        return;
    }
    const QByteArray display = qgetenv("DISPLAY");
    const QByteArray line
        = (g_startingProgram + QStringLiteral(": keine grafische Anzeige erreichbar (")
            + (display.isEmpty() ? QStringLiteral("DISPLAY ist nicht gesetzt")
                                 : QStringLiteral("DISPLAY=") + QString::fromLocal8Bit(display))
            + QStringLiteral(")\n"))
              .toLocal8Bit();
    (void)!write(STDERR_FILENO, line.constData(), static_cast<std::size_t>(line.size()));
    _exit(1);
}

// On X, Qt hands a window's pixels over through shared memory and, before it
// paints into a region the X server may still be reading, waits for a reply
// from the server: a round trip per repaint, stalling every socket
// notification behind it. Our windows are a few thousand pixels; sending
// them over the connection costs less and waits for nothing.
std::unique_ptr<QApplication> MakeQApplication(int& argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM"))
        qputenv("QT_XCB_NO_MITSHM", "1");
    // Named like its windows, also when started through a link.
    g_startingProgram
        = ApplicationTitleFromPath(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget());
    QList<HeldMessage> held;
    g_heldMessages = &held;
    const QtMessageHandler previous = qInstallMessageHandler(HoldStartupMessage);
    auto application = std::make_unique<GuardedQApplication>(argc, argv);
    qInstallMessageHandler(previous);
    g_heldMessages = nullptr;
    for (const HeldMessage& message : held) {
        const QMessageLogContext context(nullptr, 0, nullptr, message.category.c_str());
        qt_message_output(message.type, context, message.text);
    }
    return application;
}

// SIGTERM, SIGINT and SIGHUP close the main window as its close button
// does. The handler only writes the signal's number into a pipe, which the
// loop watches; a second signal, while the first is still being handled,
// gets its default action and ends the process at once, even when the loop
// is held.
constexpr int kClosingSignals[] = { SIGTERM, SIGINT, SIGHUP };
int g_signalPipe[2] = { -1, -1 };
volatile std::sig_atomic_t g_closing = 0;

void PassSignalToLoop(int signal)
{
    if (g_closing) {
        std::signal(signal, SIG_DFL);
        std::raise(signal);
        return;
    }
    g_closing = 1;
    const int savedErrno = errno;
    const auto number = static_cast<unsigned char>(signal);
    (void)!write(g_signalPipe[1], &number, 1);
    errno = savedErrno;
}

void RestoreSignalDefaults()
{
    for (const int signal : kClosingSignals)
        std::signal(signal, SIG_DFL);
}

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

void ShowWholeText(QMessageBox& box, qsizetype visibleFrom)
{
    auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    const int index = grid && label ? grid->indexOf(label) : -1;
    if (index < 0)
        return;
    int row, column, rowSpan, columnSpan;
    grid->getItemPosition(index, &row, &column, &rowSpan, &columnSpan);
    auto* view = new MessageBoxTextView(
        label->text(), visibleFrom, WrapWidth(ScreenOfActiveWindow()), &box);
    grid->addWidget(view, row, column, rowSpan, columnSpan, Qt::AlignLeft | Qt::AlignTop);
    label->hide();
}

// The size the box's layout asks for; adjustSize() would hold a window to
// two thirds of the screen.
QSize NaturalSize(QMessageBox& box)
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
void FitAndCentre(QMessageBox& box, QMargins frame, QScreen* screen)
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
    // A top-level widget's move() places its frame.
    box.move(outer.topLeft());
}

void PrepareStopBox(QMessageBox& box, qsizetype visibleFrom)
{
    // Texts from the network are shown as they are, never as markup.
    box.setTextFormat(Qt::PlainText);
    box.setWindowFlags(kMessageBoxFlags);
    box.setWindowModality(Qt::ApplicationModal);
    ShowWholeText(box, visibleFrom);
    // Placed as if its frame were that of the window seen last, and again
    // once the window manager has said what it is.
    QScreen* screen = ScreenOfActiveWindow();
    FitAndCentre(box, LastSeenFrame(), screen);
    new FrameWatcher(
        box, LastSeenFrame(), [&box, screen = QPointer<QScreen>(screen)](QMargins, QMargins now) {
            FitAndCentre(box, now, screen);
        });
}

} // namespace

QString ApplicationTitleFromPath(const QString& programPath)
{
    QString name = QFileInfo(programPath).fileName();
    const qsizetype period = name.indexOf(u'.');
    if (period >= 0)
        name.truncate(period);
    return name.left(1) + name.mid(1).toLower();
}

std::string MessageWithPeriod(std::string message)
{
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        message.push_back('.');
    return message;
}

QString FatalExceptionText(const std::string& className, const QString& moduleName,
    const void* address, const std::string& message)
{
    const bool endsInPeriod = !message.empty() && message.back() == '.';
    return QStringLiteral("Exception %1 in Modul %2 bei %3.\n%4%5")
        .arg(QString::fromStdString(className), moduleName,
            QStringLiteral("%1").arg(reinterpret_cast<quintptr>(address), 16, 16, QLatin1Char('0')).toUpper(),
            QString::fromStdString(message), endsInPeriod ? QString() : QStringLiteral("."));
}

QString BoxText(const std::string& message)
{
    constexpr int kTail = 200;
    constexpr int kHead = kMaxBoxTextLength - kTail - 3;
    // A UTF-16 unit takes at most three bytes of UTF-8, a character at most
    // four: a longer message is cut, and only the bytes of its two ends are
    // decoded.
    constexpr std::size_t kWhole = 4 * kMaxBoxTextLength;
    if (message.size() <= kWhole) {
        const QString text = QString::fromStdString(message);
        if (text.size() <= kMaxBoxTextLength)
            return text;
        return text.left(kHead) + QStringLiteral(" … ") + text.right(kTail);
    }
    const auto isContinuation = [&](std::size_t i) { return (static_cast<unsigned char>(message[i]) & 0xC0) == 0x80; };
    std::size_t headEnd = 4 * kHead;
    while (headEnd > 0 && isContinuation(headEnd))
        --headEnd;
    std::size_t tailStart = message.size() - 4 * kTail;
    while (tailStart < message.size() && isContinuation(tailStart))
        ++tailStart;
    const std::string_view bytes = message;
    const auto decode = [](std::string_view part) { return QString::fromUtf8(part.data(), qsizetype(part.size())); };
    return decode(bytes.substr(0, headEnd)).left(kHead) + QStringLiteral(" … ")
        + decode(bytes.substr(tailStart)).right(kTail);
}

QString WithVisibleControls(QString text, qsizetype from)
{
    for (qsizetype i = qMax<qsizetype>(from, 0); i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x20)
            text[i] = QChar(0x2400 + c); // the control pictures: U+240A for a line feed
        else if (c == 0x7F)
            text[i] = QChar(0x2421);
        else if (c >= 0x80 && c < 0xA0)
            text[i] = QChar(QChar::ReplacementCharacter); // no pictures for these
        else if (c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            text[i] = QChar(0x2424);
    }
    return text;
}

MessageBoxTextView::MessageBoxTextView(
    const QString& text, qsizetype visibleFrom, int wrapWidth, QWidget* parent)
    : QTextEdit(parent)
    , m_text(text)
    , m_wrapWidth(wrapWidth)
{
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setFocusPolicy(Qt::ClickFocus);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // Looks like the label it stands for.
    QPalette colours = palette();
    colours.setColor(QPalette::Base, Qt::transparent);
    setPalette(colours);
    viewport()->setAutoFillBackground(false);
    document()->setDocumentMargin(0);
    setPlainText(WithVisibleControls(text, visibleFrom));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

std::unique_ptr<QTextDocument> MessageBoxTextView::LaidOutAt(qreal width) const
{
    std::unique_ptr<QTextDocument> laidOut(document()->clone());
    laidOut->setDefaultFont(document()->defaultFont());
    laidOut->setDefaultTextOption(document()->defaultTextOption());
    laidOut->setDocumentMargin(0);
    laidOut->setTextWidth(width);
    return laidOut;
}

void MessageBoxTextView::SetMaxHeight(int height)
{
    m_maxHeight = height;
    updateGeometry();
}

int MessageBoxTextView::DocumentHeight() const { return TextHeightAt(viewport()->width()); }

QMimeData* MessageBoxTextView::createMimeDataFromSelection() const
{
    // Position i of the document shows character i of the text.
    const QTextCursor selection = textCursor();
    auto* data = new QMimeData;
    data->setText(m_text.mid(
        selection.selectionStart(), selection.selectionEnd() - selection.selectionStart()));
    return data;
}

int MessageBoxTextView::TextHeightAt(int width) const
{
    return static_cast<int>(std::ceil(LaidOutAt(width)->size().height()));
}

QSize MessageBoxTextView::sizeHint() const
{
    const qreal natural = LaidOutAt(-1)->idealWidth();
    int width = qMin(static_cast<int>(std::ceil(natural)), m_wrapWidth);
    // Text that scrolls keeps its width beside the scroll bar.
    if (TextHeightAt(width) > m_maxHeight)
        width += style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, verticalScrollBar());
    return { width, heightForWidth(width) };
}

QSize MessageBoxTextView::minimumSizeHint() const
{
    return sizeHint();
}

int MessageBoxTextView::heightForWidth(int width) const
{
    return qMin(TextHeightAt(width), m_maxHeight);
}

QList<MessageBoxTextView::Line> MessageBoxTextView::Lines() const
{
    QList<Line> lines;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        const QTextLayout* layout = block.layout();
        for (int i = 0; layout && i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            lines.push_back({ block.text().mid(line.textStart(), line.textLength()), line.naturalTextWidth() });
        }
    }
    return lines;
}

std::string UnshownFailuresText(std::size_t count, const std::string& lastMessage)
{
    return std::to_string(count) + (count == 1 ? " weiterer Fehler wurde" : " weitere Fehler wurden")
        + " nicht einzeln angezeigt. Der letzte: " + MessageWithPeriod(lastMessage);
}

void DeliverEvent(const std::function<void()>& handler) noexcept
{
    try {
        handler();
    } catch (...) {
        if (Application)
            Application->HandleException(std::current_exception());
    }
}

TApplication::TApplication(int& argc, char** argv)
    : m_qt(MakeQApplication(argc, argv))
{
    // The main form ends the program; message boxes must not.
    m_qt->setQuitOnLastWindowClosed(false);
    // Qt's own texts (context menus, key names) are German like ours, in
    // every locale; the locale still picks the language of system texts.
    m_qtTexts = std::make_unique<QTranslator>();
    if (m_qtTexts->load(QStringLiteral("qtbase_de"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        m_qt->installTranslator(m_qtTexts.get());
    m_title = ApplicationTitleFromPath(QCoreApplication::applicationFilePath());
    Application = this;
    WatchClosingSignals();
}

TApplication::~TApplication()
{
    if (m_signalNotifier) {
        RestoreSignalDefaults();
        m_signalNotifier.reset();
        for (int& end : g_signalPipe)
            close(std::exchange(end, -1));
    }
    Application = nullptr;
}

void TApplication::WatchClosingSignals()
{
    if (g_signalPipe[0] >= 0 || pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_signalNotifier = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(m_signalNotifier.get(), &QSocketNotifier::activated, m_signalNotifier.get(),
        [this] { CloseOnSignal(); });
    struct sigaction action { };
    action.sa_handler = PassSignalToLoop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : kClosingSignals)
        sigaction(signal, &action, nullptr);
}

void TApplication::CloseOnSignal()
{
    unsigned char numbers[16];
    while (read(g_signalPipe[0], numbers, sizeof numbers) > 0) { }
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
    form->show();
    m_qt->exec();
    if (TForm* main = MainForm())
        main->DestroyForm();
    return 0;
}

TForm* TApplication::MainForm() const
{
    return static_cast<TForm*>(m_mainForm.data());
}

void TApplication::Terminate()
{
    QCoreApplication::quit();
}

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
    QMessageBox box(QMessageBox::Critical, m_title, BoxText(text), QMessageBox::Ok);
    // None of the handler's texts has a line of its own: every control
    // character in one came from outside.
    PrepareStopBox(box, 0);
    box.exec();
    --m_openBoxes;
    if (previouslyActive)
        previouslyActive->activateWindow();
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
    QMessageBox box(
        QMessageBox::Critical, QStringLiteral("Anwendungsfehler"), text, QMessageBox::Ok);
    // The report's own line break stays one; the message after it is shown
    // like any other.
    PrepareStopBox(box, text.indexOf(u'\n') + 1);
    box.exec();
}
