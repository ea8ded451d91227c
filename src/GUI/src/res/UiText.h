#pragma once
// Texts set in code go through the dictionary with their English text as key:
//   label->setText(TextNS::trans("Cancel"));
// Write the key as a string literal in the call: a test reads the literal key of
// every such call in the sources and checks that both string tables hold it.
#include <QString>

#include "brannic/lang/MultiLang.h"

namespace TextNS
{
inline QString trans(const char* key) { return QString::fromUtf8(ORLUTIL::MultiLang::get(0)->trans(key)); }
}  // namespace TextNS
