// Binding layer between C++ and the script VM.
#pragma once

#include "sqrat/Allocator.h"
#include "sqrat/Class.h"
#include "sqrat/ConstTable.h"
#include "sqrat/Exception.h"
#include "sqrat/Function.h"
#include "sqrat/Object.h"
#include "sqrat/Script.h"
#include "sqrat/Table.h"
#include "sqrat/Var.h"
