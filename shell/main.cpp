#include "mainwindow.h"
#include "settingsfile.h"

#include <QApplication>
#include <QMessageBox>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vellumsync"));

    // An installed window's first start takes over the file an earlier version kept beside it.
    SettingsLocation settings = settingslocation(QApplication::applicationFilePath());
    if (const QString error = carryoversettings(settings); !error.isEmpty())
        QMessageBox::warning(nullptr, QStringLiteral("Vellumsync"),
                             error + QStringLiteral("\n\nThe window starts with the default settings and keeps them in %1.")
                                         .arg(settings.path));

    Tfmain fmain(settings.path, settings.reason);
    fmain.show();
    return application.exec();
}
