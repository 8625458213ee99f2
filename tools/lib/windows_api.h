// The Windows API for the tools library's Windows sides, without the macros that clash with the
// standard library (min, max) and without the rarely used parts.
#pragma once

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif
