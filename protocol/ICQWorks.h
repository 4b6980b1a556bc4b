#pragma once

// The protocol layer: the packet buffer and its primitives, the error texts.
#include "protocol/ICQLang.h"
#include "protocol/RawPacket.h"
