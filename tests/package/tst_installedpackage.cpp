// The Debian package as a user gets it: unpacked with dpkg -x, or, where
// asked to (LPT_TEST_REAL_INSTALL=1, as CI does) and allowed (root, and no
// copy of the package installed by someone else), installed with dpkg -i
// and purged again; its commands are started from PATH in X.
// The server runs with the recording port library in LD_LIBRARY_PATH, which
// the loader searches before the programs' RUNPATH.
#include "common/CodeWordLink.h"
#include "tests/fixture/ProgramUnderTest.h"
#include "tests/support/OutsideClient.h"
#include "tests/support/RecordFile.h"
#include "tests/support/TestPeer.h"
#include "tests/support/X11Windows.h"

#include <QDir>
#include <QImage>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

// exitCode stays -1 on a timeout and is -2 after a crash; output holds stdout and stderr together.
struct Outcome {
    int exitCode = -1;
    QString output;
};

// Channels are merged, so callers search one text for lock messages and validation warnings alike.
Outcome Run(const QString& program, const QStringList& arguments, int timeoutMs = 120000)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(5000);
        // A hung program is killed, and the message takes the place of output.
        return { -1, program + " did not finish" };
    }
    const int code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    return { code, QString::fromUtf8(process.readAll()) };
}

QString PackageFile()
{
    const QFileInfo glob(PACKAGE_GLOB);
    const QStringList found = QDir(glob.path()).entryList({ glob.fileName() }, QDir::Files);
    // Exactly one match is needed; none or several give an empty string, which initTestCase
    // refuses.
    return found.size() == 1 ? glob.path() + "/" + found.first() : QString();
}

bool PackageInstalled()
{
    // Any other status, or a package dpkg-query does not know, gives false.
    return Run("dpkg-query", { "-W", "-f=${Status}", PACKAGE_NAME }).output
        == "install ok installed";
}

// dpkg refuses at once while another dpkg or apt holds its lock.
Outcome Dpkg(const QStringList& arguments)
{
    Outcome outcome;
    // Retries only while the failure mentions a lock, up to 30 times two seconds apart; any other
    // failure returns at once.
    for (int attempt = 0; attempt < 30; ++attempt) {
        outcome = Run("dpkg", arguments);
        if (outcome.exitCode == 0 || !outcome.output.contains("lock"))
            break;
        QThread::sleep(2);
    }
    return outcome;
}

// name -> link target, of every entry under usr/bin in the package.
QMap<QString, QString> PackagedCommands(const QString& deb)
{
    QMap<QString, QString> commands;
    const QString listing = Run("dpkg-deb", { "-c", deb }).output;
    for (const QString& line : listing.split('\n', Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(' ', Qt::SkipEmptyParts);
        // dpkg-deb -c lists permissions, owner, size, date and time, then the path as field 5, and
        // "-> target" after a link; the usr/bin directory itself is skipped.
        if (fields.size() < 6 || !fields[5].startsWith("./usr/bin/") || fields[5] == "./usr/bin/")
            continue;
        // mid(10) drops "./usr/bin/", so "./usr/bin/lpt-server" becomes "lpt-server"; an entry
        // that is not a link maps to an empty string.
        commands.insert(
            fields[5].mid(10), fields.size() >= 8 && fields[6] == "->" ? fields[7] : QString());
    }
    return commands;
}

// Paths of the package's files, without the leading "./".
QStringList PackagedFiles(const QString& deb)
{
    static const QRegularExpression file(R"( \./(\S+)$)");
    QStringList files;
    for (const QString& line :
        Run("dpkg-deb", { "-c", deb }).output.split('\n', Qt::SkipEmptyParts)) {
        const auto match = file.match(line);
        // Lines for directories start with 'd' and are left out.
        if (match.hasMatch() && !line.startsWith('d'))
            files << match.captured(1);
    }
    return files;
}

// True while something accepts connections on the code word port.
bool Listening() { return TestPeer::Connect(CODE_WORD_PORT).IsOpen(); }

// The file a running process mapped for the library named name.
QString MappedLibrary(qint64 pid, const QString& name)
{
    QFile maps(QString("/proc/%1/maps").arg(pid));
    if (!maps.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray& line : maps.readAll().split('\n')) {
        // A maps line without a path has no '/', and indexOf then gives -1, so the contains check
        // below keeps such lines from counting.
        const QString path = QString::fromUtf8(line.mid(line.indexOf('/')));
        if (line.contains('/') && QFileInfo(path).fileName() == name)
            return QFileInfo(path).canonicalFilePath();
    }
    return {};
}

QString DesktopValue(const QString& path, const QString& key)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray& line : file.readAll().split('\n')) {
        // The first line starting with "key=" wins, so "Name" does not pick up "Name[de]" or
        // "GenericName"; groups are not told apart.
        if (line.startsWith(key.toUtf8() + "="))
            return QString::fromUtf8(line.mid(key.size() + 1));
    }
    return {};
}

// The 32-bit values of a window's property, as xprop lists them.
QList<quint32> WindowCardinals(const QString& window, const QString& property)
{
    const QString out
        = X11Windows::Run("xprop", { "-id", window, "-notype", "-f", property, "32c", property });
    QList<quint32> values;
    const qsizetype equals = out.indexOf('=');
    if (equals < 0)
        return values;
    for (const QString& value : out.mid(equals + 1).split(',', Qt::SkipEmptyParts)) {
        bool ok = false;
        values << value.trimmed().toUInt(&ok);
        // One value that is not a number empties the whole list.
        if (!ok)
            return {};
    }
    return values;
}

// Both parts of WM_CLASS, instance and class.
QStringList WindowClass(const QString& window)
{
    static const QRegularExpression quoted("\"([^\"]*)\"");
    QStringList parts;
    // WM_CLASS is printed as two quoted strings, instance and then class; each quoted string is
    // collected.
    auto matches = quoted.globalMatch(X11Windows::Run("xprop", { "-id", window, "WM_CLASS" }));
    while (matches.hasNext())
        parts << matches.next().captured(1);
    return parts;
}

// The images of _NET_WM_ICON: width, height, then width * height ARGB pixels.
QMap<int, QImage> WindowIcons(const QString& window)
{
    const QList<quint32> values = WindowCardinals(window, "_NET_WM_ICON");
    QMap<int, QImage> icons;
    // For example [2, 1, a, b] gives one 2x1 image of pixels a and b; the loop stops when fewer
    // than two values remain.
    for (qsizetype at = 0; at + 2 <= values.size();) {
        const int width = int(values[at]), height = int(values[at + 1]);
        at += 2;
        // A size of zero or less, or too few pixels left, throws away every icon, not just that
        // one.
        if (width <= 0 || height <= 0 || at + qsizetype(width) * height > values.size())
            return {};
        QImage image(width, height, QImage::Format_ARGB32);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x)
                image.setPixel(x, y, values[at++]);
        }
        // Keyed by width, so a later image of the same width replaces an earlier one.
        icons.insert(width, image);
    }
    return icons;
}

// Qt hands the window manager its icon through a premultiplied pixmap: the
// colours of translucent pixels may be off by a rounding step or two.
bool SameIcon(const QImage& shown, const QImage& installed)
{
    if (shown.size() != installed.size())
        return false;
    // Premultiplied on both sides, so fully transparent pixels match whatever colour they carry;
    // each channel may differ by at most 2.
    const QImage a = shown.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage b = installed.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            if (qAbs(qAlpha(p) - qAlpha(q)) > 2 || qAbs(qRed(p) - qRed(q)) > 2
                || qAbs(qGreen(p) - qGreen(q)) > 2 || qAbs(qBlue(p) - qBlue(q)) > 2)
                return false;
        }
    }
    return true;
}

} // namespace

// Tests either the system install or the unpacked copy, and Installed maps package paths onto
// whichever one is in use.
class InstalledPackageTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void commandsAndLibrariesHaveTheirOwnPlaces();
    void desktopEntries_data();
    void desktopEntries();
    void modulesLoadFileLoadsPpdev();
    void installedServerDrivesTheRecordingPort();
    void installedServerFindsItsOwnLibraries();
    void installedClientKeepsItsCaptions();
    void windowsMatchTheirDesktopEntries_data();
    void windowsMatchTheirDesktopEntries();

private:
    // With m_root empty after a real install, "usr/bin/lpt-server" becomes "/usr/bin/lpt-server".
    QString Installed(const QString& path) const { return m_root + "/" + path; }
    void StartFromPath(ProgramUnderTest& process, const QString& command, bool recording);

    QString m_deb;
    QTemporaryDir m_dir;
    QString m_root;
    // Only when set does cleanupTestCase purge the package.
    bool m_installedHere = false;
    // Set by StartFromPath only when a run records its port calls.
    QString m_record;
    ProgramUnderTest m_program;
};

void InstalledPackageTest::initTestCase()
{
    LPT_SKIP_WITHOUT_DISPLAY();
    QVERIFY(m_dir.isValid());
    m_deb = PackageFile();
    QVERIFY2(
        !m_deb.isEmpty(), "no single package " PACKAGE_GLOB " (the test package.build makes it)");

    // A copy someone installed is left alone; one that an aborted run of
    // this test left behind is the test's own.
    const bool ours = QFile::exists(INSTALLED_MARKER);
    const bool realInstall = qgetenv("LPT_TEST_REAL_INSTALL") == "1";
    // Installs only when asked to, as root, and when the package is either absent or marked as
    // this test's own.
    if (realInstall && geteuid() == 0 && (ours || !PackageInstalled())) {
        // The marker is written before dpkg -i, so a run that is cut off leaves it, and the next
        // run purges the copy.
        QFile marker(INSTALLED_MARKER);
        QVERIFY(marker.open(QIODevice::WriteOnly));
        marker.close();
        m_installedHere = true;
        const Outcome install = Dpkg({ "-i", m_deb });
        QVERIFY2(install.exitCode == 0, qPrintable(install.output));
        QVERIFY(PackageInstalled());
        m_root = "";
    } else {
        m_root = m_dir.filePath("root");
        const Outcome unpack = Run("dpkg", { "-x", m_deb, m_root });
        QVERIFY2(unpack.exitCode == 0, qPrintable(unpack.output));
        // The unpacked usr/bin goes ahead of PATH, so findExecutable and the programs started
        // below find the package's commands first.
        qputenv("PATH", (m_root + "/usr/bin:").toUtf8() + qgetenv("PATH"));
    }
    qInfo("package %s %s", qPrintable(m_deb),
        m_installedHere ? "installed with dpkg -i" : "unpacked with dpkg -x");
}

void InstalledPackageTest::cleanupTestCase()
{
    // A copy this run did not install is never purged.
    if (!m_installedHere)
        return;
    const Outcome purge = Dpkg({ "--purge", PACKAGE_NAME });
    QVERIFY2(purge.exitCode == 0, qPrintable(purge.output));
    QVERIFY(!PackageInstalled());
    QVERIFY(!QFile::exists("/usr/bin/lpt-server"));
    QFile::remove(INSTALLED_MARKER);
}

void InstalledPackageTest::cleanup()
{
    // Stops the program and closes any Server or Client window left over, such as a message box,
    // so the next test's WaitFor cannot find a stale window.
    m_program.Stop();
    for (const char* title : { "Server", "Client" }) {
        if (!X11Windows::Find(title).isEmpty())
            X11Windows::Close(title);
    }
}

void InstalledPackageTest::StartFromPath(
    ProgramUnderTest& process, const QString& command, bool recording)
{
    // The command as a shell would find it: the package's, not a build's.
    QCOMPARE(QFileInfo(QStandardPaths::findExecutable(command)).absoluteFilePath(),
        QFileInfo(Installed("usr/bin/" + command)).absoluteFilePath());
    auto environment = QProcessEnvironment::systemEnvironment();
    // Without LD_LIBRARY_PATH the program finds its libraries through its RUNPATH, unless the
    // recording environment puts the recording directory in.
    environment.remove("LD_LIBRARY_PATH");
    if (recording) {
        // One record file per test function.
        m_record = m_dir.filePath(QString("calls-%1.txt").arg(QTest::currentTestFunction()));
        environment = RecordingPortEnvironment(m_record, environment);
    }
    process.setWorkingDirectory(m_dir.path());
    QVERIFY(process.StartInX(command, {}, EnvironmentInX(environment)));
}

void InstalledPackageTest::commandsAndLibrariesHaveTheirOwnPlaces()
{
    const QMap<QString, QString> commands = PackagedCommands(m_deb);
    // QMap keys are sorted, and the package must hold exactly these two commands.
    QCOMPARE(commands.keys(), (QStringList { "lpt-client", "lpt-server" }));
    // The links keep the program files' names, from which the titles come.
    QCOMPARE(QFileInfo(Installed("usr/bin/lpt-server")).canonicalFilePath(),
        QFileInfo(Installed(PRIVATE_DIR "/Server")).canonicalFilePath());
    QCOMPARE(QFileInfo(Installed("usr/bin/lpt-client")).canonicalFilePath(),
        QFileInfo(Installed(PRIVATE_DIR "/Client")).canonicalFilePath());
    // The link target is relative and ends in "/Server", so it works under an unpacked root as
    // well.
    QVERIFY(commands.value("lpt-server").endsWith("/Server")
        && !commands.value("lpt-server").startsWith('/'));

    // libio.so and its sibling stay out of the loader's search path.
    QCOMPARE(QFileInfo(PRIVATE_DIR).fileName(), PACKAGE_NAME);
    // Matches ".so" at the end or followed by a dot, as in "libio.so" or "libx.so.1".
    static const QRegularExpression sharedObject(R"(\.so(\.|$))");
    const QStringList libraries = PackagedFiles(m_deb).filter(sharedObject);
    // Exactly two shared objects, and both must lie in the private directory.
    QCOMPARE(libraries.size(), 2);
    for (const QString& library : libraries)
        QVERIFY2(QFileInfo(library).path() == PRIVATE_DIR, qPrintable(library));
}

void InstalledPackageTest::desktopEntries_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("name");
    QTest::newRow("server") << "lpt-server"
                            << "LPT-Server";
    QTest::newRow("client") << "lpt-client"
                            << "LPT-Client";
}

void InstalledPackageTest::desktopEntries()
{
    QFETCH(QString, command);
    QFETCH(QString, name);
    const QString entry = Installed("usr/share/applications/" + command + ".desktop");
    const Outcome validation = Run("desktop-file-validate", { entry });
    // Any warning fails the check, since the merged output must be empty.
    QVERIFY2(
        validation.exitCode == 0 && validation.output.isEmpty(), qPrintable(validation.output));
    QCOMPARE(DesktopValue(entry, "Name"), name);
    // Exec is the bare command, so it is found through PATH.
    QCOMPARE(DesktopValue(entry, "Exec"), command);
    QVERIFY(!QStandardPaths::findExecutable(command).isEmpty());
    const QString icon = DesktopValue(entry, "Icon");
    QVERIFY(QFile::exists(Installed("usr/share/icons/hicolor/scalable/apps/" + icon + ".svg")));
    QVERIFY(!DesktopValue(entry, "Categories").isEmpty());
    // Listed, not looked for: a machine may leave manual pages out.
    QVERIFY(PackagedFiles(m_deb).contains("usr/share/man/man1/" + command + ".1.gz"));
}

void InstalledPackageTest::modulesLoadFileLoadsPpdev()
{
    QFile file(Installed("usr/lib/modules-load.d/" PACKAGE_NAME ".conf"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QStringList modules;
    // Blank lines and comment lines are skipped; ppdev must be the only module.
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (!line.trimmed().isEmpty() && !line.startsWith('#'))
            modules << QString::fromUtf8(line.trimmed());
    }
    QCOMPARE(modules, QStringList { "ppdev" });
}

void InstalledPackageTest::installedServerDrivesTheRecordingPort()
{
    // Nothing may listen beforehand, or a later connection would not prove the server is up.
    QVERIFY(!Listening());
    StartFromPath(m_program, "lpt-server", true);
    QVERIFY(X11Windows::WaitFor("Server LPT"));
    QTRY_VERIFY(Listening());
    // The recording libio.so is mapped, not the packaged one, so LD_LIBRARY_PATH wins over the
    // RUNPATH.
    QCOMPARE(MappedLibrary(m_program.processId(), "libio.so"),
        QFileInfo(RecordingPortLibraryDir() + "/libio.so").canonicalFilePath());
    QVERIFY(SendWithNc("5"));
    // The code word "5" is recorded as the value 5 at address 888.
    QTRY_COMPARE(RecordedCalls(m_record), QStringList { "888 5" });

    // The box's caption is the program file's name, not the command's.
    QVERIFY(SendWithNc("abc"));
    QVERIFY(X11Windows::WaitFor("Server"));
    QVERIFY(X11Windows::Find("Lpt-server").isEmpty());
    X11Windows::Close("Server");
    QTRY_VERIFY(X11Windows::Find("Server").isEmpty());
    QVERIFY(SendWithNc("$FF"));
    // "$FF" is recorded as 255, and "abc" adds no record at all.
    QTRY_COMPARE(RecordedCalls(m_record), (QStringList { "888 5", "888 255" }));
    QCOMPARE(m_program.CloseAndWait("Server LPT"), 0);
}

void InstalledPackageTest::installedServerFindsItsOwnLibraries()
{
    // No code word goes to the real port library: as root it could reach
    // a real port.
    StartFromPath(m_program, "lpt-server", false);
    QVERIFY(X11Windows::WaitFor("Server LPT"));
    const QString privateDir = QFileInfo(Installed(PRIVATE_DIR)).canonicalFilePath();
    QCOMPARE(MappedLibrary(m_program.processId(), "libio.so"), privateDir + "/libio.so");
    QCOMPARE(
        MappedLibrary(m_program.processId(), "libexceptions.so"), privateDir + "/libexceptions.so");
    QCOMPARE(m_program.CloseAndWait("Server LPT"), 0);
}

void InstalledPackageTest::installedClientKeepsItsCaptions()
{
    StartFromPath(m_program, "lpt-client", false);
    QVERIFY(X11Windows::WaitFor("Client LPT"));
    // Empty the address field and press "IP Übernehmen", the next in the
    // tab order: the client's own failure box.
    const QStringList window = X11Windows::Find("Client LPT");
    // Exactly one window, so the keys go to the right one.
    QCOMPARE(window.size(), 1);
    X11Windows::Run("xdotool", { "windowactivate", "--sync", window.first() });
    X11Windows::Run(
        "xdotool", { "key", "--clearmodifiers", "ctrl+a", "BackSpace", "Tab", "space" });
    QVERIFY(X11Windows::WaitFor("Client"));
    QVERIFY(X11Windows::Find("Lpt-client").isEmpty());
    X11Windows::Close("Client");
    QTRY_VERIFY(X11Windows::Find("Client").isEmpty());
    QCOMPARE(m_program.CloseAndWait("Client LPT"), 0);
}

void InstalledPackageTest::windowsMatchTheirDesktopEntries_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("title");
    QTest::newRow("server") << "lpt-server"
                            << "Server LPT";
    QTest::newRow("client") << "lpt-client"
                            << "Client LPT";
}

// A taskbar ties a window to its launcher by the entry's StartupWMClass and
// shows the window's own icon: the package's.
void InstalledPackageTest::windowsMatchTheirDesktopEntries()
{
    QFETCH(QString, command);
    QFETCH(QString, title);
    const QString entry = Installed("usr/share/applications/" + command + ".desktop");
    // Only the server records its port calls here.
    StartFromPath(m_program, command, command == "lpt-server");
    QVERIFY(X11Windows::WaitFor(title));
    const QStringList window = X11Windows::Find(title);
    QCOMPARE(window.size(), 1);

    const QString wmClass = DesktopValue(entry, "StartupWMClass");
    QVERIFY(!wmClass.isEmpty());
    // Instance and class must both equal StartupWMClass.
    QCOMPARE(WindowClass(window.first()), (QStringList { wmClass, wmClass }));

    const QMap<int, QImage> icons = WindowIcons(window.first());
    QVERIFY2(!icons.isEmpty(), "no _NET_WM_ICON");
    const QString iconName = DesktopValue(entry, "Icon");
    int compared = 0;
    for (auto icon = icons.begin(); icon != icons.end(); ++icon) {
        // An icon 48 wide is compared with ".../hicolor/48x48/apps/<icon>.png"; sizes with no
        // installed file are skipped.
        const QString installed = Installed(
            QString("usr/share/icons/hicolor/%1x%1/apps/%2.png").arg(icon.key()).arg(iconName));
        if (!QFile::exists(installed))
            continue;
        QVERIFY2(SameIcon(icon.value(), QImage(installed)), qPrintable(installed));
        ++compared;
    }
    // At least one of the window's sizes must be installed and must match.
    QVERIFY2(compared > 0, "no size of the window's icon is installed");
    QCOMPARE(m_program.CloseAndWait(title), 0);
}

QTEST_GUILESS_MAIN(InstalledPackageTest)
#include "tst_installedpackage.moc"
