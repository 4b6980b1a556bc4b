#pragma once

// Every event of an engine as one line of UTF-8 text: the event's name without "On", then its
// parameters as name=value pairs, a value quoted (with \" \\ \r \n \t escapes) when it holds
// blanks, quotes or control characters. The command-line client prints these lines; tests read
// them.

#include <functional>
#include <string>

#include "engine/ICQClient.h"

namespace zv {

using TLineSink = std::function<void(const std::string& Line)>;

// Binds every event of Client to Sink (replacing handlers bound before). With Dump, frames in
// and out give PktParse lines with the packet's name and its bytes in hex.
void BindEventPrinter(TICQClient& Client, TLineSink Sink, bool Dump = false);

// One name=value pair as it appears in a line.
std::string Pair(const std::string& Name, const std::string& Utf8Value);

}  // namespace zv
