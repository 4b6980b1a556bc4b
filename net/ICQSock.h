#pragma once

// The network transport: sockets on worker threads, their send queues and events.
#include "net/CustomSocket.h"
#include "net/EventSocket.h"
#include "net/Listener.h"
#include "net/NetBuffer.h"
#include "net/ProxySocket.h"
#include "net/ProxySockets.h"
