#pragma once
// The cryptography package in one include: Ed25519 and X25519 keys, wallets and their addresses,
// AES-GCM sealing and the channel encryption manager. Modules that need only one of them include that
// header instead.

#include "velk/crypto/encryption.h"
#include "velk/crypto/encryption_manager.h"
#include "velk/crypto/keys.h"
#include "velk/crypto/wallet.h"
