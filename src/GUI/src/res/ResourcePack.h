#pragma once
// The resource pack "kestova.rcc" (styles, pictures, emoticons, string tables)
// and the dictionary's documents inside it.
//
//   ":/style/style/<name>.png"   window pictures
//   ":/eicon/eicon/<file>"       emoticons, listed in ":/files/files/eicon_list.txt"
//   ":/files/files/languagekey.xml", ":/files/files/Tolvane-LIVE-PC-string.xml" (English),
//   ":/files/files/Tolvane-LIVE-PC-string_th.xml" (Thai)
#include <QString>

namespace ResNS
{
// The pack next to the program; when the program folder has none, the one in the
// install's data folder (<prefix>/share/corvane beside <prefix>/bin). The
// program-folder path when neither exists.
QString ResourcePackPath();

// Registers the pack at the root of the resource tree.
bool RegisterResourcePack();

// Loads the language key document, selects Thai and merges the English table as
// base and the Thai table as current language into dictionary 0. Each missing
// document writes its ERROR line and returns false.
bool LoadStringTables();
}  // namespace ResNS
