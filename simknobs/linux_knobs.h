#pragma once

#include <optional>
#include <string>

#include "gfx/linux/kernel_model.h"

namespace sorv::simknobs {

// The emulated Linux kernel's --sim values.

// "NAME:TOKEN+TOKEN...": off, noi2c, ddc (the adapter as the ddc link),
// aux=N, i2c=N, chip.
std::optional<linuxdrm::ConnectorSpec> ParseConnector(const std::string& text);
// "open|read|write|i2c:ERRNO[@N]", ERRNO a number or EACCES, EIO, ...
bool ParseKernelFault(const std::string& text, linuxdrm::KernelFaults& faults);

}  // namespace sorv::simknobs
