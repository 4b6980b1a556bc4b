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
    "  --dump               also print every frame (PktParse lines)\n"
    "  --version            print the version and end\n"
    "The password is read from ZV_PASSWORD (proxy: ZV_PROXY_PASSWORD) or asked for.\n";

const char* const CommandHelp =
    "commands: msg UIN TEXT | url UIN URL DESCRIPTION | contacts UIN UIN=NICK... |\n"
    "  request-contacts UIN REASON | status NAME | info UIN | search-uin UIN |\n"
    "  search-mail EMAIL | search-name FIRST LAST NICK EMAIL (- for none) |\n"
    "  search-random GROUP | roster | auth-request UIN REASON | sms PHONE TEXT |\n"
    "  away UIN [TYPE] | add-contact UIN | remove-contact UIN | visible-add UIN |\n"
    "  visible-remove UIN | invisible-add UIN | invisible-remove UIN | about TEXT |\n"
    "  password NEW | keepalive | login [STATUS] | logoff | quit | help\n"
    "direct connections (opened when needed):\n"
    "  dmsg UIN TEXT | dcontacts UIN UIN=NICK... | daway UIN |\n"
    "  sendfile UIN DESCRIPTION PATH... (DESCRIPTION one word, - for none) |\n"
    "  accept-file UIN [DIR] | decline-file UIN [REASON]\n"
    "server-stored list (each in its own edit transaction):\n"
    "  ssl-add-group NAME GROUPID | ssl-del-group NAME GROUPID |\n"
    "  ssl-add-contact GROUPID ITEMID UIN NICK [auth] | ssl-del-contact GROUPID ITEMID UIN NICK |\n"
    "  ssl-add-entry ITEMID UIN visible|invisible|ignore | ssl-del-entry ITEMID UIN KIND";

const std::map<std::string, Cardinal> Statuses = {
    {"online", S_ONLINE},      {"away", S_AWAY}, {"na", S_NA},
    {"occupied", S_OCCUPIED},  {"dnd", S_DND},   {"ffc", S_FFC},
    {"invisible", S_INVISIBLE}};

void Print(const std::string& Line) {
  std::fputs(Line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

bool ParseNumber(const std::string& Text, unsigned long Max, unsigned long& Out) {
  if (Text.empty() || Text.size() > 10 || Text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  Out = std::stoul(Text);
  return Out <= Max;
}

bool ParseUIN(const std::string& Text, Cardinal& Out) {
  unsigned long v;
  if (!ParseNumber(Text, 0xFFFFFFFFul, v) || v == 0) return false;
  Out = static_cast<Cardinal>(v);
  return true;
}

std::string ReadSecret(const char* Prompt) {
  std::FILE* tty = std::fopen("/dev/tty", "r+");
  if (!tty) return {};
  std::fputs(Prompt, tty);
  std::fflush(tty);
  termios saved{};
  bool restore = tcgetattr(fileno(tty), &saved) == 0;
  if (restore) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(fileno(tty), TCSANOW, &quiet);
  }
  char buf[512] = {};
  std::string secret;
  if (std::fgets(buf, sizeof buf, tty)) secret = buf;
  if (restore) tcsetattr(fileno(tty), TCSANOW, &saved);
  std::fputc('\n', tty);
  std::fclose(tty);
  while (!secret.empty() && (secret.back() == '\n' || secret.back() == '\r')) secret.pop_back();
  return secret;
}

struct TOptions {
  std::string Server, GatewayHost, ProxyHost, ProxyUser, AutoAway, AcceptFiles, TLSCA, TLSPin;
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
    } else if (a == "--tls") {
      O.TLS = true;
    } else if (a == "--help" || a == "-h") {
      return "help";
    } else if (a == "--version") {
      return "version";
    } else if (!value(v)) {
      return a.rfind("--", 0) == 0 ? "option " + a + " needs a value" : "unknown argument " + a;
    } else if (a == "--server") {
      O.Server = v;
    } else if (a == "--port") {
      if (!ParseNumber(v, 65535, O.Port) || O.Port == 0) return "bad port " + v;
    } else if (a == "--uin") {
      if (!ParseUIN(v, O.UIN)) return "bad UIN " + v;
    } else if (a == "--status") {
      auto it = Statuses.find(v);
      if (it == Statuses.end()) return "unknown status " + v;
      O.Status = it->second;
    } else if (a == "--timeout") {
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
      if (stat(v.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "no such folder " + v;
      O.AcceptFiles = v;
    } else if (a == "--auto-away") {
      O.AutoAway = v;
    } else if (a == "--tls-ca") {
      O.TLSCA = v;
    } else if (a == "--tls-pin") {
      O.TLSPin = v;
    } else if (a == "--codepage") {
      if (!ParseNumber(v, 65535, O.CodePage)) return "bad code page " + v;
    } else if (a == "--password") {
      return "the password is never given on the command line: use ZV_PASSWORD or the prompt";
    } else {
      return "unknown option " + a;
    }
  }
  if (O.Server.empty()) return "--server is required";
  if (O.Port == 0) return "--port is required";
  if (!O.Register && O.UIN == 0) return "--uin is required";
  if (O.Proxy != P_NONE && (O.ProxyHost.empty() || O.ProxyPort == 0))
    return "a proxy needs --proxy-host and --proxy-port";
  if (O.TLS && O.Proxy == P_HTTP) return "--tls does not go through the HTTP gateway";
  return {};
}

class TShell {
 public:
  // Ending: set while the session is ended on purpose (its close is no failure to report).
  TShell(TICQClient& Client, TFileAgent& Files, bool& Ending)
      : C(Client), Agent(Files), Ending(Ending) {}

  // List changes sent and not yet answered.
  int PendingListAnswers = 0;

  // Runs one command line (UTF-8). False when the program is to end.
  bool Run(const std::string& Line) {
    std::istringstream in(Line);
    std::string cmd;
    if (!(in >> cmd)) return true;  // an empty line
    auto rest = [&]() {
      std::string r;
      std::getline(in, r);
      size_t start = r.find_first_not_of(' ');
      return start == std::string::npos ? std::string() : CleanUTF8(r.substr(start));
    };
    auto uinArg = [&](Cardinal& Out) {
      std::string w;
      return static_cast<bool>(in >> w) && ParseUIN(w, Out);
    };
    // The rest of the line as UIN=NICK entries; what is wrong with them, or nothing.
    auto contactsArg = [&](TStringList& Out, const std::string& Usage) -> std::string {
      std::string entry;
      while (in >> entry) {
        Cardinal c;
        size_t eq = entry.find('=');
        if (eq == std::string::npos || !ParseUIN(entry.substr(0, eq), c))
          return "bad entry " + entry + " (UIN=NICK)";
        Out.Add(CleanUTF8(entry));
      }
      return Out.Empty() ? Usage : std::string();
    };
    Cardinal uin = 0;
    if (cmd == "quit") return false;
    if (cmd == "help") {
      Print(CommandHelp);
    } else if (cmd == "msg") {
      if (!uinArg(uin)) return Error("usage: msg UIN TEXT");
      std::string text = rest();
      if (text.empty()) return Error("usage: msg UIN TEXT");
      C.SendMessage(uin, text);
    } else if (cmd == "dmsg") {
      if (!uinArg(uin)) return Error("usage: dmsg UIN TEXT");
      std::string text = rest();
      if (text.empty()) return Error("usage: dmsg UIN TEXT");
      if (!Direct(uin)) return true;
      return DirectSent(uin, C.SendMessageDirect(uin, text));
    } else if (cmd == "dcontacts") {
      const std::string usage = "usage: dcontacts UIN UIN=NICK...";
      TStringList list;
      if (!uinArg(uin)) return Error(usage);
      if (std::string wrong = contactsArg(list, usage); !wrong.empty()) return Error(wrong);
      if (!Direct(uin)) return true;
      return DirectSent(uin, C.SendContactsDC(uin, list));
    } else if (cmd == "daway") {
      if (!uinArg(uin)) return Error("usage: daway UIN");
      if (!Direct(uin)) return true;
      return DirectSent(uin, C.RequestAwayMsgDirect(uin, M_GET_AWAY));
    } else if (cmd == "sendfile") {
      std::string description, path;
      std::vector<std::string> paths;
      if (!uinArg(uin) || !(in >> description))
        return Error("usage: sendfile UIN DESCRIPTION PATH...");
      while (in >> path) paths.push_back(path);
      if (paths.empty()) return Error("usage: sendfile UIN DESCRIPTION PATH...");
      std::string lines;
      for (const auto& f : paths) lines += f + "\n";
      if (!Direct(uin)) return true;
      Word id =
          C.SendFileDirect(uin, lines, description == "-" ? std::string() : CleanUTF8(description));
      if (id == 0) return Error("cannot offer the files (missing, too large, or no connection)");
      Print("FileOffered UIN=" + std::to_string(uin) + " ID=" + std::to_string(id));
    } else if (cmd == "accept-file") {
      if (!uinArg(uin)) return Error("usage: accept-file UIN [DIR]");
      std::string dir;
      if (!(in >> dir)) dir = ".";
      if (!Agent.Accept(uin, dir)) return Error("no file offer from " + std::to_string(uin));
    } else if (cmd == "decline-file") {
      if (!uinArg(uin)) return Error("usage: decline-file UIN [REASON]");
      if (!Agent.Decline(uin, rest())) return Error("no file offer from " + std::to_string(uin));
    } else if (cmd == "url") {
      std::string url;
      if (!uinArg(uin) || !(in >> url)) return Error("usage: url UIN URL DESCRIPTION");
      C.SendURL(uin, CleanUTF8(url), rest());
    } else if (cmd == "contacts") {
      const std::string usage = "usage: contacts UIN UIN=NICK...";
      TStringList list;
      if (!uinArg(uin)) return Error(usage);
      if (std::string wrong = contactsArg(list, usage); !wrong.empty()) return Error(wrong);
      if (!C.SendContacts(uin, list, NextId())) return Error("not signed on");
    } else if (cmd == "request-contacts") {
      if (!uinArg(uin)) return Error("usage: request-contacts UIN REASON");
      if (!C.RequestContacts(uin, rest(), NextId())) return Error("not signed on");
    } else if (cmd == "status") {
      std::string name;
      in >> name;
      auto it = Statuses.find(name);
      if (it == Statuses.end())
        return Error("usage: status online|away|na|occupied|dnd|ffc|invisible");
      C.SetStatus(it->second);
    } else if (cmd == "info") {
      if (!uinArg(uin)) return Error("usage: info UIN");
      C.RequestInfo(uin);
    } else if (cmd == "search-uin") {
      if (!uinArg(uin)) return Error("usage: search-uin UIN");
      C.SearchByUIN(uin);
    } else if (cmd == "search-mail") {
      std::string mail;
      if (!(in >> mail)) return Error("usage: search-mail EMAIL");
      C.SearchByMail(CleanUTF8(mail));
    } else if (cmd == "search-name") {
      std::string f[4];
      for (auto& s : f)
        if (!(in >> s)) return Error("usage: search-name FIRST LAST NICK EMAIL (- for none)");
      for (auto& s : f) s = s == "-" ? std::string() : CleanUTF8(s);
      C.SearchByName(f[0], f[1], f[2], f[3]);
    } else if (cmd == "search-random") {
      std::string g;
      unsigned long group;
      if (!(in >> g) || !ParseNumber(g, 65535, group)) return Error("usage: search-random GROUP");
      C.SearchRandom(static_cast<Word>(group));
    } else if (cmd == "roster") {
      C.RequestContactList();
    } else if (cmd == "auth-request") {
      if (!uinArg(uin)) return Error("usage: auth-request UIN REASON");
      C.SendAuthRequest(uin, rest());
    } else if (cmd == "sms") {
      std::string phone;
      if (!(in >> phone)) return Error("usage: sms PHONE TEXT");
      std::string text = rest();
      if (text.empty()) return Error("usage: sms PHONE TEXT");
      C.SendSMS(CleanUTF8(phone), text);
    } else if (cmd == "away") {
      if (!uinArg(uin)) return Error("usage: away UIN [away|occupied|na|dnd|ffc]");
      static const std::map<std::string, Byte> kinds = {{"away", M_GET_AWAY},
                                                        {"occupied", M_GET_OCCUPIED},
                                                        {"na", M_GET_NA},
                                                        {"dnd", M_GET_DND},
                                                        {"ffc", M_GET_FFC}};
      std::string kind = "away";
      in >> kind;
      auto it = kinds.find(kind);
      if (it == kinds.end()) return Error("usage: away UIN [away|occupied|na|dnd|ffc]");
      C.RequestAwayMsg(uin, NextId(), it->second);
    } else if (cmd == "add-contact") {
      if (!uinArg(uin)) return Error("usage: add-contact UIN");
      C.AddContacts({uin});
    } else if (cmd == "remove-contact") {
      if (!uinArg(uin)) return Error("usage: remove-contact UIN");
      C.RemoveContact(uin);
    } else if (cmd == "visible-add" || cmd == "invisible-add") {
      if (!uinArg(uin)) return Error("usage: " + cmd + " UIN");
      bool added = cmd == "visible-add" ? C.AddContactVisible(uin) : C.AddContactInvisible(uin);
      if (!added) return Error("already in the list");
    } else if (cmd == "visible-remove") {
      if (!uinArg(uin)) return Error("usage: visible-remove UIN");
      C.RemoveContactVisible(uin);
    } else if (cmd == "invisible-remove") {
      if (!uinArg(uin)) return Error("usage: invisible-remove UIN");
      C.RemoveContactInvisible(uin);
    } else if (cmd == "about") {
      C.SetSelfInfoAbout(rest());
    } else if (cmd == "password") {
      std::string pw = rest();
      if (pw.empty()) return Error("usage: password NEW");
      C.ChangePassword(pw);
    } else if (cmd == "keepalive") {
      C.SendKeepAlive();
    } else if (cmd == "login") {
      std::string name = "online";
      in >> name;
      auto it = Statuses.find(name);
      if (it == Statuses.end()) return Error("usage: login [STATUS]");
      C.Login(it->second);
    } else if (cmd == "logoff") {
      Ending = true;
      C.LogOff();
      Ending = false;
    } else if (cmd.rfind("ssl-", 0) == 0) {
      return RunListEdit(cmd, in);
    } else {
      return Error("unknown command " + cmd + " (try help)");
    }
    return true;
  }

 private:
  // The server-stored list commands: each change goes inside its own edit transaction.
  bool RunListEdit(const std::string& Cmd, std::istringstream& In) {
    auto word = [&](std::string& Out) { return static_cast<bool>(In >> Out); };
    auto id = [&](Word& Out) {
      std::string w;
      unsigned long v;
      if (!word(w) || !ParseNumber(w, 65535, v)) return false;
      Out = static_cast<Word>(v);
      return true;
    };
    auto uin = [&](std::string& Out) {
      Cardinal u;
      return word(Out) && ParseUIN(Out, u);
    };
    std::string name, contact, nick, kind;
    Word group = 0, item = 0;
    if (Cmd == "ssl-add-group" || Cmd == "ssl-del-group") {
      if (!word(name) || !id(group)) return Error("usage: " + Cmd + " NAME GROUPID");
      C.SSLEditStart();
      if (Cmd == "ssl-add-group")
        C.SSLAddGroup(CleanUTF8(name), group);
      else
        C.SSLDeleteGroup(CleanUTF8(name), group);
      Sent();
    } else if (Cmd == "ssl-add-contact" || Cmd == "ssl-del-contact") {
      bool adding = Cmd == "ssl-add-contact";
      if (!id(group) || !id(item) || !uin(contact) || !word(nick))
        return Error(adding ? "usage: ssl-add-contact GROUPID ITEMID UIN NICK [auth]"
                            : "usage: ssl-del-contact GROUPID ITEMID UIN NICK");
      std::string flag;
      bool auth = adding && word(flag) && flag == "auth";
      if (!flag.empty() && !auth)
        return Error("usage: ssl-add-contact GROUPID ITEMID UIN NICK [auth]");
      C.SSLEditStart();
      if (adding)
        C.SSLAddContact(group, item, contact, CleanUTF8(nick), "", auth, false);
      else
        C.SSLDeleteContact(group, item, contact, CleanUTF8(nick), "", false);
      Sent();
    } else if (Cmd == "ssl-add-entry" || Cmd == "ssl-del-entry") {
      static const std::map<std::string, Word> kinds = {
          {"visible", SSL_VISIBLE}, {"invisible", SSL_INVISIBLE}, {"ignore", SSL_IGNORE}};
      auto it = kinds.end();
      if (id(item) && uin(contact) && word(kind)) it = kinds.find(kind);
      if (it == kinds.end()) return Error("usage: " + Cmd + " ITEMID UIN visible|invisible|ignore");
      C.SSLEditStart();
      if (Cmd == "ssl-add-entry")
        C.SSLAddListEntry(item, contact, it->second);
      else
        C.SSLDeleteListEntry(item, contact, it->second);
      Sent();
    } else {
      return Error("unknown command " + Cmd + " (try help)");
    }
    return true;
  }

  // The end of a list change: one answer is to come for it.
  void Sent() {
    C.SSLEditEnd();
    if (C.LoggedIn()) ++PendingListAnswers;
  }

  bool Error(const std::string& Text) {
    Print("error: " + Text);
    return true;
  }
  Word NextId() { return ++Id; }
  // Reports a direct packet sent with its ID, or the connection gone (ID 0).
  bool DirectSent(Cardinal UIN, Word ID) {
    if (ID == 0) return Error("the direct connection to " + std::to_string(UIN) + " is gone");
    Print("DirectSent UIN=" + std::to_string(UIN) + " ID=" + std::to_string(ID));
    return true;
  }
  // Opens the direct connection when needed; false (after saying so) when it cannot be had.
  bool Direct(Cardinal UIN) {
    if (C.DirectConnectionEstablished(UIN)) return true;
    // The engine gives the attempt about 3 s; a slow network gets a few seconds more.
    auto established = [&] {
      TDirectControl* dc = C.DirectControl();
      TDCUserRec* rec = dc ? dc->FindContactInfo(UIN) : nullptr;
      return rec && rec->Established;
    };
    if (C.DirectControl() && WaitServing(established, std::chrono::seconds(5))) return true;
    Error("no direct connection to " + std::to_string(UIN));
    return false;
  }

  TICQClient& C;
  TFileAgent& Agent;
  bool& Ending;
  Word Id = static_cast<Word>(::getpid());
};

}  // namespace

int main(int argc, char** argv) {
  TOptions o;
  std::string problem = ParseOptions(argc, argv, o);
  if (problem == "version") {
    std::printf("zorvik-cli %s\n", ZV_VERSION);
    return 0;
  }
  if (problem == "help") {
    std::fputs(Usage, stdout);
    std::puts(CommandHelp);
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
  std::string password = envPassword ? envPassword : ReadSecret("Password: ");
  if (password.empty()) {
    std::fprintf(stderr, "zorvik-cli: no password (set ZV_PASSWORD or run on a terminal)\n");
    return 2;
  }
  std::string proxyPassword;
  if (const char* p = std::getenv("ZV_PROXY_PASSWORD")) proxyPassword = p;

  SetMainThread();
  TICQClient client;
  client.UIN = o.UIN;
  client.Password = CleanUTF8(password);
  client.ICQServer = o.Server;
  client.ICQPort = static_cast<Word>(o.Port);
  client.ConnectionTimeout = static_cast<Byte>(o.Timeout);
  client.ProxyType = o.Proxy;
  client.ProxyHost = o.ProxyHost;
  client.ProxyPort = static_cast<Word>(o.ProxyPort);
  client.ProxyUserID = o.ProxyUser;
  client.ProxyPass = proxyPassword;
  client.ProxyAuth = !o.ProxyUser.empty();
  client.ProxyResolve = o.ProxyResolve;
  if (!o.GatewayHost.empty()) client.GatewayServiceHost() = o.GatewayHost;
  client.AutoAwayMessage = CleanUTF8(o.AutoAway);
  client.UseTLS = o.TLS;
  client.TLSCAFile = o.TLSCA;
  if (!o.TLSPin.empty()) client.TLSPins.SetValue("*", o.TLSPin);

  // 0 running; otherwise the exit status plus one.
  int exitCode = -1;
  bool signedOn = false;
  TEventLoop& loop = DefaultEventLoop();
  // Commands wait until the sign-on is over, so a script can send them right away.
  std::mutex gateMutex;
  std::condition_variable gateCv;
  bool gateOpen = false;
  auto openGate = [&] {
    {
      std::lock_guard<std::mutex> lock(gateMutex);
      gateOpen = true;
    }
    gateCv.notify_all();
  };
  auto finish = [&](int Code) {
    if (exitCode < 0) exitCode = Code;
    openGate();
    loop.Quit();
  };
  BindEventPrinter(client, Print, o.Dump);
  auto printLogin = client.OnLogin;
  client.OnLogin = [&, printLogin](TObject* S) {
    signedOn = true;
    printLogin(S);
    openGate();
  };
  bool ending = false;
  auto printFailed = client.OnConnectionFailed;
  client.OnConnectionFailed = [&, printFailed](TObject* S) {
    if (!ending) printFailed(S);
    if (!signedOn) finish(1);  // the sign-on failed
  };
  auto printAuth = client.OnAuthRequest;
  client.OnAuthRequest = [&, printAuth](TObject* S, const std::string& U, std::string& R, bool& A) {
    printAuth(S, U, R, A);
    A = o.GrantAuth;
    R.clear();
  };
  if (o.Register) {
    auto printNew = client.OnNewUINRegistered;
    client.OnNewUINRegistered = [&, printNew](TObject* S, const std::string& U) {
      printNew(S, U);
      finish(0);
    };
    auto printRefused = client.OnNewUINRefused;
    client.OnNewUINRefused = [&, printRefused](TObject* S) {
      printRefused(S);
      finish(1);
    };
  }

  TFileAgent files(client, Print);
  files.AcceptDir = o.AcceptFiles;
  TShell shell(client, files, ending);
  auto printChange = client.OnSSLChangeResponse;
  client.OnSSLChangeResponse = [&, printChange](TObject* S, Word Code) {
    printChange(S, Code);
    if (shell.PendingListAnswers > 0) --shell.PendingListAnswers;
  };
  // Standard input is read on a thread of its own; each line is run on the main thread.
  std::thread reader([&] {
    std::string line;
    while (std::getline(std::cin, line)) {
      {
        std::unique_lock<std::mutex> lock(gateMutex);
        gateCv.wait(lock, [&] { return gateOpen; });
      }
      if (!line.empty() && line.back() == '\r') line.pop_back();
      Synchronize([&] {
        if (exitCode < 0 && !shell.Run(line)) finish(0);
      });
      bool done = false;
      Synchronize([&] { done = exitCode >= 0; });
      if (done) return;
    }
    {
      std::unique_lock<std::mutex> lock(gateMutex);
      gateCv.wait(lock, [&] { return gateOpen; });
    }
    Post([&] { finish(0); });  // end of input
  });

  if (o.Register)
    client.RegisterNewUIN(CleanUTF8(password));
  else
    client.Login(o.Status);
  loop.Run();

  // The answers to list changes still on their way are waited for (a few seconds at most), so
  // that a script's last changes are reported; then the session ends with one line, LogOff.
  RunUntil([&] { return !client.LoggedIn() || shell.PendingListAnswers == 0; },
           std::chrono::seconds(5));
  ending = true;
  if (client.LoggedIn()) client.LogOff();
  client.OnConnectionFailed = nullptr;
  // The reader may be blocked on input that never comes; it holds nothing of ours then.
  if (reader.joinable()) {
    if (exitCode == 0 && std::cin.eof())
      reader.join();
    else
      reader.detach();
  }
  std::fflush(stdout);
  std::_Exit(exitCode < 0 ? 0 : exitCode);
}
