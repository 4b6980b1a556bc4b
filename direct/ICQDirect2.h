#pragma once

// Direct peer connections: the manager and its connections, the peer packets, file transfer.
#include "direct/DirectControl.h"
#include "direct/DirectTypes.h"
#include "direct/PeerPackets.h"
