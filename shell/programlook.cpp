#include "programlook.h"

#include "shelllogging.h"

#include <QCoreApplication>
#include <QFont>
#include <QFontDatabase>
#include <QLibraryInfo>
#include <QTranslator>

namespace {
// The families the documents name, as the Windows desktop has them.
const char *const kDocumentFamilies[] = {"微软雅黑", "宋体"};
// The families the texts are drawn in, in order of preference: the Windows one, then the CJK
// families a Linux desktop has, then the older Windows one.
const char *const kCandidateFamilies[] = {"微软雅黑", "Microsoft YaHei", "Noto Sans CJK SC", "WenQuanYi Micro Hei",
                                          "宋体"};
// Qt's translation catalogues the program shows texts of.
const char *const kQtCatalogues[] = {"qtbase", "qtwebengine"};
}

QString ProgramLook::chooseFontFamily()
{
    const QStringList families = QFontDatabase::families();
    QString chosen = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    for (const char *candidate : kCandidateFamilies) {
        const QString name = QString::fromUtf8(candidate);
        if (families.contains(name)) {
            chosen = name;
            break;
        }
    }
    // Without a substitution a family the desktop lacks falls back glyph by glyph: Latin letters
    // in the desktop's default family, the Chinese beside them in a CJK one.
    for (const char *name : kDocumentFamilies) {
        const QString family = QString::fromUtf8(name);
        if (!families.contains(family))
            QFont::insertSubstitution(family, chosen);
    }
    return chosen;
}

void ProgramLook::loadQtTranslations()
{
    static bool loaded = false;
    if (loaded || !QCoreApplication::instance())
        return;
    loaded = true;
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    for (const char *catalogue : kQtCatalogues) {
        auto *translator = new QTranslator(QCoreApplication::instance());
        // Chinese whatever the desktop's language: the program's own texts are.
        if (translator->load(QString::fromLatin1(catalogue) + QStringLiteral("_zh_CN"), folder)) {
            QCoreApplication::installTranslator(translator);
        } else {
            qCWarning(lcShell) << "no Chinese translation of Qt's" << catalogue << "in" << folder;
            delete translator;
        }
    }
}

QIcon ProgramLook::programIcon()
{
    return QIcon::fromTheme(QStringLiteral("Varnel.iOS"), QIcon(QStringLiteral(":/Images/system_tray.png")));
}
