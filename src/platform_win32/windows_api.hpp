#pragma once
// <windows.h> for the toolkit's files. Its MessageBox macro would rename the platform's
// MessageBox record; the toolkit calls MessageBoxW by name.

#include <windows.h>

#undef MessageBox
