#pragma once
// Everything a consumer of the file-transfer library needs.
#include "dunmerelib/Errors.h"
#include "dunmerelib/Factory.h"
#include "dunmerelib/FileAdaptors.h"
#include "dunmerelib/FileIds.h"
#include "dunmerelib/ResultCodes.h"
#include "dunmerelib/Streams.h"
#include "dunmerelib/Transfer.h"
#include "dunmerelib/Types.h"
