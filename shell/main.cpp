#include "mainwindow.h"
#include "settingsfile.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vellumsync"));

    Tfmain fmain(settingsfilepath(QApplication::applicationFilePath()));
    fmain.show();
    return application.exec();
}
