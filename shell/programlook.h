#pragma once

#include <QIcon>
#include <QString>

// How the program looks on the desktop, beyond its documents: the font family its Chinese texts
// are drawn in, Qt's own texts in Chinese like the program's, and its icon.
namespace ProgramLook {

// The family the documents draw their texts in: the Windows family where it is installed,
// otherwise a CJK family of the desktop. The family names the documents give themselves
// ("微软雅黑", "宋体") are made to resolve to the same family, so that Latin letters and digits
// are drawn in the family of the Chinese beside them.
QString chooseFontFamily();

// Qt's own texts (the folder chooser, the store page's menu) in Chinese, like every text of the
// program's own; once per process, where the translations are installed.
void loadQtTranslations();

// The program's icon: the desktop theme's where the program is installed, else the tray's glyph.
QIcon programIcon();

} // namespace ProgramLook
