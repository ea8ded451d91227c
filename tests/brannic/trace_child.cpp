// Loads libbrannic like any program and checks where its trace file went.
// Prints the folder the library chose; the parent test reads the file.
#include <cstdio>

#include "brannic/fs/FSHelper.h"
#include "brannic/string/StringHelper.h"

int main()
{
    std::printf("folder=%s\n", ORLUTIL::StringHelper::WtoUTF8(ORLUTIL::FSHelper::GetAppFolder()).c_str());
    return 0;
}
