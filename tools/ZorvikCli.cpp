// zorvik-cli: a thin command-line user of the engine, for scripting and diagnostics. Prints
// every engine event as one line of UTF-8 text and reads commands from standard input, one a
// line. The password comes from ZV_PASSWORD or a prompt, never from the command line.

#include "tools/EventPrinter.h"
#include "tools/FileAgent.h"
#include <termios.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "engine/ICQClient.h"
#include "platform/CodePage.h"
#include "platform/EventLoop.h"
#include "platform/MainThread.h"

namespace {

using namespace zv;

// The text is kept by hand: an option added to ParseOptions has to be added here too.
const char* const Usage =
    "usage: zorvik-cli --server HOST --port PORT --uin UIN [options]\n"
    "  --status NAME        online, away, na, occupied, dnd, ffc, invisible (default online)\n"
    "  --timeout SECONDS    sign-on time limit, 0 for none (default 30)\n"
    "  --proxy-type TYPE    none, socks4, socks5, https, http (default none)\n"
    "  --proxy-host HOST  --proxy-port PORT  --proxy-user USER  --proxy-resolve\n"
    "  --gateway-host HOST  the HTTP gateway (with --proxy-type http)\n"
    "  --codepage N         the network code page (default 1251)\n"
    "  --tls                TLS to the server (not through the HTTP gateway)\n"
    "  --tls-ca FILE        certificates to trust besides the system's (PEM)\n"
    "  --tls-pin SHA256     the fingerprint a certificate no authority vouches for must have;\n"
    "                       without it such a certificate is trusted on first use\n"
    "  --register           register a new UIN with the password instead of signing on\n"
    "  --grant-auth         grant authorization requests (default: refuse)\n"
    "  --auto-away TEXT     the answer to away-message requests\n"
    "  --accept-files DIR   accept every file offer, writing the files into DIR\n"
    "  --oft-proxy HOST[:PORT]  the rendezvous proxy for files (default: the server, 5190)\n"
    "  --oft-always-proxy   files through the rendezvous proxy only (hides this address)\n"
    "  --port-mapping       ask the home router (NAT-PMP, UPnP) to forward the listening ports\n"
    "  --dump               also print every frame (PktParse lines)\n"
    "  --version            print the version and end\n"
    "The password is read from ZV_PASSWORD (proxy: ZV_PROXY_PASSWORD) or asked for.\n";

// Shared by the --status option and by the commands status and login, so that all three take the
// same names.
const std::map<std::string, Cardinal> Statuses = {
    {"online", S_ONLINE},      {"away", S_AWAY}, {"na", S_NA},
    {"occupied", S_OCCUPIED},  {"dnd", S_DND},   {"ffc", S_FFC},
    {"invisible", S_INVISIBLE}};

// Flushed after each line, because output to a pipe is otherwise held back in a buffer and a
// script would see the events late.
void Print(const std::string& Line) {
  std::fputs(Line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Takes decimal digits alone: no sign, no blanks, no hex. Ten digits are at most 9999999999, which
// fits a 64-bit unsigned long. Out is written even when the number is above Max: "70000" with Max
// 65535 leaves 70000 in Out and returns false, so callers must go by the result.
bool ParseNumber(const std::string& Text, unsigned long Max, unsigned long& Out) {
  if (Text.empty() || Text.size() > 10 || Text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  Out = std::stoul(Text);
  return Out <= Max;
}

bool ParseUIN(const std::string& Text, Cardinal& Out) {
  unsigned long v;
  // Zero is refused because TOptions uses it for a UIN that was not given.
  if (!ParseNumber(Text, 0xFFFFFFFFul, v) || v == 0) return false;
  Out = static_cast<Cardinal>(v);
  return true;
}

std::string ReadSecret(const char* Prompt) {
  // The terminal is opened directly, so the prompt works while standard input is a file or a pipe
  // of commands. Without a terminal the result is empty, which main reports as a missing password.
  std::FILE* tty = std::fopen("/dev/tty", "r+");
  if (!tty) return {};
  std::fputs(Prompt, tty);
  std::fflush(tty);
  termios saved{};
  // When the settings cannot be read, they are not changed either, and the text is read with
  // whatever echo the terminal has.
  bool restore = tcgetattr(fileno(tty), &saved) == 0;
  if (restore) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(fileno(tty), TCSANOW, &quiet);
  }
  char buf[512] = {};
  std::string secret;
  // Reads at most 511 characters. At the end of input or on an error the secret stays empty.
  if (std::fgets(buf, sizeof buf, tty)) secret = buf;
  // Must run on every path once the echo was turned off, or the user's shell would go on without
  // showing what is typed.
  if (restore) tcsetattr(fileno(tty), TCSANOW, &saved);
  // The user's Enter was not echoed, so the cursor is moved on here.
  std::fputc('\n', tty);
  std::fclose(tty);
  while (!secret.empty() && (secret.back() == '\n' || secret.back() == '\r')) secret.pop_back();
  return secret;
}

// Zero and empty mean "not given"; ParseOptions checks the required ones at its end, and Configure
// leaves some engine defaults alone because of them. The numbers are unsigned long because
// ParseNumber writes into them, and are narrowed in Configure.
struct TOptions {
  std::string Server, GatewayHost, ProxyHost, ProxyUser, AutoAway, AcceptFiles, TLSCA, TLSPin;
  std::string OFTProxy;
  unsigned long OFTProxyPort = 0;
  bool OFTAlwaysProxy = false, PortMapping = false;
  unsigned long Port = 0, ProxyPort = 0, Timeout = 30, CodePage = 1251;
  Cardinal UIN = 0;
  Cardinal Status = S_ONLINE;
  TProxyType Proxy = P_NONE;
  bool ProxyResolve = false, Register = false, Dump = false, GrantAuth = false, TLS = false;
};

// Parses the command line; an error text when it is wrong.
std::string ParseOptions(int argc, char** argv, TOptions& O) {
  std::vector<std::string> args(argv + 1, argv + argc);
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument and moves i past it, so the loop does not see it as an option. It is
    // taken whatever it looks like: after --server, the word --tls becomes the server's name.
    auto value = [&](std::string& Out) {
      if (i + 1 >= args.size()) return false;
      Out = args[++i];
      return true;
    };
    std::string v;
    if (a == "--proxy-resolve") {
      O.ProxyResolve = true;
    } else if (a == "--register") {
      O.Register = true;
    } else if (a == "--dump") {
      O.Dump = true;
    } else if (a == "--grant-auth") {
      O.GrantAuth = true;
    } else if (a == "--oft-always-proxy") {
      O.OFTAlwaysProxy = true;
    } else if (a == "--port-mapping") {
      O.PortMapping = true;
    } else if (a == "--tls") {
      O.TLS = true;
    } else if (a == "--help" || a == "-h") {
      // Help and version come back through the error text, and main looks for these two words
      // before it treats the text as an error. Returning at once means that nothing after the
      // option is checked.
      return "help";
    } else if (a == "--version") {
      return "version";
    } else if (!value(v)) {
      // Options without a value have to be tested above this point, as this test takes the next
      // argument for everything that gets here. It is reached when the word is the last one:
      // "--port" needs a value, while "foo" is an unknown argument.
      return a.rfind("--", 0) == 0 ? "option " + a + " needs a value" : "unknown argument " + a;
    } else if (a == "--server") {
      O.Server = v;
    } else if (a == "--port") {
      // ParseNumber lets 0 through, so it is refused separately.
      if (!ParseNumber(v, 65535, O.Port) || O.Port == 0) return "bad port " + v;
    } else if (a == "--uin") {
      if (!ParseUIN(v, O.UIN)) return "bad UIN " + v;
    } else if (a == "--status") {
      auto it = Statuses.find(v);
      if (it == Statuses.end()) return "unknown status " + v;
      O.Status = it->second;
    } else if (a == "--timeout") {
      // The limit is 255 because Configure stores the timeout in a Byte.
      if (!ParseNumber(v, 255, O.Timeout)) return "bad timeout " + v + " (0..255 seconds)";
    } else if (a == "--proxy-type") {
      static const std::map<std::string, TProxyType> kinds = {{"none", P_NONE},
                                                              {"socks4", P_SOCKS4},
                                                              {"socks5", P_SOCKS5},
                                                              {"https", P_HTTPS},
                                                              {"http", P_HTTP}};
      auto it = kinds.find(v);
      if (it == kinds.end()) return "unknown proxy type " + v;
      O.Proxy = it->second;
    } else if (a == "--proxy-host") {
      O.ProxyHost = v;
    } else if (a == "--proxy-port") {
      if (!ParseNumber(v, 65535, O.ProxyPort) || O.ProxyPort == 0) return "bad proxy port " + v;
    } else if (a == "--proxy-user") {
      O.ProxyUser = v;
    } else if (a == "--gateway-host") {
      O.GatewayHost = v;
    } else if (a == "--accept-files") {
      struct stat st {};
      // Checked at the start, so a wrong folder is reported before signing on and not when the
      // first file comes.
      if (stat(v.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "no such folder " + v;
      O.AcceptFiles = v;
    } else if (a == "--oft-proxy") {
      // For "proxy.example:5190" the host is the part before the last colon and the port the part
      // after it. Without a colon, substr takes the whole text and the port stays 0, which leaves
      // the engine's default in place.
      const std::size_t colon = v.rfind(':');
      O.OFTProxy = v.substr(0, colon);
      if (colon != std::string::npos &&
          (!ParseNumber(v.substr(colon + 1), 65535, O.OFTProxyPort) || O.OFTProxyPort == 0))
        return "bad proxy port in " + v;
      if (!IsHostName(O.OFTProxy)) return "bad host " + O.OFTProxy;
    } else if (a == "--auto-away") {
      O.AutoAway = v;
    } else if (a == "--tls-ca") {
      O.TLSCA = v;
    } else if (a == "--tls-pin") {
      O.TLSPin = v;
    } else if (a == "--codepage") {
      // Just the range is checked here; main finds out whether the code page is known.
      if (!ParseNumber(v, 65535, O.CodePage)) return "bad code page " + v;
    } else if (a == "--password") {
      // A separate message, since a plain "unknown option" would not say where the password is to
      // go.
      return "the password is never given on the command line: use ZV_PASSWORD or the prompt";
    } else {
      return "unknown option " + a;
    }
  }
  // What depends on several options is checked after the loop, so that they can be given in any
  // order.
  if (O.Server.empty()) return "--server is required";
  if (O.Port == 0) return "--port is required";
  // Registering is the one case without a UIN, since the server is to give one.
  if (!O.Register && O.UIN == 0) return "--uin is required";
  if (O.Proxy != P_NONE && (O.ProxyHost.empty() || O.ProxyPort == 0))
    return "a proxy needs --proxy-host and --proxy-port";
  if (O.TLS && O.Proxy == P_HTTP) return "--tls does not go through the HTTP gateway";
  return {};
}

// The words of a command line after the command's name.
class TArgs {
 public:
  // The stream is the one Run has already taken the command's name from. Each reader goes on where
  // the one before it stopped, so handlers must ask for their words in the order of the usage.
  explicit TArgs(std::istringstream& Line) : In(Line) {}
  // When no word is left, Out keeps its value. Away and Login rely on that: they put the default
  // in first and ignore the result.
  bool Next(std::string& Out) { return static_cast<bool>(In >> Out); }
  bool UIN(Cardinal& Out) {
    std::string w;
    return Next(w) && ParseUIN(w, Out);
  }
  // Out is set only on success, so a default put in by the caller survives a bad word.
  bool Id(Word& Out) {
    std::string w;
    unsigned long v = 0;
    if (!Next(w) || !ParseNumber(w, 65535, v)) return false;
    Out = static_cast<Word>(v);
    return true;
  }
  // A UIN kept as the text it was written in.
  bool UINText(std::string& Out) {
    Cardinal u = 0;
    // The number is parsed as a check and dropped; the caller gets the word as typed, leading
    // zeros included.
    return Next(Out) && ParseUIN(Out, u);
  }
  // The rest of the line from its first non-blank, as valid UTF-8.
  std::string Rest() {
    std::string r;
    std::getline(In, r);
    // Leading blanks go, inner and trailing ones stay: after "msg 12345" the rest "  hi there"
    // gives "hi there". A line with nothing more gives an empty string, which some callers take as
    // wrong usage and others as a valid empty text.
    size_t start = r.find_first_not_of(' ');
    return start == std::string::npos ? std::string() : CleanUTF8(r.substr(start));
  }
  // The rest as UIN=NICK entries: false, with what is wrong in Wrong (empty: none at all).
  bool Contacts(TStringList& Out, std::string& Wrong) {
    std::string entry;
    // Entries are split at white space, so a nick cannot hold a blank. "123=Bob" is taken, while
    // "Bob", "=Bob" and "0=Bob" stop the loop with a message. Entries read before a bad one stay
    // in Out, so a caller must not use the list after false.
    while (In >> entry) {
      Cardinal c = 0;
      size_t eq = entry.find('=');
      if (eq == std::string::npos || !ParseUIN(entry.substr(0, eq), c)) {
        Wrong = "bad entry " + entry + " (UIN=NICK)";
        return false;
      }
      Out.Add(CleanUTF8(entry));
    }
    return !Out.Empty();
  }

 private:
  std::istringstream& In;
};

// Declared ahead because TCommand holds a pointer to one of its member functions.
class TShell;

// What a command's handler says: done (errors included, said already), its words do not fit its
// usage, or the program is to end.
enum class TDone { Ok, Usage, Quit };

// One command: its name, what follows it (its usage, and its line in the help), its part of the
// help and what it does.
struct TCommand {
  const char* Name;
  const char* Args;
  int Part;  // 0 the session, 1 direct connections, 2 the server-stored list
  // The handler also gets its own table row, so that one function can serve several commands and
  // tell them apart by name.
  TDone (TShell::*Run)(const TCommand&, TArgs&);
};

// Indexed by TCommand::Part, so the order here must match those numbers; Help runs through exactly
// three.
const char* const HelpParts[] = {"commands:", "direct connections (opened when needed):",
                                 "server-stored list (each in its own edit transaction):"};

// Runs commands against the engine. It holds references to objects of main, which must outlive it,
// and the reader thread calls Run on the main thread, so its members need no lock. A handler reads
// its words first and calls the engine after that, so wrong usage changes nothing.
class TShell {
 public:
  // Ending: set while the session is ended on purpose (its close is no failure to report).
  TShell(TICQClient& Client, TFileAgent& Files, bool& Ending)
      : C(Client), Agent(Files), Ending(Ending) {}

  // List changes sent and not yet answered.
  int PendingListAnswers = 0;

  // Runs one command line (UTF-8). False when the program is to end.
  bool Run(const std::string& Line);
  // The help, made from the table: each part's commands, as many to a line as fit.
  static std::string Help();

 private:
  // Declared here without a size and defined below the class, where the handlers it points to are
  // known.
  static const TCommand Commands[];

  static std::string UsageOf(const TCommand& C) {
    return std::string("usage: ") + C.Name + (*C.Args ? " " : "") + C.Args;
  }

  // ---- The session ---------------------------------------------------------------------------
  TDone Quit(const TCommand&, TArgs&) { return TDone::Quit; }
  TDone ShowHelp(const TCommand&, TArgs&) {
    Print(Help());
    return TDone::Ok;
  }
  TDone Msg(const TCommand&, TArgs& A) {
    Cardinal uin = 0;
    if (!A.UIN(uin)) return TDone::Usage;
    std::string text = A.Rest();
    if (text.empty()) return TDone::Usage;
    C.SendMessage(uin, text);
    return TDone::Ok;
  }
  TDone Url(const TCommand&, TArgs& A) {
    Cardinal uin = 0;
    std::string url;
    if (!A.UIN(uin) || !A.Next(url)) return TDone::Usage;
    C.SendURL(uin, CleanUTF8(url), A.Rest());
    return TDone::Ok;
  }
  TDone Contacts(const TCommand&, TArgs& A) {
    Cardinal uin = 0;
    TStringList list;
    std::string wrong;
    if (!A.UIN(uin)) return TDone::Usage;
    // Two failures look alike from outside: an empty message means that no entries were given,
    // which is wrong usage, while a filled one names the bad entry.
    if (!A.Contacts(list, wrong)) return wrong.empty() ? TDone::Usage : Error(wrong);
    if (!C.SendContacts(uin, list, NextId())) return Error("not signed on");
    return TDone::Ok;
  }
  TDone RequestContacts(const TCommand&, TArgs& A) {
    Cardinal uin = 0;
    if (!A.UIN(uin)) return TDone::Usage;
    if (!C.RequestContacts(uin, A.Rest(), NextId())) return Error("not signed on");
    return TDone::Ok;
  }
  TDone Status(const TCommand&, TArgs& A) {
    std::string name;
    // The result can be ignored: a missing name stays empty, is not in the map, and gives the
    // usage.
    A.Next(name);
    auto it = Statuses.find(name);
    if (it == Statuses.end()) return TDone::Usage;
    C.SetStatus(it->second);
    return TDone::Ok;
  }
  // A command of one UIN and an engine operation.
  template <void (TICQClient::*Operation)(Cardinal)>
  TDone OnUIN(const TCommand&, TArgs& A) {
    Cardinal uin = 0;
    if (!A.UIN(uin)) return TDone::Usage;
    (C.*Operation)(uin);
    return TDone::Ok;
  }
  TDone SearchMail(const TCommand&, TArgs& A) {
    std::string mail;
    if (!A.Next(mail)) return TDone::Usage;
    C.SearchByMail(CleanUTF8(mail));
    return TDone::Ok;
  }
  TDone SearchName(const TCommand&, TArgs& A) {
    std::string f[4];
    for (auto& s : f)
      if (!A.Next(s)) return TDone::Usage;
    // A word cannot be empty, so "-" stands for a field to leave out. "search-name Ann - - -"
    // searches with the first name alone; all four words must be there.
    for (auto& s : f) s = s == "-" ? std::string() : CleanUTF8(s);
    C.SearchByName(f[0], f[1], f[2], f[3]);
    return TDone::Ok;
  }
  TDone SearchRandom(const TCommand&, TArgs& A) {
    Word group = 0;
    if (!A.Id(group)) return TDone::Usage;
    C.SearchRandom(group);
    return TDone::Ok;
  }
  TDone Roster(const TCommand&, TArgs&) {
    C.RequestContactList();
    return TDone::Ok;
  }
  TDone AuthRequest(const TCommand&, TArgs& A) {
    Cardinal uin = 0;
    if (!A.UIN(uin)) return TDone::Usage;
    C.SendAuthRequest(uin, A.Rest());
    return TDone::Ok;
  }
  TDone Sms(const TCommand&, TArgs& A) {
    std::string phone;
    if (!A.Next(phone)) return TDone::Usage;
    std::string text = A.Rest();
    if (text.empty()) return TDone::Usage;
    C.SendSMS(CleanUTF8(phone), text);
    return TDone::Ok;
  }
  TDone Away(const TCommand&, TArgs& A) {
    static const std::map<std::string, Byte> kinds = {{"away", M_GET_AWAY},
                                                      {"occupied", M_GET_OCCUPIED},
                                                      {"na", M_GET_NA},
                                                      {"dnd", M_GET_DND},
                                                      {"ffc", M_GET_FFC}};
    Cardinal uin = 0;
    if (!A.UIN(uin)) return TDone::Usage;
    // The default when the line ends after the UIN; a word that is there but unknown gives the
    // usage.
    std::string kind = "away";
    A.Next(kind);
    auto it = kinds.find(kind);
    if (it == kinds.end()) return TDone::Usage;
    C.RequestAwayMsg(uin, NextId(), it->second);
    return TDone::Ok;
  }
  TDone AddContact(const TCommand&, TArgs& A) {
    Cardinal uin = 0;
    if (!A.UIN(uin)) return TDone::Usage;
    C.AddContacts({uin});
    return TDone::Ok;
  }
  // Like OnUIN, but for operations that return false when they change nothing. The operation is a
  // template argument, so that each instance has the plain handler signature the table needs.
  template <bool (TICQClient::*Operation)(Cardinal)>
  TDone AddToList(const TCommand&, TArgs& A) {
    Cardinal uin = 0;
    if (!A.UIN(uin)) return TDone::Usage;
    if (!(C.*Operation)(uin)) return Error("already in the list");
    return TDone::Ok;
  }
  template <Word State>
  TDone Typing(const TCommand&, TArgs& A) {
    Cardinal uin = 0;
    if (!A.UIN(uin)) return TDone::Usage;
    C.SendTyping(uin, State);
    return TDone::Ok;
  }
  TDone Note(const TCommand&, TArgs& A) {
    const std::string note = A.Rest();
    // The word none is turned into an empty note. Leaving the text out has the same effect.
    C.SetStatusNote(note == "none" ? std::string() : note);
    return TDone::Ok;
  }
  TDone Idle(const TCommand&, TArgs& A) {
    std::string w;
    unsigned long seconds = 0;
    // The whole 32-bit range is allowed, so the cast below loses nothing. Zero is a valid value
    // and means back from idle.
    if (!A.Next(w) || !ParseNumber(w, 0xFFFFFFFFul, seconds)) return TDone::Usage;
    C.SetIdleTime(static_cast<Cardinal>(seconds));
    return TDone::Ok;
  }
  TDone About(const TCommand&, TArgs& A) {
    // Unlike msg, an empty text is passed on here and not taken as wrong usage.
    C.SetSelfInfoAbout(A.Rest());
    return TDone::Ok;
  }
  TDone Password(const TCommand&, TArgs& A) {
    std::string pw = A.Rest();
    if (pw.empty()) return TDone::Usage;
    C.ChangePassword(pw);
    return TDone::Ok;
  }
  TDone KeepAlive(const TCommand&, TArgs&) {
    C.SendKeepAlive();
    return TDone::Ok;
  }
  TDone Login(const TCommand&, TArgs& A) {
    std::string name = "online";
    A.Next(name);
    auto it = Statuses.find(name);
    if (it == Statuses.end()) return TDone::Usage;
    C.Login(it->second);
    return TDone::Ok;
  }
  TDone LogOff(const TCommand&, TArgs&) {
    // Raised just around the call, so that a close reported from within LogOff is not printed as a
    // failed connection. It has to go down again: the program runs on, and a later failure is to
    // be reported.
    Ending = true;
    C.LogOff();
    Ending = false;
    return TDone::Ok;
  }

  // ---- Direct connections --------------------------------------------------------------------
  TDone DirectMsg(const TCommand&, TArgs& A) {
    Cardinal uin = 0;
    if (!A.UIN(uin)) return TDone::Usage;
    std::string text = A.Rest();
    if (text.empty()) return TDone::Usage;
    // Direct has already printed why there is no connection, so the command counts as done;
    // returning Usage would add a misleading line.
    if (!Direct(uin)) return TDone::Ok;
    return DirectSent(uin, C.SendMessageDirect(uin, text));
  }
  TDone DirectContacts(const TCommand&, TArgs& A) {
    Cardinal uin = 0;
    TStringList list;
    std::string wrong;
    if (!A.UIN(uin)) return TDone::Usage;
    if (!A.Contacts(list, wrong)) return wrong.empty() ? TDone::Usage : Error(wrong);
    // Connecting comes after all words were checked, so a typing mistake does not cost the wait.
    if (!Direct(uin)) return TDone::Ok;
    return DirectSent(uin, C.SendContactsDC(uin, list));
  }
  TDone DirectAway(const TCommand&, TArgs& A) {
    Cardinal uin = 0;
    if (!A.UIN(uin)) return TDone::Usage;
    if (!Direct(uin)) return TDone::Ok;
    return DirectSent(uin, C.RequestAwayMsgDirect(uin, M_GET_AWAY));
  }
  TDone SendFile(const TCommand&, TArgs& A) {
    Cardinal uin = 0;
    // The paths are gathered in one string, each ended by a line break. That is the form
    // SendFileDirect is given and the one SendFileOFT takes apart. As words end at blanks, a path
    // with a blank cannot be given.
    std::string description, path, lines;
    if (!A.UIN(uin) || !A.Next(description)) return TDone::Usage;
    while (A.Next(path)) lines += path + "\n";
    if (lines.empty()) return TDone::Usage;
    // v8 to a contact that announced v8 direct connections, OFT (today's clients) otherwise.
    TDirectControl* dc = C.DirectControl();
    TDCUserRec* rec = dc ? dc->FindContactInfo(uin) : nullptr;
    // No direct control, no record of the contact or no port all lead to OFT. The description is
    // dropped on that path, as SendFileOFT takes none.
    if (!rec || rec->Port == 0) return SendFileOFT(uin, lines);
    if (!Direct(uin)) return TDone::Ok;
    Word id =
        C.SendFileDirect(uin, lines, description == "-" ? std::string() : CleanUTF8(description));
    // An ID of 0 is the sign that nothing was offered.
    if (id == 0) return Error("cannot offer the files (missing, too large, or no connection)");
    Print("FileOffered UIN=" + std::to_string(uin) + " ID=" + std::to_string(id));
    return TDone::Ok;
  }
  TDone SendFileOFT(Cardinal UIN, const std::string& Lines) {
    std::vector<std::string> files;
    // Relies on Lines ending in a line break, which both callers see to; without one, find would
    // return npos, at would wrap to 0 and the loop would not end. For "a\nbc\n" it takes 0..1,
    // then 2..4, and stops at 5.
    for (std::size_t at = 0; at < Lines.size();) {
      const std::size_t end = Lines.find('\n', at);
      files.push_back(Lines.substr(at, end - at));
      at = end + 1;
    }
    if (!C.SendFileOFT(UIN, files))
      return Error("cannot offer the files (missing, too large, offline, or a transfer runs)");
    Print("FileOffered UIN=" + std::to_string(UIN) + " Kind=oft");
    return TDone::Ok;
  }
  // The user's pick: OFT whatever the contact announced.
  TDone SendFileOFTCommand(const TCommand&, TArgs& A) {
    Cardinal uin = 0;
    std::string path, lines;
    if (!A.UIN(uin)) return TDone::Usage;
    while (A.Next(path)) lines += path + "\n";
    if (lines.empty()) return TDone::Usage;
    return SendFileOFT(uin, lines);
  }
  TDone AcceptFile(const TCommand&, TArgs& A) {
    Cardinal uin = 0;
    if (!A.UIN(uin)) return TDone::Usage;
    std::string dir;
    if (!A.Next(dir)) dir = ".";
    // The agent's waiting offers are tried first, then the engine's OFT offers. The error comes
    // when both say no, so with an offer of each kind from one UIN the first command answers the
    // agent's.
    if (!Agent.Accept(uin, dir) && !C.AcceptFileOFT(uin, dir))
      return Error("no file offer from " + std::to_string(uin));
    return TDone::Ok;
  }
  TDone DeclineFile(const TCommand&, TArgs& A) {
    Cardinal uin = 0;
    if (!A.UIN(uin)) return TDone::Usage;
    // The reason goes with the agent's kind of offer alone; DeclineFileOFT is given none.
    if (!Agent.Decline(uin, A.Rest()) && !C.DeclineFileOFT(uin))
      return Error("no file offer from " + std::to_string(uin));
    return TDone::Ok;
  }
  TDone CancelFile(const TCommand&, TArgs& A) {
    Cardinal uin = 0;
    if (!A.UIN(uin)) return TDone::Usage;
    if (!C.CancelFileOFT(uin)) return Error("no file transfer with " + std::to_string(uin));
    return TDone::Ok;
  }

  // ---- The server-stored list: each change inside its own edit transaction -------------------
  TDone ListGroup(const TCommand& Cmd, TArgs& A) {
    std::string name;
    Word group = 0;
    if (!A.Next(name) || !A.Id(group)) return TDone::Usage;
    // Opened after the words were checked, so wrong usage cannot leave a transaction open. From
    // here each path has to reach Sent, which closes it.
    C.SSLEditStart();
    // The table's name decides, and any other name deletes. Renaming the command in the table
    // without changing this text would turn adding into deleting.
    if (std::string(Cmd.Name) == "ssl-add-group")
      C.SSLAddGroup(CleanUTF8(name), group);
    else
      C.SSLDeleteGroup(CleanUTF8(name), group);
    return Sent();
  }
  TDone ListContact(const TCommand& Cmd, TArgs& A) {
    const bool adding = std::string(Cmd.Name) == "ssl-add-contact";
    std::string contact, nick, flag;
    Word group = 0, item = 0;
    if (!A.Id(group) || !A.Id(item) || !A.UINText(contact) || !A.Next(nick)) return TDone::Usage;
    // The flag is read when adding only. With no fourth word after the group, flag stays empty and
    // auth is false; "auth" makes it true; any other word is caught by the next line.
    bool auth = adding && A.Next(flag) && flag == "auth";
    if (!flag.empty() && !auth) return TDone::Usage;
    C.SSLEditStart();
    if (adding)
      C.SSLAddContact(group, item, contact, CleanUTF8(nick), "", auth, false);
    else
      C.SSLDeleteContact(group, item, contact, CleanUTF8(nick), "", false);
    return Sent();
  }
  TDone ListEntry(const TCommand& Cmd, TArgs& A) {
    static const std::map<std::string, Word> kinds = {
        {"visible", SSL_VISIBLE}, {"invisible", SSL_INVISIBLE}, {"ignore", SSL_IGNORE}};
    std::string contact, kind;
    Word item = 0;
    auto it = kinds.end();
    // The iterator stays at the end when a word is missing or bad, or when the kind is unknown, so
    // the one test below covers all these cases.
    if (A.Id(item) && A.UINText(contact) && A.Next(kind)) it = kinds.find(kind);
    if (it == kinds.end()) return TDone::Usage;
    C.SSLEditStart();
    if (std::string(Cmd.Name) == "ssl-add-entry")
      C.SSLAddListEntry(item, contact, it->second);
    else
      C.SSLDeleteListEntry(item, contact, it->second);
    return Sent();
  }

  // The end of a list change: one answer is to come for it.
  TDone Sent() {
    C.SSLEditEnd();
    // Counted only while signed on, as an offline change has no answer to wait for. main counts
    // down as answers come and waits for zero before it signs off.
    if (C.LoggedIn()) ++PendingListAnswers;
    return TDone::Ok;
  }

  // Returns Ok, so a handler can say "return Error(...)" and Run adds no usage line after it.
  TDone Error(const std::string& Text) {
    Print("error: " + Text);
    return TDone::Ok;
  }
  // Raised before use, and it wraps to 0 after 65535.
  Word NextId() { return ++Id; }
  // Reports a direct packet sent with its ID, or the connection gone (ID 0).
  TDone DirectSent(Cardinal UIN, Word ID) {
    // The send functions return 0 when the packet did not go out, which can happen although Direct
    // succeeded a moment before.
    if (ID == 0) return Error("the direct connection to " + std::to_string(UIN) + " is gone");
    Print("DirectSent UIN=" + std::to_string(UIN) + " ID=" + std::to_string(ID));
    return TDone::Ok;
  }
  // Opens the direct connection when needed; false (after saying so) when it cannot be had.
  bool Direct(Cardinal UIN) {
    if (C.DirectConnectionEstablished(UIN)) return true;
    // The engine gives the attempt about 3 s; a slow network gets a few seconds more.
    auto established = [&] {
      // Looked up afresh at every check, so no pointer is kept across the wait, during which the
      // record may go away.
      TDirectControl* dc = C.DirectControl();
      TDCUserRec* rec = dc ? dc->FindContactInfo(UIN) : nullptr;
      return rec && rec->Established;
    };
    // Without direct control there is nothing to wait for, and the error follows at once.
    // Otherwise the wait ends as soon as the connection stands, or after five seconds.
    if (C.DirectControl() && WaitServing(established, std::chrono::seconds(5))) return true;
    Error("no direct connection to " + std::to_string(UIN));
    return false;
  }

  TICQClient& C;
  TFileAgent& Agent;
  bool& Ending;
  // Starts from the low 16 bits of the process number, so that runs tend to begin with different
  // IDs: process 70000 starts at 4464, and its first ID is 4465.
  Word Id = static_cast<Word>(::getpid());
};

// The single list of commands, used for running them, for their usage and for the help. Run takes
// the first row whose name matches, and Help keeps the rows in this order within each part, so a
// new command needs its row here and a handler. An empty second text means that it takes no words.
const TCommand TShell::Commands[] = {
    {"msg", "UIN TEXT", 0, &TShell::Msg},
    {"url", "UIN URL DESCRIPTION", 0, &TShell::Url},
    {"contacts", "UIN UIN=NICK...", 0, &TShell::Contacts},
    {"request-contacts", "UIN REASON", 0, &TShell::RequestContacts},
    {"status", "online|away|na|occupied|dnd|ffc|invisible", 0, &TShell::Status},
    {"info", "UIN", 0, &TShell::OnUIN<&TICQClient::RequestInfo>},
    {"search-uin", "UIN", 0, &TShell::OnUIN<&TICQClient::SearchByUIN>},
    {"search-mail", "EMAIL", 0, &TShell::SearchMail},
    {"search-name", "FIRST LAST NICK EMAIL (- for none)", 0, &TShell::SearchName},
    {"search-random", "GROUP", 0, &TShell::SearchRandom},
    {"roster", "", 0, &TShell::Roster},
    {"auth-request", "UIN REASON", 0, &TShell::AuthRequest},
    {"sms", "PHONE TEXT", 0, &TShell::Sms},
    {"away", "UIN [away|occupied|na|dnd|ffc]", 0, &TShell::Away},
    {"add-contact", "UIN", 0, &TShell::AddContact},
    {"remove-contact", "UIN", 0, &TShell::OnUIN<&TICQClient::RemoveContact>},
    {"visible-add", "UIN", 0, &TShell::AddToList<&TICQClient::AddContactVisible>},
    {"visible-remove", "UIN", 0, &TShell::OnUIN<&TICQClient::RemoveContactVisible>},
    {"invisible-add", "UIN", 0, &TShell::AddToList<&TICQClient::AddContactInvisible>},
    {"invisible-remove", "UIN", 0, &TShell::OnUIN<&TICQClient::RemoveContactInvisible>},
    {"typing", "UIN", 0, &TShell::Typing<TYPING_BEGUN>},
    {"typing-paused", "UIN", 0, &TShell::Typing<TYPING_PAUSED>},
    {"typing-stop", "UIN", 0, &TShell::Typing<TYPING_STOPPED>},
    {"note", "TEXT (none to clear)", 0, &TShell::Note},
    {"idle", "SECONDS (0: back)", 0, &TShell::Idle},
    {"about", "TEXT", 0, &TShell::About},
    {"password", "NEW", 0, &TShell::Password},
    {"keepalive", "", 0, &TShell::KeepAlive},
    {"login", "[STATUS]", 0, &TShell::Login},
    {"logoff", "", 0, &TShell::LogOff},
    {"quit", "", 0, &TShell::Quit},
    {"help", "", 0, &TShell::ShowHelp},
    {"dmsg", "UIN TEXT", 1, &TShell::DirectMsg},
    {"dcontacts", "UIN UIN=NICK...", 1, &TShell::DirectContacts},
    {"daway", "UIN", 1, &TShell::DirectAway},
    {"sendfile", "UIN DESCRIPTION PATH... (DESCRIPTION one word, - for none)", 1,
     &TShell::SendFile},
    {"sendfile-oft", "UIN PATH...", 1, &TShell::SendFileOFTCommand},
    {"cancel-file", "UIN", 1, &TShell::CancelFile},
    {"accept-file", "UIN [DIR]", 1, &TShell::AcceptFile},
    {"decline-file", "UIN [REASON]", 1, &TShell::DeclineFile},
    {"ssl-add-group", "NAME GROUPID", 2, &TShell::ListGroup},
    {"ssl-del-group", "NAME GROUPID", 2, &TShell::ListGroup},
    {"ssl-add-contact", "GROUPID ITEMID UIN NICK [auth]", 2, &TShell::ListContact},
    {"ssl-del-contact", "GROUPID ITEMID UIN NICK", 2, &TShell::ListContact},
    {"ssl-add-entry", "ITEMID UIN visible|invisible|ignore", 2, &TShell::ListEntry},
    {"ssl-del-entry", "ITEMID UIN visible|invisible|ignore", 2, &TShell::ListEntry},
};

bool TShell::Run(const std::string& Line) {
  std::istringstream in(Line);
  std::string name;
  // A line of blanks alone counts as empty too, because reading a word skips them.
  if (!(in >> name)) return true;  // an empty line
  for (const TCommand& c : Commands) {
    if (name != c.Name) continue;
    TArgs args(in);
    TDone done = (this->*c.Run)(c, args);
    // Wrong usage is reported, but the program goes on; Quit is the one result that makes this
    // return false.
    if (done == TDone::Usage) Error(UsageOf(c));
    return done != TDone::Quit;
  }
  Error("unknown command " + name + " (try help)");
  return true;
}

std::string TShell::Help() {
  std::string out;
  for (int part = 0; part < 3; ++part) {
    // Each part starts with its heading and a new line holding one blank, which is why the column
    // begins at 1. All parts but the first have a line break before them.
    out += std::string(part ? "\n" : "") + HelpParts[part] + "\n ";
    std::size_t column = 1;
    bool first = true;
    for (const TCommand& c : Commands) {
      if (c.Part != part) continue;
      std::string entry = std::string(c.Name) + (*c.Args ? " " : "") + c.Args;
      // The 3 stands for " |" and the blank before the entry. "msg UIN TEXT" has 12 characters and
      // brings the column from 1 to 14; the next entry has 23, and 14 + 3 + 23 = 40 still fits, so
      // it stays on the line. The first entry of a part is never wrapped.
      if (!first && column + 3 + entry.size() > 96) {
        out += " |\n ";
        column = 1;
      } else if (!first) {
        out += " |";
        column += 2;
      }
      out += " " + entry;
      column += 1 + entry.size();
      first = false;
    }
  }
  return out;
}

// The client as the options say: server, proxy, TLS, the away message.
void Configure(TICQClient& Client, const TOptions& O, const std::string& Password) {
  Client.UIN = O.UIN;
  Client.Password = CleanUTF8(Password);
  Client.ICQServer = O.Server;
  // The casts here cut nothing off, because ParseOptions has held ports to 65535 and the timeout
  // to 255.
  Client.ICQPort = static_cast<Word>(O.Port);
  Client.ConnectionTimeout = static_cast<Byte>(O.Timeout);
  Client.ProxyType = O.Proxy;
  Client.ProxyHost = O.ProxyHost;
  Client.ProxyPort = static_cast<Word>(O.ProxyPort);
  Client.ProxyUserID = O.ProxyUser;
  if (const char* p = std::getenv("ZV_PROXY_PASSWORD")) Client.ProxyPass = p;
  // Proxy authentication is switched on by giving a user name; a password alone does not do it.
  Client.ProxyAuth = !O.ProxyUser.empty();
  Client.ProxyResolve = O.ProxyResolve;
  // Set only when given, so that the engine's own gateway host stays otherwise. The same goes for
  // the OFT proxy port below.
  if (!O.GatewayHost.empty()) Client.GatewayServiceHost() = O.GatewayHost;
  Client.AutoAwayMessage = CleanUTF8(O.AutoAway);
  Client.OFTProxyHost = O.OFTProxy;
  if (O.OFTProxyPort) Client.OFTProxyPort = static_cast<Word>(O.OFTProxyPort);
  Client.OFTAlwaysProxy = O.OFTAlwaysProxy;
  Client.PortMapping = O.PortMapping;
  Client.UseTLS = O.TLS;
  Client.TLSCAFile = O.TLSCA;
  if (!O.TLSPin.empty()) Client.TLSPins.SetValue("*", O.TLSPin);
}

// Commands wait until the sign-on is over, so a script can send them right away.
class TGate {
 public:
  // Once open, the gate stays open, so it can be opened again without effect: by the sign-on, and
  // later by finish.
  void Open() {
    {
      std::lock_guard<std::mutex> lock(Mutex);
      IsOpen = true;
    }
    Cv.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(Mutex);
    // The condition is tested before sleeping, so a gate opened before the reader arrives does not
    // hold it up, and a wakeup without cause does not let it through.
    Cv.wait(lock, [&] { return IsOpen; });
  }

 private:
  std::mutex Mutex;
  std::condition_variable Cv;
  bool IsOpen = false;
};

// Standard input, read on a thread of its own: each line is run on the main thread once the
// gate is open; Finish(0) at the end of the input. Quits when Done says the session is over.
std::thread ReadCommands(TGate& Gate, TShell& Shell, const std::function<bool()>& Done,
                         const std::function<void(int)>& Finish) {
  // The gate and the shell are captured by reference and have to outlive the thread, while the two
  // functions are copied, since the caller's are temporaries.
  return std::thread([&Gate, &Shell, Done, Finish] {
    std::string line;
    while (std::getline(std::cin, line)) {
      // Waits after reading a line, so commands piped in at the start are held until the sign-on
      // or until the program ends.
      Gate.Wait();
      // Lines with Windows endings would otherwise carry a stray character into the last word.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      Synchronize([&] {
        // Done is asked on the main thread, where the exit code is also written, so that needs no
        // lock. A line that was waiting while the program came to its end is not run.
        if (!Done() && !Shell.Run(line)) Finish(0);
      });
      bool done = false;
      // Asked again after the command, as quit or a failure may have ended the session; otherwise
      // the thread would go back to waiting for input.
      Synchronize([&] { done = Done(); });
      if (done) return;
    }
    Gate.Wait();
    // The function is copied into the task, because this thread may be gone by the time it runs.
    Post([Finish] { Finish(0); });  // end of input
  });
}

}  // namespace

// Sets up the client, chains the handlers, starts the reader thread and runs the event loop until
// finish is called. The exit status is 0 for a normal end, 1 when the sign-on or the registration
// failed, and 2 when the options, the code page or the password are wrong.
int main(int argc, char** argv) {
  TOptions o;
  std::string problem = ParseOptions(argc, argv, o);
  if (problem == "version") {
    std::printf("zorvik-cli %s\n", ZV_VERSION);
    return 0;
  }
  if (problem == "help") {
    std::fputs(Usage, stdout);
    std::puts(TShell::Help().c_str());
    return 0;
  }
  if (!problem.empty()) {
    std::fprintf(stderr, "zorvik-cli: %s\n%s", problem.c_str(), Usage);
    return 2;
  }
  if (!SetNetworkCodePage(std::to_string(o.CodePage))) {
    std::fprintf(stderr, "zorvik-cli: unknown code page %lu\n", o.CodePage);
    return 2;
  }
  const char* envPassword = std::getenv("ZV_PASSWORD");
  // A variable that is set but empty does not lead to the prompt; it ends in the error below.
  std::string password = envPassword ? envPassword : ReadSecret("Password: ");
  if (password.empty()) {
    std::fprintf(stderr, "zorvik-cli: no password (set ZV_PASSWORD or run on a terminal)\n");
    return 2;
  }

  // Has to come before the reader thread starts, as that thread hands its commands to the main
  // one.
  SetMainThread();
  TICQClient client;
  Configure(client, o, password);

  // 0 running; otherwise the exit status plus one.
  int exitCode = -1;
  bool signedOn = false;
  TEventLoop& loop = DefaultEventLoop();
  TGate gate;
  auto finish = [&](int Code) {
    // The first code wins; a negative one means still running. When the sign-on fails with 1 and
    // the end of the input then asks for 0, the status stays 1.
    if (exitCode < 0) exitCode = Code;
    // Lets the reader go, which may be waiting for a sign-on that will not come.
    gate.Open();
    loop.Quit();
  };
  // Goes first, because it assigns the slots; handlers chained on before it would be lost.
  BindEventPrinter(client, Print, o.Dump);
  Follow(client.OnLogin, {[&](TObject*) {
           signedOn = true;
           gate.Open();
         }});
  bool ending = false;
  // A copy of the printing handler, taken before the slot gets the wrapper that calls it.
  auto printFailed = client.OnConnectionFailed;
  client.OnConnectionFailed = [&, printFailed](TObject* S) {
    if (!ending) printFailed(S);
    // Before the first sign-on a failed connection ends the program. After it the program goes on,
    // so the user can give the login command.
    if (!signedOn) finish(1);  // the sign-on failed
  };
  // The answer goes back through the reference parameters: granted or not as --grant-auth says,
  // with an empty reason.
  Follow(client.OnAuthRequest, {[&](TObject*, const std::string&, std::string& R, bool& A) {
           A = o.GrantAuth;
           R.clear();
         }});
  // A registration ends the program either way, so commands waiting on standard input are not run.
  if (o.Register) {
    Follow(client.OnNewUINRegistered, {[&](TObject*, const std::string&) { finish(0); }});
    Follow(client.OnNewUINRefused, {[&](TObject*) { finish(1); }});
  }

  TFileAgent files(client, Print);
  files.AcceptDir = o.AcceptFiles;
  TShell shell(client, files, ending);
  // Changes made without being counted may be answered too, so the count is kept from going below
  // zero.
  Follow(client.OnSSLChangeResponse, {[&](TObject*, Word) {
           if (shell.PendingListAnswers > 0) --shell.PendingListAnswers;
         }});
  // Started before the sign-on, but the gate holds back its first command until that is over.
  std::thread reader = ReadCommands(
      gate, shell, [&] { return exitCode >= 0; }, finish);

  if (o.Register)
    client.RegisterNewUIN(CleanUTF8(password));
  else
    client.Login(o.Status);
  loop.Run();

  // The answers to list changes still on their way are waited for (a few seconds at most), so
  // that a script's last changes are reported; then the session ends with one line, LogOff.
  RunUntil([&] { return !client.LoggedIn() || shell.PendingListAnswers == 0; },
           std::chrono::seconds(5));
  // Stays set this time, so that the close caused by this LogOff is not printed as a failure.
  ending = true;
  if (client.LoggedIn()) client.LogOff();
  client.OnConnectionFailed = nullptr;
  // The reader may be blocked on input that never comes; it holds nothing of ours then.
  if (reader.joinable()) {
    // At the end of the input the thread has left its loop and can be joined. In other cases it
    // may be waiting in getline, where a join could hang, so it is let go.
    if (exitCode == 0 && std::cin.eof())
      reader.join();
    else
      reader.detach();
  }
  // The process leaves without destructors: the router's forwardings go first, or they would
  // stay open after us.
  client.StopPortMapping();
  // _Exit does not promise to write out buffered output, so that is done here.
  std::fflush(stdout);
  // The code is still negative if the loop ended without finish; that counts as a normal end.
  std::_Exit(exitCode < 0 ? 0 : exitCode);
}
