// SPDX-License-Identifier: MIT
#pragma once

// The library's version, the one source of it: the build reads these three lines for the CMake
// package and for ovel.pc.

/// The major version: changes that break source compatibility.
#define OVEL_VERSION_MAJOR 0
/// The minor version: additions; while the major version is 0, also breaking changes.
#define OVEL_VERSION_MINOR 1
/// The patch version: fixes only.
#define OVEL_VERSION_PATCH 0

/// The version as one number, major * 10000 + minor * 100 + patch (0.1.0 is 100), for `#if`.
#define OVEL_VERSION (OVEL_VERSION_MAJOR * 10000 + OVEL_VERSION_MINOR * 100 + OVEL_VERSION_PATCH)
