// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target: the frame reader and the reply handling, in every connection state.

#include "fuzztarget.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    return fuzztarget::initialize();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    return fuzztarget::run(checkcommandreply, data, size);
}
