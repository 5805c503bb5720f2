// Saves the options over and over, with contents of changing size, until it is killed.
// Prints "saved" once the first save is on disk.
#include "settings.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Settings settings;
    for (int i = 0;; ++i) {
        const QChar letter(QLatin1Char(char('a' + i % 26)));
        settings.setIpaSavingPath(QStringLiteral("/srv/ipa-") + QString(i % 64 * 128, letter) + QStringLiteral("&<>"));
        settings.setMaxDownloadingTaskCount(1 + i % 6);
        settings.setIsAutoRun(i % 2);
        if (!settings.saveSettings())
            return 2;
        if (i == 0) {
            std::fputs("saved\n", stdout);
            std::fflush(stdout);
        }
    }
}
