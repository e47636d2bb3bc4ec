#include "packaging/DesktopIdentity.h"

#include <QGuiApplication>
#include <QIcon>

void ShowAsDesktopEntry(const char* entryName)
{
    // Qt takes WM_CLASS from the program's name as it was started, "Server"
    // from the build tree, "lpt-server" from the command's link: both parts
    // are the entry's name wherever the program came from.
    if (!qEnvironmentVariableIsSet("RESOURCE_NAME"))
        qputenv("RESOURCE_NAME", entryName);
    QCoreApplication::setApplicationName(QString::fromLatin1(entryName));
    QGuiApplication::setDesktopFileName(QString::fromLatin1(entryName));
    // Pixels, not the SVG: Qt draws SVG icons only with a plugin the
    // package does not need otherwise.
    QIcon icon;
    for (const int size : { 16, 32, 48, 64, 128 })
        icon.addFile(
            QStringLiteral(":/lpt-link/icons/lpt-link-%1.png").arg(size), QSize(size, size));
    QGuiApplication::setWindowIcon(icon);
}
