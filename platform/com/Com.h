// The whole COM layer in one include.
#pragma once

#include "platform/com/ClassFactory.h"
#include "platform/com/ConnectionPoint.h"
#include "platform/com/EnumString.h"
#include "platform/com/FileTime.h"
#include "platform/com/Guid.h"
#include "platform/com/HResult.h"
#include "platform/com/Interfaces.h"
#include "platform/com/Registry.h"
#include "platform/com/TaskMem.h"
#include "platform/com/Text.h"
#include "platform/com/Types.h"
#include "platform/com/Unknown.h"
#include "platform/com/Variant.h"
