#pragma once
// The chain package in one include: transactions and blocks, the ledger, BFT consensus, the provenance
// log and the query coin manager. Modules that need only one of them include that header instead.

#include "velk/chain/block.h"
#include "velk/chain/consensus.h"
#include "velk/chain/kerit.h"
#include "velk/chain/ledger.h"
#include "velk/chain/provenance.h"
#include "velk/chain/transaction.h"
