#pragma once
// The Windows half of domain to ASCII, for its tests.

#include "url/idna_shared.hpp"

namespace qen::url::detail {

// The system's icu.dll, loaded once from the system folder; nullptr when it is missing or lacks a
// function, and then the bundled ICU answers.
const IdnaFunctions* system_idna();

// The UTS #46 instance of the ICU library at `full_path` (functions without version suffix), kept
// loaded for the process; nullptr when it cannot be loaded, lacks a function or fails to open one.
const IdnaFunctions* load_icu_library(const wchar_t* full_path);

}  // namespace qen::url::detail
