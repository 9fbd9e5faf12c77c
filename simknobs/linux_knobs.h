#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "gfx/linux/emulated/kernel_model.h"

namespace sorv::simknobs {

// The emulated Linux kernel's --sim values.

// "NAME:TOKEN+TOKEN...": disconnected (or off), unknown, nohpd, noi2c, ddc
// (the adapter as the ddc link), aux=N, i2c=N, chip. Without aux=N and i2c=N the connector at
// `position` gets drm_dp_aux<position> and i2c-<3 + position>.
std::optional<linuxdrm::ConnectorSpec> ParseConnector(const std::string& text, size_t position);
// "open|read|write|i2c:ERRNO[@N]", ERRNO a number or EACCES, EIO, ...
bool ParseKernelFault(const std::string& text, linuxdrm::KernelFaults& faults);
// "read|write|i2c:REPLY[@N][*COUNT][%EVERY]", REPLY nak, defer, timeout,
// short, lostack.
bool ParseWireReply(const std::string& text, linuxdrm::KernelFaults& faults);
// "i915", "i915-6.1", ... (linuxdrm::PersonalityByName)
bool ParseDriver(const std::string& text, linuxdrm::KernelFaults& faults);
// "N:MS": the hot-plug line drops at the Nth native transfer for MS ms
bool ParseHpdDrop(const std::string& text, linuxdrm::KernelFaults& faults);
// "none", "auto[:MS]", "on[:MS]"
bool ParseRuntimePm(const std::string& text, linuxdrm::KernelFaults& faults);
// "OWNER:GROUP:MODE", the mode as four octal digits.
bool ParseNodes(const std::string& text, linuxdrm::KernelFaults& faults);

}  // namespace sorv::simknobs
