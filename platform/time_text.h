#pragma once

#include <string>

#include "platform/clock.h"

namespace sorv {

// The local time as the C library's "%c" conversion writes it.
std::wstring FormatTimeC(const LocalTime& time);

}  // namespace sorv
