// SPDX-License-Identifier: MIT
#pragma once

/// 1: a router stops the program when it is misused (changed while it is distributing or being
/// destroyed, given a reversed range); 0: it does not look. On unless NDEBUG is defined, like
/// assert. Any other value is an error. The routers' layouts are the same either way.
#ifndef OVEL_CHECKS
#ifdef NDEBUG
#define OVEL_CHECKS 0
#else
#define OVEL_CHECKS 1
#endif
#endif

// Pasting the value onto a name tells 0 and 1 from anything else: in #if, a word such as ON
// would silently count as 0.
#define OVEL_CHECKS_VALUE_0 1
#define OVEL_CHECKS_VALUE_1 1
#define OVEL_CHECKS_PASTE(value) OVEL_CHECKS_VALUE_##value
#define OVEL_CHECKS_KNOWN(value) OVEL_CHECKS_PASTE(value)
#if !OVEL_CHECKS_KNOWN(OVEL_CHECKS)
#error "OVEL_CHECKS must be 0 or 1"
#endif
#undef OVEL_CHECKS_KNOWN
#undef OVEL_CHECKS_PASTE
#undef OVEL_CHECKS_VALUE_1
#undef OVEL_CHECKS_VALUE_0

#if OVEL_CHECKS
#include <cstdio>
#include <cstdlib>
#endif
