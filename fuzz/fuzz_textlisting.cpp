// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target: the line-based listing parser.

#include "fuzztarget.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    return fuzztarget::initialize();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    return fuzztarget::run(checktextlisting, data, size);
}
