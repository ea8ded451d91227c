/*
 * Finds the compiled resource pack, registers it, and loads the dictionary's language key and both
 * string tables from it. ResourcePackPath prefers the pack beside the executable over the one in
 * the install's share/corvane folder. LoadStringTables reads documents that live inside the pack.
 */
#include "src/GUI/src/res/ResourcePack.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QResource>
#include <string>

#include "brannic/lang/MultiLang.h"
#include "src/GUI/src/log/Logger.h"

namespace ResNS
{
namespace
{
const char kPackName[] = "kestova.rcc";

// Reads in text mode, so Qt converts line endings. On failure it writes the open error into *error
// when one is given and leaves out unchanged.
bool ReadWhole(const char* path, std::string& out, QString* error = nullptr)
{
    QFile file(QString::fromLatin1(path));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
    {
        if (error != nullptr)
            *error = file.errorString();
        return false;
    }
    out = file.readAll().toStdString();
    return true;
}
}  // namespace

QString ResourcePackPath()
{
    const QString appDir = QCoreApplication::applicationDirPath();
    const QString beside = appDir + "/" + kPackName;
    if (QFileInfo::exists(beside))
        return beside;
    // cleanPath folds the "..": for a program in /opt/x/bin this gives
    // /opt/x/share/corvane/kestova.rcc.
    const QString installed = QDir::cleanPath(appDir + "/../share/corvane/" + kPackName);
    // When neither file exists, the program-folder path is returned, so a failed registration
    // refers to that place.
    return QFileInfo::exists(installed) ? installed : beside;
}

bool RegisterResourcePack() { return QResource::registerResource(ResourcePackPath()); }

bool LoadStringTables()
{
    std::string keyData;
    QString error;
    if (!ReadWhole(":/files/files/languagekey.xml", keyData, &error))
    {
        LOG_WRITE(LOG_LEVEL_ERROR, "unable to open languagekey file=%s", error.toUtf8().constData());
        return false;
    }
    ORLUTIL::MultiLang::setLanguageKeyData(keyData);
    // Thai is selected before the tables are read, so a missing table returns false with the key
    // data already set and Thai still selected.
    ORLUTIL::MultiLang::setLang("th");
    std::string thai;
    if (!ReadWhole(":/files/files/Tolvane-LIVE-PC-string_th.xml", thai))
    {
        LOG_WRITE(LOG_LEVEL_ERROR, "unable to open kestova_th file");
        return false;
    }
    std::string english;
    if (!ReadWhole(":/files/files/Tolvane-LIVE-PC-string.xml", english))
    {
        LOG_WRITE(LOG_LEVEL_ERROR, "unable to open kestova_en file");
        return false;
    }
    ORLUTIL::MultiLang::get(0)->addDict(english, thai, false);
    return true;
}
}  // namespace ResNS
