// zorvik-server: the server, and the management of its accounts.

#include <malloc.h>
#include <termios.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "net/TLS.h"
#include "platform/CodePage.h"
#include "protocol/Converters.h"
#include "protocol/RawPacket.h"
#include "server/Server.h"

namespace {

using namespace zv::server;
using zv::CodePageToUTF8;
using zv::TextToWire;
using zv::UTF8ToCodePage;

// Ends with the heading of the limits table, because --help prints the output of DescribeLimits
// directly after this text; new usage lines belong above that heading.
const char* const Usage =
    "usage: zorvik-server [--listen HOST:PORT] [--gateway-listen HOST:PORT] [--data DIR]\n"
    "                     [--allow-registration] [--allow-md5-login] [--limit NAME=VALUE]...\n"
    "                     [--tls-listen HOST:PORT [--tls-cert FILE --tls-key FILE]]\n"
    "                     [--public-name HOST] [--proxy-listen HOST[:PORT]]\n"
    "       zorvik-server user add UIN [--nick NICK] | user list | user del UIN |\n"
    "                     user passwd UIN | tls-selfsign [HOST]   (each with --data DIR)\n"
    "Defaults: --listen 127.0.0.1:5190, no gateway, data in $XDG_DATA_HOME/zorvik-server.\n"
    "--tls-listen serves sign-ons over TLS, and their sessions after the redirect, with the\n"
    "certificate and key given, by default tls-cert.pem and tls-key.pem of the data folder;\n"
    "tls-selfsign writes those two (a certificate made out to localhost, 127.0.0.1 and HOST)\n"
    "and prints its fingerprint, which clients trust on first use.\n"
    "The redirect to the session names the host the client asked for over TLS, else\n"
    "--public-name, else the address the client reached.\n"
    "Passwords are read from ZV_PASSWORD or the first line of standard input.\n"
    "--allow-md5-login serves the MD5 sign-on of today's clients; the server then signs on\n"
    "whoever knows the MD5 of a password, which it keeps sealed under a key in the data folder.\n"
    "--proxy-listen runs the rendezvous proxy that joins two users' file transfer when neither\n"
    "can reach the other (port 5190 unless given; it needs an address of its own, for the clients\n"
    "that dial a fixed name at port 5190, see the README); only users signed on here use it.\n"
    "The server refuses to run as root unless --allow-root is given.\n"
    "Limits (--limit NAME=VALUE), with their defaults:\n";

// A signal handler receives no context, so the server it has to stop is kept here. Null means
// there is nothing to stop.
TServer* Running = nullptr;

// Can interrupt the program at almost any instruction, so whatever is added here or reached
// through Stop has to be async-signal-safe: no allocation, locks or stdio.
void OnSignal(int) {
  if (Running) Running->Stop();
}

// An empty XDG_DATA_HOME counts as unset. Without HOME the path starts at the current folder:
// ./.local/share/zorvik-server.
std::string DefaultDataDir() {
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x)
    return std::string(x) + "/zorvik-server";
  const char* home = std::getenv("HOME");
  return std::string(home ? home : ".") + "/.local/share/zorvik-server";
}

// Creates each prefix that ends before a slash, then the whole path: "/a/b" gives "/a" and then
// "/a/b". Counting from 1 keeps the leading slash from yielding an empty name. Names that exist
// are accepted, so repeated starts succeed.
bool MakeDirs(const std::string& Path) {
  for (std::size_t i = 1; i <= Path.size(); ++i)
    if (i == Path.size() || Path[i] == '/') {
      std::string part = Path.substr(0, i);
      if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
  return true;
}

// The environment wins over standard input, and an empty ZV_PASSWORD counts as unset. The prompt
// goes to stderr, which keeps stdout for results. An empty return means no password was given, and
// both callers refuse it.
std::string ReadPassword() {
  if (const char* p = std::getenv("ZV_PASSWORD"); p && *p) return p;
  bool tty = isatty(STDIN_FILENO);
  termios saved{};
  if (tty) {
    std::fputs("Password: ", stderr);
    tcgetattr(STDIN_FILENO, &saved);
    termios quiet = saved;
    // Clears echo alone, so line editing still works while the password is typed.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  std::string line;
  // getline removes the newline but leaves the carriage return of a CRLF file, which the loop
  // below strips. At end of input the line stays empty.
  std::getline(std::cin, line);
  if (tty) {
    // Terminal settings outlive the process: without this the user's shell would go on without
    // echo. The newline typed was not shown either, so one is written next.
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    std::fputc('\n', stderr);
  }
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  return line;
}

// Returns the exit status, so that callers can report and leave in one statement.
int Fail(const std::string& Text) {
  std::fprintf(stderr, "zorvik-server: %s\n", Text.c_str());
  return 2;
}

// Args holds the words after "user". Works on the database file directly, with no TServer in this
// process; an exception from the storage ends in main's catch.
int UserCommand(const std::vector<std::string>& Args, const std::string& Data,
                const std::string& Nick) {
  if (Args.empty()) return Fail("user: add, list, del or passwd");
  TStorage store(Data + "/zorvik-server.db");
  const std::string& verb = Args[0];
  if (verb == "list") {
    for (std::uint32_t uin : store.Users()) {
      // A UIN without a readable record still gets its line, with an empty nick.
      auto u = store.User(uin);
      // The directory keeps the code page; the terminal reads UTF-8.
      std::printf("%u\t%s\n", uin, u ? CodePageToUTF8(u->General.Nick).c_str() : "");
    }
    return 0;
  }
  // Tested before the verb is known: "user foo" is told that it needs a UIN, "user foo 5" that the
  // command is unknown.
  if (Args.size() != 2) return Fail("user " + verb + " needs a UIN");
  std::uint32_t uin = zv::TextToUIN(Args[1]);
  // Zero serves as "no UIN". The digit test refuses text such as "12ab" whatever the conversion
  // makes of it.
  if (uin == 0 || Args[1].find_first_not_of("0123456789") != std::string::npos)
    return Fail("not a UIN: " + Args[1]);
  if (uin == EchoUIN) return Fail("UIN 1000 is the built-in Echo contact");
  if (verb == "add") {
    // Checked ahead of the prompt, so nobody types a password for a UIN that is taken.
    if (store.Exists(uin)) return Fail("UIN " + Args[1] + " exists already");
    std::string password = ReadPassword();
    if (password.empty()) return Fail("no password");
    // As clients send them: the password as it travels, the nick in the directory's code page.
    if (!store.AddUser(uin, TextToWire(password), UTF8ToCodePage(Nick)))
      return Fail("could not add " + Args[1]);
    std::printf("added %u\n", uin);
    return 0;
  }
  if (verb == "del") {
    if (!store.DeleteUser(uin)) return Fail("no UIN " + Args[1]);
    std::printf("deleted %u\n", uin);
    return 0;
  }
  if (verb == "passwd") {
    if (!store.Exists(uin)) return Fail("no UIN " + Args[1]);
    std::string password = ReadPassword();
    if (password.empty()) return Fail("no password");
    store.SetPassword(uin, TextToWire(password));
    std::printf("password of %u changed\n", uin);
    return 0;
  }
  return Fail("unknown user command " + verb);
}

}  // namespace

// Reads all options first, then refuses root, prepares the data folder, and either runs one
// command or serves until a signal. Exit status is 0 on success and 2 on failure.
int main(int argc, char** argv) {
  TServerOptions o;
  std::string nick;
  bool allowRoot = false;
  std::vector<std::string> rest;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument and moves i past it. The reference a stays bound to the option's own
    // name, so it can still be compared and quoted afterwards. False when the option is the last
    // word.
    auto value = [&](std::string& Out) {
      if (i + 1 >= args.size()) return false;
      Out = args[++i];
      return true;
    };
    if (a == "--help" || a == "-h") {
      std::fputs(Usage, stdout);
      std::fputs(DescribeLimits(TServerLimits{}).c_str(), stdout);
      return 0;
    } else if (a == "--allow-registration") {
      o.AllowRegistration = true;
    } else if (a == "--allow-md5-login") {
      o.AllowMD5Login = true;
    } else if (a == "--allow-root") {
      allowRoot = true;
    } else if (a == "--limit") {
      std::string v, error;
      if (!value(v)) return Fail("--limit needs NAME=VALUE");
      // Splits at the first "=": "A=B=C" gives the name "A" and the value "B=C".
      std::size_t eq = v.find('=');
      if (eq == std::string::npos) return Fail("--limit needs NAME=VALUE, not " + v);
      if (!SetLimit(o.Limits, v.substr(0, eq), v.substr(eq + 1), error)) return Fail(error);
    } else if (a == "--listen" || a == "--gateway-listen" || a == "--data" || a == "--nick" ||
               a == "--tls-listen" || a == "--tls-cert" || a == "--tls-key" ||
               a == "--public-name" || a == "--proxy-listen") {
      // An option added to the condition above also needs a branch in the chain below, or its
      // value lands in nick, the fallback.
      std::string v;
      if (!value(v)) return Fail(a + " needs a value");
      (a == "--listen"           ? o.Listen
       : a == "--gateway-listen" ? o.GatewayListen
       : a == "--data"           ? o.DataDir
       : a == "--tls-listen"     ? o.TLSListen
       : a == "--tls-cert"       ? o.TLSCert
       : a == "--tls-key"        ? o.TLSKey
       : a == "--public-name"    ? o.PublicHost
       : a == "--proxy-listen"   ? o.ProxyListen
                                 : nick) = v;
    } else if (a.rfind("--", 0) == 0) {
      std::fputs(Usage, stderr);
      return Fail("unknown option " + a);
    } else {
      // Command words are collected apart from options, so both may be mixed: "user --data d add
      // 5" leaves user, add, 5.
      rest.push_back(a);
    }
  }
  // Holds for the account and certificate commands too, since files root creates there could be
  // unreadable to the server's own user.
  if (geteuid() == 0 && !allowRoot)
    return Fail(
        "refusing to run as root: run it as a user of its own (a port below 1024 needs\n"
        "  CAP_NET_BIND_SERVICE, or a high port behind a redirect), or give --allow-root");
  // Whatever the server writes is its owner's alone; the key and the database above all.
  umask(077);
  // Password hashes take 19 MiB each: given back to the system when done, not kept in the heap.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  if (o.DataDir.empty()) o.DataDir = DefaultDataDir();
  if (!MakeDirs(o.DataDir)) return Fail("cannot create " + o.DataDir);
  try {
    CheckDataDir(o.DataDir);
    // Needs DataDir settled, and comes before the commands so that tls-selfsign writes the same
    // files the server later loads. Each path defaults by itself.
    if (o.TLSCert.empty()) o.TLSCert = o.DataDir + "/tls-cert.pem";
    if (o.TLSKey.empty()) o.TLSKey = o.DataDir + "/tls-key.pem";
    if (!rest.empty() && rest[0] == "tls-selfsign") {
      // The count includes the command word, so two words mean a host was given.
      if (rest.size() > 2) return Fail("tls-selfsign takes one host name at most");
      std::string error =
          zv::WriteSelfSigned(o.TLSCert, o.TLSKey, rest.size() == 2 ? rest[1] : "localhost");
      if (!error.empty()) return Fail(error);
      std::printf("%s\n", zv::FileFingerprint(o.TLSCert).c_str());
      return 0;
    }
    if (!rest.empty()) {
      if (rest[0] != "user") return Fail("unknown command " + rest[0]);
      return UserCommand(std::vector<std::string>(rest.begin() + 1, rest.end()), o.DataDir, nick);
    }
    // Set before the server is constructed, because the options are handed over there.
    o.Log = [](const std::string& L) { std::fprintf(stderr, "%s\n", L.c_str()); };
    TServer server(o);
    // Set before the handlers are installed, so that the first signal they catch finds the server.
    Running = &server;
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    // Writing to a connection the peer has closed would otherwise kill the process; ignored, the
    // write fails with EPIPE instead.
    std::signal(SIGPIPE, SIG_IGN);
    std::string also;
    // A port of zero leaves the service out of the startup line.
    if (server.GatewayPort()) also += ", gateway on port " + std::to_string(server.GatewayPort());
    if (server.TLSPort()) also += ", TLS on port " + std::to_string(server.TLSPort());
    if (server.ProxyPort())
      also += ", rendezvous proxy on port " + std::to_string(server.ProxyPort());
    std::fprintf(stderr, "zorvik-server: listening on port %u%s, data in %s\n", server.Port(),
                 also.c_str(), o.DataDir.c_str());
    server.Run();
    // Cleared while the server still exists: it is destroyed on return, and a late signal must not
    // reach it.
    Running = nullptr;
    return 0;
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}
