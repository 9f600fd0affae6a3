#pragma once
// What the system halves of the signature check share with its portable part.

#include <cstddef>
#include <cstdint>

#include "base/result.hpp"
#include "updates/minisign.hpp"

namespace qen::updates {

// libsodium's one-time set-up, done on first use; false when it failed.
bool sodium_ready();

// Checks the signature and the trusted comment's signature over `size` bytes at `message` (the
// file itself, or its BLAKE2b hash for a prehashed signature).
Status check_signature_over(const std::uint8_t* message, std::size_t size, const Signature& signature,
                            const PublicKey& key);

}  // namespace qen::updates
