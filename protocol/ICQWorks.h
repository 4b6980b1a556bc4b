#pragma once

// The protocol layer: the packet buffer and its primitives, every packet builder, the code
// tables, converters, error texts and packet names.
#include "protocol/CodeTables.h"
#include "protocol/Converters.h"
#include "protocol/ICQLang.h"
#include "protocol/ListPackets.h"
#include "protocol/LoginPackets.h"
#include "protocol/MessagePackets.h"
#include "protocol/MetaPackets.h"
#include "protocol/PacketNames.h"
#include "protocol/ProxyType.h"
#include "protocol/RawPacket.h"
#include "protocol/UserInfo.h"
